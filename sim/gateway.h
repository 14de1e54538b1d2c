#pragma once
// The simulated sensor behind a Modbus TCP gateway (kp7316-sim --modbus-tcp):
// what the gateway hands the sensor for a request ADU, and what it sends
// back for the sensor's RTU reply. No I/O here.
#include "proto/modbus/mbap.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kpsim {

// The RTU frame a request ADU stands for on the gateway's serial side: the
// unit id as station, the PDU, a CRC.
std::vector<uint8_t> RtuOfRequestAdu(std::span<const uint8_t> adu);

// What the gateway sends for the sensor's RTU reply to the request ADU: the
// reply as an ADU with the request's transaction id when its CRC holds;
// otherwise (a reply garbled, cut short or followed by garbage, which the
// gateway cannot take) exception 0Bh, "gateway target device failed to
// respond", from the request's unit id.
std::vector<uint8_t> GatewayReply(std::span<const uint8_t> rtuReply, std::span<const uint8_t> requestAdu);

} // namespace kpsim
