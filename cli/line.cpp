/*
 * Carries a command's requests over one client, whether its transport is a serial port or a
 * gateway. Open must come first, as it finds the transport and sets gateway_, which later decides
 * how failures are worded and which status they get. Exchange repeats Once until there is an
 * answer, a stop, a failure without a transaction or no retry left. A stop signal cancels the
 * running exchange and also ends Pause. With verbose set, Once and the monitor's signal, through
 * Show, write the traffic as notes.
 */
#include "line.h"

#include "output.h"

#include "link/client/tcptransport.h"
#include "link/serial/portname.h"
#include "proto/core/convert.h"
#include "proto/core/netaddress.h"
#include "proto/modbus/mbap.h"

#include <QEventLoop>
#include <QTimer>

namespace kpcli {

namespace {

std::string Hex(std::span<const uint8_t> bytes) {
    return bytes.empty() ? " (nothing)" : kp::ReceivedText(bytes);
}

// "TX MBAP 00 01 00 00 00 06 01 (transaction 1, length 6, unit 1) PDU 03 00 00 00 03"
void ShowAdu(const char* direction, const QByteArray& adu) {
    // A view of the array's own bytes, not a copy. The array must hold at least kMbapLength bytes,
    // or first and subspan below are undefined.
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(adu.constData()),
                                         static_cast<size_t>(adu.size()));
    Output::Note(std::string(direction) + " MBAP" + kp::ReceivedText(bytes.first(kp::kMbapLength)) + " (" +
                 kp::MbapText(kp::ReadMbap(bytes)) + ") PDU" + Hex(bytes.subspan(kp::kMbapLength)));
}

} // namespace

// Keeps references to both arguments, so they must outlive the Line.
Line::Line(const Options& options, Interrupt& interrupt) : options_(options), interrupt_(interrupt) {
    client_.SetReplyTimeoutMs(options.timeoutMs);
    QObject::connect(&interrupt_, &Interrupt::Stop, &client_, &kp::Client::Cancel);
    if (options.verbose)
        QObject::connect(&client_.Monitor(), &kp::LinkMonitor::TransactionClosed,
                         [this](const kp::Transaction& t) { Show(t); });
}

Line::~Line() {
    client_.Close();
}

std::optional<Failure> Line::Open() {
    // A port name goes before the reason: "COM3: cannot open /dev/ttyS2: no such device".
    const std::string name =
        options_.device.empty() ? "COM" + std::to_string(options_.comPort) + ": " : std::string();
    // A device given by name wins; the COM number is resolved only without one.
    const std::string device =
        options_.device.empty() ? kp::ResolvePort(options_.comPort, options_.programDir) : options_.device;
    if (device.empty()) return PortFailure(name + "names no device");
    if (const std::optional<kp::PortProblem> problem = client_.OpenPort(device, options_.baud))
        return PortFailure(name + kp::ProblemLine(*problem));
    // The cast gives null for any other kind of transport, and that null is what marks a serial
    // line from here on. It has to follow OpenPort, which settles the transport.
    gateway_ = qobject_cast<kp::TcpTransport*>(client_.Line());
    if (!gateway_) {
        client_.Monitor().SetBaud(options_.baud);
    } else if (options_.verbose && gateway_->ModbusTcp()) {
        QObject::connect(gateway_, &kp::TcpTransport::AduSent,
                         [](const QByteArray& adu) { ShowAdu("TX", adu); });
        QObject::connect(gateway_, &kp::TcpTransport::AduReceived,
                         [](const QByteArray& adu) { ShowAdu("RX", adu); });
    }
    return std::nullopt;
}

// With 2 retries a frame goes out at most 3 times; with 0, once. The Outcome returned is that of
// the last attempt only.
Outcome Line::Exchange(const kp::Frame& frame) {
    for (int attempt = 0;; ++attempt) {
        Outcome e = Once(frame);
        // An Ok reply counts as answered even when strict timing made it a failure, so a gap
        // within a reply is reported and not retried.
        const bool answered = e.transaction && (e.transaction->result == kp::LinkResult::Ok ||
                                                e.transaction->result == kp::LinkResult::Exception);
        // No transaction means the port was lost, not open or could not be written, and none of
        // these is tried again.
        if (e.interrupted || answered || !e.transaction || attempt >= options_.retries) return e;
        if (options_.verbose)
            Output::Note("retry " + std::to_string(attempt + 1) + " of " + std::to_string(options_.retries));
    }
}

Outcome Line::Once(const kp::Frame& frame) {
    Outcome e;
    // Catches a stop raised between attempts, so that no further retry is sent.
    if (interrupt_.Raised()) {
        e.interrupted = true;
        return e;
    }
    if (options_.verbose) Output::Note("TX" + kp::ReceivedText(frame));
    const kp::Exchanged x = client_.Exchange(frame);
    switch (x.status) {
    case kp::Exchanged::Closed:
        e.transaction = x.transaction;
        if (x.transaction->result != kp::LinkResult::Ok)
            e.failure = FailureOf(*x.transaction);
        else if (options_.strictTiming && x.transaction->GapExceeded())
            e.failure = GapFailure(*x.transaction);
        if (gateway_ && gateway_->ModbusTcp() && kp::GatewayFailedAddressQuery(*x.transaction))
            e.failure->detail += "; over Modbus TCP the address query (function 25h) is not standard Modbus, "
                                 "and a gateway may drop or refuse it: give --address and read, or scan, "
                                 "which reads each address";
        break;
    case kp::Exchanged::Lost:
        e.failure = PortFailure("the device went away: " + x.why);
        break;
    case kp::Exchanged::WriteFailed:
        // A gateway whose connection cannot be made again is a request without reply: poll goes on.
        if (gateway_)
            e.failure = Failure{"connection", x.why, kExitTimeout, std::nullopt, ""};
        else
            e.failure = PortFailure("cannot write to the port: " + x.why);
        break;
    case kp::Exchanged::NotOpen:
        e.failure = PortFailure("the port is not open");
        break;
    case kp::Exchanged::Cancelled:
        e.interrupted = true;
        break;
    }
    return e;
}

// Runs an event loop, so other signals of this thread, such as the monitor's, are still handled
// during the wait. Zero or a negative time returns true at once, unless a stop was already raised.
bool Line::Pause(int ms) {
    if (interrupt_.Raised()) return false;
    if (ms <= 0) return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent, 50 ms in a pause of 1000.
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&interrupt_, &Interrupt::Stop, &loop, &QEventLoop::quit);
    timer.start(ms);
    loop.exec();
    // Both the timer and a stop quit the loop; only the flag tells which it was.
    return !interrupt_.Raised();
}

void Line::Show(const kp::Transaction& t) const {
    // Once prints the frame itself before sending, so the request is printed here only after
    // Client() has been called. A late reply or an update of the previous transaction shows
    // without its request.
    if (showRequests_ && !t.request.empty() && !t.updatesPrevious && t.result != kp::LinkResult::Late)
        Output::Note("TX" + kp::ReceivedText(t.request));
    switch (t.result) {
    case kp::LinkResult::Ok:
        Output::Note("RX" + Hex(t.reply) + "  ok, " +
                     kp::FixedDecimals(static_cast<double>(t.RoundTripNs()) / 1e6, 1) + " ms" +
                     (t.GapExceeded()
                          ? ", paused " + kp::FixedDecimals(static_cast<double>(t.maxGapNs) / 1e6, 1) +
                                " ms within the reply"
                          : ""));
        break;
    case kp::LinkResult::Late:
        Output::Note("RX" + Hex(t.reply) + "  late, after the request had closed");
        break;
    case kp::LinkResult::Unsolicited:
        Output::Note("RX" + Hex(t.reply) + "  not asked for");
        break;
    // FailureOf supplies the same words as the command's own error. Ok, Late and Unsolicited need
    // their cases above, since it would call them "no transaction".
    default:
        Output::Note("RX" + Hex(t.reply) + "  " + FailureOf(t).detail);
        break;
    }
}

} // namespace kpcli
