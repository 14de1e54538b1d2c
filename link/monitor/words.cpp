/*
 * Turns the monitor's records, counters and raw frames into short Chinese phrases for display.
 * Results, statistics and line names are worded from values already worked out elsewhere, while
 * requests and replies are worded from their bytes. Readings and the registers of a read reply
 * share one register formatter, and exceptions share one wording whether they come from a closed
 * record or from reply bytes. The functions keep no state between calls, so they can be called in
 * any order. Bytes that are too short or fail their check give an empty string rather than a
 * partial text.
 */
#include "link/monitor/words.h"

#include "proto/core/convert.h"
#include "proto/modbus/reply.h"
#include "proto/sensor/model.h"

#include <cmath>
#include <iterator>

namespace kp {

namespace {

// Fills from the right, so short values are zero-padded and any digits beyond the width are
// dropped: 0x25 with 4 digits gives 0025.
std::string Hex(unsigned value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        text[static_cast<size_t>(i)] = kDigits[value & 0xF];
    return text;
}

// Rounds to the nearest millisecond, halves away from zero: 1,500,000 ns reads as 2.
std::string WholeMs(int64_t ns) {
    return PlainDecimal(std::llround(static_cast<double>(ns) / 1e6));
}

// The code is printed beside its meaning, so codes that share the fallback wording can still be
// told apart.
std::string ExceptionText(uint8_t code) {
    return "异常 " + Hex(code, 2) + "：" + ExceptionMeaning(code);
}

// The three measurements are scaled and given a unit; a register in the parameter block gets its
// label and that parameter's number of decimals; others show the raw number.
std::string RegisterText(unsigned reg, uint16_t raw) {
    switch (reg) {
    case kRegIlluminance:
        return "光照度 " + ValueText(ValueOf(Quantity::Illuminance, raw)) + " lx";
    case kRegTemperature:
        return "温度 " + ValueText(ValueOf(Quantity::Temperature, raw)) + " ℃";
    case kRegHumidity:
        return "湿度 " + ValueText(ValueOf(Quantity::Humidity, raw)) + " %RH";
    default:
        break;
    }
    // The upper bound keeps row within 0 to kParamRows - 1 before it indexes the tables.
    if (reg >= kRegParamRead && reg < kRegParamRead + kParamRows) {
        const int row = static_cast<int>(reg - kRegParamRead);
        const ParamSpec& p = kParams[static_cast<size_t>(row)];
        return std::string(kParamLabels[row]) + " " + FixedDecimals(ParamValue(row, raw), p.decimals);
    }
    return "寄存器" + PlainDecimal(reg) + " = " + PlainDecimal(raw);
}

// The registers a read reply carries, also when it came from another station:
// the result column names that fault, the meaning says what the reply says.
std::optional<std::vector<uint16_t>> RegistersOf(std::span<const uint8_t> request,
                                                 std::span<const uint8_t> reply) {
    if (reply.empty()) return std::nullopt;
    std::vector<uint8_t> asked(request.begin(), request.end());
    // Takes the station from the reply, so a differing address alone does not stop the decoding.
    // The request must not be empty here; the caller has already required six bytes.
    asked[0] = reply[0];
    return DecodeRegisters(asked, reply);
}

} // namespace

// Relies on raw holding illuminance, temperature and humidity in that order.
std::string ReadingText(const Reading& r) {
    return RegisterText(kRegIlluminance, r.raw[0]) + "，" + RegisterText(kRegTemperature, r.raw[1]) + "，" +
           RegisterText(kRegHumidity, r.raw[2]);
}

std::string ValueText(const std::optional<double>& value) {
    return value ? GeneralNumber(*value) : "无效";
}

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
    case 0x0A:
        return "网关路径不可用";
    case 0x0B:
        return "网关目标设备无响应";
    default:
        return "未知异常";
    }
}

// For results that quote a reply byte, n is checked first and 0 is shown if the byte never came.
std::string ResultText(const Transaction& t) {
    const size_t n = t.reply.size();
    switch (t.result) {
    case LinkResult::Ok:
        return "正常 " + FixedDecimals(static_cast<double>(t.RoundTripNs()) / 1e6, 1) + " ms" +
               (t.GapExceeded()
                    ? "（字符间隔超限：" + FixedDecimals(static_cast<double>(t.maxGapNs) / 1e6, 1) + " ms）"
                    : "");
    case LinkResult::Timeout:
        return "超时：" + WholeMs(t.timeoutNs) + " ms 内无应答";
    case LinkResult::Incomplete:
        // The slash and the needed length appear only when that length is known: 5 of 9 bytes
        // reads 5/9, otherwise just 5.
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
    case LinkResult::WrongByteCount:
        return "字节数不符：" + PlainDecimal(n > 2 ? t.reply[2] : 0);
    case LinkResult::ExtraBytes:
        // The cast comes before the subtraction to keep it signed: 9 bytes received with 7
        // expected gives 2.
        return "多余字节：" + PlainDecimal(static_cast<long long>(n) - t.expected);
    case LinkResult::Late:
        // A Modbus TCP reply told late by its transaction id, not by its time.
        if (t.lateById) return "迟到应答：事务号 " + PlainDecimal(t.replyTransactionId);
        // For Late, the round trip runs from the request to the first late byte, so later bytes
        // merged into the record leave this figure alone.
        return "迟到应答：" + WholeMs(t.RoundTripNs()) + " ms";
    case LinkResult::Unsolicited:
        return "无请求的数据";
    case LinkResult::WrongTransaction:
        return "事务号不符：" + PlainDecimal(t.replyTransactionId) + "（应为 " +
               PlainDecimal(t.requestTransactionId) + "）";
    case LinkResult::ConnectionLost:
        if (n == 0) return "连接中断：无应答";
        return "连接中断：收到 " + PlainDecimal(static_cast<long long>(n)) +
               (t.expected > 0 ? "/" + PlainDecimal(t.expected) : "") + " 字节";
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return "";
}

std::string GatewayQueryNote() {
    return "（地址查询 25h 不是标准 Modbus 功能码，Modbus TCP 网关可能不转发：请按设备地址读取）";
}

// No framing means a serial port. A network name that does not parse as an address is shown as it
// stands.
std::string LineText(const std::string& name, int baud, std::optional<NetAddress::Framing> framing) {
    if (name.empty()) return "未打开";
    if (!framing) return "串口 " + name + (baud > 0 ? "，" + PlainDecimal(baud) + " 波特" : "");
    const std::optional<NetAddress> a = ParseNetAddress(name);
    const std::string where = a ? a->HostPort() : name;
    return (*framing == NetAddress::Framing::ModbusTcp ? "Modbus TCP " : "RTU over TCP ") + where;
}

// Counts below 10,000 are exact; larger ones keep three digits, cut off rather than rounded. For
// 12,345 the scale is 1000, whole is 12 and step is 100, so 123 becomes 12.3k; 999,999 becomes
// 999k.
std::string ShortCount(uint64_t n) {
    if (n < 10'000) return PlainDecimal(static_cast<long long>(n));
    static constexpr const char* kUnits[] = {"k", "M", "G", "T", "P", "E"};
    size_t unit = 0;
    uint64_t scale = 1000; // n / scale is from 1 to 999 in the unit chosen
    // The unit bound also keeps scale at 10^18 or less, which fits in 64 bits.
    while (n / scale >= 1000 && unit + 1 < std::size(kUnits)) {
        scale *= 1000;
        ++unit;
    }
    const uint64_t whole = n / scale;
    const int decimals = whole >= 100 ? 0 : whole >= 10 ? 1 : 2;
    const uint64_t step = decimals == 0 ? scale : decimals == 1 ? scale / 10 : scale / 100;
    std::string digits = PlainDecimal(static_cast<long long>(n / step)); // three of them
    if (decimals > 0) digits.insert(digits.size() - static_cast<size_t>(decimals), ".");
    return digits + kUnits[unit];
}

std::string StatsText(const LinkStats& s, bool exact) {
    const auto count = [exact](uint64_t n) { return exact ? std::to_string(n) : ShortCount(n); };
    return "应答 " + count(s.ok) + "/" + count(s.requests) + "  超时 " + count(s.timeout) + "  CRC错 " +
           count(s.crcError) + "  异常 " + count(s.exception);
}

std::string DescribeRequest(std::span<const uint8_t> frame) {
    if (frame.size() < 2) return "";
    const uint8_t addr = frame[0], fn = frame[1];
    // Tested before the length, because this wording needs no register fields.
    if (fn == kFnAddressQuery) return "查询地址";
    if (frame.size() >= 6) {
        const unsigned reg = WordAt(frame, 2), data = WordAt(frame, 4);
        if (IsRead(fn)) {
            std::string text = "读 地址" + PlainDecimal(addr) + " ";
            if (data == 0) return text + "0个寄存器";
            text += "寄存器" + PlainDecimal(reg);
            // The range is inclusive: start 0 with 3 registers reads 0-2.
            if (data > 1) text += "-" + PlainDecimal(reg + data - 1);
            return text;
        }
        if (fn == kFnWriteSingle) {
            // Writing this register changes the station's address, so it is worded as that; only
            // the low byte is shown.
            if (reg == kRegAddress) return "改地址 " + PlainDecimal(addr) + " → " + PlainDecimal(data & 0xFF);
            return "写 地址" + PlainDecimal(addr) + " 寄存器" + Hex(reg, 4) + "h = " + PlainDecimal(data);
        }
    }
    return "功能码 " + Hex(fn, 2);
}

// The request decides how the reply is read, and an exception is looked for first because it can
// answer any function.
std::string DescribeReply(std::span<const uint8_t> request, std::span<const uint8_t> reply) {
    if (request.size() < 2) return "";
    const uint8_t fn = request[1];
    if (IsExceptionReply(request, reply)) {
        // The length test must precede first(), which may not ask for more bytes than there are.
        // Checking only the leading bytes lets a good reply be described even when extra bytes
        // follow it.
        if (reply.size() < static_cast<size_t>(kExceptionReplyLength) ||
            CheckReply(request, reply.first(kExceptionReplyLength)) != ReplyFault::Exception)
            return "";
        return ExceptionText(reply[2]);
    }
    if (fn == kFnWriteSingle) {
        // What the echo confirms, read from the echo itself.
        if (reply.size() < 8 || CheckReply(request, reply.first(8)) != ReplyFault::None) return "";
        const unsigned reg = WordAt(reply, 2), value = WordAt(reply, 4);
        if (reg == kRegAddress) return "地址已改为 " + PlainDecimal(value & 0xFF);
        return "已写入 寄存器" + Hex(reg, 4) + "h = " + PlainDecimal(value);
    }
    if (request.size() < 6) return "";
    if (IsRead(fn)) {
        const std::optional<std::vector<uint16_t>> registers = RegistersOf(request, reply);
        if (!registers) return "";
        const unsigned start = WordAt(request, 2);
        std::string text;
        for (size_t i = 0; i < registers->size(); ++i) {
            if (i > 0) text += "，";
            // The reply carries values without register numbers, so each number is the request's
            // start plus the position.
            text += RegisterText(start + static_cast<unsigned>(i), (*registers)[i]);
        }
        return text;
    }
    if (fn == kFnAddressQuery) {
        const std::optional<uint8_t> address = DecodeAddressQuery(request, reply);
        return address ? "地址 " + PlainDecimal(*address) : "";
    }
    return "";
}

} // namespace kp
