// The search engine on real lines: which ports exist, the address query,
// the address sweep for a slave that does not answer the query, progress
// and cancel.
#include "link/monitor/words.h"
#include "link/scan/scanner.h"

#include "harness/mbslave.h"
#include "harness/ptypair.h"
#include "harness/simline.h"
#include "harness/simtcp.h"
#include "harness/wait.h"
#include "harness/window.h"

#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using kptest::WaitUntil;

struct Outcome {
    std::vector<kp::ScanHit> hits;
    bool finished = false, cancelled = false;
};

// Runs the plan to its end (bounded) and collects what it found.
Outcome Search(kp::Scanner& scanner, const kp::ScanPlan& plan) {
    Outcome out;
    QObject::connect(&scanner, &kp::Scanner::Found, [&](const kp::ScanHit& h) { out.hits.push_back(h); });
    QObject::connect(&scanner, &kp::Scanner::Finished, [&](bool cancelled) {
        out.finished = true;
        out.cancelled = cancelled;
    });
    scanner.Start(plan);
    WaitUntil([&] { return out.finished; }, 60000);
    return out;
}

TEST(ExistingPorts, FollowsTheEntriesOfTheProgramDirectory) {
    kptest::ProgramDir dir;
    kptest::PtyPair line(dir.qpath());
    ASSERT_TRUE(line.ok());
    const auto has = [&](int n) {
        for (const kp::ScanPort& p : kp::ExistingPorts(dir.path()))
            if (p.number == n) return true;
        return false;
    };
    EXPECT_FALSE(has(21));
    dir.MapPort(21, line.pathA()); // an entry made after the start
    EXPECT_TRUE(has(21));
    dir.MapPort(22, dir.qpath() + "/nothing-here");
    EXPECT_FALSE(has(22)) << "an entry whose device is missing is no port";
}

TEST(Scanner, FindsTheSensorByTheAddressQueryWithAReading) {
    kptest::ProgramDir dir;
    kptest::SimOptions o;
    o.address = 7;
    o.baud = 0; // one write a reply: a paced reply on a loaded machine can pause longer than the silence
    kptest::SimLine sim(dir.qpath(), o);
    ASSERT_TRUE(sim.ok());
    kp::Scanner scanner;
    kp::ScanPlan plan;
    plan.ports = {{3, sim.portPath().toStdString()}};
    plan.bauds = {9600};
    const Outcome out = Search(scanner, plan);
    ASSERT_TRUE(out.finished);
    EXPECT_FALSE(out.cancelled);
    ASSERT_EQ(out.hits.size(), 1u);
    EXPECT_EQ(out.hits[0].address, 7);
    EXPECT_TRUE(out.hits[0].byQuery);
    ASSERT_TRUE(out.hits[0].reading);
    EXPECT_EQ(out.hits[0].reading->raw, (std::array<uint16_t, 3>{1234, 2350, 4520}));
    EXPECT_EQ(kp::ReadingText(*out.hits[0].reading), "光照度 1234 lx，温度 23.5 ℃，湿度 45.2 %RH");
    EXPECT_EQ(scanner.Done(), scanner.Total());
}

// libmodbus answers no address query; the sweep finds it by a read. After a
// request for another slave libmodbus sleeps its own response time-out
// (500 ms) and flushes the line, so each probe waits longer than that.
TEST(Scanner, TheSweepFindsASlaveThatIgnoresTheQuery) {
    kptest::ProgramDir dir;
    kptest::PtyPair line(dir.qpath());
    ASSERT_TRUE(line.ok());
    kptest::ModbusSlave server(line.pathB(), 4, {"100", "2000", "3000"});
    ASSERT_TRUE(server.ok());
    kp::Scanner scanner;
    kp::ScanPlan plan;
    plan.ports = {{5, line.pathA().toStdString()}};
    plan.bauds = {9600};
    plan.readAddresses = true;
    plan.firstAddress = 3;
    plan.lastAddress = 5;
    plan.replyTimeoutMs = 700;
    const Outcome out = Search(scanner, plan);
    ASSERT_TRUE(out.finished);
    ASSERT_EQ(out.hits.size(), 1u);
    EXPECT_EQ(out.hits[0].address, 4);
    EXPECT_FALSE(out.hits[0].byQuery);
    ASSERT_TRUE(out.hits[0].reading);
    EXPECT_EQ(out.hits[0].reading->temperature, 20);
    EXPECT_EQ(kp::ReadingText(*out.hits[0].reading), "光照度 100 lx，温度 20 ℃，湿度 30 %RH");
    EXPECT_EQ(scanner.Total(), 4);
    EXPECT_EQ(scanner.Done(), 4);
}

TEST(Scanner, CancelStopsAndClosesThePort) {
    kptest::ProgramDir dir;
    kptest::PtyPair line(dir.qpath());
    ASSERT_TRUE(line.ok());
    kp::Scanner scanner;
    kp::ScanPlan plan;
    plan.ports = {{5, line.pathA().toStdString()}};
    plan.readAddresses = true; // nothing answers: 4 x 248 probes would take minutes
    QSignalSpy finished(&scanner, &kp::Scanner::Finished);
    QSignalSpy progress(&scanner, &kp::Scanner::Progress);
    scanner.Start(plan);
    ASSERT_TRUE(WaitUntil([&] { return progress.count() >= 3; }));
    scanner.Cancel();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_FALSE(scanner.Running());
    // The port is free again: another program can open it.
    QSerialPort other(line.pathA());
    EXPECT_TRUE(other.open(QIODevice::ReadWrite));
}

TEST(Scanner, APortThatWillNotOpenIsSkippedWithItsReason) {
    kptest::ProgramDir dir;
    kp::Scanner scanner;
    kp::ScanPlan plan;
    plan.ports = {{9, dir.path() + "/gone"}};
    QSignalSpy failed(&scanner, &kp::Scanner::PortFailed);
    const Outcome out = Search(scanner, plan);
    EXPECT_TRUE(out.finished);
    EXPECT_TRUE(out.hits.empty());
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(scanner.Done(), scanner.Total());
}

TEST(ScanTime, IsTheLineTimeOfEveryProbe) {
    kp::ScanPlan plan;
    plan.ports = {{1, "/dev/a"}, {2, "/dev/b"}};
    plan.bauds = {9600, 19200};
    plan.replyTimeoutMs = 100;
    EXPECT_EQ(kp::ProbeCount(plan), 4);
    // 8 bytes + 3.5 characters of silence at 10 bits a byte, and the time-out.
    EXPECT_NEAR(kp::PlanLineMs(plan), 2 * (115.0 / 9.6 + 100) + 2 * (115.0 / 19.2 + 100), 1e-9);
    plan.readAddresses = true;
    EXPECT_EQ(kp::ProbeCount(plan), 4 * 250) << "the query and a read at each address 1 to 249";
}

// A gateway is searched once, without a rate, and every address is read there.
TEST(ScanTime, AGatewayHasNoRateAndIsSweptAlways) {
    kp::ScanPlan plan;
    plan.ports = {{1, "/dev/a"}, {3, "modbus-tcp://10.0.0.5:502"}};
    plan.bauds = {9600, 19200};
    plan.replyTimeoutMs = 100;
    EXPECT_EQ(kp::RatesOf(plan, plan.ports[1]), std::vector<int>{0});
    EXPECT_EQ(kp::ProbeCount(plan), 2 + 250);
    EXPECT_NEAR(kp::PlanLineMs(plan), 115.0 / 9.6 + 115.0 / 19.2 + 200 + 250 * 100, 1e-9);
    plan.readAddresses = true;
    plan.firstAddress = 5;
    plan.lastAddress = 9;
    EXPECT_EQ(kp::ProbeCount(plan), 2 * 6 + 6) << "the plan's range where it asks for one";
}

TEST(Scanner, SearchesAGatewayOnceReadingEachAddress) {
    kptest::SimOptions o;
    o.address = 3;
    kptest::SimTcp sim(true, o);
    ASSERT_TRUE(sim.ok());
    kptest::ProgramDir dir;
    kptest::UrlEntry entry(dir.qpath(), 24, sim.Url());
    ASSERT_TRUE(entry.ok());
    const std::vector<kp::ScanPort> ports = kp::ExistingPorts(dir.path());
    ASSERT_FALSE(ports.empty());
    EXPECT_EQ(ports.back().number, 24);
    EXPECT_EQ(ports.back().device, sim.Url().toStdString());
    EXPECT_TRUE(ports.back().Gateway());

    kp::Scanner scanner;
    kp::ScanPlan plan;
    plan.ports = {ports.back()};
    plan.readAddresses = true;
    plan.firstAddress = 1;
    plan.lastAddress = 4;
    plan.replyTimeoutMs = 100;
    const Outcome out = Search(scanner, plan);
    ASSERT_TRUE(out.finished);
    ASSERT_EQ(out.hits.size(), 1u) << "found by the query, and not again by the sweep";
    EXPECT_EQ(out.hits[0].baud, 0);
    EXPECT_EQ(out.hits[0].address, 3);
    EXPECT_TRUE(out.hits[0].byQuery);
    ASSERT_TRUE(out.hits[0].reading);
    EXPECT_EQ(scanner.Done(), 5);
}

} // namespace
