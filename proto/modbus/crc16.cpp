/*
 * Computes the CRC bit by bit, without a table, and checks a frame against its own last two bytes.
 */
#include "proto/modbus/crc16.h"

namespace kp {

uint16_t Crc16(std::span<const uint8_t> bytes) {
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

bool CrcOk(std::span<const uint8_t> frame) {
    const size_t n = frame.size();
    // Also keeps n - 2 from wrapping, as n is unsigned.
    if (n < 4) return false;
    return Crc16(frame.first(n - 2)) == (frame[n - 2] | frame[n - 1] << 8);
}

} // namespace kp
