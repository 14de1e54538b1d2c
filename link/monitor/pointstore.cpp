/*
 * Holds timestamped readings in a ring of fixed-size blocks and turns a time span of them into
 * statistics and thinned plot lines. Add trims the front, writes the entry at the back and folds
 * it into the summary of its group of 64; Summarize finds the span by bisection, then walks it,
 * stepping over whole groups where their summaries suffice. Both rest on two rules: times never
 * decrease from one index to the next, and groups sit at ring places that are multiples of 64.
 * Offsets in entries and groups share baseMs_, so a change of base must shift both.
 */
#include "link/monitor/pointstore.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kp {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The smallest and the largest value of one reading within one column of a plot.
struct Extremes {
    bool any = false;
    double minMs = 0, min = 0, maxMs = 0, max = 0;

    // Strict comparisons keep the earliest of equal values. The caller must filter out NaN: as the
    // first value it would stay, since nothing compares below or above it.
    void Take(double ms, double v) {
        if (!any) {
            any = true;
            minMs = maxMs = ms;
            min = max = v;
            return;
        }
        if (v < min) min = v, minMs = ms;
        if (v > max) max = v, maxMs = ms;
    }
    // Puts the two extremes out in time order, whichever came first, so the line never runs
    // backwards, and empties the column for the next run.
    void FlushInto(std::vector<TracePoint>& line) {
        if (!any) return;
        if (minMs == maxMs) {
            line.push_back({minMs, min});
        } else if (minMs < maxMs) {
            line.push_back({minMs, min});
            line.push_back({maxMs, max});
        } else {
            line.push_back({maxMs, max});
            line.push_back({minMs, min});
        }
        any = false;
    }
};

// Needs the finished line, as it looks at both neighbours of each point. For values 5, NaN, 7, 8
// only the 5 becomes a dot: 7 and 8 are joined to each other.
void FindDots(Trace& trace) {
    const std::vector<TracePoint>& line = trace.line;
    for (size_t j = 0; j < line.size(); ++j) {
        if (std::isnan(line[j].value)) continue;
        const bool brokenBefore = j == 0 || std::isnan(line[j - 1].value);
        const bool brokenAfter = j + 1 == line.size() || std::isnan(line[j + 1].value);
        if (brokenBefore && brokenAfter) trace.dots.push_back(line[j]);
    }
}

} // namespace

PointStore::PointStore(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

// A break still pending is forgotten too, so the first reading after a Clear is not marked by a
// failure before it.
void PointStore::Clear() {
    blocks_.clear();
    head_ = size_ = 0;
    baseMs_ = 0;
    breakPending_ = false;
}

TrendRecord PointStore::Add(int64_t wallMs, const Reading& reading, uint8_t address, int64_t roundTripUs) {
    // IndexRange bisects over the times, so they must not decrease. LastMs is read before the loop
    // below may empty the store.
    const int64_t t = size_ ? std::max(wallMs, LastMs()) : wallMs;
    // The span is checked against the new time, so a long pause can drop many readings at once,
    // even all of them.
    while (size_ > 0 && (t - FirstMs() > kMaxSpanMs || size_ >= capacity_))
        DropOldest();
    if (size_ == 0) baseMs_ = t;
    // Dropping comes first: the oldest reading is then at most 24 days (2,073,600,000 ms) before
    // t, so after the rebase the offset fits in 32 bits.
    if (t - baseMs_ > std::numeric_limits<uint32_t>::max()) Rebase(FirstMs());

    // The next place lies past the last block. With head_ 100 and 3996 readings in one block it is
    // place 4096, and 4096 / 4096 = 1 equals the block count.
    if ((head_ + size_) / kBlockReadings == blocks_.size()) blocks_.push_back(std::make_unique<Block>());
    ++size_;
    Entry& e = EntryAt(size_ - 1);
    e.offsetMs = static_cast<uint32_t>(t - baseMs_);
    e.roundTripUs =
        static_cast<uint32_t>(std::clamp<int64_t>(roundTripUs, 0, std::numeric_limits<uint32_t>::max()));
    std::copy(reading.raw.begin(), reading.raw.end(), e.raw);
    e.address = address;
    e.flags = breakPending_ ? kGapBefore : 0;
    breakPending_ = false;

    AddToGroup(size_ - 1);
    return At(size_ - 1);
}

// Must run once per reading, in order, after its entry is written. The ring place k, not the index
// i, picks the group; dropping a block lowers k by 4096, a multiple of 64, so the grouping holds.
void PointStore::AddToGroup(size_t i) {
    const size_t k = head_ + i;
    Group& g = blocks_[k / kBlockReadings]->groups[k % kBlockReadings / kGroupReadings];
    const Entry& e = EntryAt(i);
    // The first reading seeds the extremes even when it is not valid. Comparisons with NaN then
    // leave them as they are, which has no effect on results because WholeGroupAt refuses a group
    // with any invalid bit.
    if (k % kGroupReadings == 0) {
        g = Group{};
        g.firstMs = e.offsetMs;
        g.firstGap = kNoGap;
        for (int slot = 0; slot < 3; ++slot) {
            g.minMs[slot] = g.maxMs[slot] = e.offsetMs;
            g.minRaw[slot] = g.maxRaw[slot] = e.raw[slot];
        }
    }
    g.lastMs = e.offsetMs;
    for (int slot = 0; slot < 3; ++slot) {
        const double v = Value(slot, e.raw[slot]);
        if (std::isnan(v)) {
            g.invalid |= static_cast<uint8_t>(1 << slot);
            continue;
        }
        g.sum[slot] += v;
        if (v < Value(slot, g.minRaw[slot])) g.minRaw[slot] = e.raw[slot], g.minMs[slot] = e.offsetMs;
        if (v > Value(slot, g.maxRaw[slot])) g.maxRaw[slot] = e.raw[slot], g.maxMs[slot] = e.offsetMs;
    }
    if ((e.flags & kGapBefore) != 0 && g.firstGap == kNoGap)
        g.firstGap = static_cast<uint8_t>(k % kGroupReadings);
    ++g.count;
}

// Group summaries are left alone: one that has lost its first reading can no longer start at an
// index, so WholeGroupAt does not return it.
void PointStore::DropOldest() {
    --size_;
    if (++head_ == kBlockReadings) {
        blocks_.pop_front();
        head_ = 0;
    }
    // Starting again at place 0 lets the next reading open a new group; from the middle of one, it
    // would add to a stale summary.
    if (size_ == 0) {
        blocks_.clear();
        head_ = 0;
    }
}

void PointStore::Rebase(int64_t newBaseMs) {
    // The new base is the oldest reading's time, so the shift is that reading's own offset and no
    // live entry goes below 0.
    const auto shift = static_cast<uint32_t>(newBaseMs - baseMs_);
    for (size_t i = 0; i < size_; ++i)
        EntryAt(i).offsetMs -= shift;
    // Groups that began before the oldest reading are never read whole again; they wrap harmlessly.
    for (const std::unique_ptr<Block>& block : blocks_) {
        for (Group& g : block->groups) {
            g.firstMs -= shift;
            g.lastMs -= shift;
            for (int slot = 0; slot < 3; ++slot) {
                g.minMs[slot] -= shift;
                g.maxMs[slot] -= shift;
            }
        }
    }
    baseMs_ = newBaseMs;
}

TrendRecord PointStore::At(size_t i) const {
    const Entry& e = EntryAt(i);
    TrendRecord r;
    r.wallMs = baseMs_ + e.offsetMs;
    r.address = e.address;
    for (int slot = 0; slot < 3; ++slot) {
        r.raw[static_cast<size_t>(slot)] = e.raw[slot];
        r.value[static_cast<size_t>(slot)] = Value(slot, e.raw[slot]);
    }
    r.roundTripUs = e.roundTripUs;
    r.gapBefore = (e.flags & kGapBefore) != 0;
    return r;
}

// For times 10, 20, 20, 30 and the span 20 to 20, the first reading at or after 20 is 1 and at or
// after 21 is 3, giving [1, 3): both duplicates are in.
std::pair<size_t, size_t> PointStore::IndexRange(int64_t fromMs, int64_t toMs) const {
    // The first reading at or after a time, by bisection over the ring.
    const auto firstAtOrAfter = [this](int64_t ms) {
        size_t lo = 0, hi = size_;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (TimeAt(mid) < ms) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    };
    if (toMs < fromMs) return {0, 0};
    const size_t first = firstAtOrAfter(fromMs);
    // The largest time means no upper end; adding 1 to it would overflow.
    const size_t last = toMs == std::numeric_limits<int64_t>::max() ? size_ : firstAtOrAfter(toMs + 1);
    return {first, std::max(first, last)};
}

size_t PointStore::BytesHeld() const {
    return blocks_.size() * sizeof(Block);
}

double PointStore::Value(int slot, uint16_t raw) {
    return ValueOf(static_cast<Quantity>(slot), raw).value_or(kNaN);
}

size_t PointStore::BlockBytes() {
    return sizeof(Block);
}

SpanSummary PointStore::Summarize(int64_t fromMs, int64_t toMs, int buckets) const {
    SpanSummary out;
    const auto [i0, i1] = IndexRange(fromMs, toMs);

    // The statistics of the valid values: whole groups from their sums and
    // extremes, the rest one by one.
    std::array<size_t, 3> counted{};
    std::array<double, 3> sum{}, lo{}, hi{};
    const auto take = [&](size_t slot, double low, double high, size_t n) {
        lo[slot] = counted[slot] == 0 ? low : std::min(lo[slot], low);
        hi[slot] = counted[slot] == 0 ? high : std::max(hi[slot], high);
        counted[slot] += n;
    };
    // Readings before a group boundary are taken singly: from ring place 70, the 58 up to place
    // 127, then groups from 128. A group that reaches past i1 is also read singly.
    for (size_t i = i0; i < i1;) {
        const Group* g = i + kGroupReadings <= i1 ? WholeGroupAt(i) : nullptr;
        for (int slot = 0; slot < 3; ++slot) {
            const auto s = static_cast<size_t>(slot);
            if (g) {
                take(s, Value(slot, g->minRaw[slot]), Value(slot, g->maxRaw[slot]), kGroupReadings);
                sum[s] += g->sum[slot];
            } else if (const double v = Value(slot, EntryAt(i).raw[slot]); !std::isnan(v)) {
                take(s, v, v, 1);
                sum[s] += v;
            }
        }
        i += g ? kGroupReadings : 1;
    }
    for (int slot = 0; slot < 3; ++slot) {
        const auto k = static_cast<size_t>(slot);
        if (counted[k] == 0) continue;
        SlotStats& s = out.stats[k];
        s.count = counted[k];
        s.min = lo[k];
        s.max = hi[k];
        s.mean = sum[k] / static_cast<double>(counted[k]);
        // Taken from the span's newest reading, not the newest valid one, so it can be NaN while
        // count is above 0.
        s.last = Value(slot, EntryAt(i1 - 1).raw[slot]);
    }

    if (buckets <= 0 || size_ == 0) return out;
    // One reading beyond each edge, so that the lines run out of the plot.
    const size_t first = i0 > 0 ? i0 - 1 : i0;
    const size_t last = std::min(size_, i1 + 1);
    const bool everyPoint = last - first <= 2 * static_cast<size_t>(buckets);
    const double perMs =
        static_cast<double>(buckets) / static_cast<double>(std::max<int64_t>(1, toMs - fromMs));
    // The neighbours outside the span fall in columns of their own.
    const auto columnOf = [&](double ms) {
        // floor, not truncation: a neighbour half a column before the span gives -0.5, which
        // truncation would put in column 0. Over 10,000 ms with 100 buckets, a reading 250 ms in
        // gives 2.5, column 2.
        return std::clamp(static_cast<long>(std::floor((ms - static_cast<double>(fromMs)) * perMs)), -1L,
                          static_cast<long>(buckets));
    };
    const auto msAt = [this](size_t i) { return static_cast<double>(TimeAt(i)); };
    const auto atOffset = [this](uint32_t offset) { return static_cast<double>(baseMs_ + offset); };

    std::array<Extremes, 3> column;
    long current = std::numeric_limits<long>::min(); // the column being gathered
    bool columnBroken = false;
    const auto startColumn = [&](long col) {
        if (col == current) return;
        for (size_t slot = 0; slot < 3; ++slot)
            column[slot].FlushInto(out.traces[slot].line);
        current = col;
        columnBroken = false;
    };
    // The gathered points go out first, as they are older than the break. An empty line gets no
    // break, so it does not begin with one.
    const auto breakLines = [&](double ms) {
        for (size_t slot = 0; slot < 3; ++slot) {
            column[slot].FlushInto(out.traces[slot].line);
            if (!out.traces[slot].line.empty()) out.traces[slot].line.push_back({ms, kNaN});
        }
    };
    for (size_t i = first; i < last;) {
        const Entry& e = EntryAt(i);
        const double ms = msAt(i);
        // The first reading taken has nothing before it to be cut off from.
        const bool gap = (e.flags & kGapBefore) != 0 && i != first;
        if (everyPoint) {
            if (gap) breakLines(ms);
            for (int slot = 0; slot < 3; ++slot)
                out.traces[static_cast<size_t>(slot)].line.push_back({ms, Value(slot, e.raw[slot])});
            ++i;
            continue;
        }
        // A whole group within one column gives its extremes, unless it
        // holds the column's first break.
        const Group* g = i + kGroupReadings <= last ? WholeGroupAt(i) : nullptr;
        // Times do not decrease, so when the group's first and last readings share a column, all
        // 64 do.
        if (g && columnOf(atOffset(g->lastMs)) == columnOf(ms)) {
            startColumn(columnOf(ms));
            // Otherwise its readings go one by one below, so that the break lands between the
            // right ones; the index is then inside the group until its end.
            if (g->firstGap == kNoGap || columnBroken) {
                for (int slot = 0; slot < 3; ++slot) {
                    Extremes& c = column[static_cast<size_t>(slot)];
                    c.Take(atOffset(g->minMs[slot]), Value(slot, g->minRaw[slot]));
                    c.Take(atOffset(g->maxMs[slot]), Value(slot, g->maxRaw[slot]));
                }
                i += kGroupReadings;
                continue;
            }
        }
        startColumn(columnOf(ms));
        // More breaks within one column are narrower than a pixel: the runs between join.
        if (gap && !columnBroken) {
            breakLines(ms);
            columnBroken = true;
        }
        for (int slot = 0; slot < 3; ++slot) {
            const auto k = static_cast<size_t>(slot);
            const double v = Value(slot, e.raw[slot]);
            if (!std::isnan(v)) {
                column[k].Take(ms, v);
                continue;
            }
            // A reading that is not valid breaks its own plot there.
            column[k].FlushInto(out.traces[k].line);
            // A run of readings that are not valid leaves one break, not one for each.
            if (!out.traces[k].line.empty() && !std::isnan(out.traces[k].line.back().value))
                out.traces[k].line.push_back({ms, kNaN});
        }
        ++i;
    }
    for (size_t slot = 0; slot < 3; ++slot) {
        // The last column has no successor to flush it, and FindDots needs it in the line.
        column[slot].FlushInto(out.traces[slot].line);
        FindDots(out.traces[slot]);
    }
    return out;
}

} // namespace kp
