#pragma once
// The conversions of typed text to numbers, and of numbers to the texts the
// window shows. Each rule lives here once and is called by name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kp {

// The numeric test: after blanks at either end, an optional sign, digits with
// at most one decimal point and at least one digit, an optional exponent
// (e or E, optional sign, digits), and a finite value. Gives the value.
std::optional<double> ParseNumber(std::string_view text);
bool IsNumeric(std::string_view text);

// The integer part: rounded towards negative infinity (2.9 -> 2, -0.5 -> -1).
double IntegerPart(double x);

// The nearest integer, a half going to the even neighbour (2.5 -> 2, 3.5 -> 4).
double RoundHalfEven(double x);

// A value that fits in a byte (0 to 255), or nothing.
std::optional<uint8_t> ToByte(double whole);

// Number texts.
std::string PlainDecimal(long long n);             // digits, leading minus
std::string GeneralNumber(double x);               // 15 significant digits, trimmed
std::string FixedDecimals(double x, int decimals); // "#0.00" with 2, "#0.0000" with 4

} // namespace kp
