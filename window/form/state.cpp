/*
 * Puts a frame's CRC into the program state; j is the last index covered, hence length j + 1.
 */
#include "window/form/state.h"

#include "proto/modbus/crc16.h"

namespace kp {

void Crc16(std::span<const uint8_t> cmdstring, int16_t j, ProgramState& st) {
    const uint16_t crc = kp::Crc16(cmdstring.first(static_cast<size_t>(j + 1)));
    st.HiByte = static_cast<uint8_t>(crc & 0xFF);
    st.LoByte = static_cast<uint8_t>(crc >> 8);
}

} // namespace kp
