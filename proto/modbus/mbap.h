#pragma once
// Modbus TCP framing: each application data unit (ADU) is a 7-byte MBAP
// header (transaction id, protocol id 0, the length of what follows, unit id)
// and the PDU (function code and data), without the CRC of an RTU frame.
// The conversions below let RTU frames stand for ADUs: the unit id is the
// RTU frame's station, the CRC is dropped on the way out and added again on
// the way in.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kp {

inline constexpr size_t kMbapLength = 7;
// The length field counts the unit id and the PDU: 2 (a function code alone) to 254.
inline constexpr unsigned kMinMbapFieldLength = 2;
inline constexpr unsigned kMaxMbapFieldLength = 254;

struct Mbap {
    uint16_t transaction = 0;
    uint16_t protocol = 0; // 0 for Modbus
    uint16_t length = 0;   // unit id and PDU
    uint8_t unit = 0;
};

// The header at the front of at least kMbapLength bytes.
Mbap ReadMbap(std::span<const uint8_t> bytes);
// "transaction 1, length 6, unit 1" (and the protocol id when it is not 0).
std::string MbapText(const Mbap& header);

// The ADU of an RTU frame (station, PDU, CRC; at least 4 bytes): the
// station becomes the unit id, the CRC stays behind.
std::vector<uint8_t> AduOfRtu(std::span<const uint8_t> rtu, uint16_t transaction);

// The RTU frame an ADU stands for: the unit id as the station, the PDU, and
// a CRC. With the request it answers, a PDU longer than the reply the request
// asks for (ExpectedReplyLength, or an exception) gets its CRC after the reply
// proper and the bytes beyond it after the CRC, as they would stand on a line
// where a good reply was followed by more bytes.
std::vector<uint8_t> RtuOfAdu(std::span<const uint8_t> adu, std::span<const uint8_t> request = {});

// Cuts a stream of bytes into ADUs by their length fields.
class AduSplitter {
public:
    // Appends the bytes and moves every ADU they complete to `out`. False when
    // a header cannot be one (protocol id not 0, length outside 2 to 254):
    // the stream is out of step, and nothing after it can be trusted.
    bool Take(std::span<const uint8_t> bytes, std::vector<std::vector<uint8_t>>& out);
    // The bytes of an ADU begun and not complete.
    const std::vector<uint8_t>& Pending() const { return pending_; }
    void Clear() { pending_.clear(); }

private:
    std::vector<uint8_t> pending_;
};

} // namespace kp
