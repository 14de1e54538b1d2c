/*
 * Translates between RTU frames and Modbus TCP ADUs, and cuts a received byte stream into ADUs. On
 * the way out a frame swaps its CRC for a six-byte prefix; on the way in the prefix goes and a CRC
 * is computed. The conversions keep no state and rely on the caller for the minimum lengths, while
 * the splitter carries unfinished bytes from one call to the next.
 */
#include "proto/modbus/mbap.h"

#include "proto/modbus/crc16.h"
#include "proto/modbus/reply.h"

#include <algorithm>

namespace kp {

namespace {

uint16_t Word(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

void PushWord(std::vector<uint8_t>& out, unsigned value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

void PushCrc(std::vector<uint8_t>& frame) {
    const uint16_t crc = Crc16(frame);
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
}

} // namespace

Mbap ReadMbap(std::span<const uint8_t> bytes) {
    return {Word(bytes, 0), Word(bytes, 2), Word(bytes, 4), bytes[6]};
}

std::string MbapText(const Mbap& h) {
    std::string text = "transaction " + std::to_string(h.transaction);
    if (h.protocol != 0) text += ", protocol " + std::to_string(h.protocol);
    return text + ", length " + std::to_string(h.length) + ", unit " + std::to_string(h.unit);
}

std::vector<uint8_t> AduOfRtu(std::span<const uint8_t> rtu, uint16_t transaction) {
    const std::span<const uint8_t> body = rtu.first(rtu.size() - 2); // station and PDU
    std::vector<uint8_t> adu;
    // kMbapLength counts the unit id, which body already holds as its station byte. An 8-byte
    // request has a 6-byte body and becomes 12 bytes with length field 6.
    adu.reserve(kMbapLength - 1 + body.size());
    PushWord(adu, transaction);
    PushWord(adu, 0);
    PushWord(adu, static_cast<unsigned>(body.size()));
    adu.insert(adu.end(), body.begin(), body.end());
    return adu;
}

std::vector<uint8_t> RtuOfAdu(std::span<const uint8_t> adu, std::span<const uint8_t> request) {
    const std::span<const uint8_t> body = adu.subspan(kMbapLength - 1); // unit id and PDU
    size_t proper = body.size();
    if (!request.empty()) {
        const int expected = body.size() >= 2 && IsExceptionReply(request, body)
                                 ? kExceptionReplyLength
                                 : ExpectedReplyLength(request);
        // The expected length includes two CRC bytes that the ADU lacks. A read of 3 registers
        // expects 11, so the CRC goes in after 9 bytes; a shorter body is kept whole, as is one
        // whose expected length is 0.
        if (expected > 2) proper = std::min(proper, static_cast<size_t>(expected - 2));
    }
    std::vector<uint8_t> rtu(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(proper));
    PushCrc(rtu);
    rtu.insert(rtu.end(), body.begin() + static_cast<std::ptrdiff_t>(proper), body.end());
    return rtu;
}

bool AduSplitter::Take(std::span<const uint8_t> bytes, std::vector<std::vector<uint8_t>>& out) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    size_t at = 0;
    bool inStep = true;
    while (pending_.size() - at >= kMbapLength) {
        const Mbap h = ReadMbap(std::span(pending_).subspan(at));
        if (h.protocol != 0 || h.length < kMinMbapFieldLength || h.length > kMaxMbapFieldLength) {
            inStep = false;
            // The bad header stays in pending_, so later calls fail on it again until Clear. ADUs
            // cut before it have already been delivered.
            break;
        }
        const size_t whole = kMbapLength - 1 + h.length;
        if (pending_.size() - at < whole) break;
        out.emplace_back(pending_.begin() + static_cast<std::ptrdiff_t>(at),
                         pending_.begin() + static_cast<std::ptrdiff_t>(at + whole));
        at += whole;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    return inStep;
}

} // namespace kp
