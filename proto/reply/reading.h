#pragma once
// The three readings of a measurement reply as numbers, for plots and
// recordings: exactly the values the window shows for the reply, because
// they are the window's own decoding of it read back.
#include <cstdint>
#include <optional>
#include <span>

namespace kp {

struct Reading {
    double lux, temperature, humidity; // as the window shows them in slots 0, 1 and 2
    uint16_t raw[3];                   // registers 0, 1 and 2 as received
};

// A read (function 3 or 4) of registers from 0 on, at least 0 to 2: a
// request that asks for the three readings.
bool AsksForReading(std::span<const uint8_t> request);

// The readings of a complete, intact reply to such a request (station,
// function, byte count, length and CRC match); nothing for any other
// request or reply.
std::optional<Reading> ReadingOf(std::span<const uint8_t> request, std::span<const uint8_t> reply);

} // namespace kp
