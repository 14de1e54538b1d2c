/*
 * Runs a search as a chain of single probes, one request on the line at a time. Start loads the
 * plan and arms a zero timer; Next picks the probe from port_, baud_, step_ and address_ and sends
 * it; Answered judges the outcome, moves that state on and arms the timer again. At each rate the
 * step goes from Query, through Reading if an address was found, to Sweep. The chain ends in
 * Finish, when the ports run out or on Cancel.
 */
#include "link/scan/scanner.h"

#include "link/serial/portname.h"
#include "proto/core/commset.h"
#include "proto/core/netaddress.h"
#include "proto/modbus/reply.h"
#include "proto/sensor/requests.h"

#include <filesystem>
#include <set>
#include <system_error>
#include <tuple>

namespace kp {

bool ScanPort::Gateway() const {
    return IsNetworkName(device);
}

std::vector<ScanPort> ExistingPorts(const std::string& programDir) {
    namespace fs = std::filesystem;
    // A set, so a number found twice is listed once and the ports come out in ascending order.
    std::set<int> numbers;
    for (int n = 1; n <= 16; ++n)
        numbers.insert(n);
    std::error_code ec;
    // The COMn entries of both places; ResolvePort says which one wins.
    for (const std::string& dir : PortEntryDirs(programDir))
        for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
            const std::string name = e.path().filename().string();
            // At most three digits after COM, so stoi cannot overflow: COM12 gives 12, while
            // COM1234 and COMA are passed over.
            if (name.size() > 3 && name.compare(0, 3, "COM") == 0 &&
                name.find_first_not_of("0123456789", 3) == std::string::npos && name.size() <= 6)
                numbers.insert(std::stoi(name.substr(3)));
        }
    std::vector<ScanPort> ports;
    for (int n : numbers) {
        const std::string device = ResolvePort(n, programDir);
        if (!device.empty() && (IsNetworkName(device) || fs::exists(device, ec)))
            ports.push_back({n, device});
    }
    return ports;
}

double ProbeLineMs(int baud, int replyTimeoutMs) {
    if (baud <= 0) return replyTimeoutMs;
    // At 9600 with a time-out of 100 ms: 8.3 + 100 + 3.6, about 112 ms.
    return 8 * 10 * 1000.0 / baud + replyTimeoutMs + 3.5 * 10 * 1000.0 / baud;
}

std::vector<int> RatesOf(const ScanPlan& plan, const ScanPort& port) {
    return port.Gateway() ? std::vector<int>{0} : plan.bauds;
}

namespace {

// The addresses the sweep reads at a port, first to last (none: last < first).
std::pair<int, int> SweepOf(const ScanPlan& plan, const ScanPort& port) {
    if (plan.readAddresses) return {plan.firstAddress, plan.lastAddress};
    if (port.Gateway()) return {kFirstAddress, kLastAddress};
    // An empty range: PerRate then counts the address query alone, and Next leaves the sweep at
    // once.
    return {1, 0};
}

// The address query plus one read per swept address: a sweep of 1 to 10 gives 11, so four rates
// make 44 probes at a serial port.
int PerRate(const ScanPlan& plan, const ScanPort& port) {
    const auto [first, last] = SweepOf(plan, port);
    return 1 + std::max(0, last - first + 1);
}

} // namespace

int ProbeCount(const ScanPlan& plan) {
    int n = 0;
    for (const ScanPort& port : plan.ports)
        n += static_cast<int>(RatesOf(plan, port).size()) * PerRate(plan, port);
    return n;
}

double PlanLineMs(const ScanPlan& plan) {
    double ms = 0;
    for (const ScanPort& port : plan.ports)
        for (int baud : RatesOf(plan, port))
            ms += PerRate(plan, port) * ProbeLineMs(baud, plan.replyTimeoutMs);
    return ms;
}

Scanner::Scanner(QObject* parent) : QObject(parent) {
    next_.setSingleShot(true);
    connect(&next_, &QTimer::timeout, this, &Scanner::Next);
    connect(&client_, &Client::Finished, this, &Scanner::Answered);
}

Scanner::~Scanner() {
    client_.Close();
}

double Scanner::MsLeft() const {
    return lineLeftMs_;
}

void Scanner::Start(const ScanPlan& plan) {
    plan_ = plan;
    running_ = true;
    port_ = baud_ = 0;
    step_ = Step::Query;
    if (!plan_.ports.empty()) {
        rates_ = RatesOf(plan_, plan_.ports[0]);
        std::tie(sweepFirst_, sweepLast_) = SweepOf(plan_, plan_.ports[0]);
    }
    done_ = 0;
    total_ = ProbeCount(plan_);
    lineLeftMs_ = PlanLineMs(plan_);
    client_.SetReplyTimeoutMs(plan_.replyTimeoutMs);
    emit Progress(done_, total_, lineLeftMs_);
    // Through the event loop, so the first probe, and whatever it emits, comes after Start has
    // returned.
    next_.start(0);
}

void Scanner::Cancel() {
    if (running_) Finish(true);
}

void Scanner::Finish(bool cancelled) {
    // Cleared first, so that Answered and Next ignore whatever still reaches them while the client
    // is cancelled and closed.
    running_ = false;
    next_.stop();
    client_.Cancel();
    client_.Close();
    emit Finished(cancelled);
}

bool Scanner::OpenAt(int baud) {
    const ScanPort& p = plan_.ports[port_];
    if (client_.IsOpen()) {
        // An open serial line changes its rate in place and the monitor is told; when the change
        // is refused, the port is closed and opened afresh.
        auto* serial = qobject_cast<SerialTransport*>(client_.Line());
        if (serial && serial->SetBaud(baud)) {
            client_.Monitor().SetBaud(baud);
            return true;
        }
        client_.Close();
    }
    const std::optional<PortProblem> problem = client_.OpenPort(p.device, baud);
    if (!problem) return true;
    emit PortFailed(p, *problem);
    return false;
}

void Scanner::Next() {
    if (!running_) return;
    if (port_ >= plan_.ports.size()) return Finish(false);
    if (baud_ >= rates_.size()) {
        // Closed before moving on, because OpenAt would otherwise keep the open line and only
        // change its rate.
        client_.Close();
        NextPort();
        return Next();
    }
    const int baud = rates_[baud_];
    if (step_ == Step::Query) {
        if (!OpenAt(baud)) return SkipPort();
        // Forgets the address found at the previous rate, or the sweep would hold back a sensor
        // that answers at the same address here.
        queryFound_ = 0;
        return Probe(AddressQueryFrame());
    }
    if (step_ == Step::Reading)
        return Probe(ReadFrame(static_cast<uint8_t>(pending_.address), kFnReadHolding, 0, 3));
    // Step::Sweep
    if (address_ > sweepLast_) {
        ++baud_;
        step_ = Step::Query;
        return Next();
    }
    Probe(ReadFrame(static_cast<uint8_t>(address_), kFnReadHolding, 0, 3));
}

void Scanner::Probe(const Frame& frame) {
    client_.Send(frame);
}

void Scanner::SkipPort() {
    // The port's probes from this rate on cannot run.
    for (size_t b = baud_; b < rates_.size(); ++b) {
        done_ += ProbesPerRate();
        lineLeftMs_ -= ProbesPerRate() * ProbeLineMs(rates_[b], plan_.replyTimeoutMs);
    }
    client_.Close();
    NextPort();
    step_ = Step::Query;
    emit Progress(done_, total_, std::max(0.0, lineLeftMs_));
    next_.start(0);
}

int Scanner::ProbesPerRate() const {
    return 1 + std::max(0, sweepLast_ - sweepFirst_ + 1);
}

void Scanner::NextPort() {
    ++port_;
    baud_ = 0;
    if (port_ >= plan_.ports.size()) return;
    rates_ = RatesOf(plan_, plan_.ports[port_]);
    std::tie(sweepFirst_, sweepLast_) = SweepOf(plan_, plan_.ports[port_]);
}

void Scanner::Answered(const Exchanged& e) {
    if (!running_ || e.status == Exchanged::Cancelled) return;
    if (e.status != Exchanged::Closed) {
        // The device went away or refused the write: its remaining probes cannot run.
        PortProblem problem;
        problem.kind = e.status == Exchanged::Lost ? PortProblem::Gone : PortProblem::Other;
        problem.device = plan_.ports[port_].device;
        problem.reason = e.why;
        emit PortFailed(plan_.ports[port_], problem);
        return SkipPort();
    }
    const Transaction& t = *e.transaction;
    const int baud = rates_[baud_];
    // A closed transaction without a good reply still counts as a probe made, only without a hit.
    const bool ok = t.result == LinkResult::Ok;
    switch (step_) {
    case Step::Query:
        ++done_;
        lineLeftMs_ -= ProbeLineMs(baud, plan_.replyTimeoutMs);
        // The sweep is the default next step; a decoded address puts Reading in between, which is
        // not counted in done_ or total_.
        address_ = sweepFirst_;
        step_ = Step::Sweep;
        if (ok)
            if (const std::optional<uint8_t> a = DecodeAddressQuery(t.request, t.reply)) {
                pending_ = {plan_.ports[port_], baud, *a, true, std::nullopt, t.RoundTripNs() / 1e6};
                queryFound_ = pending_.address;
                step_ = Step::Reading;
            }
        break;
    case Step::Reading:
        // A failed read does not lose the hit: it is reported with no measurement.
        pending_.reading = ok ? DecodeReading(t.request, t.reply) : std::nullopt;
        emit Found(pending_);
        address_ = sweepFirst_;
        step_ = Step::Sweep;
        break;
    case Step::Sweep:
        ++done_;
        lineLeftMs_ -= ProbeLineMs(baud, plan_.replyTimeoutMs);
        // If the query found 5, the sweep still reads and counts 5 but does not report it twice.
        if (ok && address_ != queryFound_)
            emit Found({plan_.ports[port_], baud, address_, false, DecodeReading(t.request, t.reply),
                        t.RoundTripNs() / 1e6});
        ++address_;
        break;
    }
    emit Progress(done_, total_, std::max(0.0, lineLeftMs_));
    // The timer lets this handler return to the client before the next request is sent.
    next_.start(0);
}

} // namespace kp
