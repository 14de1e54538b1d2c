#include "window/form/decoders.h"

#include "proto/core/convert.h"
#include "proto/modbus/reply.h"
#include "proto/sensor/model.h"

#include <limits>

namespace kp {

bool ReplyRenews(std::span<const uint8_t> request, std::span<const uint8_t> bytes) {
    if (request.size() < 2 || bytes.size() < 2 || IsExceptionReply(request, bytes)) return false;
    const size_t expected = static_cast<size_t>(ExpectedReplyLength(request));
    if (expected > 0 && bytes.size() >= expected)
        return CheckReply(request, bytes.first(expected)) == ReplyFault::None;
    // The address query is answered from its own station, FAh.
    return (request[1] == kFnAddressQuery || bytes[0] == request[0]) && bytes[1] == request[1];
}

void CountEvent(int32_t& EventCount) {
    if (EventCount < std::numeric_limits<int32_t>::max()) ++EventCount;
}

int FirstSlot(std::string_view startText) {
    const std::optional<double> n = ParseNumber(startText);
    if (!n) return 0;
    const double start = IntegerPart(*n);
    double slot = start == 0 ? 0 : (start - 1) * 2;
    if (slot > 23) slot = 0;
    // Far below 0 no register of a reply can reach a box; keep it in int range.
    if (slot < -1000) slot = -1000;
    return static_cast<int>(slot);
}

std::optional<std::string> SlotText(int slot, uint16_t raw) {
    // Slot 0 shows the illuminance, the others hundredths: the rule goes by the slot, not the register.
    const Quantity rule = slot == 0 ? Quantity::Illuminance : Quantity::Temperature;
    const std::optional<double> value = ValueOf(rule, raw);
    if (!value) return std::nullopt;
    if (rule == Quantity::Illuminance) return PlainDecimal(raw);
    // "#0.00" for the negative ones, the general number form for the rest.
    return *value < 0 ? FixedDecimals(*value, 2) : GeneralNumber(*value);
}

MeasureDecoded DecodeMeasure(std::span<const uint8_t> b, std::string_view startText, int16_t RecvLen,
                             int32_t& EventCount) {
    MeasureDecoded out;
    const auto present = [&](int k) { return k >= 0 && static_cast<size_t>(k) < b.size(); };
    unsigned high = 0, low = 0; // an unread byte counts as 0; a missing one keeps its value
    int slot = FirstSlot(startText);
    for (int i = 3; i <= RecvLen - 3; i += 2) {
        if (present(i)) high = b[static_cast<size_t>(i)];
        if (present(i + 1)) low = b[static_cast<size_t>(i + 1)];
        std::optional<std::string> text = SlotText(slot, static_cast<uint16_t>(high * 256 + low));
        if (!text) {
            // No valid reading: the box shows 0, and the reading counts as an event.
            CountEvent(EventCount);
            out.eventCountRaised = true;
        }
        out.writes.push_back({slot, text ? std::move(*text) : std::string(1, '0')});
        ++slot;
    }
    return out;
}

std::string DecodeParam(std::span<const uint8_t> b, int16_t ParamIndex) {
    const unsigned high = b.size() > 3 ? b[3] : 0;
    const unsigned low = b.size() > 4 ? b[4] : 0;
    const uint16_t raw = static_cast<uint16_t>(high * 256 + low);
    // Row 0 with four decimals; any other index, in range or not, in plain decimal.
    if (ParamIndex == 0) return FixedDecimals(ParamValue(0, raw), 4);
    return PlainDecimal(raw);
}

std::optional<std::string> DecodeAddress(std::span<const uint8_t> b) {
    // In the echo, b[3] is the low byte of register 0B00h, always 0.
    const bool changeEcho = b.size() >= 6 && b[1] == 0x06 && b[2] == 0x0B && b[3] == 0x00;
    if (changeEcho) return PlainDecimal(b[5]);
    if (b.size() < 4) return std::nullopt;
    return PlainDecimal(b[3]);
}

} // namespace kp
