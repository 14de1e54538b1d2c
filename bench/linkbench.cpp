/*
 * Drives the link monitor, whole command-line processes and the sensor search, and returns plain
 * figures for the table. MeasureMonitor replays one fixed request and reply through each stage, so
 * no line and no waiting is in its CPU times. MeasureReadProcesses starts real programs and
 * MeasureScan runs a Scanner against a simulated sensor, both on wall time. Failures of those two
 * travel in the error field of the result rather than as exceptions, so a caller has to look there
 * before using the numbers.
 */
#include "linkbench.h"

#include "report.h"

#include "harness/ptypair.h"
#include "harness/simline.h"
#include "harness/wait.h"
#include "link/monitor/linkmonitor.h"
#include "link/scan/scanner.h"
#include "proto/modbus/crc16.h"
#include "proto/sensor/model.h"
#include "window/form/decoders.h"

#include <QProcess>
#include <QTemporaryDir>

#include <malloc.h>

namespace kpbench {

namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::nanoseconds;

const Bytes kRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xCB};

// The CRC is taken over the nine bytes first and then appended low byte first, as Modbus RTU sends
// it, which makes a frame of 11 bytes.
Bytes Reply() {
    Bytes r{0x01, 0x03, 0x06, 0x04, 0xD2, 0x09, 0x2E, 0x11, 0xA8};
    const uint16_t crc = kp::Crc16(r);
    r.push_back(static_cast<uint8_t>(crc & 0xFF));
    r.push_back(static_cast<uint8_t>(crc >> 8));
    return r;
}

size_t HeapBytes() {
    return mallinfo2().uordblks;
}

} // namespace

// The CPU figures are totals divided by transactions, which must therefore be above zero.
MonitorCost MeasureMonitor(int transactions) {
    MonitorCost cost;
    const Bytes reply = Reply();

    kp::TransactionClassifier classifier;
    kp::LinkStats stats;
    nanoseconds cpu0 = ProcessCpuTime();
    // The clock is made up: each round sends at t, is answered 200,000 later, is advanced to
    // 3,000,000 and starts again at 50,000,000, so the loop measures computing alone.
    int64_t t = 0;
    for (int i = 0; i < transactions; ++i) {
        for (const kp::Transaction& tx : classifier.Sent(t, kRequest))
            stats.Add(tx);
        for (const kp::Transaction& tx : classifier.Received(t + 200'000, reply))
            stats.Add(tx);
        for (const kp::Transaction& tx : classifier.Advance(t + 3'000'000))
            stats.Add(tx);
        t += 50'000'000;
    }
    cost.classifierCpu = (ProcessCpuTime() - cpu0) / transactions;

    // Decoding one reply: the numbers every view takes, and the window's texts.
    {
        double sink = 0;
        cpu0 = ProcessCpuTime();
        for (int i = 0; i < transactions; ++i)
            if (const std::optional<kp::Reading> r = kp::DecodeReading(kRequest, reply)) sink += *r->lux;
        cost.decodeReading = (ProcessCpuTime() - cpu0) / transactions;
        int32_t events = 0;
        size_t length = 0;
        cpu0 = ProcessCpuTime();
        for (int i = 0; i < transactions; ++i)
            length += kp::DecodeMeasure(reply, "0", 11, events).writes.size();
        cost.windowTexts = (ProcessCpuTime() - cpu0) / transactions;
        if (sink < 0 || length == 0) cost.decodeReading = nanoseconds{0}; // keeps the loops
    }

    // The monitor as the serial control feeds it; each transaction closes at
    // the next request, as in polling faster than the silence.
    {
        kp::LinkMonitor monitor;
        kp::LineObserver& line = monitor;
        cpu0 = ProcessCpuTime();
        for (int i = 0; i < transactions; ++i) {
            line.Written(kRequest);
            line.Received(reply);
        }
        cost.monitorCpu = (ProcessCpuTime() - cpu0) / transactions;
    }
    {
        const size_t heap0 = HeapBytes();
        // Built on the heap after heap0 is read and still alive at the second reading, so the
        // difference takes in the object and its log. One turn makes two frames: a kLogRows of
        // 100,000 gives 50,001 turns and 100,002 frames, just past full.
        auto monitor = std::make_unique<kp::LinkMonitor>();
        kp::LineObserver& line = *monitor;
        for (size_t i = 0; i < kp::LinkMonitor::kLogRows / 2 + 1; ++i) {
            line.Written(kRequest);
            line.Received(reply);
        }
        cost.fullLogMiB = static_cast<double>(HeapBytes() - heap0) / (1024.0 * 1024.0);
    }
    return cost;
}

ProcessTimes MeasureReadProcesses(const QString& cli, const QString& device, int runs) {
    ProcessTimes times;
    const auto timed = [&](const QString& program, const QStringList& args) -> bool {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        const auto t0 = std::chrono::steady_clock::now();
        p.start(program, args);
        // A program that cannot start, runs past 10 s, crashes or exits non-zero counts as failed,
        // and its merged output goes into the error text.
        const bool ok =
            p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            times.error = program.toStdString() + " failed: " + p.readAll().toStdString();
            return false;
        }
        (program == cli ? times.cli : times.mbpoll).push_back(t1 - t0);
        return true;
    };
    // Interleaved, so that both see the same machine.
    for (int i = 0; i < runs; ++i) {
        // The first failure ends the runs but keeps the samples so far, so cli can hold one more
        // than mbpoll.
        if (!timed(cli, {"--port", device, "read"})) return times;
        if (!timed("mbpoll", {"-m", "rtu", "-a", "1", "-b", "9600", "-P", "none", "-t", "4", "-r", "1", "-c",
                              "3", "-1", device}))
            return times;
    }
    return times;
}

ScanTime MeasureScan() {
    ScanTime s;
    QTemporaryDir dir;
    kptest::SimOptions o;
    o.baud = 19200; // found at the last rate: three time-outs first
    o.strictBaud = true;
    kptest::SimLine sim(dir.path(), o);
    if (!sim.ok()) {
        s.error = "the simulated sensor did not start";
        return s;
    }
    kp::ScanPlan plan;
    plan.ports = {{3, sim.portPath().toStdString()}};
    plan.bauds = {4800, 9600, 14400, 19200};
    // Worked out while the plan is still the one being timed; readAddresses changes it below.
    s.lineMs = kp::PlanLineMs(plan);
    kp::Scanner scanner;
    bool done = false;
    QObject::connect(&scanner, &kp::Scanner::Found, [&] { ++s.found; });
    QObject::connect(&scanner, &kp::Scanner::Finished, [&] { done = true; });
    const auto t0 = std::chrono::steady_clock::now();
    scanner.Start(plan);
    kptest::WaitUntil([&] { return done; }, 30000);
    s.measuredMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

    // A cancel in the middle of a long search.
    plan.readAddresses = true;
    // The first search left done true; without the reset the wait after Cancel would end at once.
    done = false;
    int progress = 0;
    QObject::connect(&scanner, &kp::Scanner::Progress, [&] { ++progress; });
    scanner.Start(plan);
    kptest::WaitUntil([&] { return progress >= 5; }, 30000);
    const auto c0 = std::chrono::steady_clock::now();
    scanner.Cancel();
    kptest::WaitUntil([&] { return done; }, 5000);
    s.cancelMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - c0).count();
    return s;
}

} // namespace kpbench
