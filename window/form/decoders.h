#pragma once
// The window's three reply decoders. Each reads fixed positions of a reply
// and says what the window is to show; none checks the reply itself. The
// values come from the sensor model (ValueOf, ParamValue); only their texts
// and the slots they go to are the window's.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kp {

// One text for a value slot (txtValue(slot)); slots outside 0 to 3 have no box.
struct SlotWrite {
    int slot;
    std::string text;
};

struct MeasureDecoded {
    std::vector<SlotWrite> writes; // in register order
    bool eventCountRaised = false; // a reading of 65535 raised EventCount
};

// The first slot for a start-address text: 0 and 1 give 0, n gives (n - 1) * 2,
// anything above 23 or not a number gives 0.
int FirstSlot(std::string_view startText);

// The text of a slot for a register value: slot 0 takes the illuminance's
// rule (plain decimal), every other slot the hundredths of temperature and
// humidity, negative ones with two decimals; no valid reading is "0"
// (nothing when raw is 65535 in a slot other than 0: the caller counts it).
std::optional<std::string> SlotText(int slot, uint16_t raw);

// startText is txtStartID as it reads now; EventCount grows by one for each
// reading of 65535 outside slot 0, never past the largest 32-bit value.
MeasureDecoded DecodeMeasure(std::span<const uint8_t> b, std::string_view startText, int16_t RecvLen,
                             int32_t& EventCount);

// The text for row ParamIndex: row 0 is the register / 10000 with four
// decimals, the others the register in plain decimal.
std::string DecodeParam(std::span<const uint8_t> b, int16_t ParamIndex);

// The address a reply to an address request carries, in decimal. The echo of
// an address change (xx 06 0B 00 hi lo, at least six bytes) carries the new
// address in its data word's low byte b[5]; any other reply, such as the
// query's FA 25 02 <addr> ..., in b[3]. Nothing when it is shorter than four bytes.
std::optional<std::string> DecodeAddress(std::span<const uint8_t> b);

// Whether received bytes renew the window as the reply to request: the
// whole reply intact (CRC, station, function, a read's byte count); or,
// where the receive event came before its end (an echo is awaited at 6 of
// its 8 bytes) or its length cannot be told, its station and function. An
// exception renews nothing.
bool ReplyRenews(std::span<const uint8_t> request, std::span<const uint8_t> bytes);

// One more event counted, saturating at the largest signed 32-bit value.
void CountEvent(int32_t& EventCount);

} // namespace kp
