#pragma once
// The program state: what the main window keeps from one event to the next.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kp {

enum RecvKindValue : int16_t {
    RecvNone = 0,
    RecvMeasure = 1,
    RecvParamRead = 2,
    RecvParamWrite = 3,
    RecvAddress = 5,
};

constexpr int16_t kTrue = -1; // the 16-bit flag's true
constexpr int16_t kFalse = 0;

struct ProgramState {
    int16_t CommNum = 0;           // serial port number; 1 is COM1
    int16_t CommRate = 0;          // baud rate
    std::optional<uint8_t> HiByte; // low-order CRC byte of the last frame (unset at first)
    uint8_t LoByte = 0;            // high-order CRC byte of the last frame
    int16_t PortReady = kFalse;    // a port-opening step ran since the port was found closed
    std::string CmdText;           // sent text of the last request frame
    int16_t RecvKind = RecvNone;   // how the next received bytes are decoded
    int16_t RecvLen = 0;           // expected reply length in bytes
    int32_t EventCount = 0;        // serial-control events counted
    int16_t ParamIndex = 0;        // row of the last parameter read
};

// The CRC of cmdstring[0] .. cmdstring[j] into HiByte (its LOW-order byte,
// sent first) and LoByte (its high-order byte); j = -1 covers nothing (FFFFh).
// The caller keeps j below cmdstring.size().
void Crc16(std::span<const uint8_t> cmdstring, int16_t j, ProgramState& st);

} // namespace kp
