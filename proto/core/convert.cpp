#include "proto/core/convert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace kp {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The power of ten of the first significant digit of a number text that has
// the numeric grammar: "916e-3" gives -1, "0.05" gives -2.
long DecimalMagnitude(std::string_view t) {
    size_t i = t[0] == '-' || t[0] == '+' ? 1 : 0;
    long integerDigits = 0, fractionZeros = 0;
    bool significant = false;
    for (; i < t.size() && IsDigit(t[i]); ++i) {
        if (t[i] != '0') significant = true;
        if (significant) ++integerDigits;
    }
    if (i < t.size() && t[i] == '.') {
        for (++i; i < t.size() && IsDigit(t[i]); ++i) {
            if (t[i] != '0') significant = true;
            if (!significant) ++fractionZeros;
        }
    }
    long exponent = 0;
    if (i < t.size()) { // e or E
        ++i;
        const bool negative = t[i] == '-';
        if (t[i] == '-' || t[i] == '+') ++i;
        for (; i < t.size(); ++i)
            exponent = std::min(exponent * 10 + (t[i] - '0'), 1000000L);
        if (negative) exponent = -exponent;
    }
    return (integerDigits > 0 ? integerDigits - 1 : -(fractionZeros + 1)) + exponent;
}

} // namespace

std::optional<double> ParseNumber(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b]))
        ++b;
    while (e > b && IsBlank(text[e - 1]))
        --e;
    const std::string_view t = text.substr(b, e - b);

    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0, points = 0;
    for (; i < t.size(); ++i) {
        if (IsDigit(t[i])) {
            ++digits;
        } else if (t[i] == '.' && points == 0) {
            ++points;
        } else {
            break;
        }
    }
    if (digits == 0) return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < t.size() && IsDigit(t[i]))
            ++i, ++expDigits;
        if (expDigits == 0) return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;

    // from_chars reads the same grammar whatever the C locale says (Qt sets
    // the user's, whose decimal point may be a comma); it takes no '+'.
    const std::string_view digitsFrom = t[0] == '+' ? t.substr(1) : t;
    double value = 0;
    const auto [end, ec] = std::from_chars(digitsFrom.data(), digitsFrom.data() + digitsFrom.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too small for a double is zero; too large is no finite number.
        if (DecimalMagnitude(t) < 0) return t[0] == '-' ? -0.0 : 0.0;
        return std::nullopt;
    }
    if (ec != std::errc() || end != digitsFrom.data() + digitsFrom.size()) return std::nullopt;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

bool IsNumeric(std::string_view text) {
    return ParseNumber(text).has_value();
}

double IntegerPart(double x) {
    return std::floor(x);
}

double RoundHalfEven(double x) {
    const double down = std::floor(x);
    const double diff = x - down;
    if (diff < 0.5) return down;
    if (diff > 0.5) return down + 1;
    return std::fmod(down, 2.0) == 0 ? down : down + 1;
}

std::optional<uint8_t> ToByte(double whole) {
    if (whole < 0 || whole > 255) return std::nullopt;
    return static_cast<uint8_t>(whole);
}

std::string PlainDecimal(long long n) {
    return std::to_string(n);
}

std::string GeneralNumber(double x) {
    if (x == 0) return "0";
    // Round to 15 significant digits, then write them out in positional form.
    char buf[40];
    *std::to_chars(buf, buf + sizeof buf - 1, std::fabs(x), std::chars_format::scientific, 14).ptr = '\0';
    std::string digits;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (IsDigit(*p)) digits += *p;
    const int exponent = std::atoi(p + 1);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string intPart, fracPart;
    if (exponent >= 0) {
        const size_t n = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= n) {
            intPart = digits + std::string(n - digits.size(), '0');
        } else {
            intPart = digits.substr(0, n);
            fracPart = digits.substr(n);
        }
    } else {
        intPart = "0";
        fracPart = std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    }
    std::string text = x < 0 ? "-" : "";
    text += intPart;
    if (!fracPart.empty()) text += "." + fracPart;
    return text;
}

std::string FixedDecimals(double x, int decimals) {
    // to_chars, not printf: the point stays a point in every locale. A double
    // has at most 309 integer digits.
    char buf[400];
    const auto result = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    return std::string(buf, result.ptr);
}

} // namespace kp
