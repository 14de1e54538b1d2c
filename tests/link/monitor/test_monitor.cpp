// The link monitor's readings: which reported transactions add a reading or
// break the lines, when, at what time, and in which order the signals come.
#include "link/monitor/frames.h"
#include "link/monitor/linkmonitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using kp::LinkResult;
using trendtest::Failed;
using trendtest::Measured;

constexpr int64_t kSecondNs = 1'000'000'000;

// The outcomes of a request for a reading and of others, in the order given:
// two readings, a failure, records that belong to no request (late bytes,
// bytes unasked for), other requests, a reading, two failures, two readings
// (the last with a temperature that is not valid).
std::vector<kp::Transaction> Sequence() {
    kp::Transaction late = Measured(4 * kSecondNs, 9, 9, 9);
    late.result = LinkResult::Late;
    kp::Transaction unsolicited = Measured(4 * kSecondNs, 9, 9, 9);
    unsolicited.result = LinkResult::Unsolicited;
    unsolicited.request.clear();
    kp::Transaction write = Failed(5 * kSecondNs);
    write.request = {1, 6, 0x0A, 0x04, 0x27, 0x10};
    trendtest::Seal(write.request);
    kp::Transaction otherRead = Failed(6 * kSecondNs);
    otherRead.request = {1, 3, 0, 4, 0, 6}; // the configuration registers
    trendtest::Seal(otherRead.request);
    kp::Transaction okNoReading = Measured(7 * kSecondNs, 1, 1, 1);
    okNoReading.request = otherRead.request;
    kp::Transaction okBadReply = Measured(7 * kSecondNs, 1, 1, 1);
    okBadReply.reply.back() ^= 0xFF; // Ok but the reply does not decode: a break

    return {
        Measured(1 * kSecondNs, 100, 2000, 4000),
        Measured(2 * kSecondNs, 110, 2010, 4010),
        Failed(3 * kSecondNs),
        late,
        unsolicited,
        write,
        otherRead,
        okNoReading,
        Measured(8 * kSecondNs, 120, 2020, 4020),
        Failed(9 * kSecondNs, LinkResult::CrcError),
        okBadReply,
        Measured(11 * kSecondNs, 130, 2030, 4030),
        Measured(12 * kSecondNs, 140, kp::kNoValidReading, 4040),
    };
}

struct Heard {
    std::string order; // T: TransactionClosed, R: ReadingKept
    std::vector<size_t> readingsAtClose;
    std::vector<kp::TrendRecord> kept;
};

void Listen(kp::LinkMonitor& monitor, Heard& heard) {
    QObject::connect(&monitor, &kp::LinkMonitor::TransactionClosed, &monitor, [&](const kp::Transaction&) {
        heard.order += 'T';
        heard.readingsAtClose.push_back(monitor.Readings().Size());
    });
    QObject::connect(&monitor, &kp::LinkMonitor::ReadingKept, &monitor, [&](const kp::TrendRecord& r) {
        heard.order += 'R';
        heard.kept.push_back(r);
    });
}

TEST(LinkMonitorReadings, KeptOnlyWhenAsked) {
    kp::LinkMonitor monitor;
    Heard heard;
    Listen(monitor, heard);
    for (const kp::Transaction& t : Sequence())
        monitor.Report(t);
    EXPECT_FALSE(monitor.KeepsReadings());
    EXPECT_TRUE(monitor.Readings().Empty()) << "the command line and the search keep none";
    EXPECT_EQ(heard.order, std::string(Sequence().size(), 'T'));
    EXPECT_EQ(monitor.Stats().requests, 11u) << "all but the late and unsolicited records";
}

TEST(LinkMonitorReadings, GoodRepliesAddReadingsAndFailuresBreakTheLines) {
    kp::LinkMonitor monitor;
    monitor.KeepReadings(true);
    Heard heard;
    Listen(monitor, heard);
    const std::vector<kp::Transaction> sequence = Sequence();
    for (const kp::Transaction& t : sequence)
        monitor.Report(t);

    // Each reading is kept before its TransactionClosed, and ReadingKept follows that.
    EXPECT_EQ(heard.order, "TRTR"
                           "TTTTTT"
                           "TR"
                           "TT"
                           "TRTR");
    EXPECT_EQ(heard.readingsAtClose, (std::vector<size_t>{1, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 4, 5}));
    EXPECT_EQ(monitor.Stats().requests, 11u);
    ASSERT_EQ(monitor.Last().has_value(), true);
    EXPECT_EQ(monitor.Last()->lastByteNs, sequence.back().lastByteNs);

    const kp::PointStore& store = monitor.Readings();
    ASSERT_EQ(store.Size(), 5u);
    ASSERT_EQ(heard.kept.size(), 5u);
    const bool gaps[] = {false, false, true, true, false};
    const unsigned lux[] = {100, 110, 120, 130, 140};
    for (size_t i = 0; i < store.Size(); ++i) {
        SCOPED_TRACE(i);
        const kp::TrendRecord r = store.At(i);
        EXPECT_EQ(r.wallMs, heard.kept[i].wallMs) << "the signal gives the record as kept";
        EXPECT_EQ(r.raw, heard.kept[i].raw);
        EXPECT_EQ(r.gapBefore, gaps[i]);
        EXPECT_EQ(r.raw[0], lux[i]);
        EXPECT_EQ(r.address, 1);
        EXPECT_EQ(r.roundTripUs, 12'500);
    }
    EXPECT_TRUE(std::isnan(store.At(4).value[1])) << "a value that is not valid is a gap";
    EXPECT_EQ(store.At(4).value[2], 40.4);

    // Timed by the reply's last byte, on the same clock as the log's rows.
    EXPECT_EQ(store.At(1).wallMs - store.At(0).wallMs, 1000);
    EXPECT_EQ(store.At(2).wallMs - store.At(0).wallMs, 7000);
    ASSERT_FALSE(monitor.Log().empty());
    EXPECT_EQ(monitor.Log().back().wallMs, store.LastMs());

    // A new count of the statistics or a reopened port keeps the readings of the run.
    monitor.ResetStats();
    monitor.Opened();
    EXPECT_EQ(monitor.Readings().Size(), 5u);
}

} // namespace

namespace {

// The same transaction with the request to another station and the reply from it.
kp::Transaction At(uint8_t station, kp::Transaction t) {
    t.request.resize(t.request.size() - 2);
    t.request[0] = station;
    trendtest::Seal(t.request);
    if (!t.reply.empty()) {
        t.reply.resize(t.reply.size() - 2);
        t.reply[0] = station;
        trendtest::Seal(t.reply);
    }
    return t;
}

} // namespace

// A bus: each address counts apart, and its readings break only where its own requests failed.
TEST(LinkMonitorByAddress, StatisticsAndReadingsOfEachAddressApart) {
    kp::LinkMonitor monitor;
    monitor.KeepReadings(true);
    monitor.KeepReadingsByAddress(true);
    kp::Transaction unsolicited = Measured(9 * kSecondNs, 9, 9, 9);
    unsolicited.result = LinkResult::Unsolicited;
    unsolicited.request.clear();
    const std::vector<kp::Transaction> sequence{
        At(1, Measured(1 * kSecondNs, 100, 2000, 4000)),
        At(2, Measured(2 * kSecondNs, 200, 2100, 4100)),
        At(1, Failed(3 * kSecondNs)),
        At(2, Measured(4 * kSecondNs, 210, 2110, 4110)),
        At(1, Measured(5 * kSecondNs, 110, 2010, 4010)),
        At(2, Failed(6 * kSecondNs, LinkResult::CrcError)),
        unsolicited,
    };
    for (const kp::Transaction& t : sequence)
        monitor.Report(t);

    EXPECT_EQ(monitor.Stats().requests, 6u);
    const kp::LinkStats& one = monitor.StatsOf(1);
    const kp::LinkStats& two = monitor.StatsOf(2);
    EXPECT_EQ(one.requests, 3u);
    EXPECT_EQ(one.ok, 2u);
    EXPECT_EQ(one.timeout, 1u);
    EXPECT_EQ(two.requests, 3u);
    EXPECT_EQ(two.ok, 2u);
    EXPECT_EQ(two.crcError, 1u);
    EXPECT_EQ(monitor.StatsOf(3).requests, 0u) << "an address never asked";
    EXPECT_EQ(monitor.StatsByAddress().size(), 2u) << "bytes nobody asked for belong to no address";
    EXPECT_EQ(monitor.Stats().unsolicited, 1u);

    // Together the lines break at every failure; apart only at the sensor's own.
    EXPECT_EQ(monitor.Readings().Size(), 4u);
    EXPECT_TRUE(monitor.Readings().At(2).gapBefore) << "together, sensor 1's failure breaks the line";
    const std::map<uint8_t, kp::PointStore>& apart = monitor.ReadingsByAddress();
    ASSERT_EQ(apart.size(), 2u);
    const kp::PointStore& first = apart.at(1);
    const kp::PointStore& second = apart.at(2);
    ASSERT_EQ(first.Size(), 2u);
    ASSERT_EQ(second.Size(), 2u);
    EXPECT_EQ(first.At(0).raw[0], 100);
    EXPECT_EQ(first.At(1).raw[0], 110);
    EXPECT_TRUE(first.At(1).gapBefore) << "sensor 1's timeout";
    EXPECT_EQ(second.At(1).raw[0], 210);
    EXPECT_FALSE(second.At(1).gapBefore) << "sensor 1's failure is not sensor 2's";
    EXPECT_EQ(second.At(0).address, 2);

    monitor.ResetStats();
    EXPECT_TRUE(monitor.StatsByAddress().empty());
    EXPECT_EQ(monitor.ReadingsByAddress().size(), 2u) << "the readings of the run stay";
}
