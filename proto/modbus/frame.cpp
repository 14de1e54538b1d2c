/*
 * Seals request frames and writes bytes as hex text.
 */
#include "proto/modbus/frame.h"

#include "proto/modbus/crc16.h"

namespace kp {

std::string FormatHex(uint8_t bb) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[bb >> 4], digits[bb & 0x0F]};
}

void SealFrame(Frame& frame) {
    // Bytes 0 to 5 must be final here; a later change to them leaves a stale CRC.
    const uint16_t crc = Crc16(std::span<const uint8_t>(frame).first(6));
    frame[6] = static_cast<uint8_t>(crc & 0xFF); // low-order byte first on the wire
    frame[7] = static_cast<uint8_t>(crc >> 8);
}

std::string SentText(const Frame& frame) {
    std::string text;
    text.reserve(3 * frame.size());
    // The space follows each byte here but leads it in ReceivedText, so the two texts are not
    // interchangeable.
    for (uint8_t b : frame)
        text += FormatHex(b) + " ";
    return text;
}

std::string ReceivedText(std::span<const uint8_t> bytes) {
    std::string text;
    text.reserve(3 * bytes.size());
    for (uint8_t b : bytes)
        text += " " + FormatHex(b);
    return text;
}

} // namespace kp
