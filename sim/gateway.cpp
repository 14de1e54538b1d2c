/*
 * Converts between Modbus TCP ADUs and the sensor's RTU frames, taking the transaction id, which
 * RTU lacks, from the request.
 */
#include "sim/gateway.h"

#include "proto/modbus/crc16.h"
#include "proto/modbus/reply.h"
#include "sim/sensor.h"

namespace kpsim {

std::vector<uint8_t> RtuOfRequestAdu(std::span<const uint8_t> adu) {
    return kp::RtuOfAdu(adu);
}

std::vector<uint8_t> GatewayReply(std::span<const uint8_t> rtuReply, std::span<const uint8_t> requestAdu) {
    const kp::Mbap request = kp::ReadMbap(requestAdu);
    if (rtuReply.size() >= static_cast<size_t>(kp::kMinFrameLength) && kp::CrcOk(rtuReply))
        return kp::AduOfRtu(rtuReply, request.transaction);
    // A request without a PDU counts as function 0; function 3 is refused as 83h.
    const uint8_t fn = requestAdu.size() > kp::kMbapLength ? requestAdu[kp::kMbapLength] : 0;
    const std::vector<uint8_t> refusal =
        Sealed({request.unit, static_cast<uint8_t>(fn | kp::kExceptionBit), 0x0B});
    return kp::AduOfRtu(refusal, request.transaction);
}

} // namespace kpsim
