#pragma once
// The requests: from the numbers, or from texts as a person types them, to
// the sealed frame that goes out, or the first refusal. Plain logic with no
// line; the window, the command line and the search build their requests here.
#include "proto/modbus/frame.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kp {

// Why a request cannot be built: which input, and what is wrong with it.
enum class Field { Station, Function, Start, Count, Value, OldAddress, NewAddress };
enum class Problem {
    NotANumber,
    TooSmall,   // below its range
    TooLarge,   // above its range (a byte, a device address)
    OutOfRange, // a value that does not fit the register
    NotARead,   // a function code that writes (5, 6, 15, 16) where a read is asked for
};
struct Refusal {
    Field field;
    Problem problem;
    bool operator==(const Refusal&) const = default;
};

struct Request {
    std::optional<Refusal> refusal;
    Frame frame{}; // sealed: bytes 6 and 7 hold the CRC, low-order byte first
    bool Refused() const { return refusal.has_value(); }
};

// The frames from numbers, byte by byte as the frame table reads.
Frame ReadFrame(uint8_t station, uint8_t function, uint8_t start, uint8_t count);
Frame WriteFrame(uint8_t station, uint16_t reg, uint16_t value);
// FA 25 02 00 00 01 99 FE: whoever is on the line answers with its address.
Frame AddressQueryFrame();

// The four fields of a measurement or parameter request as typed.
struct ModbusFields {
    std::string station, function, start, count;
};

// A measurement read: checked in the order station, function, count, start
// (each a number), then the count 1 to 24, then the function (one that
// writes is refused); the first failure refuses. The station and start go
// out as their integer part and the function as its nearest integer; one
// that does not fit in a byte goes out as 0.
Request MeasureRequest(const ModbusFields& typed);

// A read of parameter row (0 to 5) at start + row + 4: refused only for a
// function that writes; a field that is no number or does not fit in a byte
// goes out as 0. The count is not read.
Request ParamReadRequest(const ModbusFields& typed, int row);

// A write of parameter row's value: a value that ParamWord cannot send
// (Value), then a station that is no number or past a byte (Station).
Request ParamWriteRequest(int row, std::string_view valueText, std::string_view station);

// An address change: the old address, then the new one, each a number;
// either below 1 (TooSmall, the old one first); the new one above 249, then
// the old one above 255 (TooLarge). Register 0B00h takes the new address.
Request AddressChangeRequest(std::string_view oldText, std::string_view newText);

} // namespace kp
