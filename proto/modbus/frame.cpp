#include "proto/modbus/frame.h"

#include "proto/modbus/crc16.h"

namespace kp {

std::string FormatHex(uint8_t bb) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[bb >> 4], digits[bb & 0x0F]};
}

void SealFrame(Frame& frame, std::optional<uint8_t>& HiByte, uint8_t& LoByte) {
    Crc16(frame, 5, HiByte, LoByte);
    frame[6] = HiByte.value_or(0);
    frame[7] = LoByte;
}

std::string SentText(const Frame& frame) {
    std::string text;
    for (uint8_t b : frame)
        text += FormatHex(b) + " ";
    return text;
}

std::string ReceivedText(std::span<const uint8_t> bytes) {
    std::string text;
    for (uint8_t b : bytes)
        text += " " + FormatHex(b);
    return text;
}

} // namespace kp
