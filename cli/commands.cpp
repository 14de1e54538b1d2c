#include "commands.h"

#include "line.h"
#include "output.h"

#include "link/scan/scanner.h"
#include "link/serial/portname.h"
#include "proto/core/convert.h"
#include "proto/plan/requests.h"
#include "proto/reply/decode.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>

namespace kpcli {

namespace {

const std::vector<std::string> kMeasureColumns{"address", "illuminance_lx", "temperature_c", "humidity_rh",
                                               "rtt_ms"};

std::string Decimal(long long n) {
    return kp::PlainDecimal(n);
}

std::string Milliseconds(int64_t ns) {
    return kp::FixedDecimals(static_cast<double>(ns) / 1e6, 1);
}

unsigned Word(std::span<const uint8_t> b, size_t at) {
    return static_cast<unsigned>(b[at] << 8 | b[at + 1]);
}

// The measurement request: function 3, registers 0 to 2, as "单次" with these fields.
kp::RequestPlan MeasurePlan(const std::string& address) {
    return kp::PlanMeasureQuery({address, "3", "0", "3"});
}

struct Record {
    std::vector<Field> fields;
    std::string text;
};

// The reply as the window shows it: slot 0 the illuminance, 1 the temperature, 2 the humidity.
Record Measurement(const kp::Transaction& t, const kp::RequestPlan& plan, const std::string& address) {
    int32_t events = 0;
    const kp::MeasureDecoded decoded = kp::DecodeMeasure(t.reply, "0", plan.RecvLen, events);
    std::string slot[3];
    for (const kp::SlotWrite& w : decoded.writes)
        if (w.slot >= 0 && w.slot < 3) slot[w.slot] = w.text;
    const std::string rtt = Milliseconds(t.RoundTripNs());
    return {{{"address", address},
             {"illuminance_lx", slot[0]},
             {"temperature_c", slot[1]},
             {"humidity_rh", slot[2]},
             {"rtt_ms", rtt}},
            "illuminance " + slot[0] + " lx, temperature " + slot[1] + " °C, humidity " + slot[2] +
                " %RH (address " + address + ", " + rtt + " ms)"};
}

// A request the plan refuses is never sent.
int RefusedBy(Output& out, const kp::RequestPlan& plan) {
    out.Fail(Refused(plan.refusal));
    return kExitRefused;
}

// A failed exchange ends the command with its status.
int Failed(Output& out, const Exchanged& e, const std::vector<Field>& context = {},
           const std::string& prefix = "") {
    if (e.interrupted) {
        Output::Note("kp7316-cli: interrupted");
        return kExitInterrupted;
    }
    out.Fail(*e.failure, context, prefix);
    return e.failure->exit;
}

// Opens the line, or says why not.
bool Opened(Line& line, Output& out, int& status) {
    const std::optional<Failure> f = line.Open();
    if (!f) return true;
    out.Fail(*f);
    status = f->exit;
    return false;
}

int RunRead(const Options& o, Interrupt& interrupt) {
    Output out(o.format, kMeasureColumns);
    const kp::RequestPlan plan = MeasurePlan(o.address);
    if (plan.Refused()) return RefusedBy(out, plan);
    Line line(o, interrupt);
    int status = kExitOk;
    if (!Opened(line, out, status)) return status;
    const Exchanged e = line.Exchange(plan.frame);
    if (!e.Ok()) return Failed(out, e);
    const Record r = Measurement(*e.transaction, plan, o.address);
    out.Record(r.fields, r.text);
    return kExitOk;
}

void Summary(const kp::LinkStats& s) {
    const auto count = [](uint64_t n) { return Decimal(static_cast<long long>(n)); };
    const auto time = [](std::optional<int64_t> ns) {
        return ns ? Milliseconds(*ns) + " ms" : std::string("-");
    };
    Output::Note(
        "sent " + count(s.requests) + ", answered " + count(s.Answered()) + ", timeouts " + count(s.timeout) +
        ", CRC errors " + count(s.crcError) + ", exceptions " + count(s.exception) + ", other faults " +
        count(s.incomplete + s.wrongAddress + s.wrongFunction + s.extraBytes) + "; round trip median " +
        time(s.MedianRoundTripNs()) + ", maximum " + time(s.MaxRoundTripNs()));
}

int RunPoll(const Options& o, Interrupt& interrupt) {
    Output out(o.format, kMeasureColumns, true);
    const kp::RequestPlan plan = MeasurePlan(o.address);
    if (plan.Refused()) return RefusedBy(out, plan);
    Line line(o, interrupt);
    int status = kExitOk;
    if (!Opened(line, out, status)) return status;

    QElapsedTimer clock;
    clock.start();
    int64_t due = 0; // when the reading starts, from the first one
    for (int n = 0; o.count == 0 || n < o.count; ++n) {
        if (n > 0) {
            // A reading that took longer than the interval delays the next, without a rush after it.
            due = std::max<int64_t>(due + o.intervalMs, clock.elapsed());
            if (!line.Pause(static_cast<int>(due - clock.elapsed()))) break;
        }
        const Exchanged e = line.Exchange(plan.frame);
        if (e.interrupted) break;
        const std::string when = ClockTime(QDateTime::currentDateTime()) + "  ";
        if (e.failure && e.failure->exit == kExitPort) {
            out.Fail(*e.failure);
            Summary(line.Stats());
            return kExitPort;
        }
        if (e.failure) {
            out.Fail(*e.failure, {{"address", o.address}}, when);
            continue;
        }
        const Record r = Measurement(*e.transaction, plan, o.address);
        out.Record(r.fields, when + r.text);
    }
    Summary(line.Stats());
    return kExitOk;
}

Record Param(int row, const std::string& value, unsigned raw) {
    const std::string name = kp::kParamNames[row];
    return {{{"row", Decimal(row)}, {"name", name, Field::Text}, {"value", value}, {"raw", Decimal(raw)}},
            Decimal(row) + " " + name + " " + value + " (raw " + Decimal(raw) + ")"};
}

const std::vector<std::string> kParamColumns{"row", "name", "value", "raw"};

std::vector<Field> RowContext(int row) {
    return {{"row", Decimal(row)}, {"name", kp::kParamNames[row], Field::Text}};
}

int RunParamGet(const Options& o, Interrupt& interrupt) {
    Output out(o.format, kParamColumns);
    Line line(o, interrupt);
    int status = kExitOk;
    if (!Opened(line, out, status)) return status;
    const int first = o.row < 0 ? 0 : o.row, last = o.row < 0 ? kRows - 1 : o.row;
    for (int row = first; row <= last; ++row) {
        const kp::RequestPlan plan = kp::PlanParamRead({o.address, "3", "0", ""}, row);
        const Exchanged e = line.Exchange(plan.frame);
        if (!e.Ok()) return Failed(out, e, RowContext(row), "row " + Decimal(row) + ": ");
        const std::vector<uint8_t>& reply = e.transaction->reply;
        const Record r = Param(row, kp::DecodeParam(reply, static_cast<int16_t>(row)), Word(reply, 3));
        out.Record(r.fields, r.text);
    }
    return kExitOk;
}

int RunParamSet(const Options& o, Interrupt& interrupt) {
    Output out(o.format, kParamColumns);
    const kp::RequestPlan plan = kp::PlanParamWrite(o.row, o.value, o.address);
    if (plan.Refused()) {
        out.Fail(Refused(plan.refusal), RowContext(o.row),
                 "row " + Decimal(o.row) + ", value " + o.value + ": ");
        return kExitRefused;
    }
    Line line(o, interrupt);
    int status = kExitOk;
    if (!Opened(line, out, status)) return status;
    const Exchanged e = line.Exchange(plan.frame);
    if (!e.Ok()) return Failed(out, e, RowContext(o.row), "row " + Decimal(o.row) + ": ");
    // The echo carries the word written at bytes 4 and 5, where a read reply
    // has it at 3 and 4: read one byte on, it decodes as the window shows it.
    const std::span<const uint8_t> echo = e.transaction->reply;
    Record r = Param(o.row, kp::DecodeParam(echo.subspan(1), static_cast<int16_t>(o.row)), Word(echo, 4));
    out.Record(r.fields, r.text + " written");
    return kExitOk;
}

int RunAddressGet(const Options& o, Interrupt& interrupt) {
    Output out(o.format, {"address"});
    const kp::RequestPlan plan = kp::PlanAddressQuery();
    Line line(o, interrupt);
    int status = kExitOk;
    if (!Opened(line, out, status)) return status;
    const Exchanged e = line.Exchange(plan.frame);
    if (!e.Ok()) return Failed(out, e);
    const std::optional<std::string> address = kp::DecodeAddress(e.transaction->reply);
    out.Record({{"address", address.value_or("")}}, "address " + address.value_or("?"));
    return kExitOk;
}

int RunAddressSet(const Options& o, Interrupt& interrupt) {
    Output out(o.format, {"old_address", "address", "answered"});
    const kp::RequestPlan plan = kp::PlanAddressChange(o.address, o.newAddress);
    if (plan.Refused()) return RefusedBy(out, plan);
    Line line(o, interrupt);
    int status = kExitOk;
    if (!Opened(line, out, status)) return status;
    const Exchanged e = line.Exchange(plan.frame);
    if (!e.Ok()) return Failed(out, e);

    // The sensor confirms from its old address; a measurement at the new one shows it moved.
    const Exchanged check = line.Exchange(MeasurePlan(o.newAddress).frame);
    if (check.interrupted) return Failed(out, check);
    const bool answered = check.Ok();
    const std::string change = "address " + o.address + " -> " + o.newAddress;
    out.Record({{"old_address", o.address},
                {"address", o.newAddress},
                {"answered", answered ? "true" : "false", Field::Bool}},
               answered ? change + ": the sensor answers at " + o.newAddress
                        : change + " written, but the sensor does not answer at " + o.newAddress);
    if (answered) return kExitOk;
    Output::Note("kp7316-cli: no answer at address " + o.newAddress + ": " + check.failure->detail);
    return check.failure->exit;
}

// The same search as the window's 查找设备, one record a sensor found.
int RunScan(const Options& o, Interrupt& interrupt) {
    Output out(o.format, {"port", "device", "baud", "address", "found_by", "reading"});
    kp::ScanPlan plan;
    if (!o.portGiven) {
        plan.ports = kp::ExistingPorts(o.programDir);
    } else if (o.device.empty()) {
        plan.ports = {{o.comPort, kp::ResolvePort(o.comPort, o.programDir)}};
    } else {
        plan.ports = {{0, o.device}};
    }
    plan.bauds = o.bauds;
    plan.readAddresses = o.firstAddress > 0;
    plan.firstAddress = o.firstAddress;
    plan.lastAddress = o.lastAddress;
    plan.replyTimeoutMs = o.timeoutMs;
    if (plan.ports.empty()) {
        out.Fail(PortFailure("no serial port exists"));
        return kExitPort;
    }
    Output::Note("kp7316-cli: searching " + Decimal(static_cast<long long>(plan.ports.size())) +
                 " port(s) at " + Decimal(static_cast<long long>(plan.bauds.size())) + " rate(s), " +
                 Decimal(kp::ProbeCount(plan)) + " probes, at most " +
                 kp::FixedDecimals(kp::PlanLineMs(plan) / 1000, 1) + " s");

    kp::Scanner scanner;
    QEventLoop loop;
    int found = 0, portsFailed = 0;
    bool cancelled = false;
    QObject::connect(&scanner, &kp::Scanner::Found, [&](const kp::ScanHit& hit) {
        ++found;
        const std::string name = hit.port.number > 0 ? hit.port.Name() : "";
        out.Record({{"port", name, Field::Text},
                    {"device", hit.port.device, Field::Text},
                    {"baud", Decimal(hit.baud)},
                    {"address", Decimal(hit.address)},
                    {"found_by", hit.byQuery ? "query" : "read", Field::Text},
                    {"reading", hit.reading, Field::Text}},
                   (name.empty() ? "" : name + " ") + hit.port.device + " at " + Decimal(hit.baud) +
                       " baud: address " + Decimal(hit.address) +
                       (hit.reading.empty() ? "" : ", " + hit.reading));
    });
    QObject::connect(&scanner, &kp::Scanner::PortFailed, [&](const kp::ScanPort& p, const QString& why) {
        ++portsFailed;
        Output::Note("kp7316-cli: " + p.device + ": " + why.toStdString());
    });
    QObject::connect(&scanner, &kp::Scanner::Finished, &loop, [&](bool c) {
        cancelled = c;
        loop.quit();
    });
    QObject::connect(&interrupt, &Interrupt::Stop, &scanner, &kp::Scanner::Cancel);
    scanner.Start(plan);
    if (scanner.Running()) loop.exec();
    if (cancelled) {
        Output::Note("kp7316-cli: interrupted");
        return kExitInterrupted;
    }
    if (found > 0) return kExitOk;
    if (portsFailed == static_cast<int>(plan.ports.size())) return kExitPort;
    Output::Note("kp7316-cli: no sensor answered");
    return kExitTimeout;
}

} // namespace

int Run(const Options& o, Interrupt& interrupt) {
    switch (o.command) {
    case Command::Read:
        return RunRead(o, interrupt);
    case Command::Poll:
        return RunPoll(o, interrupt);
    case Command::ParamGet:
        return RunParamGet(o, interrupt);
    case Command::ParamSet:
        return RunParamSet(o, interrupt);
    case Command::AddressGet:
        return RunAddressGet(o, interrupt);
    case Command::AddressSet:
        return RunAddressSet(o, interrupt);
    case Command::Scan:
        return RunScan(o, interrupt);
    }
    return kExitUsage;
}

} // namespace kpcli
