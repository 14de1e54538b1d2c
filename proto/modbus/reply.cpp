/*
 * Works out from a request what its reply must look like and names the first way a reply departs
 * from that. The length is settled first, using the exception length where the function byte shows
 * one, then the CRC, and only then the contents.
 */
#include "proto/modbus/reply.h"

#include "proto/modbus/crc16.h"

#include <algorithm>

namespace kp {

int ExpectedReplyLength(std::span<const uint8_t> request) {
    if (request.size() < 2) return 0;
    switch (request[1]) {
    case kFnReadHolding:
    case kFnReadInput:
    case kFnAddressQuery:
        // Station, function, byte count and two CRC bytes make 5; three registers add 6, giving
        // 11.
        return request.size() >= 6 ? 5 + 2 * static_cast<int>(WordAt(request, 4)) : 0;
    case kFnWriteSingle:
        return 8;
    default:
        return 0;
    }
}

bool IsExceptionReply(std::span<const uint8_t> request, std::span<const uint8_t> reply) {
    if (reply.size() < 2) return false;
    const uint8_t fn = request.size() >= 2 ? request[1] : 0;
    // A request function of 80h or more already has the bit set, so its normal reply would look
    // like an exception; such functions are excluded.
    return fn < kExceptionBit && reply[1] == (fn | kExceptionBit);
}

const char* ExceptionName(uint8_t code) {
    switch (code) {
    case 0x01:
        return "illegal function";
    case 0x02:
        return "illegal data address";
    case 0x03:
        return "illegal data value";
    case 0x04:
        return "server device failure";
    case 0x05:
        return "acknowledge";
    case 0x06:
        return "server device busy";
    case 0x0A:
        return "gateway path unavailable";
    case 0x0B:
        return "gateway target device failed to respond";
    default:
        return "unknown exception";
    }
}

ReplyFault CheckReply(std::span<const uint8_t> request, std::span<const uint8_t> reply) {
    // A request cut short reads as zeros where its station and function would be.
    const uint8_t station = request.empty() ? 0 : request[0];
    const uint8_t fn = request.size() >= 2 ? request[1] : 0;
    const bool exception = IsExceptionReply(request, reply);
    const int expected = exception ? kExceptionReplyLength : ExpectedReplyLength(request);
    // The minimum covers requests whose expected length is 0, so reply[0] and reply[1] exist
    // below.
    if (reply.size() < static_cast<size_t>(std::max(expected, kMinFrameLength))) return ReplyFault::Short;
    // Comes before the content checks, so that a garbled station byte is reported as a CRC fault
    // and not as another station.
    if (!CrcOk(reply)) return ReplyFault::Crc;
    if (fn != kFnAddressQuery && reply[0] != station) return ReplyFault::WrongStation;
    if (exception) return ReplyFault::Exception;
    if (reply[1] != fn) return ReplyFault::WrongFunction;
    // With six request bytes a read expects at least 5 reply bytes, so reply[2] exists.
    if (IsRead(fn) && request.size() >= 6 && reply[2] != 2 * WordAt(request, 4))
        return ReplyFault::WrongByteCount;
    return ReplyFault::None;
}

} // namespace kp
