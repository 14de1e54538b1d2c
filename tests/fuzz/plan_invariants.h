#pragma once
// Properties of the request plans for any typed texts: a frame that goes
// out carries a valid CRC and the fields its typed numbers say, a refusal is
// one of the known messages for the first check that fails, and a refused
// plan sends and arms nothing. Shared by fuzz_plans and the random test.
#include "fuzz/invariants.h"
#include "proto/sensor/model.h"
#include "window/form/decoders.h"
#include "window/form/plans.h"

namespace kpfuzz {

// Texts near the edges of the rules; a text past the table comes from the input.
inline constexpr const char* kPlanTexts[] = {
    "0",      "1",       "-1",      "2",     "2.5",    "3",       "3.5",      "4",     "0.5",   "0.9999",
    "1.0000", "24",      "24.9",    "25",    "-0.2",   "-0.5",    "-0.0",     "247",   "249",   "249.9",
    "250",    "255",     "255.9",   "256",   "6.5535", "6.5536",  "-6.5536",  "65535", "65536", "-65535",
    "-65536", "65535.5", "1e3",     "1e308", "-1e308", " 7 ",     "+3",       "1.",    ".5",    "1e",
    "x",      "",        "0.00005", "8",     "1e-320", "65534.5", "-65535.5", "0x10",  "1,5",   "\t12\t"};

inline std::string TakePlanText(ByteReader& in) {
    const uint8_t b = in.Byte();
    if (b < 0xC0) return kPlanTexts[b % std::size(kPlanTexts)];
    return in.Text(b - 0xC0u);
}

inline std::string FrameText(const kp::Frame& f) {
    return kp::ReceivedText(f);
}

// The word a parameter write sends for a typed text, or nothing.
struct WriteWord {
    bool refused = true;
    uint16_t word = 0;
};
inline WriteWord ParamWriteWord(int row, std::string_view text) {
    const std::optional<double> v = kp::ParseNumber(text);
    const std::optional<uint16_t> w = v ? kp::ParamWord(row, *v) : std::nullopt;
    return w ? WriteWord{false, *w} : WriteWord{};
}

// The typed number's value, as the number rules read it.
inline std::optional<double> Typed(std::string_view text) {
    return kp::ParseNumber(text);
}

// A whole value as the byte that goes out: 0 when it does not fit.
inline uint8_t ByteOrZero(double whole) {
    return whole >= 0 && whole <= 255 ? static_cast<uint8_t>(whole) : 0;
}

// Half to even, as the frames round a function code (the default rounding mode).
inline double NearestEven(double x) {
    return std::nearbyint(x);
}

inline std::string CheckSealed(const kp::RequestPlan& p) {
    const uint16_t crc = kp::Crc16(std::span<const uint8_t>(p.frame).first(6));
    if (p.frame[6] != (crc & 0xFF) || p.frame[7] != crc >> 8)
        return "frame" + FrameText(p.frame) + " does not carry its CRC";
    if (kp::Crc16(p.frame) != 0) return "frame" + FrameText(p.frame) + ": the CRC over it is not 0";
    return "";
}

// A refused plan: a known message, a step, and nothing to send or wait for.
inline std::string CheckRefused(const kp::RequestPlan& p, std::string_view message, int step) {
    if (p.refusal != message || p.refusedAt != step)
        return "refused with " + Quoted(p.refusal) + " at " + std::to_string(p.refusedAt) + ", not " +
               Quoted(message) + " at " + std::to_string(step);
    if (p.frame != kp::Frame{} || p.RecvKind != kp::RecvNone || p.RecvLen != 0 || p.RThreshold != 0)
        return "a refused plan has a frame" + FrameText(p.frame) + " or waits for a reply";
    return "";
}

inline std::string CheckSent(const kp::RequestPlan& p, const kp::Frame& fields, int16_t kind, int16_t len,
                             int16_t threshold) {
    if (p.Refused()) return "refused with " + Quoted(p.refusal);
    if (!std::equal(fields.begin(), fields.begin() + 6, p.frame.begin()))
        return "frame" + FrameText(p.frame) + ", fields" + kp::ReceivedText(std::span(fields).first(6));
    if (p.RecvKind != kind || p.RecvLen != len || p.RThreshold != threshold)
        return "armed for kind " + std::to_string(p.RecvKind) + ", " + std::to_string(p.RecvLen) +
               " bytes, threshold " + std::to_string(p.RThreshold);
    return CheckSealed(p);
}

// A read must not go out with a function code that writes.
inline constexpr const char* kWriteCodeRefused = "你输入的功能码有误,读取时不能使用写入功能码5、6、15、16!";
inline bool WritesCode(const std::optional<double>& fun) {
    const uint8_t code = fun ? ByteOrZero(NearestEven(*fun)) : 0;
    return code == 5 || code == 6 || code == 15 || code == 16;
}

inline std::string CheckMeasurePlan(const kp::ModbusFields& typed) {
    const kp::RequestPlan p = kp::PlanMeasureQuery(typed);
    const std::optional<double> station = Typed(typed.station), fun = Typed(typed.function),
                                start = Typed(typed.start), length = Typed(typed.count);
    if (!station) return CheckRefused(p, "你输入的设备地址格式有误!", 1);
    if (!fun) return CheckRefused(p, "你输入的功能码格式有误!", 2);
    if (!length) return CheckRefused(p, "你输入的数据长度格式有误!", 3);
    if (!start) return CheckRefused(p, "你输入的起始地址格式有误!", 4);
    const double count = std::floor(*length);
    if (count < 1 || count > 24) return CheckRefused(p, "你输入的数据长度格式有误,正确的值应该为1-24!", 5);
    if (WritesCode(fun)) return CheckRefused(p, kWriteCodeRefused, 2);
    const kp::Frame fields{
        ByteOrZero(std::floor(*station)), ByteOrZero(NearestEven(*fun)), 0, ByteOrZero(std::floor(*start)), 0,
        static_cast<uint8_t>(count)};
    const auto len = static_cast<int16_t>(2 * count + 5);
    return CheckSent(p, fields, kp::RecvMeasure, len, len);
}

inline std::string CheckParamReadPlan(const kp::ModbusFields& typed, int row) {
    const kp::RequestPlan p = kp::PlanParamRead(typed, row);
    const std::optional<double> station = Typed(typed.station), fun = Typed(typed.function),
                                start = Typed(typed.start);
    if (WritesCode(fun)) return CheckRefused(p, kWriteCodeRefused, 0);
    const kp::Frame fields{station ? ByteOrZero(std::floor(*station)) : uint8_t{0},
                           fun ? ByteOrZero(NearestEven(*fun)) : uint8_t{0},
                           0,
                           start ? ByteOrZero(std::floor(*start) + row + 4) : uint8_t{0},
                           0,
                           1};
    return CheckSent(p, fields, kp::RecvParamRead, 7, 7);
}

// The data word of a write: the typed value (row 0 times 10000) within the
// rounding of single precision, negative values wrapped by 65536; row 3
// sends the codes 12 to 15 for 1, 2, 4 and 8. A value well within the range
// goes out; one well outside it, or no number, is refused.
inline std::string CheckWriteWord(int row, std::string_view text) {
    const WriteWord w = ParamWriteWord(row, text);
    const std::optional<double> v = Typed(text);
    const auto at = [&] { return "row " + std::to_string(row) + " value " + Quoted(text) + ": "; };
    if (!v) return w.refused ? "" : at() + "no number, not refused";
    if (row == 3 && (*v == 1 || *v == 2 || *v == 4 || *v == 8)) {
        const int code = *v == 1 ? 12 : *v == 2 ? 13 : *v == 4 ? 14 : 15;
        return !w.refused && w.word == code ? "" : at() + "not the code " + std::to_string(code);
    }
    const double s = row == 0 ? *v * 10000 : *v;
    const double tol = std::fabs(s) * 1e-6 + 0.01;
    const bool inside =
        std::fabs(*v) <= 65535 && ((s >= 0 && s <= 65535.5 - tol) || (s >= -65535 + tol && s <= -0.5 - tol));
    const bool outside = std::fabs(*v) > 65535 * (1 + 1e-6) || s > 65535.5 + tol || s < -65536.5 - tol;
    if (w.refused) return inside ? at() + "refused" : "";
    if (outside) return at() + "not refused, word " + std::to_string(w.word);
    double off = std::fmod(w.word - s, 65536.0);
    if (off > 32768) off -= 65536;
    if (off < -32768) off += 65536;
    if (std::fabs(off) > 0.5 + tol) return at() + "word " + std::to_string(w.word);
    return "";
}

inline std::string CheckParamWritePlan(int row, std::string_view value, std::string_view station) {
    const kp::RequestPlan p = kp::PlanParamWrite(row, value, station);
    const WriteWord w = ParamWriteWord(row, value);
    if (w.refused) return CheckRefused(p, "你输入的值有误!", 2);
    const std::optional<double> address = Typed(station);
    if (!address || std::floor(*address) < 0 || std::floor(*address) > 255)
        return CheckRefused(p, "你输入的设备地址格式有误!", 10);
    const kp::Frame fields{static_cast<uint8_t>(std::floor(*address)),
                           6,
                           0x0A,
                           static_cast<uint8_t>(row + 4),
                           static_cast<uint8_t>(w.word >> 8),
                           static_cast<uint8_t>(w.word & 0xFF)};
    return CheckSent(p, fields, kp::RecvParamWrite, 6, 6);
}

// Also: the echo of the change, decoded as a reply, shows the new address.
inline std::string CheckAddressChangePlan(std::string_view oldText, std::string_view newText) {
    const kp::RequestPlan p = kp::PlanAddressChange(oldText, newText);
    const std::optional<double> oldTyped = Typed(oldText), newTyped = Typed(newText);
    if (!oldTyped) return CheckRefused(p, "你输入的原设备地址格式有误!", 1);
    if (!newTyped) return CheckRefused(p, "你输入的目标设备地址格式有误!", 2);
    const double oldAddress = std::floor(*oldTyped), newAddress = std::floor(*newTyped);
    if (oldAddress < 1 || newAddress < 1)
        return CheckRefused(p, "请指定正确的设备地址，正确值范围为1-249", 4);
    if (newAddress > 249) return CheckRefused(p, "请指定正确的设备地址，正确值范围为1-249!", 5);
    if (oldAddress > 255) return CheckRefused(p, "请指定正确的设备地址，正确值范围为1-249", 5);
    const kp::Frame fields{static_cast<uint8_t>(oldAddress), 6, 0x0B, 0, 0, static_cast<uint8_t>(newAddress)};
    const std::string why = CheckSent(p, fields, kp::RecvAddress, 6, 6);
    if (!why.empty()) return why;
    const std::optional<std::string> shown = kp::DecodeAddress(p.frame);
    if (!shown || Typed(*shown) != newAddress)
        return "the echo" + FrameText(p.frame) + " shows another address";
    return "";
}

// Input: a selector, a row (0 to 5), then the texts the plan takes. The
// address change goes with the address query, which takes nothing.
inline std::string CheckPlansInput(std::span<const uint8_t> data) {
    ByteReader in(data);
    const uint8_t which = in.Byte();
    const int row = in.Byte() % 6;
    switch (which % 5) {
    case 0: {
        kp::ModbusFields typed;
        typed.station = TakePlanText(in);
        typed.function = TakePlanText(in);
        typed.start = TakePlanText(in);
        typed.count = TakePlanText(in);
        return CheckMeasurePlan(typed);
    }
    case 1: {
        kp::ModbusFields typed;
        typed.station = TakePlanText(in);
        typed.function = TakePlanText(in);
        typed.start = TakePlanText(in);
        typed.count = TakePlanText(in);
        return CheckParamReadPlan(typed, row);
    }
    case 2:
        return CheckWriteWord(row, TakePlanText(in));
    case 3: {
        const std::string value = TakePlanText(in);
        return CheckParamWritePlan(row, value, TakePlanText(in));
    }
    default: {
        const std::string oldText = TakePlanText(in);
        const std::string why = CheckAddressChangePlan(oldText, TakePlanText(in));
        if (!why.empty()) return why;
        // The address query, whoever is on the line answers: never refused.
        return CheckSent(kp::PlanAddressQuery(), kp::Frame{0xFA, 0x25, 2, 0, 0, 1}, kp::RecvAddress, 7, 6);
    }
    }
}

} // namespace kpfuzz
