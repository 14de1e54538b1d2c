/*
 * Turns typed texts into request frames together with the settings for receiving their replies.
 * Where a planner checks its input, it does so in step order and returns the first failure as a
 * refusal; otherwise it fills bytes 0 to 5, seals the frame and sets the reply's kind, length and
 * threshold. Sealing has to follow the filling because the CRC covers those six bytes. The
 * planners share no state, so they can be called in any order.
 */
#include "proto/plan/requests.h"

#include "proto/core/convert.h"

#include <optional>

namespace kp {

namespace {

// The message must not be empty, because Refused() looks at nothing else. The frame stays all
// zeros and unsealed, so callers have to test Refused() before using it.
RequestPlan Refuse(int step, std::string message) {
    RequestPlan plan;
    plan.refusal = std::move(message);
    plan.refusedAt = step;
    return plan;
}

void Seal(RequestPlan& plan) {
    std::optional<uint8_t> HiByte;
    uint8_t LoByte = 0;
    SealFrame(plan.frame, HiByte, LoByte);
}

// The integer part of a typed number as a byte, or 0 when it is no number or does not fit.
uint8_t WholeByte(std::string_view text, double add = 0) {
    // The offset is added before the conversion, so the sum has to fit in a byte: 252 with an
    // offset of 4 makes 256 and yields 0.
    const std::optional<double> n = ParseNumber(text);
    return n ? ToByte(IntegerPart(*n) + add).value_or(0) : 0;
}

// Rounds where WholeByte drops the fraction: 3.7 becomes 4 here and 3 there.
uint8_t NearestByte(std::string_view text) {
    const std::optional<double> n = ParseNumber(text);
    return n ? ToByte(RoundHalfEven(*n)).value_or(0) : 0;
}

} // namespace

RequestPlan PlanMeasureQuery(const ModbusFields& typed) {
    // 2.1 to 2.5.
    if (!IsNumeric(typed.station)) return Refuse(1, "你输入的设备地址格式有误!");
    if (!IsNumeric(typed.fun)) return Refuse(2, "你输入的功能码格式有误!");
    const std::optional<double> length = ParseNumber(typed.length);
    if (!length) return Refuse(3, "你输入的数据长度格式有误!");
    if (!IsNumeric(typed.start)) return Refuse(4, "你输入的起始地址格式有误!");
    // The limits apply to the integer part, so 24.9 passes as 24 and 0.9 is refused as 0.
    const double count = IntegerPart(*length);
    if (count < 1 || count > 24) return Refuse(5, "你输入的数据长度格式有误,正确的值应该为1-24!");

    RequestPlan plan;
    plan.frame[0] = WholeByte(typed.station);
    plan.frame[1] = NearestByte(typed.fun);
    plan.frame[2] = 0;
    plan.frame[3] = WholeByte(typed.start);
    plan.frame[4] = 0;
    plan.frame[5] = static_cast<uint8_t>(count);
    Seal(plan);
    // Five fixed bytes plus two for each register: the largest count, 24, gives 53.
    plan.RecvLen = static_cast<int16_t>(2 * plan.frame[5] + 5);
    plan.RThreshold = plan.RecvLen;
    plan.RecvKind = RecvMeasure;
    return plan;
}

RequestPlan PlanParamRead(const ModbusFields& typed, int Index) {
    RequestPlan plan;
    plan.frame[0] = WholeByte(typed.station);
    plan.frame[1] = NearestByte(typed.fun);
    plan.frame[2] = 0;
    // With a typed start of 0, row 3 gives 7.
    plan.frame[3] = WholeByte(typed.start, Index + 4);
    plan.frame[4] = 0;
    plan.frame[5] = 1;
    Seal(plan);
    plan.RecvLen = static_cast<int16_t>(2 * plan.frame[5] + 5);
    plan.RThreshold = plan.RecvLen;
    plan.RecvKind = RecvParamRead;
    return plan;
}

WriteWord ParamWriteWord(int Index, std::string_view valueText) {
    // 1. The value as a single-precision number.
    const std::optional<double> typed = ParseNumber(valueText);
    // A default WriteWord counts as refused, so each bare return here is a refusal.
    if (!typed) return {};
    float value = static_cast<float>(*typed);
    // 2.
    if (value > 65535.0f || value < -65535.0f) return {};
    // 3.
    if (Index == 0) value = static_cast<float>(value * 10000.0f);
    // 4. Row 3 takes the codes of the row's own text.
    if (Index == 3) {
        // These tests read the typed number and not value, so a code just assigned cannot match a
        // later test. Other numbers in row 3 pass through unchanged.
        if (*typed == 1) value = 12;
        if (*typed == 2) value = 13;
        if (*typed == 4) value = 14;
        if (*typed == 8) value = 15;
    }
    // 5.
    if (value < 0) value = static_cast<float>(value + 65536.0f);
    // By now -1 has become 65535, and 1.5 in row 0 has become 15000.
    const double word = RoundHalfEven(value);
    // Scaling can leave the range after the first limit has passed: 7 in row 0 gives 70000, and -7
    // gives -70000 + 65536 = -4464. Both are refused here, before the cast.
    if (word < 0 || word > 65535) return {};
    return {false, static_cast<uint16_t>(word)};
}

RequestPlan PlanParamWrite(int Index, std::string_view valueText, std::string_view station) {
    // 1. to 5. A value that cannot be sent is refused before anything changes.
    const WriteWord data = ParamWriteWord(Index, valueText);
    if (data.refused) return Refuse(2, "你输入的值有误!");
    // Refused here, while the read plan sends 0 for such a station: 0 is the Modbus broadcast
    // address, so a write sent there would be meant for every device.
    const std::optional<double> address = ParseNumber(station);
    if (!address || !ToByte(IntegerPart(*address))) return Refuse(10, "你输入的设备地址格式有误!");

    RequestPlan plan;
    plan.RecvKind = RecvParamWrite;
    plan.frame[0] = *ToByte(IntegerPart(*address));
    plan.frame[1] = 6;
    plan.frame[2] = 0x0A;
    // Row 3 is register 0A07h.
    plan.frame[3] = static_cast<uint8_t>(Index + 4);
    // The data word, high byte first.
    plan.frame[4] = static_cast<uint8_t>(data.word / 256);
    // A word of 15000 is 3A98h and goes out as 3Ah, 98h.
    plan.frame[5] = static_cast<uint8_t>(data.word % 256);
    Seal(plan);
    plan.RecvLen = 6;
    plan.RThreshold = 6;
    return plan;
}

RequestPlan PlanAddressChange(std::string_view oldText, std::string_view newText) {
    // 1. and 2.
    const std::optional<double> oldTyped = ParseNumber(oldText);
    if (!oldTyped) return Refuse(1, "你输入的原设备地址格式有误!");
    // Both texts must be numbers before either range is looked at, so a malformed new address is
    // reported ahead of an old address of 0.
    const std::optional<double> newTyped = ParseNumber(newText);
    if (!newTyped) return Refuse(2, "你输入的目标设备地址格式有误!");
    const double oldAddress = IntegerPart(*oldTyped);
    const double newAddress = IntegerPart(*newTyped);
    // 4. and 5.
    if (oldAddress < 1 || newAddress < 1) return Refuse(4, "请指定正确的设备地址，正确值范围为1-249");
    // Only the new address is held to 249; the old one may be as high as 255.
    if (newAddress > 249) return Refuse(5, "请指定正确的设备地址，正确值范围为1-249!");
    // An old address past a byte cannot be sent: refused before anything changes.
    if (oldAddress > 255) return Refuse(5, "请指定正确的设备地址，正确值范围为1-249");

    RequestPlan plan;
    plan.RecvKind = RecvAddress;
    // 9. Register 0B00h takes the new address in its data word's low byte.
    plan.frame[0] = static_cast<uint8_t>(oldAddress);
    plan.frame[1] = 6;
    plan.frame[2] = 0x0B;
    plan.frame[3] = 0;
    plan.frame[4] = 0;
    plan.frame[5] = static_cast<uint8_t>(newAddress);
    Seal(plan);
    plan.RecvLen = 6;
    plan.RThreshold = plan.RecvLen;
    return plan;
}

RequestPlan PlanAddressQuery() {
    RequestPlan plan;
    plan.RecvKind = RecvAddress;
    // Device 250, function 25h: whoever is on the line answers.
    plan.frame[0] = 0xFA;
    plan.frame[1] = 0x25;
    plan.frame[2] = 2;
    plan.frame[3] = 0;
    plan.frame[4] = 0;
    plan.frame[5] = 1;
    Seal(plan);
    // One register gives 7, the same length ExpectedReplyLength returns for function 25h.
    plan.RecvLen = static_cast<int16_t>(2 * plan.frame[5] + 5);
    plan.RThreshold = 6;
    return plan;
}

} // namespace kp
