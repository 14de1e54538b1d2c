#include "link/monitor/transaction.h"

#include "proto/modbus/crc16.h"
#include "proto/modbus/reply.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kp {

namespace {

// The length of a reply of unknown length: the shortest beginning, at least
// `from` bytes long, that ends in a valid CRC; 0 when none does. Shortest
// first, because a frame followed by two zero bytes (a line break reads as
// zeros) has a valid CRC over the whole as well.
int FindFrameEnd(std::span<const uint8_t> reply, size_t from = kMinFrameLength) {
    const size_t last = std::min(reply.size(), static_cast<size_t>(kMaxFrameLength));
    for (size_t k = std::max(from, static_cast<size_t>(kMinFrameLength)); k <= last; ++k)
        if (CrcOk(reply.first(k))) return static_cast<int>(k);
    return 0;
}

LinkResult ResultOf(ReplyFault fault) {
    switch (fault) {
    case ReplyFault::None:
        return LinkResult::Ok;
    case ReplyFault::Short:
        return LinkResult::Incomplete;
    case ReplyFault::Crc:
        return LinkResult::CrcError;
    case ReplyFault::WrongStation:
        return LinkResult::WrongAddress;
    case ReplyFault::WrongFunction:
        return LinkResult::WrongFunction;
    case ReplyFault::WrongByteCount:
        return LinkResult::WrongByteCount;
    case ReplyFault::Exception:
        break;
    }
    return LinkResult::Exception;
}

// Round-trip histogram: values in whole microseconds; below 2048 one bucket
// per microsecond, above that 1024 buckets per doubling.
constexpr int kSubBits = 10;
constexpr uint64_t kSub = 1u << kSubBits;

size_t BucketOf(uint64_t us) {
    if (us < 2 * kSub) return static_cast<size_t>(us);
    const int shift = std::bit_width(us) - (kSubBits + 1);
    return static_cast<size_t>(kSub * static_cast<uint64_t>(shift + 1) + ((us >> shift) - kSub));
}

uint64_t BucketFloorUs(size_t index) {
    if (index < 2 * kSub) return index;
    const int shift = static_cast<int>(index / kSub) - 1;
    return (index % kSub + kSub) << shift;
}

} // namespace

int64_t SilenceAt(int baud) {
    if (baud <= 0) return TransactionClassifier::kDefaultSilenceNs;
    return std::max<int64_t>(35'000'000'000LL / baud, TransactionClassifier::kDefaultSilenceNs);
}

int64_t GapLimitAt(int baud) {
    return baud > 0 ? 15'000'000'000LL / baud : 0;
}

int64_t SilenceOver(NetAddress::Framing framing) {
    return framing == NetAddress::Framing::ModbusTcp ? 0 : TransactionClassifier::kDefaultSilenceNs;
}

// ---- TransactionClassifier ----

std::vector<Transaction> TransactionClassifier::Sent(int64_t t, std::span<const uint8_t> frame) {
    std::vector<Transaction> out = Advance(t);
    if (open_) Close(out, std::min(replyTimeoutNs_, t - open_->t.sentNs));
    EmitBurst(out);
    lastClosed_.reset();

    Open o;
    o.t.id = nextId_++;
    o.t.request.assign(frame.begin(), frame.end());
    o.t.sentNs = t;
    o.t.lastByteNs = t;
    o.base = ExpectedReplyLength(frame);
    o.expected = o.base;
    open_ = std::move(o);
    return out;
}

std::vector<Transaction> TransactionClassifier::Received(int64_t t, std::span<const uint8_t> bytes) {
    std::vector<Transaction> out = Advance(t);
    if (bytes.empty()) return out;

    if (open_) {
        Open& o = *open_;
        o.t.reply.insert(o.t.reply.end(), bytes.begin(), bytes.end());
        o.chunks.emplace_back(o.t.reply.size(), t);
        o.lastRxNs = t;
        UpdateExpected();
        // A reply of its length with a good CRC is known now; only bytes
        // within the silence after it can still change it.
        if (!o.reported && !o.mismatch && o.expected > 0 &&
            o.t.reply.size() == static_cast<size_t>(o.expected) &&
            CrcOk(std::span<const uint8_t>(o.t.reply))) {
            out.push_back(Outcome(o, replyTimeoutNs_));
            o.reported = true;
        }
        return out;
    }

    // Nothing open: late bytes of the last transaction, or bytes nobody asked for.
    Transaction* record = nullptr;
    if (lastClosed_) {
        record = &*lastClosed_;
        if (record->reply.empty()) record->lastByteNs = t; // the late time runs to the first byte
    } else {
        if (!unsolicited_) {
            unsolicited_.emplace();
            unsolicited_->result = LinkResult::Unsolicited;
            unsolicited_->sentNs = t;
        }
        record = &*unsolicited_;
        record->lastByteNs = t;
    }
    record->reply.insert(record->reply.end(), bytes.begin(), bytes.end());
    burstLastRxNs_ = t;
    return out;
}

std::vector<Transaction> TransactionClassifier::Advance(int64_t now) {
    std::vector<Transaction> out;
    if (open_ && OpenEnd() <= now) Close(out, replyTimeoutNs_);
    if (burstLastRxNs_ && *burstLastRxNs_ + silenceNs_ <= now) EmitBurst(out);
    return out;
}

void TransactionClassifier::Mismatched(uint16_t got, uint16_t sent) {
    if (open_ && !open_->mismatch) open_->mismatch.emplace(got, sent);
}

std::vector<Transaction> TransactionClassifier::Broken(int64_t t) {
    std::vector<Transaction> out = Advance(t);
    if (open_) {
        const bool complete = open_->Complete();
        const size_t before = out.size();
        Close(out, std::min(replyTimeoutNs_, t - open_->t.sentNs));
        if (out.size() > before && !complete && out.back().result != LinkResult::WrongTransaction)
            out.back().result = LinkResult::ConnectionLost;
    }
    EmitBurst(out);
    return out;
}

std::optional<int64_t> TransactionClassifier::NextDeadline() const {
    if (open_) return OpenDeadline();
    if (burstLastRxNs_) return *burstLastRxNs_ + silenceNs_;
    return std::nullopt;
}

void TransactionClassifier::Reset() {
    open_.reset();
    lastClosed_.reset();
    lateEmitted_ = false;
    unsolicited_.reset();
    burstLastRxNs_.reset();
}

std::optional<int64_t> TransactionClassifier::OpenDeadline() const {
    if (open_->Settling()) return std::nullopt;
    return OpenEnd();
}

int64_t TransactionClassifier::OpenEnd() const {
    const Open& o = *open_;
    // A complete reply ends when the line goes quiet; until then bytes are extra.
    if (o.Complete()) return o.lastRxNs + silenceNs_;
    int64_t due = o.t.sentNs + replyTimeoutNs_;
    // A reply of unknown length also ends when the line goes quiet after a byte.
    if (o.base == 0 && !o.t.reply.empty()) due = std::min(due, o.lastRxNs + silenceNs_);
    return due;
}

void TransactionClassifier::UpdateExpected() {
    Open& o = *open_;
    const std::span<const uint8_t> reply = o.t.reply;
    if (IsExceptionReply(o.t.request, reply)) {
        o.expected = kExceptionReplyLength;
    } else if (o.base > 0) {
        o.expected = o.base;
    } else if (o.expected == 0) {
        // Unknown length: the first valid CRC ends the reply proper. Each
        // length is tried once, as its last byte arrives.
        o.expected = FindFrameEnd(reply, o.searched + 1);
        o.searched = std::min(reply.size(), static_cast<size_t>(kMaxFrameLength));
    }
}

Transaction TransactionClassifier::Outcome(const Open& o, int64_t timeoutApplied) const {
    Transaction t = o.t;
    t.timeoutNs = timeoutApplied;
    const std::span<const uint8_t> reply = t.reply;
    const size_t n = reply.size();

    // The timestamp of the chunk that brought byte i.
    const auto timeOfByte = [&](size_t i) {
        for (const auto& [end, at] : o.chunks)
            if (end > i) return at;
        return o.lastRxNs;
    };

    const int expected = o.expected;
    t.expected = expected;
    // The longest silence between the chunks that brought the reply proper.
    // A chunk of several bytes is timed by its last one: the bytes before it
    // took a character time each (the limit is 1.5 of them).
    const size_t proper = expected > 0 ? std::min(n, static_cast<size_t>(expected)) : n;
    const int64_t charNs = gapLimitNs_ * 2 / 3;
    for (size_t k = 1; k < o.chunks.size() && o.chunks[k - 1].first < proper; ++k) {
        const auto before = static_cast<int64_t>(o.chunks[k].first - o.chunks[k - 1].first - 1);
        t.maxGapNs = std::max(t.maxGapNs, o.chunks[k].second - o.chunks[k - 1].second - before * charNs);
    }
    t.gapLimitNs = gapLimitNs_;

    if (n == 0) {
        t.result = LinkResult::Timeout;
        t.lastByteNs = t.sentNs;
    } else if (expected == 0 ? n < static_cast<size_t>(kMinFrameLength) : n < static_cast<size_t>(expected)) {
        t.result = LinkResult::Incomplete;
        t.lastByteNs = o.lastRxNs;
    } else if (expected == 0) {
        t.result = LinkResult::CrcError; // no length of it ends in a valid CRC
        t.lastByteNs = o.lastRxNs;
    } else {
        t.lastByteNs = timeOfByte(static_cast<size_t>(expected) - 1);
        t.result = ResultOf(CheckReply(t.request, reply.first(static_cast<size_t>(expected))));
        if (t.result == LinkResult::Exception) t.exceptionCode = reply[2];
        if (t.result == LinkResult::Ok && n > static_cast<size_t>(expected)) {
            t.result = LinkResult::ExtraBytes;
            t.lastByteNs = o.lastRxNs;
        }
    }
    // A reply to another transaction is none to this one, whatever its bytes say.
    if (o.mismatch && n > 0) {
        t.result = LinkResult::WrongTransaction;
        t.replyTransactionId = o.mismatch->first;
        t.requestTransactionId = o.mismatch->second;
        t.lastByteNs = o.lastRxNs;
    }
    return t;
}

void TransactionClassifier::Close(std::vector<Transaction>& out, int64_t timeoutApplied) {
    Open o = std::move(*open_);
    open_.reset();
    if (!o.Settling()) {
        // A reply that went out as it came in keeps its timeout; it is revised.
        out.push_back(Outcome(o, o.reported ? replyTimeoutNs_ : timeoutApplied));
        out.back().updatesPrevious = o.reported;
    }
    const Transaction& t = o.t;

    // The Late record this transaction gets if bytes still come.
    lastClosed_.emplace();
    lastClosed_->id = t.id;
    lastClosed_->request = t.request;
    lastClosed_->sentNs = t.sentNs;
    lastClosed_->lastByteNs = t.sentNs;
    lastClosed_->result = LinkResult::Late;
    lastClosed_->expected = o.expected;
    lastClosed_->timeoutNs = o.reported ? replyTimeoutNs_ : timeoutApplied;
    lateEmitted_ = false;
}

void TransactionClassifier::EmitBurst(std::vector<Transaction>& out) {
    if (!burstLastRxNs_) return;
    burstLastRxNs_.reset();
    if (unsolicited_) {
        out.push_back(std::move(*unsolicited_));
        unsolicited_.reset();
    } else if (lastClosed_) {
        out.push_back(*lastClosed_);
        out.back().updatesPrevious = lateEmitted_;
        lateEmitted_ = true;
    }
}

// ---- LinkStats ----

const char* ResultKey(LinkResult r) {
    switch (r) {
    case LinkResult::Ok:
        return "ok";
    case LinkResult::Timeout:
        return "timeout";
    case LinkResult::Incomplete:
        return "incomplete";
    case LinkResult::CrcError:
        return "crc";
    case LinkResult::Exception:
        return "exception";
    case LinkResult::WrongAddress:
        return "wrong_address";
    case LinkResult::WrongFunction:
        return "wrong_function";
    case LinkResult::WrongByteCount:
        return "wrong_byte_count";
    case LinkResult::ExtraBytes:
        return "extra_bytes";
    case LinkResult::Late:
        return "late";
    case LinkResult::Unsolicited:
        return "unsolicited";
    case LinkResult::WrongTransaction:
        return "wrong_transaction";
    case LinkResult::ConnectionLost:
        break;
    }
    return "connection";
}

namespace {

// The counter of a result in stats, const or not; none for Late and Unsolicited
// records, which count what they carry.
template <class Stats> auto* CounterIn(Stats& s, LinkResult result) {
    switch (result) {
    case LinkResult::Ok:
        return &s.ok;
    case LinkResult::Timeout:
        return &s.timeout;
    case LinkResult::Incomplete:
        return &s.incomplete;
    case LinkResult::CrcError:
        return &s.crcError;
    case LinkResult::Exception:
        return &s.exception;
    case LinkResult::WrongAddress:
        return &s.wrongAddress;
    case LinkResult::WrongFunction:
        return &s.wrongFunction;
    case LinkResult::WrongByteCount:
        return &s.wrongByteCount;
    case LinkResult::ExtraBytes:
        return &s.extraBytes;
    case LinkResult::WrongTransaction:
        return &s.wrongTransaction;
    case LinkResult::ConnectionLost:
        return &s.connectionLost;
    case LinkResult::Late:
    case LinkResult::Unsolicited:
        break;
    }
    return static_cast<decltype(&s.ok)>(nullptr);
}

} // namespace

uint64_t* LinkStats::CounterOf(LinkResult result) {
    return CounterIn(*this, result);
}

uint64_t LinkStats::CountOf(LinkResult r) const {
    if (r == LinkResult::Late) return late;
    if (r == LinkResult::Unsolicited) return unsolicited;
    return *CounterIn(*this, r);
}

void LinkStats::Add(const Transaction& t) {
    if (t.updatesPrevious && t.result != LinkResult::Late) return Revise(t);
    switch (t.result) {
    case LinkResult::Late: {
        if (!t.updatesPrevious) ++late;
        const size_t before = t.updatesPrevious && t.id == lateId_ ? lateBytes_ : 0;
        staleBytes += t.reply.size() - std::min(before, t.reply.size());
        lateId_ = t.id;
        lateBytes_ = t.reply.size();
        return;
    }
    case LinkResult::Unsolicited:
        ++unsolicited;
        staleBytes += t.reply.size();
        return;
    default:
        break;
    }
    ++requests;
    if (t.GapExceeded()) ++gapExceeded;
    // The round trip before this one can no longer be revised.
    if (lastOkNs_) {
        minNs_ = minNs_ ? std::min(*minNs_, *lastOkNs_) : *lastOkNs_;
        maxNs_ = maxNs_ ? std::max(*maxNs_, *lastOkNs_) : *lastOkNs_;
        lastOkNs_.reset();
    }
    lastId_ = t.id;
    lastResult_ = t.result;
    if (uint64_t* counter = CounterOf(t.result)) ++*counter;
    if (t.result == LinkResult::Ok) {
        const int64_t rt = std::max<int64_t>(t.RoundTripNs(), 0);
        const size_t index = BucketOf(static_cast<uint64_t>(rt / 1000));
        if (index >= buckets_.size()) buckets_.resize(index + 1);
        ++buckets_[index];
        lastOkNs_ = rt;
    }
}

void LinkStats::Revise(const Transaction& t) {
    // Only the last request counted is revised, and only from what it was counted as.
    if (requests == 0 || t.id != lastId_ || t.result == lastResult_) return;
    if (uint64_t* counter = CounterOf(lastResult_)) --*counter;
    if (uint64_t* counter = CounterOf(t.result)) ++*counter;
    if (lastResult_ == LinkResult::Ok && lastOkNs_) {
        --buckets_[BucketOf(static_cast<uint64_t>(*lastOkNs_ / 1000))];
        lastOkNs_.reset();
    }
    lastResult_ = t.result;
}

std::optional<int64_t> LinkStats::MinRoundTripNs() const {
    if (ok == 0) return std::nullopt;
    if (!lastOkNs_) return minNs_;
    return minNs_ ? std::min(*minNs_, *lastOkNs_) : *lastOkNs_;
}

std::optional<int64_t> LinkStats::MaxRoundTripNs() const {
    if (ok == 0) return std::nullopt;
    if (!lastOkNs_) return maxNs_;
    return maxNs_ ? std::max(*maxNs_, *lastOkNs_) : *lastOkNs_;
}

std::optional<int64_t> LinkStats::RoundTripPercentileNs(double p) const {
    if (ok == 0) return std::nullopt;
    p = std::clamp(p, 0.0, 100.0);
    const double n = static_cast<double>(ok);
    const uint64_t rank = std::clamp<uint64_t>(static_cast<uint64_t>(std::ceil(p * n / 100.0)), 1, ok);
    uint64_t seen = 0;
    for (size_t i = 0; i < buckets_.size(); ++i) {
        seen += buckets_[i];
        if (seen >= rank) {
            const int64_t floorNs = static_cast<int64_t>(BucketFloorUs(i)) * 1000;
            return std::clamp(floorNs, *MinRoundTripNs(), *MaxRoundTripNs());
        }
    }
    return MaxRoundTripNs();
}

} // namespace kp
