#pragma once
// The readings behind the trend plots, kept compact for long runs: 16 bytes
// a reading (a 32-bit millisecond offset, the round trip, the three
// registers, the station and a flag), in blocks of 4096 that are dropped
// from the front once the store is full. The values are not stored per
// reading: the sensor model gives them from the registers (ValueOf). A
// reading that is not valid (65535) is a gap in its plot and counts in no
// statistic. Each run of 64 readings also keeps its sums, its extremes and
// where its first break is (72 bytes, 1.1 bytes a reading), so that a span
// of a day is summed up and decimated from those. Plain C++, no Qt.
#include "proto/sensor/model.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace kp {

// One reading as the plots, the statistics and the CSV files see it.
struct TrendRecord {
    int64_t wallMs = 0;            // the reply's time: milliseconds since the epoch
    uint8_t address = 0;           // the station the request went to
    std::array<double, 3> value{}; // illuminance, temperature, humidity; NaN where not valid
    std::array<uint16_t, 3> raw{}; // registers 0, 1 and 2
    int64_t roundTripUs = 0;
    bool gapBefore = false; // a measurement failed between the reading before and this one
};

// A point of a plot; a NaN value breaks the line there.
struct TracePoint {
    double ms;
    double value;
};

struct Trace {
    std::vector<TracePoint> line; // in time order, NaN where the line breaks
    // The points with a break on both sides: a line through one point draws
    // nothing, so these are shown as dots.
    std::vector<TracePoint> dots;
};

// One reading over a span, of its valid values; the numbers mean something
// when count > 0. last is the newest reading's value (NaN when not valid).
struct SlotStats {
    size_t count = 0;
    double last = 0, min = 0, max = 0, mean = 0;
};

struct SpanSummary {
    std::array<Trace, 3> traces;
    std::array<SlotStats, 3> stats;
};

class PointStore {
public:
    // More than 24 hours at the shortest polling period, 50 ms: 32 MB.
    static constexpr size_t kDefaultCapacity = 2'000'000;
    // Readings older than this before the newest are dropped, so that the
    // 32-bit offsets always reach (they are rebased now and then).
    static constexpr int64_t kMaxSpanMs = 24LL * 24 * 3600 * 1000;
    static constexpr size_t kBytesPerReading = 16; // the reading itself
    static constexpr size_t kBlockReadings = 4096;
    static constexpr size_t kGroupReadings = 64;

    explicit PointStore(size_t capacity = kDefaultCapacity);

    // Adds a reading and gives it back as kept: a time before the newest
    // reading's (the clock was set back) is taken as the newest one's, and a
    // Break since the last reading marks it gapBefore. The oldest readings
    // go when the store is full.
    TrendRecord Add(int64_t wallMs, const Reading& reading, uint8_t address, int64_t roundTripUs);
    // A measurement failed: the plots break before the next reading.
    void Break() { breakPending_ = true; }
    void Clear();

    size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    size_t Capacity() const { return capacity_; }
    // The times of the oldest and newest reading; 0 when empty.
    int64_t FirstMs() const { return size_ ? TimeAt(0) : 0; }
    int64_t LastMs() const { return size_ ? TimeAt(size_ - 1) : 0; }
    // Reading i, the oldest being 0; i below Size().
    TrendRecord At(size_t i) const;
    // The readings with fromMs <= time <= toMs: indices [first, last).
    std::pair<size_t, size_t> IndexRange(int64_t fromMs, int64_t toMs) const;
    // The memory the readings and their summaries hold.
    size_t BytesHeld() const;
    // What a block of kBlockReadings readings and their summaries takes.
    static size_t BlockBytes();

    // The plots and statistics of the readings from fromMs to toMs. Each
    // trace has the readings of the span and one on either side of it (so
    // lines reach the edges); when they are more than two a bucket, the span
    // is cut into `buckets` columns of equal time and each column gives the
    // minimum and the maximum it holds, in time order, and at most one break.
    // buckets 0: statistics only.
    SpanSummary Summarize(int64_t fromMs, int64_t toMs, int buckets) const;
    std::array<SlotStats, 3> Stats(int64_t fromMs, int64_t toMs) const {
        return Summarize(fromMs, toMs, 0).stats;
    }

private:
    struct Entry {
        uint32_t offsetMs; // after baseMs_
        uint32_t roundTripUs;
        uint16_t raw[3];
        uint8_t address;
        uint8_t flags; // kGapBefore
    };
    static_assert(sizeof(Entry) == kBytesPerReading);
    static constexpr uint8_t kGapBefore = 1;
    // A run of kGroupReadings readings from a multiple of it in the ring;
    // whole once count reaches kGroupReadings.
    // What a span needs of a whole group without reading its readings.
    struct Group {
        double sum[3];
        uint32_t firstMs, lastMs;    // offsets as in Entry
        uint32_t minMs[3], maxMs[3]; // the first smallest and largest reading of each slot
        uint16_t minRaw[3], maxRaw[3];
        uint8_t firstGap; // kNoGap when no reading of it has gapBefore
        uint8_t count;
        uint8_t invalid; // the slots (bit 0 to 2) with a reading that is not valid
    };
    static constexpr uint8_t kNoGap = 255;
    struct Block {
        std::array<Entry, kBlockReadings> entries;
        std::array<Group, kBlockReadings / kGroupReadings> groups;
    };

    const Entry& EntryAt(size_t i) const {
        const size_t k = head_ + i;
        return blocks_[k / kBlockReadings]->entries[k % kBlockReadings];
    }
    Entry& EntryAt(size_t i) { return const_cast<Entry&>(std::as_const(*this).EntryAt(i)); }
    // The whole group that starts at reading i, if one does and all its
    // readings are valid (the others are taken reading by reading).
    const Group* WholeGroupAt(size_t i) const {
        const size_t k = head_ + i;
        if (k % kGroupReadings != 0) return nullptr;
        const Group& g = blocks_[k / kBlockReadings]->groups[k % kBlockReadings / kGroupReadings];
        return g.count == kGroupReadings && g.invalid == 0 ? &g : nullptr;
    }
    void AddToGroup(size_t i);
    int64_t TimeAt(size_t i) const { return baseMs_ + EntryAt(i).offsetMs; }
    // The value of a register, NaN when it is not valid.
    static double Value(int slot, uint16_t raw);
    void DropOldest();
    void Rebase(int64_t newBaseMs);

    size_t capacity_;
    std::deque<std::unique_ptr<Block>> blocks_;
    size_t head_ = 0; // the oldest reading's place in blocks_.front()
    size_t size_ = 0;
    int64_t baseMs_ = 0;
    bool breakPending_ = false;
};

} // namespace kp
