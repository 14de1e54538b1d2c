#pragma once
// The eight-byte request frame and the hex texts of frames.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace kp {

using Frame = std::array<uint8_t, 8>;

// Two upper-case hex digits, high nibble first: 10 -> "0A", 171 -> "AB".
std::string FormatHex(uint8_t bb);

// Bytes 6 and 7 from the CRC of bytes 0 to 5, the CRC's low-order byte first.
void SealFrame(Frame& frame);

// The sent text: each byte's two digits followed by one space (24 characters).
std::string SentText(const Frame& frame);

// The received text: one space before each byte's two digits ("" for no bytes).
std::string ReceivedText(std::span<const uint8_t> bytes);

} // namespace kp
