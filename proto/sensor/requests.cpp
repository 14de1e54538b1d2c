/*
 * Builds 8-byte request frames and turns typed text into such a frame or a refusal. The frame
 * builders fill bytes 0 to 5 and call SealFrame last, so a frame must not be changed afterwards.
 * The Request functions check in a fixed order, leave through Refuse at the first failure and
 * otherwise wrap the frame with Planned. Numbers too big for a byte are treated in two ways: reads
 * send 0 for them, while writes refuse.
 */
#include "proto/sensor/requests.h"

#include "proto/core/convert.h"
#include "proto/modbus/reply.h"
#include "proto/sensor/model.h"

namespace kp {

namespace {

// The frame stays all zero and unsealed, so callers must test Refused() before sending.
Request Refuse(Field field, Problem problem) {
    Request r;
    r.refusal = Refusal{field, problem};
    return r;
}

Request Planned(const Frame& frame) {
    Request r;
    r.frame = frame;
    return r;
}

// The integer part of a typed number as a byte, or 0 when it is no number or does not fit.
uint8_t WholeByte(std::string_view text, double add = 0) {
    const std::optional<double> n = ParseNumber(text);
    // The addition follows the cut to an integer: "1.9" with 5 added gives 6. Text that is no
    // number gives 0 and drops the addition too.
    return n ? ToByte(IntegerPart(*n) + add).value_or(0) : 0;
}

// A half goes to the even neighbour: "2.5" gives 2 and "3.5" gives 4.
uint8_t NearestByte(std::string_view text) {
    const std::optional<double> n = ParseNumber(text);
    return n ? ToByte(RoundHalfEven(*n)).value_or(0) : 0;
}

// The function codes that write: a read must not send one, or a typed 6
// would write the register count into the start register.
bool Writes(uint8_t fn) {
    return fn == 0x05 || fn == kFnWriteSingle || fn == 0x0F || fn == 0x10;
}

} // namespace

Frame ReadFrame(uint8_t station, uint8_t function, uint8_t start, uint8_t count) {
    Frame frame{};
    frame[0] = station;
    frame[1] = function;
    frame[2] = 0; // the start register's high byte: registers 0 to 255 only
    frame[3] = start;
    frame[4] = 0;
    frame[5] = count;
    // The CRC covers bytes 0 to 5, so this has to follow the last of them.
    SealFrame(frame);
    return frame;
}

Frame WriteFrame(uint8_t station, uint16_t reg, uint16_t value) {
    Frame frame{};
    frame[0] = station;
    frame[1] = kFnWriteSingle;
    // Register 0A04h goes out as 0Ah, then 04h.
    frame[2] = static_cast<uint8_t>(reg >> 8);
    frame[3] = static_cast<uint8_t>(reg & 0xFF);
    frame[4] = static_cast<uint8_t>(value / 256); // the data word, high byte first
    frame[5] = static_cast<uint8_t>(value % 256);
    SealFrame(frame);
    return frame;
}

Frame AddressQueryFrame() {
    Frame frame{};
    frame[0] = kQueryStation;
    frame[1] = kFnAddressQuery;
    frame[2] = 2;
    frame[3] = 0;
    // Bytes 4 and 5 form the word 1, which SeveralAnswered doubles to get the byte count 2 it
    // expects in the reply.
    frame[4] = 0;
    frame[5] = 1;
    SealFrame(frame);
    return frame;
}

Request MeasureRequest(const ModbusFields& typed) {
    if (!IsNumeric(typed.station)) return Refuse(Field::Station, Problem::NotANumber);
    if (!IsNumeric(typed.function)) return Refuse(Field::Function, Problem::NotANumber);
    const std::optional<double> length = ParseNumber(typed.count);
    if (!length) return Refuse(Field::Count, Problem::NotANumber);
    if (!IsNumeric(typed.start)) return Refuse(Field::Start, Problem::NotANumber);
    // The limits apply to the integer part: "24.9" passes as 24 and "0.9" is too small. They also
    // make the cast to a byte below lossless.
    const double count = IntegerPart(*length);
    if (count < 1) return Refuse(Field::Count, Problem::TooSmall);
    if (count > 24) return Refuse(Field::Count, Problem::TooLarge);
    // Tests the rounded byte that the frame will carry: "5.6" would go out as 6, a write, and is
    // refused.
    if (Writes(NearestByte(typed.function))) return Refuse(Field::Function, Problem::NotARead);
    return Planned(ReadFrame(WholeByte(typed.station), NearestByte(typed.function), WholeByte(typed.start),
                             static_cast<uint8_t>(count)));
}

Request ParamReadRequest(const ModbusFields& typed, int row) {
    if (Writes(NearestByte(typed.function))) return Refuse(Field::Function, Problem::NotARead);
    // With start "0", row 3 reads register 7.
    return Planned(
        ReadFrame(WholeByte(typed.station), NearestByte(typed.function), WholeByte(typed.start, row + 4), 1));
}

Request ParamWriteRequest(int row, std::string_view valueText, std::string_view station) {
    const std::optional<double> value = ParseNumber(valueText);
    if (!value) return Refuse(Field::Value, Problem::NotANumber);
    // The value is judged before the station, so when both are bad the refusal names the value.
    const std::optional<uint16_t> word = ParamWord(row, *value);
    if (!word) return Refuse(Field::Value, Problem::OutOfRange);
    const std::optional<double> address = ParseNumber(station);
    if (!address) return Refuse(Field::Station, Problem::NotANumber);
    const std::optional<uint8_t> byte = ToByte(IntegerPart(*address));
    // ToByte does not say which end was passed, so the sign decides: -3 is too small, 256 too
    // large.
    if (!byte) return Refuse(Field::Station, *address < 0 ? Problem::TooSmall : Problem::TooLarge);
    return Planned(WriteFrame(*byte, kParams[static_cast<size_t>(row)].writeRegister, *word));
}

Request AddressChangeRequest(std::string_view oldText, std::string_view newText) {
    const std::optional<double> oldTyped = ParseNumber(oldText);
    if (!oldTyped) return Refuse(Field::OldAddress, Problem::NotANumber);
    const std::optional<double> newTyped = ParseNumber(newText);
    if (!newTyped) return Refuse(Field::NewAddress, Problem::NotANumber);
    const double oldAddress = IntegerPart(*oldTyped);
    const double newAddress = IntegerPart(*newTyped);
    if (oldAddress < kFirstAddress) return Refuse(Field::OldAddress, Problem::TooSmall);
    if (newAddress < kFirstAddress) return Refuse(Field::NewAddress, Problem::TooSmall);
    // Only the new address is held to 249; a sensor that sits at 250 to 255 can still be addressed
    // and moved.
    if (newAddress > kLastAddress) return Refuse(Field::NewAddress, Problem::TooLarge);
    if (oldAddress > 255) return Refuse(Field::OldAddress, Problem::TooLarge); // past a byte: cannot be sent
    // The checks above leave the old address at 1 to 255 and the new one at 1 to 249, so neither
    // cast loses anything.
    return Planned(
        WriteFrame(static_cast<uint8_t>(oldAddress), kRegAddress, static_cast<uint16_t>(newAddress)));
}

} // namespace kp
