#pragma once
// The readings and the link counters of `serve` in Prometheus's text format
// (version 0.0.4): a gauge a reading per port and address (no sample for a
// reading that is not valid), the results of the requests as counters, the
// round trips of the good replies as a histogram, and whether each line is up.
#include "link/monitor/transaction.h"
#include "proto/sensor/model.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kpserve {

// Round trips in seconds on fixed buckets, as Prometheus takes them.
class RoundTrips {
public:
    static constexpr std::array<double, 10> kBounds{0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2};
    void Add(double seconds);
    // The count in the bucket of bound i and all below (i == kBounds.size(): every one).
    uint64_t Cumulative(size_t i) const;
    uint64_t Count() const { return count_; }
    double Sum() const { return sum_; }

private:
    std::array<uint64_t, kBounds.size() + 1> counts_{};
    uint64_t count_ = 0;
    double sum_ = 0;
};

// What one sensor on one line has done since serve started.
struct SensorMetrics {
    std::string port;
    int address = 0;
    std::optional<kp::Reading> reading; // of the last request, when it got a good reply
    bool up = false;                    // the last request got a good reply
    kp::LinkStats stats;                // its requests by result
    RoundTrips roundTrips;
};

struct LineMetrics {
    std::string port;
    bool up = false; // the line is open
};

std::string PrometheusText(const std::vector<LineMetrics>& lines, const std::vector<SensorMetrics>& sensors);

// A label value as the format wants it: backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& text);

} // namespace kpserve
