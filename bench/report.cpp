/*
 * Turns raw measurements into text: process CPU time and peak memory come from the system, round
 * trips are reduced to milliseconds, and Table lays out rows. An empty sample set gives NAN, which
 * Fixed prints as n/a, so a run without good reads still has a printable figure. The sample
 * vectors are taken by value, so sorting leaves the caller's order alone.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <sys/resource.h>
#include <time.h>

namespace kpbench {

std::chrono::nanoseconds ProcessCpuTime() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

namespace {

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Characters of UTF-8 text: every byte that does not continue a sequence.
size_t Width(const std::string& s) {
    // For example, é is the bytes C3 A9: C3 masks to C0 and counts, A9 masks to 80 and does not,
    // so the width is 1.
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

} // namespace

double MedianMs(std::vector<std::chrono::steady_clock::duration> samples) {
    if (samples.empty()) return NAN;
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    return n % 2 ? Ms(samples[n / 2]) : (Ms(samples[n / 2 - 1]) + Ms(samples[n / 2])) / 2;
}

double PercentileMs(std::vector<std::chrono::steady_clock::duration> samples, double p) {
    if (samples.empty()) return NAN;
    std::sort(samples.begin(), samples.end());
    // For p = 95 and 10 samples, 9.5 rounds up to rank 10, index 9; p = 0 gives rank 0, which the
    // clamp lifts to 1.
    const auto rank = static_cast<size_t>(std::ceil(p / 100 * static_cast<double>(samples.size())));
    return Ms(samples[std::clamp<size_t>(rank, 1, samples.size()) - 1]);
}

std::string Fixed(double value, int decimals) {
    if (std::isnan(value)) return "n/a";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

std::string Table::Text() const {
    std::vector<size_t> widths(header_.size(), 3); // a Markdown rule needs three dashes
    const auto widen = [&](const std::vector<std::string>& row) {
        // Cells past the header's last column are ignored here and in line, where missing ones
        // become blanks.
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], Width(row[i]));
    };
    widen(header_);
    for (const auto& row : rows_)
        widen(row);

    const auto line = [&](const std::vector<std::string>& row) {
        std::string out = "|";
        for (size_t i = 0; i < widths.size(); ++i) {
            const std::string cell = i < row.size() ? row[i] : "";
            // The subtraction cannot wrap, as widen has seen each row that is printed.
            out += " " + cell + std::string(widths[i] - Width(cell), ' ') + " |";
        }
        return out + "\n";
    };
    std::string out = line(header_) + "|";
    for (size_t w : widths)
        out += std::string(w + 2, '-') + "|";
    out += "\n";
    for (const auto& row : rows_)
        out += line(row);
    return out;
}

} // namespace kpbench
