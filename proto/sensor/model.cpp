/*
 * Turns raw register words and reply bytes into numbers, and typed parameter values back into
 * register words. The Decode functions take the request beside the reply, because the request
 * fixes the length and function that the reply must have. They check the sizes they index, cut the
 * reply to that length, let CheckReply judge it and only then read data. DecodeReading goes
 * through DecodeRegisters and ReadingOfRegisters, which passes each word to ValueOf.
 */
#include "proto/sensor/model.h"

#include "proto/core/convert.h"
#include "proto/modbus/crc16.h"
#include "proto/modbus/reply.h"

namespace kp {

namespace {

constexpr uint16_t kNegativeFrom = 20001; // hundredths above 20000 are negative

} // namespace

// Row order matters: ParamWord scales row 0 and codes row 3 by number, and ParamReadRequest
// computes the read register from the row without looking here.
const std::array<ParamSpec, kParamRows> kParams{{
    {"light_scale", "light scaling factor", kRegParamRead + 0, kRegParamWrite + 0, 10000, 4, 0.2, 5},
    {"comm_mode", "communication mode (1 query, 2 upload)", kRegParamRead + 1, kRegParamWrite + 1, 1, 0, 1,
     2},
    {"upload_interval", "upload interval", kRegParamRead + 2, kRegParamWrite + 2, 1, 0, 1, 65000},
    {"lux_correction", "illuminance correction", kRegParamRead + 3, kRegParamWrite + 3, 1, 0, 1, 2000},
    {"temperature_correction", "temperature correction", kRegParamRead + 4, kRegParamWrite + 4, 1, 0, 1,
     2000},
    {"humidity_correction", "humidity correction", kRegParamRead + 5, kRegParamWrite + 5, 1, 0, 1, 2000},
}};

std::optional<double> ValueOf(Quantity q, uint16_t raw) {
    if (q == Quantity::Illuminance) return static_cast<double>(raw);
    // Must come before the negative branch, which would turn 65535 into -0.01.
    if (raw == kNoValidReading) return std::nullopt;
    if (raw >= kNegativeFrom) return (static_cast<double>(raw) - 65536) / 100;
    return static_cast<double>(raw) / 100;
}

// The reference points into this Reading, so it must not outlive it.
const std::optional<double>& Reading::Value(Quantity q) const {
    switch (q) {
    case Quantity::Illuminance:
        return lux;
    case Quantity::Temperature:
        return temperature;
    case Quantity::Humidity:
        break;
    }
    return humidity;
}

Reading ReadingOfRegisters(uint16_t lux, uint16_t temperature, uint16_t humidity) {
    return {ValueOf(Quantity::Illuminance, lux),
            ValueOf(Quantity::Temperature, temperature),
            ValueOf(Quantity::Humidity, humidity),
            {lux, temperature, humidity}};
}

bool AsksForReading(std::span<const uint8_t> request) {
    // The size test comes first, since WordAt(request, 4) reads bytes 4 and 5.
    return request.size() >= 6 && IsRead(request[1]) && WordAt(request, 2) == kRegIlluminance &&
           WordAt(request, 4) >= kQuantities;
}

std::optional<std::vector<uint16_t>> DecodeRegisters(std::span<const uint8_t> request,
                                                     std::span<const uint8_t> reply) {
    if (request.size() < 6 || !IsRead(request[1])) return std::nullopt;
    const size_t length = static_cast<size_t>(ExpectedReplyLength(request));
    // A short reply is refused here; a longer one is cut, so trailing bytes do not reach the CRC
    // check.
    if (reply.size() < length) return std::nullopt;
    const std::span<const uint8_t> proper = reply.first(length);
    if (CheckReply(request, proper) != ReplyFault::None) return std::nullopt;
    std::vector<uint16_t> registers(WordAt(request, 4));
    // Data starts at byte 3, after station, function and byte count: register 2 of the reply is at
    // byte 7.
    for (size_t i = 0; i < registers.size(); ++i)
        registers[i] = static_cast<uint16_t>(WordAt(proper, 3 + 2 * i));
    return registers;
}

std::optional<Reading> DecodeReading(std::span<const uint8_t> request, std::span<const uint8_t> reply) {
    if (!AsksForReading(request)) return std::nullopt;
    const std::optional<std::vector<uint16_t>> r = DecodeRegisters(request, reply);
    if (!r) return std::nullopt;
    // AsksForReading made sure that the read starts at register 0 and covers three, so register
    // numbers serve as indexes.
    return ReadingOfRegisters((*r)[kRegIlluminance], (*r)[kRegTemperature], (*r)[kRegHumidity]);
}

std::optional<uint8_t> DecodeAddressQuery(std::span<const uint8_t> request, std::span<const uint8_t> reply) {
    if (request.size() < 6 || request[1] != kFnAddressQuery) return std::nullopt;
    const size_t length = static_cast<size_t>(ExpectedReplyLength(request));
    // The lower bound also keeps reply[3] within the checked reply.
    if (length < 6 || reply.size() < length) return std::nullopt;
    if (CheckReply(request, reply.first(length)) != ReplyFault::None) return std::nullopt;
    return reply[3];
}

bool SeveralAnswered(std::span<const uint8_t> request, std::span<const uint8_t> reply) {
    if (request.size() < 6 || request[1] != kFnAddressQuery) return false;
    const size_t length = static_cast<size_t>(ExpectedReplyLength(request));
    if (length < 6) return false;
    // With replies of 7 bytes this needs 14; lengths of 8 to 13 give false.
    if (reply.size() >= 2 * length) return true;
    // The exact length is tested first, so the header bytes can be indexed.
    return reply.size() == length && reply[0] == kQueryStation && reply[1] == kFnAddressQuery &&
           reply[2] == 2 * WordAt(request, 4) && !CrcOk(reply);
}

std::optional<Written> DecodeWriteEcho(std::span<const uint8_t> request, std::span<const uint8_t> reply) {
    if (request.size() < 6 || request[1] != kFnWriteSingle || reply.size() < 8) return std::nullopt;
    if (CheckReply(request, reply.first(8)) != ReplyFault::None) return std::nullopt;
    return Written{static_cast<uint16_t>(WordAt(reply, 2)), static_cast<uint16_t>(WordAt(reply, 4))};
}

double ParamValue(int row, uint16_t raw) {
    return static_cast<double>(raw) / kParams[static_cast<size_t>(row)].scale;
}

std::optional<uint16_t> ParamWord(int row, double typed) {
    float value = static_cast<float>(typed);
    // Tested before scaling, so row 0 can still overflow below: 7 passes here and becomes 70000.
    if (value > 65535.0f || value < -65535.0f) return std::nullopt;
    if (row == 0) value = static_cast<float>(value * static_cast<float>(kParams[0].scale));
    if (row == 3) {
        // Compares the typed number, not the changed value; any other number, such as 3, goes on
        // as it is.
        if (typed == 1) value = 12;
        if (typed == 2) value = 13;
        if (typed == 4) value = 14;
        if (typed == 8) value = 15;
    }
    // -1 becomes 65535, and -0.5 in row 0 becomes -5000, then 60536.
    if (value < 0) value = static_cast<float>(value + 65536.0f);
    const double word = RoundHalfEven(value);
    // Catches what scaling or rounding pushed out of 16 bits: -0.25 wraps to 65535.75, rounds to
    // 65536 and is refused.
    if (word < 0 || word > 65535) return std::nullopt;
    return static_cast<uint16_t>(word);
}

} // namespace kp
