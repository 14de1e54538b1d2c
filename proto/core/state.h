#pragma once
// The program state: what the main window keeps from one event to the next.
#include <cstdint>
#include <optional>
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

// The settings text given to the serial control: "9600,N,8,1".
std::string SettingsText(int16_t CommRate);

} // namespace kp
