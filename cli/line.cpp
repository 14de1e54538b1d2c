#include "line.h"

#include "output.h"

#include "link/serial/portcheck.h"
#include "proto/core/convert.h"
#include "proto/core/state.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace kpcli {

namespace {

// Beyond the reply timeout the monitor closes every transaction itself; this
// only bounds the wait should the line stop without a word.
constexpr int kGraceMs = 2000;

std::string Hex(std::span<const uint8_t> bytes) {
    return bytes.empty() ? " (nothing)" : kp::ReceivedText(bytes);
}

} // namespace

Line::Line(const Options& options, Interrupt& interrupt) : options_(options), interrupt_(interrupt) {
    monitor_.SetLogPaused(true); // the commands need the verdicts, not the log
    monitor_.Attach(comm_);
    monitor_.SetBaud(options.baud);
    monitor_.SetReplyTimeoutMs(options.timeoutMs);
    if (options.verbose)
        QObject::connect(&monitor_, &kp::LinkMonitor::TransactionClosed,
                         [this](const kp::Transaction& t) { Show(t); });
}

Line::~Line() {
    comm_.SetPortOpen(false);
}

std::optional<Failure> Line::Open() {
    // A port name goes before the reason: "COM3: cannot open /dev/ttyS2: no such device".
    const std::string name =
        options_.device.empty() ? "COM" + std::to_string(options_.comPort) + ": " : std::string();
    if (options_.device.empty()) {
        comm_.SetProgramDir(options_.programDir);
        if (comm_.SetCommPort(static_cast<int16_t>(std::min(options_.comPort, 32767))) != kp::CommStatus::Ok)
            return PortFailure(name + "names no device");
    } else {
        comm_.SetDevice(options_.device);
    }
    comm_.SetSettings(kp::SettingsText(static_cast<int16_t>(options_.baud)));
    if (comm_.SetPortOpen(true) != kp::CommStatus::Ok) {
        const std::string device = comm_.DeviceName();
        if (device.empty()) return PortFailure(name + "names no device");
        const kp::PortProblem problem = kp::CheckPort(device);
        if (problem.kind == kp::PortProblem::None)
            return PortFailure(name + "cannot open " + comm_.LastError());
        return PortFailure(name + kp::ProblemLine(problem));
    }
    // The replies come from the monitor's transactions, not from receive events.
    comm_.SetRThreshold(0);
    return std::nullopt;
}

Exchanged Line::Exchange(const kp::Frame& frame) {
    for (int attempt = 0;; ++attempt) {
        Exchanged e = Once(frame);
        const bool answered = e.transaction && (e.transaction->result == kp::LinkResult::Ok ||
                                                e.transaction->result == kp::LinkResult::Exception);
        if (e.interrupted || answered || !e.transaction || attempt >= options_.retries) return e;
        if (options_.verbose)
            Output::Note("retry " + std::to_string(attempt + 1) + " of " + std::to_string(options_.retries));
    }
}

Exchanged Line::Once(const kp::Frame& frame) {
    Exchanged e;
    if (interrupt_.Raised()) {
        e.interrupted = true;
        return e;
    }
    QEventLoop loop;
    bool lost = false, overdue = false;
    QObject::connect(&monitor_, &kp::LinkMonitor::TransactionClosed, &loop, [&](const kp::Transaction& t) {
        if (t.result == kp::LinkResult::Late || t.result == kp::LinkResult::Unsolicited) return;
        e.transaction = t;
        loop.quit();
    });
    QObject::connect(&comm_, &kp::MSComm::OnComm, &loop, [&] {
        if (comm_.CommEvent() != kp::kCommEventDeviceLost) return;
        lost = true;
        loop.quit();
    });
    QObject::connect(&interrupt_, &Interrupt::Stop, &loop, &QEventLoop::quit);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
        overdue = true;
        loop.quit();
    });

    if (options_.verbose) Output::Note("TX" + kp::ReceivedText(frame));
    if (comm_.Output(frame) != kp::CommStatus::Ok) {
        e.failure = PortFailure("cannot write to the port: " + comm_.LastError());
        return e;
    }
    guard.start(options_.timeoutMs + kGraceMs);
    if (!e.transaction) loop.exec();
    comm_.Input(); // the control's copy of the reply is not needed

    if (e.transaction) {
        if (e.transaction->result != kp::LinkResult::Ok) e.failure = FailureOf(*e.transaction);
    } else if (lost) {
        e.failure = PortFailure("the port went away: " + comm_.LastError());
    } else if (overdue) {
        kp::Transaction none;
        none.result = kp::LinkResult::Timeout;
        none.timeoutNs = int64_t{options_.timeoutMs + kGraceMs} * 1'000'000;
        e.failure = FailureOf(none);
    } else {
        e.interrupted = true;
    }
    return e;
}

bool Line::Pause(int ms) {
    if (interrupt_.Raised()) return false;
    if (ms <= 0) return true;
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    QObject::connect(&interrupt_, &Interrupt::Stop, &loop, &QEventLoop::quit);
    loop.exec();
    return !interrupt_.Raised();
}

void Line::Show(const kp::Transaction& t) const {
    switch (t.result) {
    case kp::LinkResult::Ok:
        Output::Note("RX" + Hex(t.reply) + "  ok, " +
                     kp::FixedDecimals(static_cast<double>(t.RoundTripNs()) / 1e6, 1) + " ms");
        break;
    case kp::LinkResult::Late:
        Output::Note("RX" + Hex(t.reply) + "  late, after the request had closed");
        break;
    case kp::LinkResult::Unsolicited:
        Output::Note("RX" + Hex(t.reply) + "  not asked for");
        break;
    default:
        Output::Note("RX" + Hex(t.reply) + "  " + FailureOf(t).detail);
        break;
    }
}

} // namespace kpcli
