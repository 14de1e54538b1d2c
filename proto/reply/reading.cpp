#include "proto/reply/reading.h"

#include "proto/core/convert.h"
#include "proto/modbus/crc16.h"
#include "proto/reply/decode.h"

#include <string>

namespace kp {

namespace {

constexpr size_t kRequestFields = 6; // station, function, start, count (CRC not read)

unsigned Word(std::span<const uint8_t> b, size_t at) {
    return static_cast<unsigned>(b[at] << 8 | b[at + 1]);
}

} // namespace

bool AsksForReading(std::span<const uint8_t> request) {
    if (request.size() < kRequestFields) return false;
    return (request[1] == 0x03 || request[1] == 0x04) && Word(request, 2) == 0 && Word(request, 4) >= 3;
}

std::optional<Reading> ReadingOf(std::span<const uint8_t> request, std::span<const uint8_t> reply) {
    if (!AsksForReading(request)) return std::nullopt;
    const unsigned count = Word(request, 4);
    // The byte count is one byte: at most 127 registers fit in a reply.
    if (count > 127) return std::nullopt;
    const size_t length = 5 + 2 * count;
    if (reply.size() < length || reply[0] != request[0] || reply[1] != request[1] ||
        reply[2] != static_cast<uint8_t>(2 * count))
        return std::nullopt;
    const std::span<const uint8_t> proper = reply.first(length);
    if (Crc16Value(proper.first(length - 2)) != (proper[length - 2] | proper[length - 1] << 8))
        return std::nullopt;

    // The start register in decimal is "0": slots 0, 1 and 2 are registers 0, 1 and 2.
    int32_t events = 0; // the window's event counter is not this one's business
    const MeasureDecoded decoded = DecodeMeasure(proper, "0", static_cast<int16_t>(length), events);
    std::optional<double> value[3];
    for (const SlotWrite& w : decoded.writes)
        if (w.slot >= 0 && w.slot < 3) value[w.slot] = ParseNumber(w.text);
    if (!value[0] || !value[1] || !value[2]) return std::nullopt;

    Reading r{*value[0], *value[1], *value[2], {}};
    for (size_t i = 0; i < 3; ++i)
        r.raw[i] = static_cast<uint16_t>(Word(proper, 3 + 2 * i));
    return r;
}

} // namespace kp
