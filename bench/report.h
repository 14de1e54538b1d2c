#pragma once
// Figures and their table: percentiles of round trips, process CPU time and
// peak memory, and a plain-text table that is also a Markdown table.
#include <chrono>
#include <string>
#include <vector>

namespace kpbench {

// CPU time of this process (all its threads) so far.
std::chrono::nanoseconds ProcessCpuTime();
// The process's peak resident set size (ru_maxrss) in KiB.
long PeakRssKiB();

// The median, and the p-th percentile by nearest rank (p in 0..100).
double MedianMs(std::vector<std::chrono::steady_clock::duration> samples);
double PercentileMs(std::vector<std::chrono::steady_clock::duration> samples, double p);

// Fixed-point text: Fixed(0.2345, 2) is "0.23".
std::string Fixed(double value, int decimals);

class Table {
public:
    explicit Table(std::vector<std::string> header) : header_(std::move(header)) {}
    void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    // Columns padded to their widest cell, counted in characters, not bytes.
    std::string Text() const;

private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

} // namespace kpbench
