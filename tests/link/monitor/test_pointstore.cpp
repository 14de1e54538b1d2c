// The plot store: statistics of a span, breaks in the lines, decimation that
// keeps each column's extremes, and memory that stays bounded.
#include "link/monitor/frames.h"
#include "link/monitor/pointstore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace {

using kp::PointStore;
using kp::SlotStats;
using kp::TracePoint;
using trendtest::ReadingFor;

// Readings at 1000, 2000, ... ms: lux 10, 40, 20, 30, 50; temperature in hundredths.
PointStore FiveReadings() {
    // Entry i lands at 1000 * (i + 1) ms, so the spans in the tests can name readings by round
    // times. Humidity is 4500 in all five, which makes its mean 45 over any span that holds a
    // reading.
    PointStore store;
    const unsigned lux[] = {10, 40, 20, 30, 50};
    // Temperature is a signed 16-bit count of hundredths carried in an unsigned word: 65386 -
    // 65536 = -150, hence -1.5.
    const unsigned temp[] = {2000, 65386, 2550, 2100, 1999}; // 20, -1.5, 25.5, 21, 19.99
    for (int i = 0; i < 5; ++i)
        store.Add(1000 * (i + 1), ReadingFor(lux[i], temp[i], 4500), 1, 12'000);
    return store;
}

TEST(PointStoreStats, LastMinMaxMeanCountOfASpan) {
    const PointStore store = FiveReadings();
    struct Case {
        // A span is closed at both ends. The expected figures cover slots 0 and 1; humidity is
        // constant and needs only its mean checked.
        int64_t from, to;
        size_t count;
        double last, min, max, mean; // illuminance
        double tLast, tMin, tMax;    // temperature
    };
    // Worked row: 1001..4999 leaves out the readings at 1000 and 5000, so lux is 40, 20, 30. That
    // gives last 30, min 20, max 40 and mean 90 / 3 = 30, while the last temperature is the 21
    // taken at 4000.
    const Case table[] = {
        {0, 10'000, 5, 50, 10, 50, 30, 19.99, -1.5, 25.5},
        {1000, 5000, 5, 50, 10, 50, 30, 19.99, -1.5, 25.5}, // both ends belong to the span
        {1001, 4999, 3, 30, 20, 40, 30, 21, -1.5, 25.5},
        {2000, 2000, 1, 40, 40, 40, 40, -1.5, -1.5, -1.5},
        {3000, 4000, 2, 30, 20, 30, 25, 21, 21, 25.5},
        {5001, 9000, 0, 0, 0, 0, 0, 0, 0, 0},
        {1500, 1900, 0, 0, 0, 0, 0, 0, 0, 0},
        {4000, 3000, 0, 0, 0, 0, 0, 0, 0, 0}, // backwards: nothing
    };
    for (const Case& c : table) {
        // Slots come in the order illuminance, temperature, humidity. One reading fills all three,
        // so their counts must agree.
        const std::array<SlotStats, 3> s = store.Stats(c.from, c.to);
        SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
        for (const SlotStats& slot : s)
            EXPECT_EQ(slot.count, c.count);
        // For an empty span the count alone is checked; the zeros in the table's other columns are
        // never compared.
        if (c.count == 0) continue;
        EXPECT_EQ(s[0].last, c.last);
        EXPECT_EQ(s[0].min, c.min);
        EXPECT_EQ(s[0].max, c.max);
        // The mean comes from a division and gets a tolerance of a few units in the last place,
        // whereas last, min and max are stored values and must match exactly.
        EXPECT_DOUBLE_EQ(s[0].mean, c.mean);
        EXPECT_EQ(s[1].last, c.tLast);
        EXPECT_EQ(s[1].min, c.tMin);
        EXPECT_EQ(s[1].max, c.tMax);
        EXPECT_EQ(s[2].mean, 45);
    }
}

TEST(PointStoreRecords, KeptAsAddedWithTimesThatNeverGoBack) {
    PointStore store;
    // Add returns the record as stored, with both the raw words and the scaled values: illuminance
    // stays 1234, temperature and humidity are divided by 100.
    const kp::TrendRecord first = store.Add(5000, ReadingFor(1234, 2350, 4520), 7, 13'456);
    EXPECT_EQ(first.wallMs, 5000);
    EXPECT_EQ(first.address, 7);
    EXPECT_EQ(first.value, (std::array<double, 3>{1234, 23.5, 45.2}));
    EXPECT_EQ(first.raw, (std::array<uint16_t, 3>{1234, 2350, 4520}));
    EXPECT_EQ(first.roundTripUs, 13'456);
    EXPECT_FALSE(first.gapBefore);

    // A time earlier than the last one is raised to it, here 4000 to 5000. The store's times stay
    // sorted, which a search by time depends on.
    const kp::TrendRecord back = store.Add(4000, ReadingFor(1, 2, 3), 7, 0);
    EXPECT_EQ(back.wallMs, 5000) << "a clock set back is no time passing";
    EXPECT_EQ(store.At(0).value[0], 1234);
    EXPECT_EQ(store.At(1).value[2], 0.03);
    // IndexRange gives a half-open pair of indexes. Both readings now carry 5000, so the range for
    // that single millisecond is 0 up to, but not including, 2.
    EXPECT_EQ(store.IndexRange(5000, 5000), std::make_pair(size_t{0}, size_t{2}));
}

// A sequence of measurements, 'o' a reading and 'x' a failure, and the line
// the plots get: 'o' a point, '-' a break; dots: the points shown alone.
TEST(PointStoreGaps, FailuresBreakTheLinesAndLonePointsBecomeDots) {
    struct Case {
        const char* measured;
        const char* line;
        const char* dots; // 1-based positions of the readings shown as dots
    };
    // A break needs a reading on both sides: failures at the start (xxoo) or the end (oox) leave
    // no mark, and three in a row (oxxxo) leave one. A reading becomes a dot when no neighbour
    // joins it by a line, as reading 1 in oxoo.
    const Case table[] = {
        {"ooo", "ooo", ""},        {"oxoo", "o-oo", "1"}, {"ooxo", "oo-o", "3"},
        {"oxxxo", "o-o", "12"},    {"xxoo", "oo", ""},    {"oox", "oo", ""},
        {"oxoxo", "o-o-o", "123"}, {"o", "o", "1"},       {"", "", ""},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.measured);
        PointStore store;
        std::vector<bool> expectedGap;
        bool failed = false;
        int64_t t = 1000;
        // The loop's increment also runs after the continue below, so a failure takes up a second
        // just as a reading does.
        for (const char* m = c.measured; *m; ++m, t += 1000) {
            if (*m == 'x') {
                store.Break();
                failed = true;
                continue;
            }
            store.Add(t, ReadingFor(static_cast<unsigned>(t / 1000), 2000, 4000), 1, 0);
            // One flag stands for any number of failures since the previous reading. It is set for
            // the first reading of xxoo too, although the line shows no break there.
            expectedGap.push_back(failed);
            failed = false;
        }
        ASSERT_EQ(store.Size(), expectedGap.size());
        for (size_t i = 0; i < store.Size(); ++i)
            EXPECT_EQ(store.At(i).gapBefore, expectedGap[i]) << i;

        // With 500 columns over at most 6 seconds, readings a second apart never share a column,
        // so decimation cannot hide a point or a break.
        const kp::SpanSummary s = store.Summarize(0, t, 500);
        // A failure concerns the whole reading, so all three traces must break at the same places.
        for (const kp::Trace& trace : s.traces) {
            std::string line;
            // A NaN value is how a line carries a break.
            for (const TracePoint& p : trace.line)
                line += std::isnan(p.value) ? '-' : 'o';
            EXPECT_EQ(line, c.line);
            std::string dots;
            // A dot holds only time and value. Looking its time up gives the reading's index, and
            // adding 1 gives the position used in the table.
            for (const TracePoint& d : trace.dots)
                dots += std::to_string(
                    store.IndexRange(static_cast<int64_t>(d.ms), static_cast<int64_t>(d.ms)).first + 1);
            EXPECT_EQ(dots, c.dots);
        }
    }
}

// Every reading's lux follows a saw with spikes; each column of the
// decimated line must hold that column's smallest and largest reading.
TEST(PointStoreDecimation, EachColumnKeepsItsMinimumAndMaximum) {
    PointStore store;
    constexpr int kReadings = 50'000;
    // The saw runs from 100 to 1076, so these four values lie outside it and are the extremes of
    // whatever column they fall in.
    std::map<int, unsigned> spikes{{123, 60000}, {9999, 0}, {25'000, 65000}, {49'998, 1}};
    std::vector<double> lux(kReadings);
    for (int i = 0; i < kReadings; ++i) {
        const unsigned v = spikes.count(i) ? spikes[i] : 100 + static_cast<unsigned>(i % 977);
        lux[static_cast<size_t>(i)] = v;
        store.Add(int64_t{50} * i, ReadingFor(v, 2000 + static_cast<unsigned>(i % 300), 4000), 1, 0);
    }
    // The span ends exactly on the last reading, which therefore lies on the right edge of the
    // last column.
    const int64_t from = 0, to = int64_t{50} * (kReadings - 1);
    // The counts go from one column for everything to 24'999, where a column holds about two
    // readings and there is hardly anything left to drop.
    for (const int buckets : {1, 7, 100, 999, 24'999}) {
        SCOPED_TRACE("buckets " + std::to_string(buckets));
        const kp::SpanSummary s = store.Summarize(from, to, buckets);
        const std::vector<TracePoint>& line = s.traces[0].line;
        // Two points a column, plus two for the reading on the right edge, which can form a column
        // of its own: 7 columns allow 16 points.
        EXPECT_LE(line.size(), 2 * static_cast<size_t>(buckets) + 2);
        for (size_t j = 1; j < line.size(); ++j)
            ASSERT_LT(line[j - 1].ms, line[j].ms) << "points in time order, none twice";

        // The extremes of each column, by brute force, must all be in the line.
        const double perMs = buckets / static_cast<double>(to - from);
        // Each column maps to its smallest and largest lux. The column formula is the same for
        // readings and for line points, so the two maps can be compared directly.
        std::map<long, std::pair<double, double>> columns;
        for (int i = 0; i < kReadings; ++i) {
            // The last reading computes to column number `buckets`, and min keeps rounding from
            // pushing it any further.
            const long col = std::min<long>(buckets, static_cast<long>(std::floor(50.0 * i * perMs)));
            auto [it, fresh] =
                columns.try_emplace(col, lux[static_cast<size_t>(i)], lux[static_cast<size_t>(i)]);
            if (!fresh) {
                it->second.first = std::min(it->second.first, lux[static_cast<size_t>(i)]);
                it->second.second = std::max(it->second.second, lux[static_cast<size_t>(i)]);
            }
        }
        std::map<long, std::pair<double, double>> shown;
        for (const TracePoint& p : line) {
            ASSERT_FALSE(std::isnan(p.value)) << "no break without a failure";
            const long col = std::min<long>(buckets, static_cast<long>(std::floor(p.ms * perMs)));
            auto [it, fresh] = shown.try_emplace(col, p.value, p.value);
            if (!fresh) {
                it->second.first = std::min(it->second.first, p.value);
                it->second.second = std::max(it->second.second, p.value);
            }
        }
        // Equality works both ways: a lost extreme, an empty column or a point placed in its
        // neighbour's column all make the maps differ.
        EXPECT_EQ(shown, columns);
        EXPECT_TRUE(s.traces[0].dots.empty());
    }
    // The statistics of spans that start and end anywhere, by brute force.
    const std::pair<int, int> spans[] = {{0, kReadings - 1}, {1234, 45'678}, {100, 163}, {64, 127}, {7, 7}};
    // 64..127 and 100..163 are both 64 readings long, but only the first starts at a multiple of
    // 64; 7..7 is a single reading.
    for (const auto& [a, b] : spans) {
        SCOPED_TRACE(std::to_string(a) + ".." + std::to_string(b));
        const SlotStats st = store.Stats(int64_t{50} * a, int64_t{50} * b)[0];
        double lo = lux[static_cast<size_t>(a)], hi = lo, sum = 0;
        for (int i = a; i <= b; ++i) {
            lo = std::min(lo, lux[static_cast<size_t>(i)]);
            hi = std::max(hi, lux[static_cast<size_t>(i)]);
            sum += lux[static_cast<size_t>(i)];
        }
        EXPECT_EQ(st.count, static_cast<size_t>(b - a + 1));
        EXPECT_EQ(st.min, lo);
        EXPECT_EQ(st.max, hi);
        EXPECT_EQ(st.last, lux[static_cast<size_t>(b)]);
        // Sums added up in another order may differ in the last bits, hence the small tolerance.
        EXPECT_NEAR(st.mean, sum / (b - a + 1), 1e-9);
    }

    // Few enough readings: every one of them.
    const kp::SpanSummary few = store.Summarize(1000, 1950, 100);
    // 1000..1950 ms holds readings 20 to 39. The neighbours at 950 and 2000 are included too, so a
    // line drawn from these points runs on past both edges of the span.
    ASSERT_EQ(few.traces[0].line.size(), 22u) << "20 readings and one beyond either edge";
    for (size_t j = 0; j < few.traces[0].line.size(); ++j)
        EXPECT_EQ(few.traces[0].line[j].ms, 950.0 + 50.0 * static_cast<double>(j));
}

// Breaks survive decimation: a column with failures has one break, and
// never more than the two runs either side of it.
TEST(PointStoreDecimation, BreaksSurviveAndStayBounded) {
    PointStore store;
    constexpr int kReadings = 20'000;
    for (int i = 0; i < kReadings; ++i) {
        // Every other reading failed in the second half; one lone failure at 5000.
        if ((i >= kReadings / 2 && i % 2 == 0) || i == 5000) store.Break();
        // A reading is added at every index, even after a Break, so failures take no time here. In
        // the second half the runs are pairs: an even index and the odd one after it.
        store.Add(int64_t{50} * i, ReadingFor(static_cast<unsigned>(i % 100), 2000, 4000), 1, 0);
    }
    const int buckets = 200;
    const int64_t to = int64_t{50} * (kReadings - 1);
    const double perMs = buckets / static_cast<double>(to); // as the store cuts its columns
    const kp::SpanSummary s = store.Summarize(0, to, buckets);
    const std::vector<TracePoint>& line = s.traces[0].line;
    // Five a column: a minimum and a maximum for each of two runs, and the break between them.
    EXPECT_LE(line.size(), 5 * static_cast<size_t>(buckets) + 2);
    std::map<long, int> breaks;
    for (const TracePoint& p : line)
        if (std::isnan(p.value)) ++breaks[static_cast<long>(std::floor(p.ms * perMs))];
    // 5000 * 50 ms * 200 / 999'950 ms is just over 50, so the lone failure belongs to column 50.
    const long loneColumn = static_cast<long>(std::floor(50.0 * 5000 * perMs));
    // count does not insert, so a column without a break stays absent from the map. Column 100,
    // where the second half begins, is in neither loop.
    for (long col = 0; col < buckets / 2; ++col)
        EXPECT_EQ(breaks.count(col), col == loneColumn ? 1u : 0u) << col;
    for (long col = buckets / 2 + 1; col < buckets; ++col)
        EXPECT_EQ(breaks[col], 1) << "one break a column where many failed: " << col;
}

TEST(PointStoreMemory, SeventeenBytesAReadingAndBoundedByCapacityAndSpan) {
    EXPECT_EQ(PointStore::kBytesPerReading, 16u);
    // A day at 50 ms.
    std::vector<kp::Reading> readings;
    for (unsigned i = 0; i < 1000; ++i)
        readings.push_back(ReadingFor(i * 37 % 5000, 1500 + i % 900, 3000 + i % 4000));
    PointStore day;
    // Taken before the first Add, so the limits below can separate the fixed cost from the cost of
    // readings.
    const size_t empty = day.BytesHeld();
    // 20 readings a second for a day: 1'728'000.
    constexpr size_t kDay = 24 * 3600 * 20;
    for (size_t i = 0; i < kDay; ++i)
        day.Add(1'700'000'000'000 + 50 * static_cast<int64_t>(i), readings[i % readings.size()], 1, 12'345);
    ASSERT_EQ(day.Size(), kDay);
    // Room for one double per possible 16-bit value in each of the three slots, 1'572'864 bytes,
    // however many readings are held.
    const size_t tables = 3 * 65536 * sizeof(double);
    EXPECT_LE(PointStore::BlockBytes(), PointStore::kBlockReadings * 69 / 4) << "17.25 bytes a reading";
    // The extra block covers the last one, which may be only partly filled.
    EXPECT_LE(day.BytesHeld(),
              empty + tables + (kDay / PointStore::kBlockReadings + 1) * PointStore::BlockBytes());
    EXPECT_LE(day.BytesHeld(), kDay * 69 / 4 + tables + PointStore::BlockBytes());
    const kp::SpanSummary all = day.Summarize(day.FirstMs(), day.LastMs(), 1000);
    EXPECT_LE(all.traces[0].line.size(), 2002u) << "what a 1000-pixel plot can show";
    EXPECT_EQ(all.stats[0].count, kDay);
    EXPECT_EQ(day.At(kDay - 1).wallMs, 1'700'000'000'000 + 50 * static_cast<int64_t>(kDay - 1));

    // Full: the oldest go, and their blocks with them.
    PointStore small(10'000);
    // Ten times the capacity goes in, so readings 90'000 to 99'999 remain and the first time is
    // 4'500'000 ms.
    for (int i = 0; i < 100'000; ++i)
        small.Add(int64_t{50} * i, readings[static_cast<size_t>(i) % readings.size()], 1, 0);
    EXPECT_EQ(small.Size(), 10'000u);
    EXPECT_EQ(small.FirstMs(), int64_t{50} * 90'000);
    EXPECT_EQ(small.At(0).raw[0], readings[90'000 % readings.size()].raw[0]);
    EXPECT_EQ(small.At(0).raw[1], readings[90'000 % readings.size()].raw[1]);
    // Two blocks beyond the full ones: the oldest may be partly dropped while the newest is partly
    // filled.
    EXPECT_LE(small.BytesHeld(),
              tables + (10'000 / PointStore::kBlockReadings + 2) * PointStore::BlockBytes());

    // Slow polling over weeks: readings older than the span kept go, and
    // the times stay exact as the offsets are rebased.
    PointStore weeks;
    const int64_t hour = 3'600'000, start = 1'700'000'000'000;
    for (int64_t h = 0; h <= 60 * 24; ++h)
        weeks.Add(start + h * hour, readings[static_cast<size_t>(h) % readings.size()], 1, 0);
    // A reading exactly kMaxSpanMs older than the newest is still kept, which is why the count
    // below is the number of hours plus one.
    EXPECT_EQ(weeks.LastMs() - weeks.FirstMs(), PointStore::kMaxSpanMs);
    EXPECT_EQ(weeks.Size(), static_cast<size_t>(PointStore::kMaxSpanMs / hour + 1));
    for (size_t i = 0; i < weeks.Size(); ++i)
        ASSERT_EQ(weeks.At(i).wallMs, weeks.FirstMs() + static_cast<int64_t>(i) * hour) << i;
}

} // namespace
