#pragma once
// What a reply must be for its request: its length, and the checks of a
// complete reply (CRC, station, function, byte count). One home for these
// rules: the request plans, the link monitor, the command line, the search
// and the decoders of the sensor model all use them.
#include <cstdint>
#include <span>

namespace kp {

inline constexpr uint8_t kFnReadHolding = 0x03;
inline constexpr uint8_t kFnReadInput = 0x04;
inline constexpr uint8_t kFnWriteSingle = 0x06;
inline constexpr uint8_t kFnAddressQuery = 0x25; // the sensor's own: "which address do you have?"
inline constexpr uint8_t kExceptionBit = 0x80;

inline constexpr int kExceptionReplyLength = 5; // station, function | 80h, code, CRC
inline constexpr int kMinFrameLength = 4;       // station, function, CRC
inline constexpr int kMaxFrameLength = 256;     // the longest RTU frame

// The 16-bit word at b[at], high byte first.
inline unsigned WordAt(std::span<const uint8_t> b, size_t at) {
    return static_cast<unsigned>(b[at] << 8 | b[at + 1]);
}

// Whether a function code reads registers (3 or 4).
inline bool IsRead(uint8_t fn) {
    return fn == kFnReadHolding || fn == kFnReadInput;
}

// The length of the reply a request asks for: 5 + 2 x count for the reads
// (3, 4) and for the address query (25h, which is answered like a read of
// one register: FA 25 02 <address> 00 CRC), the 8-byte echo for a write
// (6); 0 when it cannot be told (any other function, or a read shorter
// than six bytes). An exception reply is kExceptionReplyLength long instead.
int ExpectedReplyLength(std::span<const uint8_t> request);

// Whether the reply's function is the request's with the exception bit set.
bool IsExceptionReply(std::span<const uint8_t> request, std::span<const uint8_t> reply);

enum class ReplyFault {
    None,
    Short,          // fewer bytes than the reply needs
    Crc,            // its CRC does not match
    WrongStation,   // from another station (the address query is answered from FAh, as asked)
    WrongFunction,  // for another function
    WrongByteCount, // a read reply whose byte count is not 2 x the registers asked for
    Exception,      // the sensor refused: function | 80h, with a code
};

// An exception code in words: "illegal function" for 01 ... "gateway target
// device failed to respond" for 0B; "unknown exception" otherwise.
const char* ExceptionName(uint8_t code);

// Checks a reply proper: exactly the bytes of the reply, no more (for an
// exception, the first kExceptionReplyLength). A request of unknown reply
// length is checked for CRC, station and function only.
ReplyFault CheckReply(std::span<const uint8_t> request, std::span<const uint8_t> reply);

} // namespace kp
