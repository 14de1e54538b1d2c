/*
 * Checks the conversions between text and numbers: which texts parse, how values are rounded, and
 * how they are printed in fixed, general and plain form. The tables compare results exactly, as
 * doubles or as whole strings. One test repeats part of this under a locale with a decimal comma,
 * which DecimalCommaLocale builds, switches on for the whole process and takes back in its
 * destructor.
 */
#include "proto/core/convert.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/wait.h>

namespace {

TEST(NumericTest, AcceptsOnlyPlainDecimalNumbers) {
    // Several refused texts, such as "0x10", "inf" and "nan", are ones strtod would accept. Size
    // is treated unevenly: "1e999" overflows and is refused, while "1e-400" underflows and counts
    // as 0. The row with -0.0 does not check the sign, because -0.0 and 0.0 compare equal.
    const std::pair<const char*, std::optional<double>> table[] = {
        {"1", 1},
        {" 2 ", 2},
        {"-3", -3},
        {"+4", 4},
        {"2.5", 2.5},
        {".5", 0.5},
        {"5.", 5},
        {"1e3", 1000},
        {"1E-2", 0.01},
        {"\t7", 7},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"1,5", std::nullopt},
        {"0x10", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e", std::nullopt},
        {"1.2.3", std::nullopt},
        {"--1", std::nullopt},
        {".", std::nullopt},
        {"1e999", std::nullopt},
        {"1e-400", 0},
        {"-0.00000916e-19429", -0.0},
        {"abc", std::nullopt},
        {"1 2", std::nullopt},
        {"e5", std::nullopt},
    };
    for (const auto& [text, value] : table) {
        EXPECT_EQ(kp::ParseNumber(text), value) << '"' << text << '"';
        // IsNumeric has to agree with ParseNumber on every row, so a text that passes the check
        // can also be converted.
        EXPECT_EQ(kp::IsNumeric(text), value.has_value()) << text;
    }
}

// A locale with a decimal comma for LC_NUMERIC, compiled by localedef from
// the de_DE source into a folder of its own that LOCPATH names, so that the
// test does not depend on the locales the machine has generated. Everything
// is put back as it was at the end.
class DecimalCommaLocale {
public:
    DecimalCommaLocale() {
        std::string dir = (std::filesystem::temp_directory_path() / "kp-locale-XXXXXX").string();
        if (!::mkdtemp(dir.data())) {
            problem_ = std::string("no folder for the locale: ") + std::strerror(errno);
            return;
        }
        dir_ = dir;
        // The slash in the output path makes localedef write into that folder instead of the
        // system's locale archive. 2>&1 brings its error messages into the output that is read
        // below.
        const std::string command = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' 2>&1";
        std::string output;
        // Stays -1 if the command cannot be started, and is set to -1 if it ends by a signal.
        int status = -1;
        if (std::FILE* p = ::popen(command.c_str(), "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, p))
                output += buf;
            const int waited = ::pclose(p);
            status = WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
        }
        // LOCPATH has to be set before setlocale is called, because the C library looks there when
        // it loads the locale.
        if (const char* old = std::getenv("LOCPATH")) oldLocPath_ = old;
        ::setenv("LOCPATH", dir.c_str(), 1);
        // With a null name setlocale only reports the current setting. The text is copied since
        // the next call may overwrite it.
        if (const char* previous = std::setlocale(LC_NUMERIC, nullptr)) saved_ = previous;
        // Success is judged by whether the locale loads, not by the exit status of localedef,
        // which serves the message alone.
        if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
            problem_ = "could not compile the de_DE locale with localedef (libc-bin; the de_DE source under "
                       "/usr/share/i18n/locales comes with the package locales): `" +
                       command + "` gave exit status " + std::to_string(status) + ":\n" + output;
    }
    // Restores the numeric locale from saved_, then LOCPATH, and deletes the compiled files last,
    // when the locale is no longer the active one.
    ~DecimalCommaLocale() {
        std::setlocale(LC_NUMERIC, saved_.c_str());
        if (oldLocPath_)
            ::setenv("LOCPATH", oldLocPath_->c_str(), 1);
        else
            ::unsetenv("LOCPATH");
        std::error_code ec;
        // dir_ is empty when the folder could not be made, and then there is nothing to remove.
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    // "" when the locale is in effect, or what went wrong.
    const std::string& problem() const { return problem_; }

private:
    std::filesystem::path dir_;
    std::optional<std::string> oldLocPath_;
    std::string saved_ = "C";
    std::string problem_;
};

// Qt takes the user's locale at start-up; numbers must read and print with a
// point all the same.
TEST(NumberTexts, IndependentOfTheDecimalCommaOfTheLocale) {
    const DecimalCommaLocale locale;
    // These assertions show that the comma really is in effect. Without them the checks below
    // could pass under a point locale and prove nothing.
    ASSERT_TRUE(locale.problem().empty()) << locale.problem();
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 2.5);
    ASSERT_STREQ(printed, "2,5") << "the C library prints with the comma";
    EXPECT_EQ(kp::ParseNumber("2.5"), 2.5);
    // The comma stays refused even where the locale uses it, so a text means the same on any
    // machine.
    EXPECT_EQ(kp::ParseNumber("2,5"), std::nullopt);
    EXPECT_EQ(kp::ParseNumber("1e3"), 1000);
    EXPECT_EQ(kp::FixedDecimals(2.5, 2), "2.50");
    EXPECT_EQ(kp::FixedDecimals(-455.35, 2), "-455.35");
    EXPECT_EQ(kp::GeneralNumber(25.5), "25.5");
    EXPECT_EQ(kp::GeneralNumber(1234567), "1234567");
    EXPECT_EQ(kp::PlainDecimal(65535), "65535");
}

TEST(Rounding, IntegerPartFloorsAndNearestGoesToEven) {
    EXPECT_EQ(kp::IntegerPart(2.9), 2);
    // Flooring goes towards minus infinity: -0.5 becomes -1, where cutting off the fraction would
    // give 0.
    EXPECT_EQ(kp::IntegerPart(-0.5), -1);
    EXPECT_EQ(kp::IntegerPart(24.9), 24);
    // Halves are exact in binary, so these are true ties: 2.5 goes down to 2 and 3.5 up to 4. The
    // last two values, 2.4 and 2.6, are no ties and go to the nearest integer.
    const std::pair<double, double> even[] = {{2.5, 2},   {3.5, 4},   {-2.5, -2}, {50.5, 50}, {51.5, 52},
                                              {12.5, 12}, {13.5, 14}, {2.4, 2},   {2.6, 3}};
    for (const auto& [x, r] : even)
        EXPECT_EQ(kp::RoundHalfEven(x), r) << x;
}

TEST(NumberTexts, GeneralFormTrimsToFifteenDigits) {
    // 0.1 + 0.2 is stored as roughly 0.30000000000000004; at fifteen significant digits the tail
    // disappears and "0.3" is left. Very large and very small values are written out in full,
    // where printf's %g would switch to an exponent.
    const std::pair<double, const char*> table[] = {
        {0, "0"},
        {0.05, "0.05"},
        {2.55, "2.55"},
        {2.5, "2.5"},
        {25, "25"},
        {200, "200"},
        {25.5, "25.5"},
        {-1.5, "-1.5"},
        {0.1 + 0.2, "0.3"},
        {1234567, "1234567"},
        {1e20, "100000000000000000000"},
        {0.000012, "0.000012"},
    };
    for (const auto& [x, text] : table)
        EXPECT_EQ(kp::GeneralNumber(x), text) << x;
}

TEST(NumberTexts, FixedPatternsAndPlainDecimal) {
    EXPECT_EQ(kp::FixedDecimals(-455.35, 2), "-455.35");
    EXPECT_EQ(kp::FixedDecimals(-0.02, 2), "-0.02");
    EXPECT_EQ(kp::FixedDecimals(1, 4), "1.0000");
    EXPECT_EQ(kp::FixedDecimals(6.5535, 4), "6.5535");
    EXPECT_EQ(kp::FixedDecimals(0, 4), "0.0000");
    // 2 to the power 256 has 78 digits; with the point and two decimals the text is 81 characters
    // long, so a fixed buffer of 64 would cut it off. The hexadecimal literal gives the value
    // exactly.
    EXPECT_EQ(kp::FixedDecimals(0x1p256, 2),
              "115792089237316195423570985008687907853269984665640564039457584007913129639936.00")
        << "a text past 64 characters";
    EXPECT_EQ(kp::PlainDecimal(-12), "-12");
    EXPECT_EQ(kp::PlainDecimal(65535), "65535");
}

} // namespace
