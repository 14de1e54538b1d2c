/*
 * Compares the full window with the bare floor window on simulated lines, and measures the memory
 * each takes in a process of its own. CompareQueries and ComparePolling give each side its own
 * line and run the sides in turn, round by round, in this one process. Rounds::Take brackets a
 * round with the CPU, wait and paint counters, and Rounds::Done reduces the rounds to medians.
 * RssOf starts this program again, and RssChild is what then runs there. A line or window that
 * cannot be set up throws a runtime_error, which nothing here catches.
 */
#include "floorbench.h"

#include "floor.h"
#include "probe.h"
#include "report.h"

#include "harness/simline.h"
#include "link/monitor/linkmonitor.h"
#include "proto/modbus/crc16.h"
#include "window/diag/diagwindow.h"
#include "window/diag/linkview.h"
#include "window/trend/trendwindow.h"
#include "window/ui/frmmain.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace kpbench {

namespace {

using std::chrono::duration;

// A simulated sensor with its folder. dir is declared before line because members are built in
// that order and destroyed in reverse: the folder is there before the simulator uses it and goes
// after it.
struct Line {
    explicit Line(int baud) : line(dir.path(), Options(baud)) {
        if (!line.ok()) throw std::runtime_error("the simulated sensor did not start");
    }
    static kptest::SimOptions Options(int baud) {
        kptest::SimOptions o;
        o.baud = baud;
        return o;
    }
    QTemporaryDir dir;
    kptest::SimLine line;
};

// Takes a copy, since it sorts. An even count gives the mean of the middle two: 1, 2, 4 and 8 give
// 3. An empty list gives 0.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Per-round figures of one side, and what one round of it does: the
// readings it got.
struct Rounds {
    std::vector<double> cpu, waits, paints;
    SideFigures out;
    // Runs one round and stores its cost per reading. The CPU time is that of the whole process,
    // including the idle windows of the other sides, so rounds must run one after another and
    // never nested.
    void Take(const std::function<int()>& round, const PaintPasses& passes) {
        const auto cpu0 = ProcessCpuTime();
        const uint64_t waits0 = Waits(), paints0 = passes.Count();
        // The round has to end before the counters are read again below. One that got no reading
        // counts as 1, which avoids a division by zero and charges its whole cost to a single
        // reading.
        const int readings = std::max(1, round());
        cpu.push_back(duration<double, std::micro>(ProcessCpuTime() - cpu0).count() / readings);
        waits.push_back(static_cast<double>(Waits() - waits0) / readings);
        paints.push_back(static_cast<double>(passes.Count() - paints0) / readings);
    }
    SideFigures Done() {
        out.cpuUs = Median(cpu);
        out.waits = Median(waits);
        out.paints = Median(paints);
        return out;
    }
};

void Progress(const std::string& what) {
    std::fprintf(stderr, "kp7316-bench: %s\n", what.c_str());
}

std::unique_ptr<BenchWindow> MakeWindow(const Line& line) {
    auto w = std::make_unique<BenchWindow>(line.line.portPath(), 9600);
    if (!w->ok()) throw std::runtime_error("window: " + w->error());
    return w;
}

std::unique_ptr<Floor> MakeFloor(const Line& line, bool vmin) {
    auto f = std::make_unique<Floor>(line.line.portPath(), vmin);
    if (!f->ok()) throw std::runtime_error("floor: " + f->error());
    return f;
}

// Opens or closes the diagnostics and trend views. Closing checks each pointer, as the first round
// closes views that may not have been opened yet.
void ShowViews(BenchWindow& w, bool shown) {
    kp::LinkView& v = *w.f().linkView;
    if (shown) {
        v.OpenDiagnostics();
        v.OpenTrends();
    } else {
        if (v.Diagnostics()) v.Diagnostics()->close();
        if (v.Trends()) v.Trends()->close();
    }
}

} // namespace

// Looks for a line such as "VmRSS:   51200 kB", cuts the six characters of the label and takes the
// first word, here 51200. It returns 0 if the file cannot be opened or has no such line.
long RssKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
    return 0;
}

// The lines are declared before the windows and the paint counters after them, so on return the
// counters go first, then the windows, then the lines they talk to.
FloorComparison CompareQueries(int baud, const FloorPlan& plan, bool withVmin) {
    Line windowLine(baud), floorLine(baud), vminLine(baud);
    auto w = MakeWindow(windowLine);
    auto fl = MakeFloor(floorLine, false);
    std::unique_ptr<Floor> fv = withVmin ? MakeFloor(vminLine, true) : nullptr;
    PaintPasses wp(w->f()), fp(*fl);
    std::unique_ptr<PaintPasses> vp = fv ? std::make_unique<PaintPasses>(*fv) : nullptr;
    Rounds ws, fs, vs;
    // Makes the function for one round: it pools the trips and losses in side and returns the
    // number of replies. query is copied into the lambda because the parameter is gone by the time
    // the round runs.
    const auto queries = [&](auto query, SideFigures& side) {
        return [&, query] {
            int got = 0;
            for (int i = 0; i < plan.queriesPerRound; ++i) {
                if (const auto trip = query()) {
                    side.trips.push_back(*trip);
                    ++got;
                } else {
                    ++side.lost;
                }
            }
            return got;
        };
    };
    for (int r = 0; r < plan.rounds; ++r) {
        Progress("  single queries, " + std::string(baud ? "9600 baud" : "unpaced") + ", round " +
                 std::to_string(r + 1) + " of " + std::to_string(plan.rounds));
        // The sides alternate within each round, so a change in the machine's load during the run
        // falls on all of them rather than on one.
        ws.Take(queries([&] { return w->Query(1000); }, ws.out), wp);
        fs.Take(queries([&] { return fl->Query(1000); }, fs.out), fp);
        if (fv) vs.Take(queries([&] { return fv->Query(1000); }, vs.out), *vp);
    }
    FloorComparison c;
    c.window = ws.Done();
    c.floor = fs.Done();
    if (fv) c.floorVmin = vs.Done();
    return c;
}

FloorComparison ComparePolling(int baud, int periodMs, const FloorPlan& plan, bool withViews, bool withVmin) {
    Line windowLine(baud), floorLine(baud), vminLine(baud);
    auto w = MakeWindow(windowLine);
    auto fl = MakeFloor(floorLine, false);
    std::unique_ptr<Floor> fv = withVmin ? MakeFloor(vminLine, true) : nullptr;
    PaintPasses wp(w->f()), fp(*fl);
    std::unique_ptr<PaintPasses> vp = fv ? std::make_unique<PaintPasses>(*fv) : nullptr;
    Rounds ws, views, fs, vs;
    const auto windowPolls = [&](SideFigures& side) {
        return [&] {
            const PollResult r = w->Poll(periodMs, plan.pollsPerRound);
            side.lost += r.lost();
            return r.events;
        };
    };
    // The floor reports only the readings it showed, so the losses are the difference: 97 of 100
    // polls shown adds 3.
    const auto floorPolls = [&](Floor& f, SideFigures& side) {
        return [&] {
            const int got = f.Poll(periodMs, plan.pollsPerRound);
            side.lost += plan.pollsPerRound - got;
            return got;
        };
    };
    for (int r = 0; r < plan.rounds; ++r) {
        Progress("  polling at " + std::to_string(periodMs) + " ms, round " + std::to_string(r + 1) + " of " +
                 std::to_string(plan.rounds));
        // The previous round may have left the views open, and the plain window must be measured
        // without them.
        ShowViews(*w, false);
        ws.Take(windowPolls(ws.out), wp);
        fs.Take(floorPolls(*fl, fs.out), fp);
        if (fv) vs.Take(floorPolls(*fv, vs.out), *vp);
        if (withViews) {
            // Shown, laid out and caught up with the rows that came while hidden before the count.
            ShowViews(*w, true);
            // These ten polls lie outside Take, so neither their cost nor their losses enter the
            // figures.
            w->Poll(periodMs, 10);
            views.Take(windowPolls(views.out), wp);
        }
    }
    ShowViews(*w, false);
    FloorComparison c;
    c.window = ws.Done();
    c.floor = fs.Done();
    if (fv) c.floorVmin = vs.Done();
    if (withViews) c.views = views.Done();
    return c;
}

// Runs this program anew, so that memory used by earlier measurements does not count. The child's
// whole standard output is read as one number, so it must print nothing else there. A child still
// running after 30 minutes, or one with a non-zero exit code, gives 0.
long RssOf(const char* what, int polls) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--rss", what, "--polls", QString::number(polls)});
    if (!child.waitForFinished(30 * 60 * 1000) || child.exitCode() != 0) return 0;
    return child.readAllStandardOutput().trimmed().toLong();
}

// Any name other than "floor" gets the full window, and "hour" adds the open views and the
// replayed traffic before the polls.
int RssChild(const std::string& what, int polls) {
    Line line(9600);
    if (what == "floor") {
        auto fl = MakeFloor(line, false);
        fl->Poll(50, polls);
    } else {
        auto w = MakeWindow(line);
        if (what == "hour") {
            ShowViews(*w, true);
            // An hour at 50 ms: each request and its reply as the serial control hands them over.
            const std::vector<uint8_t> request{0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xCB};
            // The data bytes are 1234, 2350 and 4520, high byte first. The CRC is computed over
            // these nine bytes and then appended low byte first, as Modbus RTU has it, which makes
            // the 11-byte reply.
            std::vector<uint8_t> reply{0x01, 0x03, 0x06, 0x04, 0xD2, 0x09, 0x2E, 0x11, 0xA8};
            const uint16_t crc = kp::Crc16(reply);
            reply.push_back(static_cast<uint8_t>(crc & 0xFF));
            reply.push_back(static_cast<uint8_t>(crc >> 8));
            kp::LineObserver& monitor = w->f().monitor;
            // 3600 s at one poll every 50 ms makes 72,000 exchanges. Events are processed at every
            // thousandth, 72 times in all, so the views can keep up while the loop runs.
            for (int i = 0; i < 72'000; ++i) {
                monitor.Written(request);
                monitor.Received(reply);
                if (i % 1000 == 0) QCoreApplication::processEvents();
            }
        }
        w->Poll(50, polls);
    }
    std::printf("%ld\n", RssKiB());
    return 0;
}

} // namespace kpbench
