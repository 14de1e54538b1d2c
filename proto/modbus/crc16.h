#pragma once
// CRC-16/MODBUS: initial value FFFFh, polynomial 8005h processed bit-reversed
// as A001h, no final XOR. On the wire the low-order byte goes first.
#include <cstdint>
#include <span>

namespace kp {

uint16_t Crc16(std::span<const uint8_t> bytes);

// Whether a frame of at least four bytes ends in the CRC of the bytes before it.
bool CrcOk(std::span<const uint8_t> frame);

} // namespace kp
