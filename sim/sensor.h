#pragma once
// The simulated sensor as a Modbus RTU slave: its registers and the reply it
// gives to each complete request frame. No I/O here; the program around it
// does the line, the timing and the faults.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kpsim {

// The three measurements as the sensor reports them: lux, and hundredths of
// a degree and of a percent.
struct Readings {
    uint16_t lux = 1234;
    int16_t temperature = 2350; // sent as 16-bit two's complement
    uint16_t humidity = 4520;
};

// The readings at `seconds` after start: a slow swing (two-minute period)
// plus a small step every two seconds, so that polling shows change. At 0 s
// they equal `base`.
Readings Drifted(const Readings& base, double seconds);

// Register map.
inline constexpr uint16_t kRegLux = 0;
inline constexpr uint16_t kRegTemperature = 1;
inline constexpr uint16_t kRegHumidity = 2;
inline constexpr uint16_t kRegConfigFirst = 4;      // 4..9: the six configuration values
inline constexpr uint16_t kRegReadLast = 9;         // reads must stay within 0..9
inline constexpr uint16_t kRegConfigWrite = 0x0A04; // 0A04h..0A09h: the same six, for writing
inline constexpr uint16_t kRegAddress = 0x0B00;
inline constexpr int kConfigCount = 6;

// The address query: device 250, function 25h, answered whatever the address is.
inline constexpr uint8_t kQueryAddress = 0xFA;
inline constexpr uint8_t kFnAddressQuery = 0x25;

class Sensor {
public:
    explicit Sensor(uint8_t address = 1) : address_(address) {}

    // The reply to one complete frame (CRC included), or nothing when the
    // device stays silent: bad CRC, another address, or a broadcast.
    std::vector<uint8_t> Handle(std::span<const uint8_t> request);

    void SetReadings(const Readings& r) { readings_ = r; }
    uint8_t address() const { return address_; }
    // Configuration value i (0..5), held at registers 4+i and 0A04h+i.
    uint16_t config(int i) const { return config_[static_cast<size_t>(i)]; }

    // What the device stores, one item a line: "address <n>", then
    // "reg <register> <value>" for 4..9, 0A04h..0A09h and 0B00h (decimal).
    std::string StateText() const;

private:
    std::vector<uint8_t> Read(uint8_t fn, std::span<const uint8_t> req) const;
    std::vector<uint8_t> Write(std::span<const uint8_t> req);
    std::vector<uint8_t> Exception(uint8_t fn, uint8_t code) const;
    uint16_t Register(uint16_t reg) const;

    uint8_t address_;
    // Scale 1.0000, query mode, upload interval, and three more at 1000.
    uint16_t config_[kConfigCount] = {10000, 1, 1000, 1000, 1000, 1000};
    Readings readings_;
};

// The frame with its CRC-16/MODBUS appended, low byte first.
std::vector<uint8_t> Sealed(std::vector<uint8_t> bytes);

} // namespace kpsim
