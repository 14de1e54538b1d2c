#include "link/monitor/transaction.h"

#include "proto/core/convert.h"
#include "proto/modbus/crc16.h"
#include "proto/reply/decode.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kp {

namespace {

constexpr uint8_t kFnReadHolding = 0x03;
constexpr uint8_t kFnReadInput = 0x04;
constexpr uint8_t kFnWriteSingle = 0x06;
constexpr uint8_t kFnAddressQuery = 0x25;
constexpr uint16_t kRegAddress = 0x0B00;
constexpr int kExceptionLength = 5;
constexpr int kMinFrame = 4;   // address, function, CRC
constexpr int kMaxFrame = 256; // the longest RTU frame; a reply of unknown length is searched this far

bool CrcOk(std::span<const uint8_t> frame) {
    const size_t n = frame.size();
    if (n < static_cast<size_t>(kMinFrame)) return false;
    return Crc16Value(frame.first(n - 2)) == (frame[n - 2] | (frame[n - 1] << 8));
}

// The length of a reply of unknown length: the shortest beginning, at least
// `from` bytes long, that ends in a valid CRC; 0 when none does. Shortest
// first, because a frame followed by two zero bytes (a line break reads as
// zeros) has a valid CRC over the whole as well.
int FindFrameEnd(std::span<const uint8_t> reply, size_t from = kMinFrame) {
    const size_t last = std::min(reply.size(), static_cast<size_t>(kMaxFrame));
    for (size_t k = std::max(from, static_cast<size_t>(kMinFrame)); k <= last; ++k)
        if (CrcOk(reply.first(k))) return static_cast<int>(k);
    return 0;
}

bool IsException(uint8_t fn, std::span<const uint8_t> reply) {
    return fn < 0x80 && reply.size() >= 2 && reply[1] == (fn | 0x80);
}

unsigned Word(std::span<const uint8_t> b, size_t at) {
    return static_cast<unsigned>(b[at] << 8 | b[at + 1]);
}

std::string Hex(unsigned value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        text[static_cast<size_t>(i)] = kDigits[value & 0xF];
    return text;
}

std::string WholeMs(int64_t ns) {
    return PlainDecimal(std::llround(static_cast<double>(ns) / 1e6));
}

std::string ExceptionText(uint8_t code) {
    return "异常 " + Hex(code, 2) + "：" + ExceptionMeaning(code);
}

std::string RegisterText(unsigned reg, unsigned value) {
    switch (reg) {
    case 0:
        return "光照度 " + PlainDecimal(value) + " lx";
    case 1:
        return "温度 " + GeneralNumber(static_cast<int16_t>(value) / 100.0) + " ℃";
    case 2:
        return "湿度 " + GeneralNumber(value / 100.0) + " %RH";
    case 4:
        return std::string(kParamNames[0]) + " " + FixedDecimals(value / 10000.0, 4);
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
        return std::string(kParamNames[reg - 4]) + " " + PlainDecimal(value);
    default:
        return "寄存器" + PlainDecimal(reg) + " = " + PlainDecimal(value);
    }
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

int ExpectedReplyLength(std::span<const uint8_t> request) {
    if (request.size() < 2) return 0;
    switch (request[1]) {
    case kFnReadHolding:
    case kFnReadInput:
        return request.size() >= 6 ? 5 + 2 * static_cast<int>(Word(request, 4)) : 0;
    case kFnWriteSingle:
        return 8;
    default:
        return 0;
    }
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
    const uint8_t fn = o.t.request.size() >= 2 ? o.t.request[1] : 0;
    if (IsException(fn, reply)) {
        o.expected = kExceptionLength;
    } else if (o.base > 0) {
        o.expected = o.base;
    } else if (o.expected == 0) {
        // Unknown length: the first valid CRC ends the reply proper. Each
        // length is tried once, as its last byte arrives.
        o.expected = FindFrameEnd(reply, o.searched + 1);
        o.searched = std::min(reply.size(), static_cast<size_t>(kMaxFrame));
    }
}

Transaction TransactionClassifier::Close(int64_t timeoutApplied) {
    Open o = std::move(*open_);
    open_.reset();
    Transaction t = std::move(o.t);
    t.timeoutNs = timeoutApplied;
    const std::span<const uint8_t> reply = t.reply;
    const size_t n = reply.size();
    const uint8_t addr = t.request.empty() ? 0 : t.request[0];
    const uint8_t fn = t.request.size() >= 2 ? t.request[1] : 0;

    // The timestamp of the chunk that brought byte i.
    const auto timeOfByte = [&](size_t i) {
        for (const auto& [end, at] : o.chunks)
            if (end > i) return at;
        return o.lastRxNs;
    };

    const int expected = o.expected;
    t.expected = expected;

    if (n == 0) {
        t.result = LinkResult::Timeout;
        t.lastByteNs = t.sentNs;
    } else if (expected == 0 ? n < static_cast<size_t>(kMinFrame) : n < static_cast<size_t>(expected)) {
        t.result = LinkResult::Incomplete;
        t.lastByteNs = o.lastRxNs;
    } else if (expected == 0 || !CrcOk(reply.first(static_cast<size_t>(expected)))) {
        t.result = LinkResult::CrcError;
        t.lastByteNs = expected == 0 ? o.lastRxNs : timeOfByte(static_cast<size_t>(expected) - 1);
    } else {
        t.lastByteNs = timeOfByte(static_cast<size_t>(expected) - 1);
        if (fn != kFnAddressQuery && reply[0] != addr) {
            t.result = LinkResult::WrongAddress;
        } else if (reply[1] != fn && !IsException(fn, reply)) {
            t.result = LinkResult::WrongFunction;
        } else if (IsException(fn, reply)) {
            t.result = LinkResult::Exception;
            t.exceptionCode = reply[2];
        } else if (n > static_cast<size_t>(expected)) {
            t.result = LinkResult::ExtraBytes;
            t.lastByteNs = o.lastRxNs;
        } else {
            t.result = LinkResult::Ok;
        }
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

void LinkStats::Add(const Transaction& t) {
    switch (t.result) {
    case LinkResult::Late:
        if (!t.updatesPrevious) ++late;
        return;
    case LinkResult::Unsolicited:
        ++unsolicited;
        return;
    default:
        break;
    }
    ++requests;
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
    case LinkResult::ExtraBytes:
        ++extraBytes;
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

// ---- Texts ----

std::string ExceptionMeaning(uint8_t code) {
    switch (code) {
    case 0x01:
        return "非法功能";
    case 0x02:
        return "非法数据地址";
    case 0x03:
        return "非法数据值";
    case 0x04:
        return "从站设备故障";
    case 0x05:
        return "确认";
    case 0x06:
        return "从站设备忙";
    default:
        return "未知异常";
    }
}

std::string ResultText(const Transaction& t) {
    const size_t n = t.reply.size();
    switch (t.result) {
    case LinkResult::Ok:
        return "正常 " + FixedDecimals(static_cast<double>(t.RoundTripNs()) / 1e6, 1) + " ms";
    case LinkResult::Timeout:
        return "超时：" + WholeMs(t.timeoutNs) + " ms 内无应答";
    case LinkResult::Incomplete:
        return "不完整：" + PlainDecimal(static_cast<long long>(n)) +
               (t.expected > 0 ? "/" + PlainDecimal(t.expected) : "") + " 字节";
    case LinkResult::CrcError:
        return "CRC错误";
    case LinkResult::Exception:
        return ExceptionText(t.exceptionCode);
    case LinkResult::WrongAddress:
        return "地址不符：" + PlainDecimal(n > 0 ? t.reply[0] : 0);
    case LinkResult::WrongFunction:
        return "功能码不符：" + PlainDecimal(n > 1 ? t.reply[1] : 0);
    case LinkResult::ExtraBytes:
        return "多余字节：" + PlainDecimal(static_cast<long long>(n) - t.expected);
    case LinkResult::Late:
        return "迟到应答：" + WholeMs(t.RoundTripNs()) + " ms";
    case LinkResult::Unsolicited:
        return "无请求的数据";
    }
    return "";
}

std::string StatsText(const LinkStats& s) {
    const auto count = [](uint64_t v) { return PlainDecimal(static_cast<long long>(v)); };
    return "应答 " + count(s.ok) + "/" + count(s.requests) + "  超时 " + count(s.timeout) + "  CRC错 " +
           count(s.crcError) + "  异常 " + count(s.exception);
}

std::string DescribeRequest(std::span<const uint8_t> frame) {
    if (frame.size() < 2) return "";
    const uint8_t addr = frame[0], fn = frame[1];
    if (fn == kFnAddressQuery) return "查询地址";
    if (frame.size() >= 6) {
        const unsigned reg = Word(frame, 2), data = Word(frame, 4);
        if (fn == kFnReadHolding || fn == kFnReadInput) {
            std::string text = "读 地址" + PlainDecimal(addr) + " ";
            if (data == 0) return text + "0个寄存器";
            text += "寄存器" + PlainDecimal(reg);
            if (data > 1) text += "-" + PlainDecimal(reg + data - 1);
            return text;
        }
        if (fn == kFnWriteSingle) {
            if (reg == kRegAddress) return "改地址 " + PlainDecimal(addr) + " → " + PlainDecimal(data & 0xFF);
            return "写 地址" + PlainDecimal(addr) + " 寄存器" + Hex(reg, 4) + "h = " + PlainDecimal(data);
        }
    }
    return "功能码 " + Hex(fn, 2);
}

std::string DescribeReply(std::span<const uint8_t> request, std::span<const uint8_t> reply) {
    if (request.size() < 2 || reply.size() < static_cast<size_t>(kMinFrame)) return "";
    const uint8_t fn = request[1];
    if (IsException(fn, reply)) {
        if (reply.size() < static_cast<size_t>(kExceptionLength) || !CrcOk(reply.first(kExceptionLength)))
            return "";
        return ExceptionText(reply[2]);
    }
    if (reply[1] != fn) return "";

    int length = ExpectedReplyLength(request);
    if (length == 0 && fn == kFnAddressQuery) length = FindFrameEnd(reply);
    if (length == 0 || reply.size() < static_cast<size_t>(length)) return "";
    const std::span<const uint8_t> proper = reply.first(static_cast<size_t>(length));
    if (!CrcOk(proper)) return "";

    switch (fn) {
    case kFnReadHolding:
    case kFnReadInput: {
        const unsigned start = Word(request, 2), count = Word(request, 4);
        if (proper[2] != 2 * count) return "";
        std::string text;
        for (unsigned i = 0; i < count; ++i) {
            if (i > 0) text += "，";
            text += RegisterText(start + i, Word(proper, 3 + 2 * i));
        }
        return text;
    }
    case kFnWriteSingle: {
        const unsigned reg = Word(proper, 2), value = Word(proper, 4);
        if (reg == kRegAddress) return "地址已改为 " + PlainDecimal(value & 0xFF);
        return "已写入 寄存器" + Hex(reg, 4) + "h = " + PlainDecimal(value);
    }
    case kFnAddressQuery:
        // FA 25 02 <address> 00 CRC: the address is byte 3.
        return proper.size() >= 6 ? "地址 " + PlainDecimal(proper[3]) : "";
    default:
        return "";
    }
}

} // namespace kp
