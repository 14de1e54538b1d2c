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
    if (open_) out.push_back(Close(std::min(replyTimeoutNs_, t - open_->t.sentNs)));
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
        open_->t.reply.insert(open_->t.reply.end(), bytes.begin(), bytes.end());
        open_->chunks.emplace_back(open_->t.reply.size(), t);
        open_->lastRxNs = t;
        UpdateExpected();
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
    if (open_) {
        const std::optional<int64_t> due = OpenDeadline();
        if (due && *due <= now) out.push_back(Close(replyTimeoutNs_));
    }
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
        Transaction closed = Close(std::min(replyTimeoutNs_, t - open_->t.sentNs));
        if (!complete && closed.result != LinkResult::WrongTransaction)
            closed.result = LinkResult::ConnectionLost;
        out.push_back(std::move(closed));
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

Transaction TransactionClassifier::Close(int64_t timeoutApplied) {
    Open o = std::move(*open_);
    open_.reset();
    Transaction t = std::move(o.t);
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
    const size_t proper = expected > 0 ? std::min(n, static_cast<size_t>(expected)) : n;
    for (size_t k = 1; k < o.chunks.size() && o.chunks[k - 1].first < proper; ++k)
        t.maxGapNs = std::max(t.maxGapNs, o.chunks[k].second - o.chunks[k - 1].second);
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

    // The Late record this transaction gets if bytes still come.
    lastClosed_.emplace();
    lastClosed_->id = t.id;
    lastClosed_->request = t.request;
    lastClosed_->sentNs = t.sentNs;
    lastClosed_->lastByteNs = t.sentNs;
    lastClosed_->result = LinkResult::Late;
    lastClosed_->expected = t.expected;
    lastClosed_->timeoutNs = t.timeoutNs;
    lateEmitted_ = false;
    return t;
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

uint64_t LinkStats::CountOf(LinkResult r) const {
    switch (r) {
    case LinkResult::Ok:
        return ok;
    case LinkResult::Timeout:
        return timeout;
    case LinkResult::Incomplete:
        return incomplete;
    case LinkResult::CrcError:
        return crcError;
    case LinkResult::Exception:
        return exception;
    case LinkResult::WrongAddress:
        return wrongAddress;
    case LinkResult::WrongFunction:
        return wrongFunction;
    case LinkResult::WrongByteCount:
        return wrongByteCount;
    case LinkResult::ExtraBytes:
        return extraBytes;
    case LinkResult::Late:
        return late;
    case LinkResult::Unsolicited:
        return unsolicited;
    case LinkResult::WrongTransaction:
        return wrongTransaction;
    case LinkResult::ConnectionLost:
        break;
    }
    return connectionLost;
}

void LinkStats::Add(const Transaction& t) {
    if (t.updatesPrevious && t.result != LinkResult::Late) return;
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
    switch (t.result) {
    case LinkResult::Ok: {
        const int64_t rt = std::max<int64_t>(t.RoundTripNs(), 0);
        minNs_ = ok == 0 ? rt : std::min(minNs_, rt);
        maxNs_ = ok == 0 ? rt : std::max(maxNs_, rt);
        const size_t index = BucketOf(static_cast<uint64_t>(rt / 1000));
        if (index >= buckets_.size()) buckets_.resize(index + 1);
        ++buckets_[index];
        ++ok;
        break;
    }
    case LinkResult::Timeout:
        ++timeout;
        break;
    case LinkResult::Incomplete:
        ++incomplete;
        break;
    case LinkResult::CrcError:
        ++crcError;
        break;
    case LinkResult::Exception:
        ++exception;
        break;
    case LinkResult::WrongAddress:
        ++wrongAddress;
        break;
    case LinkResult::WrongFunction:
        ++wrongFunction;
        break;
    case LinkResult::WrongByteCount:
        ++wrongByteCount;
        break;
    case LinkResult::ExtraBytes:
        ++extraBytes;
        break;
    case LinkResult::WrongTransaction:
        ++wrongTransaction;
        break;
    case LinkResult::ConnectionLost:
        ++connectionLost;
        break;
    default:
        break;
    }
}

std::optional<int64_t> LinkStats::MinRoundTripNs() const {
    if (ok == 0) return std::nullopt;
    return minNs_;
}

std::optional<int64_t> LinkStats::MaxRoundTripNs() const {
    if (ok == 0) return std::nullopt;
    return maxNs_;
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
            return std::clamp(floorNs, minNs_, maxNs_);
        }
    }
    return maxNs_;
}

} // namespace kp
