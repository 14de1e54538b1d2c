#pragma once
// The sensor in its own terms: its registers, what their raw values mean,
// its six parameters, and the decoding of its replies into numbers. Every
// view (the window, the diagnostics log, the trend, the recordings, the
// command line, the search) takes its values from here and formats them
// itself, so that they agree on every raw value.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kp {

// Registers.
inline constexpr uint16_t kRegIlluminance = 0;
inline constexpr uint16_t kRegTemperature = 1;
inline constexpr uint16_t kRegHumidity = 2;
inline constexpr uint16_t kRegParamRead = 4;       // rows 0 to 5 are read at 4 to 9
inline constexpr uint16_t kRegParamWrite = 0x0A04; // and written at 0A04h to 0A09h
inline constexpr uint16_t kRegAddress = 0x0B00;    // the device address, in the low byte

// The address query goes to this station and is answered whatever the sensor's address.
inline constexpr uint8_t kQueryStation = 0xFA;

// The device addresses the sensor takes.
inline constexpr int kFirstAddress = 1;
inline constexpr int kLastAddress = 249;

// The register value of a temperature or humidity that could not be measured.
inline constexpr uint16_t kNoValidReading = 65535;

enum class Quantity { Illuminance, Temperature, Humidity };
inline constexpr int kQuantities = 3;

// The value of a reading's register: illuminance in whole lux (every value,
// 65535 too); temperature in degrees Celsius and humidity in %RH as hundredths, a raw
// value above 20000 standing for raw - 65536 (20001 is -455.35), and 65535
// for no valid reading (nothing).
std::optional<double> ValueOf(Quantity q, uint16_t raw);
// The digits after the point that a value of q carries, as ValueOf gives it.
constexpr int DecimalsOf(Quantity q) {
    return q == Quantity::Illuminance ? 0 : 2;
}

struct Reading {
    std::optional<double> lux, temperature, humidity; // nothing: no valid reading
    std::array<uint16_t, kQuantities> raw{};          // registers 0, 1 and 2 as received

    const std::optional<double>& Value(Quantity q) const;
    // Every value valid.
    bool Valid() const { return lux && temperature && humidity; }
};

Reading ReadingOfRegisters(uint16_t lux, uint16_t temperature, uint16_t humidity);

// A read (function 3 or 4) from register 0 of at least the three readings.
bool AsksForReading(std::span<const uint8_t> request);

// The registers of an intact read reply: station, function, byte count and
// CRC match the request (bytes after the reply proper are not looked at);
// nothing otherwise.
std::optional<std::vector<uint16_t>> DecodeRegisters(std::span<const uint8_t> request,
                                                     std::span<const uint8_t> reply);

// The readings of an intact reply to a request that AsksForReading.
std::optional<Reading> DecodeReading(std::span<const uint8_t> request, std::span<const uint8_t> reply);

// The address an intact reply to the address query carries (FA 25 02 <address> 00 CRC).
std::optional<uint8_t> DecodeAddressQuery(std::span<const uint8_t> request, std::span<const uint8_t> reply);

// Whether a reply to the address query came from two or more sensors at
// once. Every sensor on the line answers the query at the same moment, so
// their replies overlap: where their bits differ the line carries a mixture
// (the bytes the sensors share, FA 25 02 ... 00, stay as they are), and the
// CRC fails; sensors that answer a little apart leave the bytes of two or
// more replies. So: a reply of the query's length that begins as the
// query's reply does but fails its CRC, or at least two replies' worth of
// bytes. Noise on a single reply can look the same, so a caller asks again
// before it takes this for several sensors; a mixture that happens to carry
// a valid CRC (rare) cannot be told from one sensor's reply.
bool SeveralAnswered(std::span<const uint8_t> request, std::span<const uint8_t> reply);

// The register and value an intact echo of a write (function 6) confirms.
struct Written {
    uint16_t reg = 0, value = 0;
};
std::optional<Written> DecodeWriteEcho(std::span<const uint8_t> request, std::span<const uint8_t> reply);

// The six parameters, by row.
struct ParamSpec {
    const char* key;  // for data files: "light_scale"
    const char* name; // in words: "light scaling factor"
    uint16_t readRegister, writeRegister;
    double scale;    // the register holds value x scale
    int decimals;    // the digits after the point that the value carries
    double min, max; // the range the sensor documents (not enforced)
};
inline constexpr int kParamRows = 6;
extern const std::array<ParamSpec, kParamRows> kParams;

// The value a parameter register holds: row 0 is the register / 10000, the others the register.
double ParamValue(int row, uint16_t raw);

// The register a parameter write sends for a value, or nothing when it cannot
// be sent. As the sensor's own tools compute it, in single precision: the
// value must lie within -65535 to 65535; row 0 is scaled by 10000; row 3
// takes 1, 2, 4 and 8 as its codes 12 to 15; a negative value wraps (+ 65536);
// the result is rounded to the nearest integer (a half to the even one) and
// must fit in 16 bits.
std::optional<uint16_t> ParamWord(int row, double value);

} // namespace kp
