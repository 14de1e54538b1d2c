#include "proto/modbus/crc16.h"

namespace kp {

void Crc16(std::span<const uint8_t> cmdstring, int16_t j, std::optional<uint8_t>& HiByte, uint8_t& LoByte) {
    // The register is a signed 32-bit value; its low 16 bits follow the
    // standard CRC register exactly, the upper half is removed at the end.
    int32_t R = -1;
    for (int i = 0; i <= j; ++i) {
        R ^= static_cast<int32_t>(cmdstring[static_cast<size_t>(i)]);
        for (int bit = 0; bit < 8; ++bit) {
            if (R & 1) {
                // >> on a negative int32_t is the arithmetic shift (floor of R / 2).
                R = ((R >> 1) & 0x7FFF) ^ static_cast<int32_t>(0xFFFFA001u);
            } else {
                R = (R / 2) & 0x7FFF;
            }
        }
    }
    if (R < 0) R += 65536;
    HiByte = static_cast<uint8_t>(R & 0xFF);
    LoByte = static_cast<uint8_t>((R & 0xFF00) / 256);
}

uint16_t Crc16Value(std::span<const uint8_t> bytes) {
    std::optional<uint8_t> hi;
    uint8_t lo = 0;
    Crc16(bytes, static_cast<int16_t>(static_cast<int>(bytes.size()) - 1), hi, lo);
    return static_cast<uint16_t>(*hi | (lo << 8));
}

} // namespace kp
