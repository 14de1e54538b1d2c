// The sensors of a bus on one client: the round-robin poller on the bus
// simulator (order, a silent sensor, pacing, a line that goes away), and the
// commissioning of new sensors one by one, with each way it stops.
#include "link/bus/buspoller.h"
#include "link/bus/commission.h"
#include "link/monitor/words.h"

#include "harness/simline.h"
#include "harness/wait.h"
#include "harness/window.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using kptest::WaitUntil;

// The bus simulator on a line, and a client of our own on it.
struct Bus {
    kptest::ProgramDir dir;
    std::unique_ptr<kptest::SimLine> sim;
    kp::Client client;

    explicit Bus(const QString& addresses, const QString& tray = "", int replyTimeoutMs = 150) {
        kptest::SimOptions o;
        o.addresses = addresses;
        o.tray = tray;
        sim = std::make_unique<kptest::SimLine>(dir.qpath(), o);
        if (!sim->ok()) return;
        if (client.OpenSerial(sim->portPath().toStdString(), 9600)) return;
        client.Monitor().SetBaud(9600);
        client.SetReplyTimeoutMs(replyTimeoutMs);
    }
    bool ok() const { return sim->ok() && client.IsOpen(); }
};

struct Polled {
    int address;
    kp::Exchanged e;
    std::optional<kp::Reading> reading;
};

TEST(BusPoller, EachAddressInTurnAndASilentOneCostsItsTimeoutOnly) {
    Bus bus("1-3");
    ASSERT_TRUE(bus.ok());
    kp::BusPoller poller(bus.client);
    std::vector<Polled> polled;
    QObject::connect(&poller, &kp::BusPoller::Polled,
                     [&](int a, const kp::Exchanged& e, const std::optional<kp::Reading>& r) {
                         polled.push_back({a, e, r});
                     });
    QSignalSpy rounds(&poller, &kp::BusPoller::RoundDone);
    const int periodMs = 400;
    poller.Start({1, 9, 2, 3}, periodMs);
    ASSERT_TRUE(WaitUntil([&] { return rounds.count() >= 2; }, 10000));
    poller.Stop();
    ASSERT_GE(polled.size(), 8u);

    const int order[] = {1, 9, 2, 3, 1, 9, 2, 3};
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const Polled& p = polled[i];
        EXPECT_EQ(p.address, order[i]);
        ASSERT_EQ(p.e.status, kp::Exchanged::Closed);
        if (p.address == 9) {
            EXPECT_EQ(p.e.transaction->result, kp::LinkResult::Timeout);
            EXPECT_EQ(p.e.transaction->timeoutNs, 150'000'000) << "closed by its own timeout";
            // The next sensor is asked as soon as the silent one's timeout has passed.
            EXPECT_GE(polled[i + 1].e.transaction->sentNs - p.e.transaction->sentNs, 150'000'000);
            EXPECT_FALSE(p.reading);
            continue;
        }
        ASSERT_TRUE(p.e.Ok()) << kp::ResultText(*p.e.transaction);
        ASSERT_TRUE(p.reading);
        const int k = p.address - 1; // the simulator's k-th sensor reads k x 100 lx more
        EXPECT_EQ(*p.reading->lux, 1234 + 100 * k);
        EXPECT_EQ(p.e.transaction->request[0], p.address);
    }
    // The rounds are paced by the period, not run back to back (some 190 ms apart here); the
    // period runs from the start, a moment before the first request went.
    EXPECT_GE(polled[4].e.transaction->sentNs - polled[0].e.transaction->sentNs,
              (periodMs - 20) * 1'000'000LL);

    const kp::LinkMonitor& m = bus.client.Monitor();
    for (int a : {1, 2, 3}) {
        EXPECT_GE(m.StatsOf(static_cast<uint8_t>(a)).ok, 2u) << a;
        EXPECT_EQ(m.StatsOf(static_cast<uint8_t>(a)).timeout, 0u) << a;
    }
    EXPECT_EQ(m.StatsOf(9).ok, 0u);
    EXPECT_GE(m.StatsOf(9).timeout, 2u);
}

TEST(BusPoller, ALineThatGoesAwayStopsItWithTheReason) {
    Bus bus("1");
    ASSERT_TRUE(bus.ok());
    kp::BusPoller poller(bus.client);
    QSignalSpy failed(&poller, &kp::BusPoller::Failed);
    QSignalSpy rounds(&poller, &kp::BusPoller::RoundDone);
    poller.Start({1}, 50);
    ASSERT_TRUE(WaitUntil([&] { return rounds.count() >= 1; }));
    bus.sim->ClosePty();
    ASSERT_TRUE(WaitUntil([&] { return failed.count() == 1; }, 10000));
    EXPECT_FALSE(poller.Running());
    EXPECT_FALSE(failed[0][0].toString().isEmpty());
}

// ---- Commissioning ----

struct Commissioned {
    std::vector<int> addressed;
    std::vector<kp::Reading> readings;
    std::vector<int> waiting;
    std::optional<kp::CommissionEnd> end;
};

// Runs the plan to its end (bounded). Each new sensor gets its go; after each
// sensor addressed the installer swaps it for the next one of the tray.
Commissioned Commission(Bus& bus, const kp::CommissionPlan& plan, bool swap = true) {
    kp::Commissioner c(bus.client);
    Commissioned run;
    QObject::connect(&c, &kp::Commissioner::NewSensor, [&](int, int, const kp::Reading&) { c.Go(); });
    QObject::connect(&c, &kp::Commissioner::Waiting, [&](int still) { run.waiting.push_back(still); });
    QObject::connect(&c, &kp::Commissioner::Addressed, [&](int a, const kp::Reading& r) {
        run.addressed.push_back(a);
        run.readings.push_back(r);
        if (swap) bus.sim->Swap();
    });
    QObject::connect(&c, &kp::Commissioner::Finished, [&](const kp::CommissionEnd& e) { run.end = e; });
    c.Start(plan);
    WaitUntil([&] { return run.end.has_value(); }, 20000);
    return run;
}

TEST(Commissioner, ThreeNewSensorsInTurnGetTwoThreeAndFourEachConfirmed) {
    Bus bus("1", "1,1");
    ASSERT_TRUE(bus.ok());
    const Commissioned run = Commission(bus, {1, 2, 3, 50});
    ASSERT_TRUE(run.end);
    EXPECT_EQ(run.end->why, kp::CommissionStop::Done);
    EXPECT_EQ(run.end->addressed, 3);
    EXPECT_EQ(run.addressed, (std::vector<int>{2, 3, 4}));
    // Each reading is the proof from its own sensor, read at its new address.
    ASSERT_EQ(run.readings.size(), 3u);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(*run.readings[static_cast<size_t>(k)].lux, 1234 + 100 * k) << k;
    EXPECT_EQ(bus.sim->SensorAddresses(), (std::vector<int>{2, 3, 4}));
    // Between the sensors: the one addressed still on the line, then the line clear.
    EXPECT_EQ(run.waiting, (std::vector<int>{0, 2, 0, 3, 0}));
}

TEST(Commissioner, StopsAtWhatTheLineHoldsWithoutWritingThere) {
    const struct {
        const char* what;
        QString addresses, tray;
        kp::CommissionPlan plan;
        kp::CommissionStop why;
        int address;
        std::vector<int> addressed;
        std::vector<int> sensorsAfter;
    } cases[] = {
        {"a second sensor at an address given before",
         "1",
         "2",
         {1, 2, 0, 50},
         kp::CommissionStop::InUse,
         2,
         {2},
         {2, 2}},
        {"two sensors answer the query at once",
         "1,2",
         "",
         {1, 2, 0, 50},
         kp::CommissionStop::Several,
         0,
         {},
         {1, 2}},
        {"a sensor that is not new", "7", "", {1, 2, 0, 50}, kp::CommissionStop::NotNew, 7, {}, {7}},
        // The mixture of the replies of 4 and 6 happens to be 6's own reply:
        // the read at the address to give finds the other sensor.
        {"a sensor at the address to give",
         "4,6",
         "",
         {6, 4, 0, 50},
         kp::CommissionStop::Taken,
         4,
         {},
         {4, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bus bus(c.addresses, c.tray);
        ASSERT_TRUE(bus.ok());
        const Commissioned run = Commission(bus, c.plan);
        ASSERT_TRUE(run.end);
        EXPECT_EQ(run.end->why, c.why);
        EXPECT_EQ(run.end->address, c.address);
        EXPECT_EQ(run.addressed, c.addressed);
        EXPECT_EQ(bus.sim->SensorAddresses(), c.sensorsAfter);
    }
}

TEST(Commissioner, NothingIsWrittenWithoutTheGo) {
    Bus bus("1");
    ASSERT_TRUE(bus.ok());
    kp::Commissioner c(bus.client);
    std::vector<int> proposed;
    std::optional<kp::CommissionEnd> end;
    QObject::connect(&c, &kp::Commissioner::NewSensor,
                     [&](int, int to, const kp::Reading&) { proposed.push_back(to); });
    QObject::connect(&c, &kp::Commissioner::Finished, [&](const kp::CommissionEnd& e) { end = e; });
    c.Start({1, 5, 0, 50});
    ASSERT_TRUE(WaitUntil([&] { return !proposed.empty(); }));
    EXPECT_TRUE(c.AwaitingGo());
    EXPECT_EQ(proposed, std::vector<int>{5}) << "the address it would give";
    const uint64_t asked = bus.client.Stats().requests;
    c.Stop();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->why, kp::CommissionStop::Stopped);
    EXPECT_EQ(bus.client.Stats().requests, asked);
    EXPECT_EQ(bus.sim->SensorAddresses(), (std::vector<int>{1}));
    EXPECT_FALSE(kp::ValidPlan({3, 3, 0, 50})) << "the address to give is not the new sensors' one";
    EXPECT_EQ(kp::NextFreeAddress(2, 3, {4}), 5) << "skipping the new sensors' address and those given";
    EXPECT_EQ(kp::NextFreeAddress(249, 1, {}), 0);
}

} // namespace
