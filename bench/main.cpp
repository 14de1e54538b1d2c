// kp7316-bench: speed, CPU time, memory and reply loss of the tool's window
// and serial layer against the simulated sensor on pseudo-terminal lines,
// with a libmodbus client on the same kind of line as the yardstick.
// Prints one table (plain text that is also Markdown) on standard output;
// progress goes to standard error.
#include "modbusclient.h"
#include "report.h"
#include "window.h"

#include "harness/simline.h"
#include "ui/appsetup.h"

#include <QTemporaryDir>

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

using namespace kpbench;
using std::chrono::duration;
using std::chrono::nanoseconds;

struct Plan {
    int queries;     // timed queries of each client on each line
    int warmup;      // untimed queries before them
    int lossPolls;   // polls at 50 ms for the loss count
    int searchPolls; // polls of each trial period in the search for the shortest one
    int idleMs;      // how long the open window is left idle
};
constexpr Plan kFull{1000, 20, 1000, 300, 10000};
constexpr Plan kQuick{100, 5, 200, 60, 2000};

void Progress(const std::string& what) {
    std::fprintf(stderr, "kp7316-bench: %s\n", what.c_str());
}

// Thrown when a line, a window or a client cannot be set up; unwinding
// stops the simulators and socat of the lines already made.
struct SetUpError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& why) {
    throw SetUpError(why);
}

// The simulated sensor on a pseudo-terminal line of its own; baud paces its
// replies at 10 bits a byte, 0 sends them at once.
kptest::SimOptions MakeOptions(int baud) {
    kptest::SimOptions o;
    o.baud = baud;
    return o;
}

struct SimulatedLine {
    explicit SimulatedLine(int baud) : line(dir.path(), MakeOptions(baud)) {}
    QString clientEnd() const { return line.portPath(); }
    QTemporaryDir dir;
    kptest::SimLine line;
};

std::unique_ptr<SimulatedLine> Line(int baud) {
    auto line = std::make_unique<SimulatedLine>(baud);
    if (!line->line.ok()) Fail("the simulated sensor did not start at " + std::to_string(baud) + " baud");
    return line;
}

std::unique_ptr<BenchWindow> Window(const SimulatedLine& line, int baud) {
    auto w = std::make_unique<BenchWindow>(line.clientEnd(), baud);
    if (!w->ok()) Fail("window: " + w->error());
    return w;
}

void ReportBoxes(const BenchWindow& w) {
    for (const kp::Message& m : w.Messages())
        Progress("the window showed a message box: " + m.text);
}

struct Trips {
    std::vector<Clock::duration> samples;
    int lost = 0;
    nanoseconds cpuPerQuery{0};
};

Trips WindowTrips(BenchWindow& w, const Plan& plan) {
    Trips t;
    for (int i = 0; i < plan.warmup; ++i)
        w.Query();
    t.samples.reserve(static_cast<size_t>(plan.queries));
    const nanoseconds cpu0 = ProcessCpuTime();
    for (int i = 0; i < plan.queries; ++i) {
        if (const auto trip = w.Query())
            t.samples.push_back(*trip);
        else
            ++t.lost;
    }
    t.cpuPerQuery = (ProcessCpuTime() - cpu0) / plan.queries;
    return t;
}

ModbusRun ModbusTrips(const SimulatedLine& line, const Plan& plan) {
    ModbusRun run = RunModbusClient(line.clientEnd(), plan.queries, plan.warmup);
    if (!run.error.empty()) Fail("libmodbus: " + run.error);
    return run;
}

std::string WithLoss(const std::string& figure, int lost) {
    return lost == 0 ? figure : figure + " (" + std::to_string(lost) + " without reply)";
}

std::string Ms(double ms) {
    return Fixed(ms, ms < 1 ? 3 : 2) + " ms";
}

std::string Us(nanoseconds t) {
    return Fixed(duration<double, std::micro>(t).count(), 1) + " µs";
}

std::string PollText(const PollResult& r) {
    std::string s = std::to_string(r.lost()) + " of " + std::to_string(r.ticks) + " (" +
                    std::to_string(r.ticks) + " ticks, " + std::to_string(r.events) + " events";
    if (r.badReplies) s += ", " + std::to_string(r.badReplies) + " bad replies";
    return s + ")";
}

// The line's own floor for one poll: an 8-byte request and an 11-byte reply
// of 10 bits a byte, and the 3.5-character silence after each.
double LineLimitMs(int baud) {
    return ((8 + 11) * 10 + 2 * 3.5 * 10) * 1000.0 / baud;
}

// From 50 ms down in steps of about 30 % until a period loses a reply, then
// up 1 ms at a time from that one: the shortest period that lost none, or 0.
int ShortestPeriod(BenchWindow& w, int baud, int polls) {
    int passed = 0, failed = 0;
    for (int p = 50; p >= 1; p = std::max(1, std::min(p - 1, p * 7 / 10))) {
        const PollResult r = w.Poll(p, polls);
        Progress("  " + std::to_string(baud) + " baud, " + std::to_string(p) + " ms: lost " + PollText(r));
        if (!r.clean()) {
            failed = p;
            break;
        }
        passed = p;
        if (p == 1) break;
    }
    if (passed == 0) return 0;
    for (int p = failed + 1; failed > 0 && p < passed; ++p) {
        const PollResult r = w.Poll(p, polls);
        Progress("  " + std::to_string(baud) + " baud, " + std::to_string(p) + " ms: lost " + PollText(r));
        if (r.clean()) return p;
    }
    return passed;
}

std::string PeriodText(int ms) {
    return ms > 0 ? std::to_string(ms) + " ms" : "none of 50 ms or less";
}

// One whole run of the measurements; the table.
std::string Run(const Plan& plan) {

    // Round trips and CPU time on an unpaced line, then the idle window on it.
    Progress("round trips on an unpaced line, window");
    Trips fast;
    nanoseconds idleCpu{0};
    {
        auto line = Line(0);
        auto w = Window(*line, 9600);
        fast = WindowTrips(*w, plan);
        Progress("idle open window, " + Fixed(plan.idleMs / 1000.0, 0) + " s");
        const nanoseconds cpu0 = ProcessCpuTime();
        BenchWindow::Idle(plan.idleMs);
        idleCpu = ProcessCpuTime() - cpu0;
        ReportBoxes(*w);
    }
    Progress("round trips on an unpaced line, libmodbus");
    const ModbusRun fastModbus = ModbusTrips(*Line(0), plan);

    // At 9600 baud: round trips, the loss count at 50 ms and the shortest period.
    Progress("round trips at 9600 baud, window");
    Trips slow;
    PollResult loss;
    int shortest9600 = 0;
    {
        auto line = Line(9600);
        auto w = Window(*line, 9600);
        slow = WindowTrips(*w, plan);
        Progress("polling at 50 ms, " + std::to_string(plan.lossPolls) + " polls");
        loss = w->Poll(50, plan.lossPolls);
        Progress("shortest period at 9600 baud");
        shortest9600 = ShortestPeriod(*w, 9600, plan.searchPolls);
        ReportBoxes(*w);
    }
    Progress("round trips at 9600 baud, libmodbus");
    const ModbusRun slowModbus = ModbusTrips(*Line(9600), plan);

    Progress("shortest period at 19200 baud");
    int shortest19200 = 0;
    {
        auto line = Line(19200);
        auto w = Window(*line, 19200);
        shortest19200 = ShortestPeriod(*w, 19200, plan.searchPolls);
        ReportBoxes(*w);
    }

    Table t({"Measure", "Tool (window)", "Reference", "Tool / reference"});
    const auto tripRows = [&](const std::string& where, const Trips& w, const ModbusRun& m) {
        const double wm = MedianMs(w.samples), lm = MedianMs(m.roundTrips);
        const double w99 = PercentileMs(w.samples, 99), l99 = PercentileMs(m.roundTrips, 99);
        t.Add({"Round trip, " + where + ", median", WithLoss(Ms(wm), w.lost),
               WithLoss("libmodbus " + Ms(lm), m.failed), Fixed(wm / lm, 2)});
        t.Add({"Round trip, " + where + ", p99", Ms(w99), "libmodbus " + Ms(l99), Fixed(w99 / l99, 2)});
    };
    tripRows("unpaced", fast, fastModbus);
    tripRows("9600 baud", slow, slowModbus);
    t.Add({"CPU per query", Us(fast.cpuPerQuery), "libmodbus " + Us(fastModbus.cpuPerRead),
           Fixed(static_cast<double>(fast.cpuPerQuery.count()) / fastModbus.cpuPerRead.count(), 2)});
    const double idleMs = duration<double, std::milli>(idleCpu).count();
    t.Add({"CPU of the idle open window, " + Fixed(plan.idleMs / 1000.0, 0) + " s",
           Fixed(idleMs, 1) + " ms (" + Fixed(100 * idleMs / plan.idleMs, 3) + " % of a core)", "", ""});
    t.Add({"Peak memory (ru_maxrss)", Fixed(PeakRssKiB() / 1024.0, 1) + " MiB", "", ""});
    t.Add({"Replies lost, " + std::to_string(plan.lossPolls) + " polls at 50 ms, 9600 baud", PollText(loss),
           "", ""});
    t.Add({"Shortest period without loss, 9600 baud", PeriodText(shortest9600),
           "line limit " + Fixed(LineLimitMs(9600), 1) + " ms", ""});
    t.Add({"Shortest period without loss, 19200 baud", PeriodText(shortest19200),
           "line limit " + Fixed(LineLimitMs(19200), 1) + " ms", ""});
    return t.Text();
}

} // namespace

int main(int argc, char** argv) {
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: kp7316-bench [--quick]\n"
                        "Measures the tool's window and serial layer against kp7316-sim on pseudo-terminal\n"
                        "lines (socat), beside a libmodbus client, and prints a table.\n"
                        "  --quick   a short run: fewer queries and polls, a shorter idle window\n");
            return 0;
        } else {
            std::fprintf(stderr, "kp7316-bench: unknown option %s (try --help)\n", argv[i]);
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kp::SetUpApplication(app);
    try {
        std::fputs(Run(quick ? kQuick : kFull).c_str(), stdout);
    } catch (const SetUpError& e) {
        Progress(e.what());
        return 1;
    }
    return 0;
}
