#pragma once
// CRC-16/MODBUS of a request frame, handed back through two bytes the way the
// request builders expect: HiByte receives the LOW-order CRC byte (sent first),
// LoByte the HIGH-order one (sent second).
#include <cstdint>
#include <optional>
#include <span>

namespace kp {

// Covers cmdstring[0] .. cmdstring[j]; j = -1 covers nothing (CRC FFFFh).
// The caller keeps j below cmdstring.size().
void Crc16(std::span<const uint8_t> cmdstring, int16_t j, std::optional<uint8_t>& HiByte, uint8_t& LoByte);

// The same CRC as one 16-bit value, for code that builds replies (the simulator).
uint16_t Crc16Value(std::span<const uint8_t> bytes);

} // namespace kp
