#include "sim/sensor.h"

#include "proto/modbus/crc16.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kpsim {

namespace {

// Modbus exception codes.
constexpr uint8_t kIllegalFunction = 0x01;
constexpr uint8_t kIllegalAddress = 0x02;
constexpr uint8_t kIllegalValue = 0x03;

uint16_t Word(std::span<const uint8_t> req, size_t at) {
    return static_cast<uint16_t>(req[at] << 8 | req[at + 1]);
}
uint8_t Hi(uint16_t v) {
    return static_cast<uint8_t>(v >> 8);
}
uint8_t Lo(uint16_t v) {
    return static_cast<uint8_t>(v & 0xFF);
}

template <typename T> T Clamped(long v) {
    return static_cast<T>(std::clamp<long>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

} // namespace

Readings Drifted(const Readings& base, double seconds) {
    const double swing = std::sin(2 * std::numbers::pi * seconds / 120.0);
    const long step = static_cast<long>(seconds / 2.0) % 4; // 0..3, a new one every 2 s
    return {
        Clamped<uint16_t>(base.lux + std::lround(base.lux * 0.05 * swing) + step), // +-5 %
        Clamped<int16_t>(base.temperature + std::lround(80 * swing) + step),       // +-0.80 degC
        Clamped<uint16_t>(base.humidity + std::lround(150 * swing) + step),        // +-1.50 %RH
    };
}

std::vector<uint8_t> Sealed(std::vector<uint8_t> bytes) {
    const uint16_t crc = kp::Crc16(bytes);
    bytes.push_back(Lo(crc));
    bytes.push_back(Hi(crc));
    return bytes;
}

std::vector<uint8_t> Sensor::Handle(std::span<const uint8_t> req) {
    // A frame shorter than address + function + CRC, or with a CRC that does
    // not match, was damaged on the line: a slave never answers it.
    if (req.size() < 4) return {};
    const uint16_t crc = kp::Crc16(req.first(req.size() - 2));
    if (req[req.size() - 2] != Lo(crc) || req[req.size() - 1] != Hi(crc)) return {};

    const uint8_t addr = req[0];
    const uint8_t fn = req[1];
    if (addr == kQueryAddress && fn == kFnAddressQuery) {
        return Sealed({
            kQueryAddress,   // answered from the query's own address
            kFnAddressQuery, // function
            0x02,            // two data bytes
            address_,        // the device address
            0x00,
        });
    }
    const bool broadcast = addr == 0;
    if (!broadcast && addr != address_) return {};

    const bool known = fn == 0x03 || fn == 0x04 || fn == 0x06;
    if (known && req.size() != 8) return {}; // these frames are always 8 bytes

    std::vector<uint8_t> reply;
    switch (fn) {
    case 0x03: // read holding registers
    case 0x04: // read input registers: the same map
        reply = Read(fn, req);
        break;
    case 0x06: // write single register
        reply = Write(req);
        break;
    default:
        reply = Exception(fn, kIllegalFunction);
        break;
    }
    // A broadcast is carried out but never answered: every slave would reply at once.
    if (broadcast) return {};
    return reply;
}

std::vector<uint8_t> Sensor::Read(uint8_t fn, std::span<const uint8_t> req) const {
    const uint16_t first = Word(req, 2);
    const uint16_t count = Word(req, 4);
    // Quantity out of 1..125 is a bad value; a range leaving 0..9 a bad register.
    if (count < 1 || count > 125) return Exception(fn, kIllegalValue);
    if (first + count - 1 > kRegReadLast) return Exception(fn, kIllegalAddress);

    std::vector<uint8_t> reply{
        address_,                       // address
        fn,                             // function
        static_cast<uint8_t>(2 * count) // byte count
    };
    for (uint16_t reg = first; reg < first + count; ++reg) {
        reply.push_back(Hi(Register(reg))); // each register high byte first
        reply.push_back(Lo(Register(reg)));
    }
    return Sealed(std::move(reply));
}

uint16_t Sensor::Register(uint16_t reg) const {
    switch (reg) {
    case kRegLux:
        return readings_.lux;
    case kRegTemperature:
        return static_cast<uint16_t>(readings_.temperature);
    case kRegHumidity:
        return readings_.humidity;
    case 3:
        return 0; // reserved
    default:
        return config_[reg - kRegConfigFirst];
    }
}

std::vector<uint8_t> Sensor::Write(std::span<const uint8_t> req) {
    const uint16_t reg = Word(req, 2);
    const uint16_t value = Word(req, 4);
    // The echo goes out from the address the request came to, so a change of
    // address is confirmed from the old one.
    std::vector<uint8_t> echo(req.begin(), req.end());
    if (reg >= kRegConfigWrite && reg < kRegConfigWrite + kConfigCount) {
        config_[reg - kRegConfigWrite] = value;
        return echo;
    }
    if (reg == kRegAddress) {
        if (value < 1 || value > 249) return Exception(0x06, kIllegalValue);
        address_ = static_cast<uint8_t>(value);
        return echo;
    }
    return Exception(0x06, kIllegalAddress);
}

std::vector<uint8_t> Sensor::Exception(uint8_t fn, uint8_t code) const {
    return Sealed({
        address_,                        // address
        static_cast<uint8_t>(fn | 0x80), // the function with its high bit set
        code,                            // 01 function, 02 register, 03 value
    });
}

std::string Sensor::StateText() const {
    std::string text = "address " + std::to_string(address_) + "\n";
    auto line = [&](int reg, int value) {
        text += "reg " + std::to_string(reg) + " " + std::to_string(value) + "\n";
    };
    for (int i = 0; i < kConfigCount; ++i)
        line(kRegConfigFirst + i, config_[i]);
    for (int i = 0; i < kConfigCount; ++i)
        line(kRegConfigWrite + i, config_[i]);
    line(kRegAddress, address_);
    return text;
}

} // namespace kpsim
