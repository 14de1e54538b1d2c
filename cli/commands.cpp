/*
 * Carries out the command line's commands and turns their results into records, notes and an exit
 * status. Run resolves the addresses and picks one runner. Most runners open a Line, send frames
 * through Exchange and hand the decoded replies to Output; the line must be open before the first
 * exchange. Scan and commission instead start an object that reports by signals, and wait in an
 * event loop until it says it has finished. ExecServe stands apart: it replaces the process with
 * another program.
 */
#include "commands.h"

#include "line.h"
#include "output.h"
#include "question.h"
#include "records.h"

#include "link/bus/commission.h"
#include "link/monitor/words.h"
#include "link/scan/scanner.h"
#include "link/serial/portname.h"
#include "proto/core/convert.h"
#include "proto/modbus/reply.h"
#include "proto/sensor/addresses.h"
#include "proto/sensor/model.h"
#include "proto/sensor/requests.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>

namespace kpcli {

namespace {

// The measurement request: function 3, registers 0 to 2.
kp::Frame MeasureFrame(int address) {
    return kp::ReadFrame(static_cast<uint8_t>(address), kp::kFnReadHolding, kp::kRegIlluminance,
                         kp::kQuantities);
}

// A failed exchange ends the command with its status.
int Failed(Output& out, const Outcome& e, const std::vector<Field>& context = {},
           const std::string& prefix = "") {
    // Checked before the failure is used, since an interruption is reported by a note of its own.
    // Call this for an outcome that is not Ok: past this point e.failure is dereferenced.
    if (e.interrupted) {
        Output::Note("kp7316-cli: interrupted");
        return kExitInterrupted;
    }
    out.Fail(*e.failure, context, prefix);
    return e.failure->exit;
}

// Opens the line, or says why not.
bool Opened(Line& line, Output& out, int& status) {
    // status is written only when opening fails, so a caller can return it as it stands; after
    // true it keeps its earlier value.
    const std::optional<Failure> f = line.Open();
    if (!f) return true;
    out.Fail(*f);
    status = f->exit;
    return false;
}

// The reading of an Ok transaction; a reply the monitor passed decodes.
kp::Reading ReadingOf(const kp::Transaction& t) {
    return kp::DecodeReading(t.request, t.reply).value_or(kp::Reading{});
}

// "address 5: " before a line for people, when a command goes to several sensors.
std::string Prefix(const Options& o, int address) {
    return o.addresses.size() > 1 ? "address " + Decimal(address) + ": " : "";
}

// One measurement of each sensor, in the list's order; a failure goes on to the next.
int RunRead(const Options& o, Interrupt& interrupt) {
    // Keeps one status for the whole list: a sensor that fails is reported and the next one is
    // still asked, while Worst carries the failure to the end. An interruption returns at once and
    // drops the status gathered so far.
    Output out(o.format, kMeasureColumns);
    Line line(o, interrupt);
    int status = kExitOk;
    if (!Opened(line, out, status)) return status;
    for (const int address : o.addresses) {
        const Outcome e = line.Exchange(MeasureFrame(address));
        if (e.interrupted) return Failed(out, e);
        if (!e.Ok()) {
            out.Fail(*e.failure, {Field::Num("address", address)}, Prefix(o, address));
            status = Worst(status, e.failure->exit);
            // The sensors share this line, so a port failure ends the list instead of being
            // repeated for each address left.
            if (e.failure->exit == kExitPort) return status;
            continue;
        }
        const Record r = Measurement(ReadingOf(*e.transaction), address, e.transaction->RoundTripNs());
        out.Record(r.fields, r.text);
        // A reply can be intact and still hold a quantity without a valid value. The record is
        // already out by now; this adds a note naming the quantities and makes the exit status
        // show it.
        if (r.invalid.empty()) continue;
        std::string which;
        for (const std::string& key : r.invalid)
            which += (which.empty() ? "" : ", ") + key;
        Output::Note("kp7316-cli: " + Prefix(o, address) + "no valid reading of " + which);
        status = Worst(status, kExitInvalid);
    }
    return status;
}

// Writes one address's counters as a note, apart from the records. The transaction id and lost
// connection counts appear only when they are not zero, and a round trip time that does not exist
// shows as a dash.
void Summary(const kp::LinkStats& s, uint64_t invalid, const std::string& prefix = "") {
    const auto count = [](uint64_t n) { return Decimal(static_cast<long long>(n)); };
    const auto time = [](std::optional<int64_t> ns) { return ns ? MsText(*ns) + " ms" : std::string("-"); };
    // Answered are the good replies, as the window counts them; the rest by kind.
    Output::Note(prefix + "sent " + count(s.requests) + ", answered " + count(s.ok) + ", timeouts " +
                 count(s.timeout) + ", CRC errors " + count(s.crcError) + ", exceptions " +
                 count(s.exception) + ", incomplete " + count(s.incomplete) + ", wrong address " +
                 count(s.wrongAddress) + ", wrong function " + count(s.wrongFunction) +
                 ", wrong byte count " + count(s.wrongByteCount) + ", extra bytes " + count(s.extraBytes) +
                 (s.wrongTransaction ? ", wrong transaction id " + count(s.wrongTransaction) : "") +
                 (s.connectionLost ? ", connection lost " + count(s.connectionLost) : "") +
                 ", invalid readings " + count(invalid) + "; round trip median " +
                 time(s.MedianRoundTripNs()) + ", maximum " + time(s.MaxRoundTripNs()));
}

// A round of the sensors every interval: each reading as it comes, then a summary of each address.
int RunPoll(const Options& o, Interrupt& interrupt) {
    // Rounds go on until the count is reached, an interruption comes, the port fails or the output
    // can no longer be written. Each of these ways out prints the summaries, so a poll cut short
    // still gives its totals.
    Output out(o.format, kMeasureColumns);
    Line line(o, interrupt);
    int status = kExitOk;
    if (!Opened(line, out, status)) return status;

    // Looking up an address that is not in the map adds it with 0, so the summaries need no check
    // for sensors without invalid readings.
    std::map<int, uint64_t> invalid;
    std::map<int, int> failed; // the status of each address's last failure
    const auto summaries = [&] {
        for (const int address : o.addresses)
            Summary(line.StatsOf(address), invalid[address], Prefix(o, address));
    };
    QElapsedTimer clock;
    clock.start();
    int64_t due = 0; // when the round starts, from the first one
    bool stopped = false;
    // A count of 0 means no limit.
    for (int n = 0; !stopped && (o.count == 0 || n < o.count); ++n) {
        if (n > 0) {
            // A round that took longer than the interval delays the next, without a rush after it.
            due = std::max<int64_t>(due + o.intervalMs, clock.elapsed());
            // At an interval of 1000 ms, a first round of 1300 ms makes the second due at 1300,
            // not 1000, with a pause of 0, and the third at 2300 at the earliest. A false result
            // ends the polling but still leads to the summaries.
            if (!line.Pause(static_cast<int>(due - clock.elapsed()))) break;
        }
        for (const int address : o.addresses) {
            const Outcome e = line.Exchange(MeasureFrame(address));
            if (e.interrupted) {
                stopped = true;
                break;
            }
            // Taken after the exchange, so it is the time at which the reply or the failure was
            // known, not the time of sending.
            const std::string when = ClockTime(QDateTime::currentDateTime()) + "  ";
            // Handled before other failures because the line itself is gone: no address is blamed
            // for it, and further rounds would be pointless.
            if (e.failure && e.failure->exit == kExitPort) {
                out.Fail(*e.failure);
                summaries();
                return kExitPort;
            }
            // A failed address does not end the round. The map keeps its last failure, which
            // counts in the exit status only if no good reply ever came.
            if (e.failure) {
                out.Fail(*e.failure, {Field::Num("address", address)}, when + Prefix(o, address));
                failed[address] = e.failure->exit;
            } else {
                const Record r =
                    Measurement(ReadingOf(*e.transaction), address, e.transaction->RoundTripNs());
                if (!r.invalid.empty()) ++invalid[address];
                out.Record(r.fields, when + r.text);
            }
            if (Output::WriteFailed()) { // nobody takes the readings any more
                stopped = true;
                break;
            }
        }
    }
    summaries();
    // As ping does: an address that got no good reply at all has failed, as its last request did.
    for (const int address : o.addresses)
        if (line.StatsOf(address).ok == 0)
            status = Worst(status, failed.count(address) ? failed[address] : kExitTimeout);
    // An address with one good reply in 100 requests leaves the status Ok. One with no good reply
    // and no failure on record, as when the interruption came before its first request, counts as
    // a timeout.
    return status;
}

const std::vector<std::string> kParamColumns{"address", "row", "key", "name", "label", "value", "raw"};

// The fields that name a parameter row, shared by records and failures so that both can be matched
// by script. The row is used as an index without a check: it must lie from 0 to kRows - 1.
std::vector<Field> RowContext(int address, int row) {
    const kp::ParamSpec& p = kp::kParams[static_cast<size_t>(row)];
    return {Field::Num("address", address), Field::Num("row", row), Field::Str("key", p.key),
            Field::Str("name", p.name), Field::Str("label", kp::kParamLabels[row])};
}

// Builds the record for a row from the register word, for a word just read as well as for one just
// written. The fields follow the order of kParamColumns: RowContext gives the first five, value
// and raw come last.
Record Param(int address, int row, uint16_t raw) {
    const kp::ParamSpec& p = kp::kParams[static_cast<size_t>(row)];
    const double value = kp::ParamValue(row, raw);
    Record r{RowContext(address, row), "", {}};
    r.fields.push_back(Field::Num("value", value));
    r.fields.push_back(Field::Num("raw", raw));
    r.text = Decimal(row) + " " + p.name + " (" + kp::kParamLabels[row] + ") " +
             kp::FixedDecimals(value, p.decimals) + " (raw " + Decimal(raw) + ")";
    return r;
}

// The rows of each sensor in turn; a sensor's rows stop at its first failure.
int RunParamGet(const Options& o, Interrupt& interrupt) {
    Output out(o.format, kParamColumns);
    Line line(o, interrupt);
    int status = kExitOk;
    if (!Opened(line, out, status)) return status;
    // A negative row stands for all of them, so the loop runs from 0 to kRows - 1; a row that was
    // given makes both ends equal and the loop runs once.
    const int first = o.row < 0 ? 0 : o.row, last = o.row < 0 ? kRows - 1 : o.row;
    for (const int address : o.addresses) {
        for (int row = first; row <= last; ++row) {
            // Kept in a variable because the same frame is needed again to decode the reply.
            const kp::Frame request =
                kp::ReadFrame(static_cast<uint8_t>(address), kp::kFnReadHolding,
                              static_cast<uint8_t>(kp::kParams[static_cast<size_t>(row)].readRegister), 1);
            const Outcome e = line.Exchange(request);
            if (e.interrupted) return Failed(out, e);
            if (!e.Ok()) {
                out.Fail(*e.failure, RowContext(address, row),
                         Prefix(o, address) + "row " + Decimal(row) + ": ");
                status = Worst(status, e.failure->exit);
                if (e.failure->exit == kExitPort) return status;
                // Leaves this sensor's remaining rows and goes on with the next address; rows
                // already read have been put out.
                break;
            }
            const std::optional<std::vector<uint16_t>> words =
                kp::DecodeRegisters(request, e.transaction->reply);
            const Record r = Param(address, row, words ? words->front() : 0);
            out.Record(r.fields, Prefix(o, address) + r.text);
        }
    }
    return status;
}

// Converts and checks the value before the line is opened, so a refused value sends nothing and
// does not even need a port.
int RunParamSet(const Options& o, Interrupt& interrupt) {
    Output out(o.format, kParamColumns);
    const std::optional<double> value = kp::ParseNumber(o.value);
    // Two things can go wrong here: the text is no number, or the number has no register word for
    // this row. Both leave word empty, and value tells them apart for the message.
    const std::optional<uint16_t> word = value ? kp::ParamWord(o.row, *value) : std::nullopt;
    if (!word) {
        out.Fail(Refused(value ? "the value cannot be sent: it does not fit the register"
                               : "the value is not a number"),
                 RowContext(o.address, o.row), "row " + Decimal(o.row) + ", value " + o.value + ": ");
        return kExitRefused;
    }
    Line line(o, interrupt);
    int status = kExitOk;
    if (!Opened(line, out, status)) return status;
    const kp::Frame request = kp::WriteFrame(static_cast<uint8_t>(o.address),
                                             kp::kParams[static_cast<size_t>(o.row)].writeRegister, *word);
    const Outcome e = line.Exchange(request);
    if (!e.Ok()) return Failed(out, e, RowContext(o.address, o.row), "row " + Decimal(o.row) + ": ");
    const std::optional<kp::Written> echo = kp::DecodeWriteEcho(request, e.transaction->reply);
    // Shows the value the sensor echoed, converted back from its register word, so rounding to the
    // register's step is visible. The word sent stands in if the echo does not decode.
    Record r = Param(o.address, o.row, echo ? echo->value : *word);
    out.Record(r.fields, r.text + " written");
    return kExitOk;
}

// Asks with a query that names no sensor, so it suits a line with one sensor on it. Several that
// answer at once spoil the reply, which then reaches this code as a failed exchange.
int RunAddressGet(const Options& o, Interrupt& interrupt) {
    Output out(o.format, {"address"});
    const kp::Frame request = kp::AddressQueryFrame();
    Line line(o, interrupt);
    int status = kExitOk;
    if (!Opened(line, out, status)) return status;
    const Outcome e = line.Exchange(request);
    // Needs the bytes that did arrive, so it applies only to a failure that still carries its
    // transaction. The exit status stays that of the original failure; only the kind and the text
    // are replaced, with the first text kept in brackets.
    if (!e.interrupted && e.failure && e.transaction && kp::SeveralAnswered(request, e.transaction->reply)) {
        Failure f = *e.failure;
        f.kind = "several_sensors";
        f.detail = "two or more sensors answered the address query at once (" + f.detail +
                   "): connect one alone, or find them with scan --addresses";
        out.Fail(f);
        return f.exit;
    }
    if (!e.Ok()) return Failed(out, e);
    const std::optional<uint8_t> address = kp::DecodeAddressQuery(request, e.transaction->reply);
    out.Record({address ? Field::Num("address", *address) : Field::None("address")},
               "address " + (address ? Decimal(*address) : std::string("?")));
    return kExitOk;
}

// Two exchanges: the write to the old address, then a measurement at the new one. A failed write
// ends the command before any record; after a confirmed write the record is put out even if the
// new address is silent, with answered set to false.
int RunAddressSet(const Options& o, Interrupt& interrupt) {
    Output out(o.format, {"old_address", "address", "answered"});
    Line line(o, interrupt);
    int status = kExitOk;
    if (!Opened(line, out, status)) return status;
    const Outcome e = line.Exchange(kp::WriteFrame(static_cast<uint8_t>(o.address), kp::kRegAddress,
                                                   static_cast<uint16_t>(o.newAddress)));
    if (!e.Ok()) return Failed(out, e);

    // The sensor confirms from its old address; a measurement at the new one shows it moved.
    const Outcome check = line.Exchange(MeasureFrame(o.newAddress));
    // By now the write has been confirmed, so an interruption here leaves the sensor with its new
    // address although no record is printed.
    if (check.interrupted) return Failed(out, check);
    const bool answered = check.Ok();
    const std::string change = "address " + Decimal(o.address) + " -> " + Decimal(o.newAddress);
    out.Record({Field::Num("old_address", o.address), Field::Num("address", o.newAddress),
                Field::Flag("answered", answered)},
               answered ? change + ": the sensor answers at " + Decimal(o.newAddress)
                        : change + " written, but the sensor does not answer at " + Decimal(o.newAddress));
    if (answered) return kExitOk;
    // The check was neither Ok nor interrupted, so its failure is present; it gives both the
    // reason and the exit status.
    Output::Note("kp7316-cli: no answer at address " + Decimal(o.newAddress) + ": " + check.failure->detail);
    return check.failure->exit;
}

// The same search as the window's 查找设备, one record a sensor found.
int RunScan(const Options& o, Interrupt& interrupt) {
    Output out(o.format, {"port", "device", "baud", "address", "found_by", "illuminance_lx", "temperature_c",
                          "humidity_rh", "rtt_ms"});
    kp::ScanPlan plan;
    // Three sources of ports: none given searches those that exist, a COM number is resolved
    // through the program directory, and a device is taken as it is. The device gets number 0,
    // which makes the Found handler print its name instead of COMn.
    if (!o.portGiven) {
        plan.ports = kp::ExistingPorts(o.programDir);
    } else if (o.device.empty()) {
        plan.ports = {{o.comPort, kp::ResolvePort(o.comPort, o.programDir)}};
    } else {
        plan.ports = {{0, o.device}};
    }
    plan.bauds = o.bauds;
    // A first address of 0 leaves out the reads of single addresses and keeps the address query.
    plan.readAddresses = o.firstAddress > 0;
    plan.firstAddress = o.firstAddress;
    plan.lastAddress = o.lastAddress;
    plan.replyTimeoutMs = o.timeoutMs;
    if (plan.ports.empty()) {
        out.Fail(PortFailure("no serial port exists"));
        return kExitPort;
    }
    // A gateway is searched once, with no rate.
    const bool gateways =
        std::all_of(plan.ports.begin(), plan.ports.end(), [](const kp::ScanPort& p) { return p.Gateway(); });
    // Written before the search starts, since many rates and addresses can take long; the time is
    // an upper bound, turned from milliseconds into seconds.
    Output::Note("kp7316-cli: searching " + Decimal(static_cast<long long>(plan.ports.size())) + " port(s)" +
                 (gateways ? "" : " at " + Decimal(static_cast<long long>(plan.bauds.size())) + " rate(s)") +
                 ", " + Decimal(kp::ProbeCount(plan)) + " probes, at most " +
                 kp::FixedDecimals(kp::PlanLineMs(plan) / 1000, 1) + " s");

    kp::Scanner scanner;
    QEventLoop loop;
    int found = 0, portsFailed = 0;
    bool cancelled = false;
    QObject::connect(&scanner, &kp::Scanner::Found, [&](const kp::ScanHit& hit) {
        ++found;
        // The name to give --port: COMn where the port was found by its number.
        const std::string port = hit.port.number > 0 ? hit.port.Name() : hit.port.device;
        // A gateway has no rate of its own: null, and none in the text.
        std::vector<Field> fields{Field::Str("port", port), Field::Str("device", hit.port.device),
                                  hit.baud > 0 ? Field::Num("baud", hit.baud) : Field::None("baud"),
                                  Field::Num("address", hit.address),
                                  Field::Str("found_by", hit.byQuery ? "query" : "read")};
        // Gives, for example, "COM3 (/dev/ttyUSB0) at 9600 baud: address 5"; the device in
        // brackets appears only if the port has a number.
        std::string text = port + (hit.port.number > 0 ? " (" + hit.port.device + ")" : "") +
                           (hit.baud > 0 ? " at " + Decimal(hit.baud) + " baud" : "") + ": address " +
                           Decimal(hit.address);
        if (hit.reading) {
            for (int q = 0; q < kp::kQuantities; ++q)
                fields.push_back(
                    Field::Maybe(kReadingKeys[q], hit.reading->Value(static_cast<kp::Quantity>(q))));
            text += ", " + ReadingWords("illuminance", hit.reading->lux, "lx") + ", " +
                    ReadingWords("temperature", hit.reading->temperature, "°C") + ", " +
                    ReadingWords("humidity", hit.reading->humidity, "%RH");
        } else {
            // A sensor found without a reading still fills these columns, with empty values, so
            // that rtt_ms stays the last of the nine.
            for (const char* key : kReadingKeys)
                fields.push_back(Field::None(key));
        }
        // Rounded to one decimal: 12.34 ms becomes 12.3.
        fields.push_back(Field::Num("rtt_ms", std::round(hit.roundTripMs * 10) / 10));
        out.Record(fields, text);
    });
    QObject::connect(&scanner, &kp::Scanner::PortFailed,
                     [&](const kp::ScanPort&, const kp::PortProblem& problem) {
                         ++portsFailed;
                         Output::Note("kp7316-cli: " + kp::ProblemLine(problem));
                     });
    // The one way out of the loop. An interruption gets here as well: it calls Cancel, and the
    // scanner then reports that it was cancelled.
    QObject::connect(&scanner, &kp::Scanner::Finished, &loop, [&](bool c) {
        cancelled = c;
        loop.quit();
    });
    QObject::connect(&interrupt, &Interrupt::Stop, &scanner, &kp::Scanner::Cancel);
    scanner.Start(plan);
    // A search that is over before Start returns has already called quit, which does nothing to a
    // loop not yet running; without this check exec would wait for a signal that has passed.
    if (scanner.Running()) loop.exec();
    if (cancelled) {
        Output::Note("kp7316-cli: interrupted");
        return kExitInterrupted;
    }
    if (found > 0) return kExitOk;
    // The port status is returned only if every port failed. If even one could be searched,
    // finding nothing counts as no answer.
    if (portsFailed == static_cast<int>(plan.ports.size())) return kExitPort;
    Output::Note("kp7316-cli: no sensor answered");
    return kExitTimeout;
}

// Why commissioning stopped, for people and for scripts.
Failure CommissionStopped(const kp::CommissionEnd& end, const Options& o) {
    const std::string a = Decimal(end.address), from = Decimal(o.from);
    // Describes the transaction behind the end, or gives an empty text when there is none, so the
    // cases can use it without a check.
    const auto seen = [&] { return end.transaction ? FailureOf(*end.transaction).detail : std::string(); };
    using kp::CommissionStop;
    switch (end.why) {
    case CommissionStop::Several:
        return CommissionFailure("several_sensors",
                                 "two or more sensors answer the address query at once: connect only the new "
                                 "sensor (take the ones addressed before off the line)");
    case CommissionStop::InUse:
        return CommissionFailure("address_in_use", "the sensor on the line has address " + a +
                                                       ", given to another sensor in this run: take it "
                                                       "off and connect a new one");
    case CommissionStop::NotNew:
        return CommissionFailure(
            "not_new", "the sensor on the line has address " + a + ", not the new sensors' address " + from +
                           ": it is not new (to give it an address, use --from " + a + ")");
    // The query was answered but a read at that address failed, so the answer cannot be relied on
    // to come from one sensor.
    case CommissionStop::QueryUnfounded:
        return CommissionFailure("several_sensors", "a sensor answered the address query with address " +
                                                        from + ", but a read there fails (" + seen() +
                                                        "): two or more sensors may be on the line");
    // A garbled reply counts as much as a good one: whatever answers there, the address is in use.
    // An Ok transaction is no failure to describe, so it gets words of its own.
    case CommissionStop::Taken:
        return CommissionFailure("address_taken",
                                 "something answers at address " + a + " (" +
                                     (end.transaction && end.transaction->result == kp::LinkResult::Ok
                                          ? std::string("a good reply")
                                          : seen()) +
                                     "): that address is in use on this line");
    // Either the write failed as an exchange, which keeps that failure's kind and status, or the
    // reply came intact but its echo did not match, which is reported as wrong_echo.
    case CommissionStop::Refused: {
        Failure f;
        if (end.transaction && end.transaction->result != kp::LinkResult::Ok) {
            f = FailureOf(*end.transaction);
        } else {
            f.kind = "wrong_echo";
            f.detail = "an echo that does not confirm the new address";
            f.exit = kExitMalformed;
        }
        f.detail = "the sensor did not take address " + a + ": " + f.detail;
        return f;
    }
    // The address has been written at this point, and the text says so. Both branches end with the
    // kind not_confirmed, while the exit status stays that of the underlying failure.
    case CommissionStop::NotConfirmed: {
        Failure f = end.transaction && end.transaction->result != kp::LinkResult::Ok
                        ? FailureOf(*end.transaction)
                        : CommissionFailure("not_confirmed", "the sensor gives another address");
        f.kind = "not_confirmed";
        f.detail = "address " + a + " was written, but the sensor does not confirm it: " + f.detail;
        return f;
    }
    case CommissionStop::NoAddressLeft:
        return CommissionFailure("no_address_left", "no address is left to give (up to 249)");
    // Reads the transaction without a check, so an end with this reason must carry one.
    case CommissionStop::Unclear: {
        Failure f = FailureOf(*end.transaction);
        f.detail = "the line gives no clean answer to the address query: " + f.detail;
        return f;
    }
    case CommissionStop::Port:
        return PortFailure(end.detail);
    // RunCommission handles these three itself and does not call this function for them.
    case CommissionStop::Done:
    case CommissionStop::Stopped:
    case CommissionStop::Interrupted:
        break;
    }
    return {};
}

// New sensors one at a time: found, checked, given the next address with the user's go, confirmed.
int RunCommission(const Options& o, Interrupt& interrupt) {
    // The commissioner leads and this function answers its signals: NewSensor asks for a decision,
    // which goes back as Go or Stop, Addressed puts out a record, and Finished stores the end and
    // leaves the loop.
    Output out(o.format, {"old_address", "address", "illuminance_lx", "temperature_c", "humidity_rh"});
    Line line(o, interrupt);
    int status = kExitOk;
    if (!Opened(line, out, status)) return status;

    // Uses the client of the open line. Being declared after the line, it is destroyed before it.
    kp::Commissioner commissioner(line.Client());
    Question question;
    std::vector<int> given;
    std::optional<kp::CommissionEnd> end;
    bool declined = false;
    QEventLoop loop;
    QObject::connect(&commissioner, &kp::Commissioner::Waiting, [&](int stillConnected) {
        Output::Note(stillConnected > 0
                         ? "kp7316-cli: take the sensor at address " + Decimal(stillConnected) +
                               " off the line and connect the next new one"
                         : "kp7316-cli: waiting for a new sensor at address " + Decimal(o.from) +
                               " (connect one alone)");
    });
    QObject::connect(
        &commissioner, &kp::Commissioner::NewSensor, [&](int from, int to, const kp::Reading& r) {
            const std::string found = "a new sensor answers at address " + Decimal(from) + " (" +
                                      ReadingWords("illuminance", r.lux, "lx") + ", " +
                                      ReadingWords("temperature", r.temperature, "°C") + ", " +
                                      ReadingWords("humidity", r.humidity, "%RH") + ")";
            // With yes given, the address is announced and confirmed at once. Otherwise nothing is
            // written until the question is answered, which arrives later through Answered.
            if (o.yes) {
                Output::Note("kp7316-cli: " + found + ": giving it address " + Decimal(to));
                return commissioner.Go();
            }
            question.Ask("kp7316-cli: " + found + ". Give it address " + Decimal(to) + "? [y/N] ");
        });
    // A no ends the whole run, not just this sensor. The flag is needed because the end that
    // follows would otherwise look like any other stop.
    QObject::connect(&question, &Question::Answered, [&](bool yes) {
        if (yes) return commissioner.Go();
        declined = true;
        commissioner.Stop();
    });
    // Comes once the new address is confirmed, so given lists finished sensors only and stays
    // correct if a later one fails. A quantity without a valid value is put out empty and named in
    // an extra field.
    QObject::connect(&commissioner, &kp::Commissioner::Addressed, [&](int address, const kp::Reading& r) {
        given.push_back(address);
        Record record{{Field::Num("old_address", o.from), Field::Num("address", address)}, "", {}};
        for (int q = 0; q < kp::kQuantities; ++q) {
            const std::optional<double>& value = r.Value(static_cast<kp::Quantity>(q));
            record.fields.push_back(Field::Maybe(kReadingKeys[q], value));
            if (!value) record.invalid.push_back(kReadingKeys[q]);
        }
        if (!record.invalid.empty()) record.fields.push_back(Field::Words("invalid", record.invalid));
        out.Record(record.fields, "address " + Decimal(o.from) + " -> " + Decimal(address) +
                                      ", confirmed: " + ReadingWords("illuminance", r.lux, "lx") + ", " +
                                      ReadingWords("temperature", r.temperature, "°C") + ", " +
                                      ReadingWords("humidity", r.humidity, "%RH"));
    });
    QObject::connect(&commissioner, &kp::Commissioner::Finished, [&](const kp::CommissionEnd& e) {
        end = e;
        loop.quit();
    });
    QObject::connect(&interrupt, &Interrupt::Stop, &commissioner, &kp::Commissioner::Stop);

    Output::Note("kp7316-cli: commissioning: connect one new sensor (address " + Decimal(o.from) +
                 ") at a time; each gets the next free address from " + Decimal(o.next));
    commissioner.Start({o.from, o.next, o.count, 300});
    // Finished may already have come while Start ran; its quit would then be lost, and exec would
    // not return.
    if (!end) loop.exec();

    using kp::CommissionStop;
    // Set apart from a plain stop because the sensor may have either its old or its new address
    // now, so the user is told how to find out.
    if (end->why == CommissionStop::Interrupted) {
        Output::Note("kp7316-cli: interrupted before address " + Decimal(end->address) +
                     " was confirmed: ask the sensor with address get");
        status = kExitInterrupted;
    } else if (end->why != CommissionStop::Done && end->why != CommissionStop::Stopped) {
        const Failure f = CommissionStopped(*end, o);
        out.Fail(f, {Field::Num("old_address", o.from)});
        status = f.exit;
    } else if (declined) {
        Output::Note("kp7316-cli: not written");
    }
    // Printed however the run ended, after any failure, so the user knows which sensors already
    // have their addresses. One sensor gives "addressed 1 sensor", three give "addressed 3
    // sensors".
    Output::Note("kp7316-cli: " +
                 (given.empty() ? std::string("no sensor addressed")
                                : "addressed " + Decimal(static_cast<long long>(given.size())) + " sensor" +
                                      (given.size() == 1 ? "" : "s") + ": " + kp::AddressListText(given)));
    return status;
}

} // namespace

int Run(const Options& given, Interrupt& interrupt) {
    // A copy, because resolving the addresses changes the options and the caller's are const. The
    // runners see the resolved ones; a failure to resolve is put out in the format asked for,
    // before any line is opened.
    Options resolved = given;
    if (const std::optional<Failure> f = ResolveAddresses(resolved)) {
        Output(given.format).Fail(*f);
        return f->exit;
    }
    const Options& o = resolved;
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
    case Command::Commission:
        return RunCommission(o, interrupt);
    case Command::Serve:
        break; // kp7316-serve's (RunServeProgram)
    }
    // Reached for a command that has no runner here.
    return kExitUsage;
}

// Replaces this process with the server program that lies beside it, handing on the other
// arguments as they are. It returns only if that failed, with the usage status.
int ExecServe(char** argv) {
    const QString program = QCoreApplication::applicationDirPath() + "/kp7316-serve";
    const QByteArray path = QFile::encodeName(program);
    // Points into path, which must stay alive and unchanged until execv has been called.
    argv[0] = const_cast<char*>(path.constData());
    ::execv(path.constData(), argv);
    Output::Note("kp7316-cli serve: cannot run " + program.toStdString() + ": " + std::strerror(errno));
    return kExitUsage;
}

} // namespace kpcli
