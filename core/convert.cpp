/*
 * Turns typed text into numbers and numbers into text; text or values that do not fit come back as
 * an empty optional, not as a silent zero. The steps are made to be chained: ParseNumber first,
 * then IntegerPart or RoundHalfEven for a whole number, then ToByte, which checks the range but
 * does not round. Nothing here keeps state.
 */
#include "core/convert.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kp {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

// Checks the whole text against a small grammar before strtod sees it, so hex, inf, nan and
// trailing letters are refused. Blanks at either end are allowed, and both .5 and 5. pass.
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
        // "1e" and "1e+" are refused rather than read as 1.
        if (expDigits == 0) return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;

    // The grammar above is a subset of what strtod reads, so it consumes all of it.
    const std::string copy(t);
    const double value = std::strtod(copy.c_str(), nullptr);
    // Too large an exponent, as in 1e999, gives infinity.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

bool IsNumeric(std::string_view text) {
    return ParseNumber(text).has_value();
}

// Rounds down, not toward zero: -1.5 gives -2.
double IntegerPart(double x) {
    return std::floor(x);
}

double RoundHalfEven(double x) {
    const double down = std::floor(x);
    const double diff = x - down;
    if (diff < 0.5) return down;
    if (diff > 0.5) return down + 1;
    // A tie goes to the even neighbour: 2.5 gives 2, 3.5 gives 4.
    return std::fmod(down, 2.0) == 0 ? down : down + 1;
}

std::optional<uint8_t> ToByte(double whole) {
    // Checked first because casting a double outside a byte's range is undefined.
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
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(x));
    std::string digits;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (IsDigit(*p)) digits += *p;
    const int exponent = std::atoi(p + 1);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string intPart, fracPart;
    // 1234.5 has digits 12345 and exponent 3, so four digits go before the point; 0.05 has digit 5
    // and exponent -2, so one zero follows the point.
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
    // Sized by a first call: a large value has up to 309 integer digits.
    const int n = std::snprintf(nullptr, 0, "%.*f", decimals, x);
    std::string text(static_cast<size_t>(n), '\0');
    std::snprintf(text.data(), text.size() + 1, "%.*f", decimals, x);
    return text;
}

} // namespace kp
