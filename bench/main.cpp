// kp7316-bench: speed, CPU time, memory and reply loss of the tool's window
// and serial layer against the simulated sensor on pseudo-terminal lines,
// with a libmodbus client on the same kind of line as the yardstick.
// Prints one table (plain text that is also Markdown) on standard output;
// progress goes to standard error.
#include "busbench.h"
#include "echo.h"
#include "floor.h"
#include "floorbench.h"
#include "linkbench.h"
#include "modbusclient.h"
#include "netbench.h"
#include "probe.h"
#include "report.h"
#include "servebench.h"
#include "soak.h"
#include "trendbench.h"
#include "window.h"

#include "link/bus/buspoller.h"
#include "link/monitor/pointstore.h"
#include "window/diag/linkview.h"
#include "window/trend/trendwindow.h"

#include "harness/simline.h"
#include "window/ui/appsetup.h"
#include "window/ui/paintgate.h"

#include <QTemporaryDir>

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <utility>

namespace {

using namespace kpbench;
using std::chrono::duration;
using std::chrono::nanoseconds;

// The fields are filled by position in kFull, kQuick and TripsOnly, so a field added or moved here
// must be added or moved in all three lists; as all are int, the compiler would not notice a swap.
struct Plan {
    int queries;       // timed queries of each client on each line
    int warmup;        // untimed queries before them
    int lossPolls;     // polls at 50 ms for the loss count
    int searchPolls;   // polls of each pass of a trial period in the search for the shortest one
    int searchPasses;  // passes of each trial period, all of them clean for it to count
    int idleMs;        // how long the open window is left idle
    int monitorRuns;   // transactions through the link monitor
    int processRuns;   // whole-process reads of kp7316-cli and of mbpoll
    int trendReadings; // readings fed to the plot store
    int busRounds;     // rounds of 8 sensors in the bus view
    int rssPolls;      // polls at 50 ms before the resident memory of the window and the floor
    int serveSeconds;  // kp7316-cli serve on 32 sensors
};
// 1,728,000 readings are one day at 50 ms: 20 a second times 86,400 seconds. The 1,200 polls for
// the resident memory take a minute and the 1,000 for the loss count 50 s.
constexpr Plan kFull{1000, 20, 1000, 300, 3, 10000, 200000, 20, 1728000, 200, 1200, 600};
// trendReadings stays at the full day because the table's row names 24 h as a fixed text.
constexpr Plan kQuick{100, 5, 200, 60, 1, 2000, 20000, 5, 1728000, 30, 200, 60};
// Rounds of the window beside the floor: queries and polls of each side in a round.
constexpr FloorPlan kFullFloor{5, 200, 100};
constexpr FloorPlan kQuickFloor{3, 50, 40};

// The gap before each query of a reference client timed as the window's
// painted queries are: a frame after the last.
constexpr int kApartMs = kp::PaintGate::kFrameMs + 1;

void Progress(const std::string& what) {
    std::fprintf(stderr, "kp7316-bench: %s\n", what.c_str());
}

// Thrown when a line, a window or a client cannot be set up; unwinding
// stops the simulators and socat of the lines already made.
struct SetUpError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Being noreturn, it lets a caller go straight on to use the checked value. main catches the
// exception, prints its text and exits with 1.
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

// dir has to stay declared before line: the line is built from dir.path(), and members are
// destroyed in reverse order, so the directory is removed only once the line is gone.
struct SimulatedLine {
    explicit SimulatedLine(int baud) : line(dir.path(), MakeOptions(baud)) {}
    QString clientEnd() const { return line.portPath(); }
    QTemporaryDir dir;
    kptest::SimLine line;
};

// The object lives as long as the returned pointer; dropping it ends the simulated line, so the
// pointer must be held for as long as a client uses clientEnd().
std::unique_ptr<SimulatedLine> Line(int baud) {
    auto line = std::make_unique<SimulatedLine>(baud);
    if (!line->line.ok()) Fail("the simulated sensor did not start at " + std::to_string(baud) + " baud");
    return line;
}

// Only the port's path is passed on, so nothing here keeps the line alive. Callers declare the
// line before the window, which closes the window first.
std::unique_ptr<BenchWindow> Window(const SimulatedLine& line, int baud) {
    auto w = std::make_unique<BenchWindow>(line.clientEnd(), baud);
    if (!w->ok()) Fail("window: " + w->error());
    return w;
}

// A message box does not fail the run: its text goes to standard error and the figures stand.
void ReportBoxes(const BenchWindow& w) {
    for (const kp::Message& m : w.Messages())
        Progress("the window showed a message box: " + m.text);
}

// samples holds answered queries only, so a median never includes the time limit of a lost one;
// lost counts the rest.
struct Trips {
    std::vector<Clock::duration> samples;
    int lost = 0;
    nanoseconds cpuPerQuery{0};
};

// Query gives an empty result when no trip was completed within its limit of 1000, and that counts
// as lost. until says where a trip ends, at the painted values or at the handled reply, and so
// also when the next query may start.
Trips WindowTrips(BenchWindow& w, const Plan& plan, BenchWindow::Until until) {
    Trips t;
    for (int i = 0; i < plan.warmup; ++i)
        w.Query(1000, until);
    // Space is taken before the CPU clock is read, so growing the vector is not charged to the
    // queries.
    t.samples.reserve(static_cast<size_t>(plan.queries));
    const nanoseconds cpu0 = ProcessCpuTime();
    for (int i = 0; i < plan.queries; ++i) {
        if (const auto trip = w.Query(1000, until))
            t.samples.push_back(*trip);
        else
            ++t.lost;
    }
    // Lost queries are in the divisor too: this is the cost of a query asked, not of one answered.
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

// Three places below a millisecond, where two would hide small differences, and two from there on:
// 0.457 ms, 12.30 ms.
std::string Ms(double ms) {
    return Fixed(ms, ms < 1 ? 3 : 2) + " ms";
}

std::string Us(nanoseconds t) {
    return Fixed(duration<double, std::micro>(t).count(), 1) + " µs";
}

// Skipped ticks and bad replies are named only when there were some. With 2 lost of 1,000 ticks
// and 998 events the text is "2 of 1000 (1000 ticks, 998 events)".
std::string PollText(const PollResult& r) {
    std::string s = std::to_string(r.lost()) + " of " + std::to_string(r.ticks) + " (" +
                    std::to_string(r.ticks) + " ticks, " + std::to_string(r.events) + " events";
    if (r.skipped) s += ", " + std::to_string(r.skipped) + " ticks skipped";
    if (r.badReplies) s += ", " + std::to_string(r.badReplies) + " bad replies";
    return s + ")";
}

// The line's own floor for one poll: an 8-byte request and an 11-byte reply
// of 10 bits a byte, and the 3.5-character silence after each.
double LineLimitMs(int baud) {
    // By that sum a poll takes 19 bytes and 7 characters of silence, 260 bits: about 27.1 ms at
    // 9600 baud and 13.5 ms at 19200.
    return kp::PollLineMs(baud);
}

// From 50 ms down in steps of about 30 % until a period loses a reply, then
// up 1 ms at a time from that one: the shortest period that lost none, or 0.
// Every pass of `polls` at the period clean.
bool CleanAt(BenchWindow& w, int baud, int p, const Plan& plan) {
    // One unclean pass decides against the period, so the remaining passes are not run; each pass
    // reports its own line of progress, the failed one included.
    for (int pass = 0; pass < plan.searchPasses; ++pass) {
        const PollResult r = w.Poll(p, plan.searchPolls);
        Progress("  " + std::to_string(baud) + " baud, " + std::to_string(p) + " ms: lost " + PollText(r));
        if (!r.clean()) return false;
    }
    return true;
}

// passed is the shortest period known clean and failed the first that was not; 0 stands for none
// yet in both.
int ShortestPeriod(BenchWindow& w, int baud, const Plan& plan) {
    int passed = 0, failed = 0;
    // The whole-number steps are 50, 35, 24, 16, 11, 7, 4, 2 and 1. The max holds p at 1, so the
    // loop cannot end by its own condition and relies on the two breaks.
    for (int p = 50; p >= 1; p = std::max(1, std::min(p - 1, p * 7 / 10))) {
        if (!CleanAt(w, baud, p, plan)) {
            failed = p;
            break;
        }
        passed = p;
        if (p == 1) break;
    }
    if (passed == 0) return 0;
    // Closes the gap between the two: a failure at 24 after a pass at 35 tries 25, 26 and so on to
    // 34 and returns the first clean one, or 35 if none is. When 1 ms itself passed, failed is
    // still 0 and the loop is skipped.
    for (int p = failed + 1; failed > 0 && p < passed; ++p)
        if (CleanAt(w, baud, p, plan)) return p;
    return passed;
}

std::string PeriodText(int ms) {
    return ms > 0 ? std::to_string(ms) + " ms" : "none of 50 ms or less";
}

// The rows over localhost TCP: round trips and CPU per query of the
// request/reply client and of the window beside libmodbus's Modbus TCP client.
void NetworkRows(Table& t, const Plan& plan) {
    Progress("round trips over localhost TCP: the client, the window and libmodbus");
    const NetRun net = MeasureNetwork(plan.queries, plan.warmup);
    if (!net.error.empty()) Fail("network: " + net.error);
    const auto ratio = [](double a, double b) { return Fixed(a / b, 2); };
    const std::string ref = "libmodbus, Modbus TCP";
    // stat is a plain function pointer, so that one lambda serves median and p99; the two wrappers
    // below capture nothing and therefore convert to it. It is applied alike to both sides.
    const auto trip = [&](const std::string& what, const ModbusRun& tool,
                          double (*stat)(const std::vector<Clock::duration>&)) {
        const double a = stat(tool.roundTrips), b = stat(net.libmodbus.roundTrips);
        t.Add({what, WithLoss(Ms(a), tool.failed), WithLoss(ref + " " + Ms(b), net.libmodbus.failed),
               ratio(a, b)});
    };
    const auto median = [](const std::vector<Clock::duration>& s) { return MedianMs(s); };
    const auto p99 = [](const std::vector<Clock::duration>& s) { return PercentileMs(s, 99); };
    trip("Round trip over localhost TCP, client, Modbus TCP, median", net.clientModbus, median);
    trip("Round trip over localhost TCP, client, Modbus TCP, p99", net.clientModbus, p99);
    trip("Round trip over localhost TCP, client, RTU over TCP, median", net.clientRtu, median);
    trip("Round trip over localhost TCP, window handled reply, RTU over TCP, median", net.windowRtu, median);
    // One count is cast to double, since dividing the two integers would cut the ratio to a whole
    // number.
    const auto cpu = [&](const std::string& what, const ModbusRun& tool) {
        t.Add({what, Us(tool.cpuPerRead), ref + " " + Us(net.libmodbus.cpuPerRead),
               Fixed(static_cast<double>(tool.cpuPerRead.count()) / net.libmodbus.cpuPerRead.count(), 2)});
    };
    cpu("CPU per query over localhost TCP, client, Modbus TCP", net.clientModbus);
    cpu("CPU per query over localhost TCP, client, RTU over TCP", net.clientRtu);
    cpu("CPU per query over localhost TCP, window handled reply, RTU over TCP", net.windowRtu);
}

// Only the rows over localhost TCP.
int NetworkOnly(const Plan& plan) {
    Table t({"Measure", "Tool", "Reference", "Tool / reference"});
    NetworkRows(t, plan);
    std::fputs(t.Text().c_str(), stdout);
    return 0;
}

// A reference of zero or less, such as a memory reading that failed, leaves the cell empty instead
// of dividing by it.
std::string Ratio(double a, double b) {
    return b > 0 ? Fixed(a / b, 2) : "";
}

std::string Count(double n) {
    return Fixed(n, 1);
}

// The window beside the floor, each figure with its ratio to the floor's.
void FloorRows(Table& t, const FloorPlan& plan) {
    const auto usRow = [&](const std::string& what, const SideFigures& w, const SideFigures& f) {
        t.Add({what, WithLoss(Fixed(w.cpuUs, 1) + " µs", w.lost),
               WithLoss("floor " + Fixed(f.cpuUs, 1) + " µs", f.lost), Ratio(w.cpuUs, f.cpuUs)});
    };
    const auto tripRow = [&](const std::string& what, const SideFigures& w, const SideFigures& f) {
        const double a = MedianMs(w.trips), b = MedianMs(f.trips);
        t.Add({what, Ms(a), "floor " + Ms(b), Ratio(a, b)});
    };
    // With vmin the ratio is taken against the floor run with VMIN 11, otherwise against the plain
    // floor. VMIN is the terminal's count of bytes that must be there before a read is satisfied,
    // and 11 is the length of the reply.
    const auto loopRow = [&](const std::string& what, const FloorComparison& c, bool vmin) {
        t.Add({what, Count(c.window.waits) + " returns, " + Count(c.window.paints) + " paints",
               "floor " + Count(c.floor.waits) + ", " + Count(c.floor.paints) + " paints" +
                   (vmin ? "; with VMIN 11 " + Count(c.floorVmin.waits) : ""),
               vmin ? Ratio(c.window.waits, c.floorVmin.waits) : Ratio(c.window.waits, c.floor.waits)});
    };
    Progress("the window beside the floor: single queries, unpaced");
    const FloorComparison fast = CompareQueries(0, plan, false);
    tripRow("Single queries a frame apart, unpaced: round trip to the painted values, median", fast.window,
            fast.floor);
    usRow("Single queries a frame apart, unpaced: CPU per query", fast.window, fast.floor);
    Progress("the window beside the floor: single queries, 9600 baud");
    const FloorComparison slow = CompareQueries(9600, plan, true);
    tripRow("Single queries a frame apart, 9600 baud: round trip to the painted values, median", slow.window,
            slow.floor);
    usRow("Single queries a frame apart, 9600 baud: CPU per query", slow.window, slow.floor);
    loopRow("Single queries, 9600 baud: event-loop returns and paints per query (× floor with VMIN)", slow,
            true);
    // The figures with VMIN are used at 100 ms only. The same test is handed to ComparePolling and
    // picks the row's title and its ratio, and these have to agree.
    for (const int period : {100, 50}) {
        Progress("the window beside the floor: polling at " + std::to_string(period) + " ms, 9600 baud");
        const FloorComparison c = ComparePolling(9600, period, plan, true, period == 100);
        const std::string at = "Polling at " + std::to_string(period) + " ms, 9600 baud";
        usRow(at + ", window alone: CPU per reading", c.window, c.floor);
        usRow(at + ", diagnostics and trends open: CPU per reading", c.views, c.floor);
        loopRow(at + ": event-loop returns and paints per poll" +
                    (period == 100 ? " (× floor with VMIN)" : ""),
                c, period == 100);
    }
}

// kp7316-cli serve on 4 lines of 8 simulated sensors: CPU, memory, scrapes.
void ServeRows(Table& t, int seconds) {
    Progress("kp7316-cli serve, 32 sensors on 4 lines at 9600 baud, " + std::to_string(seconds) + " s");
    const ServeCost c = MeasureServe(seconds);
    if (!c.error.empty()) Fail("serve: " + c.error);
    const std::string span = c.seconds >= 60 ? Fixed(c.seconds / 60, 0) + " min" : Fixed(c.seconds, 0) + " s";
    const std::string what = "serve, " + std::to_string(c.sensors) + " sensors on " +
                             std::to_string(c.lines) + " lines, 9600 baud, rounds of 1 s, " + span;
    const double readingsPerSecond = static_cast<double>(c.readings) / c.seconds;
    // readings belongs to the measured seconds, while readingsAll and the MQTT messages are
    // counted from the start, which is why the row sets those two beside each other and not beside
    // readings.
    t.Add({what + ": CPU", Fixed(100 * c.cpuSeconds / c.seconds, 2) + " % of a core",
           std::to_string(c.readings) + " readings (" + Fixed(readingsPerSecond, 1) + " a second), " +
               std::to_string(c.failed) + " failed; to MQTT " + std::to_string(c.mqttMessages) + " of " +
               std::to_string(c.readingsAll) + " since the start",
           ""});
    // Seconds of CPU become nanoseconds per reading: 1.2 s for 1,920 readings, which is 32 sensors
    // over 60 rounds, gives 625,000 ns or 625.0 µs.
    t.Add({what + ": CPU per reading",
           Us(nanoseconds(static_cast<long long>(1e9 * c.cpuSeconds / static_cast<double>(c.readings)))), "",
           ""});
    t.Add({what + ": resident memory at the end", Fixed(c.rssKb / 1024.0, 1) + " MiB",
           "peak " + Fixed(c.peakKb / 1024.0, 1) + " MiB", ""});
    // A copy, because the result is const and sorting would change it. The median is the element
    // at size / 2, the upper of the middle two for an even count, and the slowest is the last;
    // there must be at least one scrape.
    std::vector<double> scrapes = c.scrapeMs;
    std::sort(scrapes.begin(), scrapes.end());
    t.Add({"serve, a scrape of /metrics (" + std::to_string(c.scrapeBytes / 1024) + " KiB), median of " +
               std::to_string(scrapes.size()),
           Ms(scrapes[scrapes.size() / 2]), "slowest " + Ms(scrapes.back()), ""});
}

// Only the whole-process reads of kp7316-cli beside mbpoll.
int CliOnly(int runs) {
    auto line = Line(0);
    // kp7316-cli is expected in the bench's own directory, whose path Qt knows only once the
    // application object exists. mbpoll is started by its bare name and so found through PATH.
    const ProcessTimes p =
        MeasureReadProcesses(QCoreApplication::applicationDirPath() + "/kp7316-cli", line->clientEnd(), runs);
    if (!p.error.empty() || p.cli.empty()) Fail("kp7316-cli read: " + p.error);
    Table t({"Measure", "Tool", "Reference", "Tool / reference"});
    const double c = MedianMs(p.cli), m = MedianMs(p.mbpoll);
    t.Add({"kp7316-cli read, whole process, median of " + std::to_string(p.cli.size()), Ms(c),
           "mbpoll " + Ms(m), Fixed(c / m, 2)});
    std::fputs(t.Text().c_str(), stdout);
    return 0;
}

// Only the rows of serve.
int ServeOnly(int seconds) {
    Table t({"Measure", "Tool", "Reference", "Tool / reference"});
    ServeRows(t, seconds);
    std::fputs(t.Text().c_str(), stdout);
    return 0;
}

// One whole run of the measurements; the table.
std::string Run(const Plan& plan, const FloorPlan& floorPlan) {

    // Round trips and CPU time on an unpaced line, then the idle window on it.
    Progress("round trips on an unpaced line, window");
    // Only results are declared out here. Each line and window lives in a block of its own, so it
    // is closed before the next measurement starts and takes no CPU from it.
    Trips fast, fastBurst, slow, slowBurst;
    double startMs = 0;
    nanoseconds idleCpu{0};
    {
        auto line = Line(0);
        auto w = Window(*line, 9600);
        startMs = duration<double, std::milli>(w->Started()).count();
        fast = WindowTrips(*w, plan, BenchWindow::Until::Painted);
        Progress("a burst of queries on an unpaced line, window");
        fastBurst = WindowTrips(*w, plan, BenchWindow::Until::Handled);
        Progress("idle open window, " + Fixed(plan.idleMs / 1000.0, 0) + " s");
        // The window stays open while Idle runs, so this is its whole CPU time for idleMs; the
        // share of a core is worked out in the table.
        const nanoseconds cpu0 = ProcessCpuTime();
        BenchWindow::Idle(plan.idleMs);
        idleCpu = ProcessCpuTime() - cpu0;
        ReportBoxes(*w);
    }
    Progress("round trips on an unpaced line, libmodbus");
    // The temporary from Line(0) lives until the end of the full statement, so the simulator runs
    // for all of the client's queries and stops right after. The echo runs below rely on the same.
    const ModbusRun fastModbus = ModbusTrips(*Line(0), plan);
    Progress("round trips on an unpaced line, QSerialPort echo");
    const ModbusRun fastEcho = RunQtEcho(Line(0)->clientEnd(), plan.queries, plan.warmup);
    if (!fastEcho.error.empty()) Fail("echo: " + fastEcho.error);
    // Started as the window's painted queries start: a frame after the last.
    Progress("round trips on an unpaced line, QSerialPort echo, a frame apart");
    const ModbusRun fastEchoApart = RunQtEcho(Line(0)->clientEnd(), plan.queries, plan.warmup, kApartMs);
    if (!fastEchoApart.error.empty()) Fail("echo: " + fastEchoApart.error);

    Progress("link monitor, " + std::to_string(plan.monitorRuns) + " transactions");
    const MonitorCost monitor = MeasureMonitor(plan.monitorRuns);
    Progress("kp7316-cli read and mbpoll, " + std::to_string(plan.processRuns) + " runs each");
    ProcessTimes processes;
    {
        auto line = Line(0);
        processes = MeasureReadProcesses(QCoreApplication::applicationDirPath() + "/kp7316-cli",
                                         line->clientEnd(), plan.processRuns);
        // A missing or failing mbpoll does not end the whole run: the reason goes to standard
        // error and the table shows the row only if the samples pair up.
        if (!processes.error.empty()) Progress(processes.error);
    }
    Progress("trend store, " + std::to_string(plan.trendReadings) + " readings");
    const TrendCost trend = MeasureTrends(static_cast<size_t>(plan.trendReadings));
    Progress("sensor search, one port at four rates");
    const ScanTime scan = MeasureScan();
    if (!scan.error.empty()) Fail("search: " + scan.error);
    Progress("bus view, " + std::to_string(plan.busRounds) +
             " rounds of 8 sensors at 9600 baud, then one sensor");
    const BusCost bus = MeasureBus(plan.busRounds);
    if (!bus.error.empty()) Fail("bus: " + bus.error);

    // At 9600 baud: round trips, the loss count at 50 ms and the shortest period.
    Progress("round trips at 9600 baud, window");
    PollResult loss;
    nanoseconds cpuPerPolledReading{0}, cpuPerPolledAlone{0};
    int shortest9600 = 0;
    {
        // The window's measurements at 9600 baud share this one line and window, so the order
        // counts: the views are opened after those of the window alone and stay open until the
        // block ends.
        auto line = Line(9600);
        auto w = Window(*line, 9600);
        slow = WindowTrips(*w, plan, BenchWindow::Until::Painted);
        slowBurst = WindowTrips(*w, plan, BenchWindow::Until::Handled);
        Progress("polling at 50 ms, " + std::to_string(plan.lossPolls) +
                 " polls, diagnostics and trends open");
        {
            // The same polling with the window alone, for what the views add.
            const int polls = std::max(50, plan.lossPolls / 5);
            // polls is a fifth of the loss polls, but at least 50: 200 in the full run and 50
            // rather than 40 in the quick one. With no event at all the figure stays 0 instead of
            // dividing by zero.
            const nanoseconds cpu = ProcessCpuTime();
            const PollResult alone = w->Poll(50, polls);
            if (alone.events > 0) cpuPerPolledAlone = (ProcessCpuTime() - cpu) / alone.events;
        }
        w->f().linkView->OpenDiagnostics();
        w->f().linkView->OpenTrends();
        // The monitor keeps the readings from the window's start: only this poll's count.
        const size_t pointsBefore = w->f().monitor.Readings().Size();
        const nanoseconds cpu0 = ProcessCpuTime();
        loss = w->Poll(50, plan.lossPolls);
        // The divisor is the readings stored during this poll, not its ticks, so the figure is the
        // cost of a reading that arrived.
        const size_t points = w->f().monitor.Readings().Size() - pointsBefore;
        if (points > 0) cpuPerPolledReading = (ProcessCpuTime() - cpu0) / static_cast<long>(points);
        Progress("shortest period at 9600 baud");
        // Searched with diagnostics and trends still open, so the period holds for the window
        // under its heavier load; at 19200 baud below the window is alone.
        shortest9600 = ShortestPeriod(*w, 9600, plan);
        ReportBoxes(*w);
    }
    Progress("round trips at 9600 baud, libmodbus");
    const ModbusRun slowModbus = ModbusTrips(*Line(9600), plan);
    Progress("round trips at 9600 baud, libmodbus, a frame apart");
    const ModbusRun slowModbusApart =
        RunModbusClient(Line(9600)->clientEnd(), plan.queries, plan.warmup, kApartMs);
    if (!slowModbusApart.error.empty()) Fail("libmodbus: " + slowModbusApart.error);

    Progress("shortest period at 19200 baud");
    int shortest19200 = 0;
    {
        auto line = Line(19200);
        auto w = Window(*line, 19200);
        shortest19200 = ShortestPeriod(*w, 19200, plan);
        ReportBoxes(*w);
    }

    Progress("resident memory of the window and of the floor alone, and after an hour");
    // The window and the floor are polled equally often to be comparable, while the third takes
    // 200 in both plans. Zero or less means failure, which mib below writes out.
    const long rssWindow = RssOf("window", plan.rssPolls), rssFloor = RssOf("floor", plan.rssPolls),
               rssHour = RssOf("hour", 200);
    Table t({"Measure", "Tool", "Reference", "Tool / reference"});
    FloorRows(t, floorPlan);
    const auto ratio = [](double a, double b) { return Fixed(a / b, 2); };
    // The window's round trips beside each reference, a line each.
    using Samples = std::vector<Clock::duration>;
    using Ref = std::pair<const char*, const ModbusRun*>;
    // One row for each reference, but what was measured and the tool's own figure stand only in
    // the first: both strings are cleared after it, which leaves the cells blank below. The ratio
    // is worked out for each row.
    const auto tripRows = [&](const std::string& what, const Trips& w, double (*stat)(const Samples&),
                              std::initializer_list<Ref> refs) {
        const double tool = stat(w.samples);
        std::string name = what, figure = WithLoss(Ms(tool), w.lost);
        for (const auto& [ref, run] : refs) {
            const double r = stat(run->roundTrips);
            t.Add({name, figure, WithLoss(std::string(ref) + " " + Ms(r), run->failed), ratio(tool, r)});
            name.clear();
            figure.clear();
        }
    };
    const auto median = [](const Samples& s) { return MedianMs(s); };
    const auto p99 = [](const Samples& s) { return PercentileMs(s, 99); };
    const Ref echoApart{"QSerialPort echo, a frame apart", &fastEchoApart},
        echo{"QSerialPort echo", &fastEcho}, modbus{"libmodbus", &fastModbus},
        slowApart{"libmodbus, a frame apart", &slowModbusApart}, slowRef{"libmodbus", &slowModbus};
    // Painted queries are set beside clients with the same gap first, then beside those without
    // one; the bursts below have no gap and so get only the latter.
    tripRows("Round trip to the painted values, unpaced, median", fast, median, {echoApart, echo, modbus});
    tripRows("Round trip to the painted values, unpaced, p99", fast, p99, {echoApart, echo});
    tripRows("Round trip to the painted values, 9600 baud, median", slow, median, {slowApart, slowRef});
    tripRows("Round trip to the painted values, 9600 baud, p99", slow, p99, {slowApart, slowRef});
    tripRows("Round trip to the handled reply, burst, unpaced, median", fastBurst, median, {echo});
    tripRows("Round trip to the handled reply, burst, 9600 baud, median", slowBurst, median, {slowRef});
    const auto cpuRow = [&](const std::string& what, const Trips& w, const std::string& name,
                            const ModbusRun& r) {
        t.Add({what, Us(w.cpuPerQuery), name + " " + Us(r.cpuPerRead),
               Fixed(static_cast<double>(w.cpuPerQuery.count()) / r.cpuPerRead.count(), 2)});
    };
    cpuRow("CPU per query, each painted, unpaced", fast, "QSerialPort echo, a frame apart", fastEchoApart);
    cpuRow("CPU per query, burst, unpaced", fastBurst, "QSerialPort echo", fastEcho);
    cpuRow("CPU per query, each painted, 9600 baud", slow, "libmodbus, a frame apart", slowModbusApart);
    cpuRow("CPU per query, burst, 9600 baud", slowBurst, "libmodbus", slowModbus);
    const double idleMs = duration<double, std::milli>(idleCpu).count();
    t.Add({"CPU of the idle open window, " + Fixed(plan.idleMs / 1000.0, 0) + " s",
           Fixed(idleMs, 1) + " ms (" + Fixed(100 * idleMs / plan.idleMs, 3) + " % of a core)", "", ""});
    t.Add({"Window built, started and first painted", Ms(startMs), "", ""});
    // ru_maxrss is a high-water mark of this process, so the figure takes in all the measurements
    // made before it, not the window's alone.
    t.Add({"Peak memory (ru_maxrss)", Fixed(PeakRssKiB() / 1024.0, 1) + " MiB", "", ""});
    t.Add({"Replies lost, " + std::to_string(plan.lossPolls) +
               " polls at 50 ms, 9600 baud, diagnostics and trends open",
           PollText(loss), "", ""});
    t.Add({"Shortest period without loss, 9600 baud (" + std::to_string(plan.searchPasses) + " × " +
               std::to_string(plan.searchPolls) + " polls)",
           PeriodText(shortest9600), "line limit " + Fixed(LineLimitMs(9600), 1) + " ms", ""});
    t.Add({"Shortest period without loss, 19200 baud", PeriodText(shortest19200),
           "line limit " + Fixed(LineLimitMs(19200), 1) + " ms", ""});
    // The goals in this column are text for the reader. Missing one changes neither the run nor
    // the exit code.
    t.Add({"Link monitor, CPU per transaction",
           Us(monitor.monitorCpu) + " (classifier " + Us(monitor.classifierCpu) + ")", "goal 20 µs", ""});
    t.Add({"Link monitor, log of 100 000 frames", Fixed(monitor.fullLogMiB, 1) + " MiB", "goal 10 MiB", ""});
    const auto mib = [](long kib) {
        return kib > 0 ? Fixed(kib / 1024.0, 1) + " MiB" : std::string("failed");
    };
    t.Add({"Resident memory, the window alone after " + std::to_string(plan.rssPolls) + " polls at 50 ms",
           mib(rssWindow), "the floor alone " + mib(rssFloor), Ratio(rssWindow, rssFloor)});
    t.Add({"Resident memory after an hour of polling at 50 ms, diagnostics and trends open", mib(rssHour),
           "goal 70 MiB", ""});
    t.Add({"Decode per reply: the readings as numbers", Us(monitor.decodeReading),
           "the value boxes' texts " + Us(monitor.windowTexts), ""});
    // Unequal counts mean that mbpoll failed where kp7316-cli had just succeeded, and the row is
    // left out. When the runs broke off evenly it still appears, and its title gives the number of
    // runs completed.
    if (!processes.cli.empty() && processes.cli.size() == processes.mbpoll.size()) {
        const double c = MedianMs(processes.cli), m = MedianMs(processes.mbpoll);
        t.Add({"kp7316-cli read, whole process, median of " + std::to_string(processes.cli.size()), Ms(c),
               "mbpoll " + Ms(m), ratio(c, m)});
    }
    t.Add({"Trend store after " + std::to_string(trend.readings) + " readings (24 h at 50 ms)",
           Fixed(trend.storeMiB, 1) + " MiB", "goal 60 MiB", ""});
    t.Add({"Trend window, one redraw of the 24 h span, painted", Ms(trend.redrawMs), "goal 16 ms", ""});
    t.Add({"CPU per reading, polling at 50 ms, 9600 baud, diagnostics and trends open",
           Us(cpuPerPolledReading), "the window alone " + Us(cpuPerPolledAlone), ""});
    t.Add({"Search, one port at four rates (found " + std::to_string(scan.found) + ")", Ms(scan.measuredMs),
           "line " + Ms(scan.lineMs), ratio(scan.measuredMs, scan.lineMs)});
    t.Add({"Search, cancel to finished", Ms(scan.cancelMs), "goal 100 ms", ""});
    // This and ServeRows measure as well as add rows. A failure in them throws, and since the text
    // is made only at the end, none of the rows above reach standard output.
    NetworkRows(t, plan);
    t.Add({"Bus view, a round of 8 sensors, 9600 baud, median of " + std::to_string(bus.rounds),
           WithLoss(Ms(bus.roundMs), bus.failed), "line " + Ms(bus.lineMs), ratio(bus.roundMs, bus.lineMs)});
    t.Add({"CPU per reading, bus view polling 8 sensors, 9600 baud", Us(bus.cpuPerReading),
           "1 sensor " + Us(bus.cpuPerReadingOne),
           Fixed(static_cast<double>(bus.cpuPerReading.count()) / bus.cpuPerReadingOne.count(), 2)});
    ServeRows(t, plan.serveSeconds);
    return t.Text();
}

// Only the window beside the floor.
std::string FloorOnly(const FloorPlan& plan) {
    Table t({"Measure", "Tool", "Reference", "Tool / reference"});
    FloorRows(t, plan);
    return t.Text();
}

// Only the window's round trips on one line, for a profiler: median and CPU per query.
int TripsOnly(const std::string& what, int baud, int queries) {
    if (what == "floor" || what == "floor-vmin") {
        auto line = Line(baud);
        Floor fl(line->clientEnd(), what == "floor-vmin");
        if (!fl.ok()) Fail("floor: " + fl.error());
        std::vector<Clock::duration> trips;
        // The floor's loop has no warm-up, so its first query counts too. A query that gives no
        // sample is lost, which is how the last figure is worked out.
        const nanoseconds cpu0 = ProcessCpuTime();
        const uint64_t waits0 = Waits();
        for (int i = 0; i < queries; ++i)
            if (const auto trip = fl.Query(1000)) trips.push_back(*trip);
        std::printf(
            "%s, %d baud: median %s, CPU per query %s, %.1f waits a query, %d without reply\n", what.c_str(),
            baud, Ms(MedianMs(trips)).c_str(), Us((ProcessCpuTime() - cpu0) / queries).c_str(),
            static_cast<double>(Waits() - waits0) / queries, queries - static_cast<int>(trips.size()));
        return 0;
    }
    if (what == "views") {
        // Polling at 50 ms with the diagnostics and trend windows open.
        auto line = Line(baud);
        auto w = Window(*line, 9600);
        w->f().linkView->OpenDiagnostics();
        w->f().linkView->OpenTrends();
        w->Poll(50, 20);
        const nanoseconds cpu0 = ProcessCpuTime();
        const PollResult r = w->Poll(50, queries);
        std::printf("views, %d baud: CPU per reading %s, %s\n", baud,
                    Us((ProcessCpuTime() - cpu0) / std::max(1, r.events)).c_str(), PollText(r).c_str());
        return 0;
    }
    const auto until = what == "burst" ? BenchWindow::Until::Handled : BenchWindow::Until::Painted;
    auto line = Line(baud);
    auto w = Window(*line, 9600);
    PaintPasses passes(w->f());
    // Waits() is read before the warm-up, which WindowTrips runs itself, so the 20 untimed queries
    // belong in the divisor as well: the waits of 1,000 queries are divided by 1,020.
    const uint64_t waits0 = Waits();
    // WindowTrips reads only the first two fields, queries and warmup; the zeros fill the rest.
    const Trips t = WindowTrips(*w, {queries, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, until);
    std::printf("%s, %d baud: median %s, CPU per query %s, %.1f waits a query, %d without reply\n",
                what.c_str(), baud, Ms(MedianMs(t.samples)).c_str(), Us(t.cpuPerQuery).c_str(),
                static_cast<double>(Waits() - waits0) / (queries + 20), t.lost);
    const int gap = until == BenchWindow::Until::Painted ? kApartMs : 0;
    // The same choice of reference as in Run's CPU rows: the QSerialPort echo on an unpaced line,
    // libmodbus on a paced one, each on a fresh line.
    const ModbusRun r = baud == 0 ? RunQtEcho(Line(0)->clientEnd(), queries, 20, gap)
                                  : RunModbusClient(Line(baud)->clientEnd(), queries, 20, gap);
    std::printf("%s%s: median %s, CPU per query %s\n", baud == 0 ? "QSerialPort echo" : "libmodbus",
                gap ? ", a frame apart" : "", Ms(MedianMs(r.roundTrips)).c_str(), Us(r.cpuPerRead).c_str());
    return 0;
}

} // namespace

// Exit codes: 0 for a finished run or --help, 1 when a set-up or the soak's check fails, 2 for a
// bad option. RssChild gives its own.
int main(int argc, char** argv) {
    bool quick = false, netOnly = false, floorOnly = false;
    std::string rss;
    // Zero in serveSeconds, cliRuns and soak means not asked for. Their branches below raise a
    // given value to at least 1, so --serve 0 still selects the mode.
    int rssPolls = 200, serveSeconds = 0, cliRuns = 0;
    int soak = 0, soakPercent = 10;
    std::string trips;
    int tripsBaud = 0, tripsQueries = 1000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--net") == 0) {
            netOnly = true;
        } else if (std::strcmp(argv[i], "--cli") == 0 && i + 1 < argc) {
            // The test for i + 1 keeps ++i inside argv; an option that lacks its value matches no
            // branch and ends as an unknown option. atoi gives 0 for text that is no number, which
            // max lifts to 1.
            cliRuns = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--serve") == 0 && i + 1 < argc) {
            serveSeconds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--floor") == 0) {
            floorOnly = true;
        } else if (std::strcmp(argv[i], "--rss") == 0 && i + 1 < argc) {
            rss = argv[++i];
        } else if (std::strcmp(argv[i], "--polls") == 0 && i + 1 < argc) {
            rssPolls = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--trips") == 0 && i + 1 < argc) {
            trips = argv[++i];
            // Checked here, because TripsOnly takes a name it does not know as painted.
            if (trips != "painted" && trips != "burst" && trips != "floor" && trips != "floor-vmin" &&
                trips != "views") {
                std::fprintf(stderr,
                             "kp7316-bench: --trips takes painted, burst, floor, floor-vmin or views\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--baud") == 0 && i + 1 < argc) {
            tripsBaud = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--soak") == 0 && i + 1 < argc) {
            soak = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--faults") == 0 && i + 1 < argc) {
            soakPercent = std::clamp(std::atoi(argv[++i]), 0, 100);
        } else if (std::strcmp(argv[i], "--queries") == 0 && i + 1 < argc) {
            tripsQueries = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::printf(
                "usage: kp7316-bench [--quick]\n"
                "Measures the tool's window and serial layer against kp7316-sim on pseudo-terminal\n"
                "lines (socat), beside a libmodbus client, and prints a table.\n"
                "  --quick   a short run: fewer queries and polls, a shorter idle window\n"
                "  --net     only the rows over localhost TCP (kp7316-sim --tcp-listen, the client,\n"
                "            the window and libmodbus's Modbus TCP client); with --quick, fewer queries\n"
                "  --trips painted|burst [--baud N] [--queries N]\n"
                "            only the window's round trips on one line (0: unpaced), for a profiler\n"
                "  --cli N   only N whole-process reads of kp7316-cli beside mbpoll, interleaved\n"
                "  --serve S only kp7316-cli serve: 32 sensors on 4 lines for S seconds (the full run:\n"
                "            600), its CPU, memory and scrapes of /metrics\n"
                "  --floor   only the window beside the floor (a plain Qt Widgets program that\n"
                "            shows the same), interleaved, with the ratios; --quick for fewer rounds\n"
                "  --trips painted|burst|floor|floor-vmin|views [--baud N] [--queries N]\n"
                "            only the window's (or the floor's) round trips on one line (0: unpaced),\n"
                "            for a profiler\n"
                "  --soak N [--faults PERCENT]\n"
                "            N polls at 50 ms, 9600 baud, by the command line and the window at once,\n"
                "            PERCENT %% (default 10) of the replies faulted by the simulated sensors;\n"
                "            every counter must equal the faults injected, no value may be wrong\n");
            return 0;
        } else {
            std::fprintf(stderr, "kp7316-bench: unknown option %s (try --help)\n", argv[i]);
            return 2;
        }
    }
    // The platform plugin is chosen as QApplication is constructed, so this has to come first. A
    // platform the user has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared outside the try block so that it outlives each window, also when an exception
    // unwinds them.
    QApplication app(argc, argv);
    kp::SetUpApplication(app);
    try {
        // The modes exclude one another and the first match wins: with both --trips and --net only
        // the trips run. --quick counts only for --net, --floor and the full run.
        if (!trips.empty()) return TripsOnly(trips, tripsBaud, tripsQueries);
        if (netOnly) return NetworkOnly(quick ? kQuick : kFull);
        if (serveSeconds > 0) return ServeOnly(serveSeconds);
        if (cliRuns > 0) return CliOnly(cliRuns);
        if (soak > 0) {
            // The inner catch turns a failed set-up into a failed result, so the soak still prints
            // its report and CHECK FAILED on standard output; the outer handler would only write
            // to standard error.
            const kpbench::SoakResult r = [&] {
                try {
                    return kpbench::Soak(soak, soakPercent);
                } catch (const std::runtime_error& e) {
                    return kpbench::SoakResult{false, std::string("kp7316-bench: ") + e.what() + "\n"};
                }
            }();
            std::fputs(r.report.c_str(), stdout);
            std::puts(r.ok ? "every counter equals the faults injected; no wrong value" : "CHECK FAILED");
            return r.ok ? 0 : 1;
        }
        if (!rss.empty()) return RssChild(rss, rssPolls);
        if (floorOnly) {
            std::fputs(FloorOnly(quick ? kQuickFloor : kFullFloor).c_str(), stdout);
            return 0;
        }
        std::fputs(Run(quick ? kQuick : kFull, quick ? kQuickFloor : kFullFloor).c_str(), stdout);
    } catch (const std::runtime_error& e) { // SetUpError, or a line of the floor's comparison

        Progress(e.what());
        return 1;
    }
    return 0;
}
