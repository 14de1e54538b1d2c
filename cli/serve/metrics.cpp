/*
 * Counts round trips into buckets and writes readings, request counts and line states as the text
 * a Prometheus scrape receives. RoundTrips keeps a separate count for each bucket and adds them up
 * only when asked. PrometheusText walks the sensors again for each metric, because the format
 * wants the samples of one metric together under one header. It keeps nothing between calls: the
 * output depends only on the vectors passed in.
 */
#include "metrics.h"

#include <charconv>

namespace kpserve {

namespace {

// std::to_chars gives the shortest text that reads back as the same double, with a point as
// decimal mark whatever the locale. That text fits in 32 characters, so "NaN" is only a fallback.
std::string Number(double x) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
    return ec == std::errc() ? std::string(buffer, end) : "NaN";
}

// Returned without braces, so that callers can append result or le behind these two labels.
std::string Labels(const SensorMetrics& s) {
    return "port=\"" + LabelValue(s.port) + "\",address=\"" + std::to_string(s.address) + "\"";
}

void Header(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

} // namespace

// Finds the first bound that is not below the value. A value equal to a bound stays in that
// bound's bucket, since le means less or equal. So 0.03 passes 0.002, 0.005, 0.01 and 0.02 and
// lands at index 4 (0.05), while 3 passes every bound and lands in the extra last slot.
void RoundTrips::Add(double seconds) {
    size_t i = 0;
    while (i < kBounds.size() && seconds > kBounds[i])
        ++i;
    ++counts_[i];
    ++count_;
    sum_ += seconds;
}

// With 2, 0 and 3 in the first three slots, Cumulative(2) gives 5. An index past the end stops at
// the last slot.
uint64_t RoundTrips::Cumulative(size_t i) const {
    uint64_t n = 0;
    for (size_t k = 0; k <= i && k < counts_.size(); ++k)
        n += counts_[k];
    return n;
}

std::string LabelValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The backslash goes in before the character itself, which is appended below; a line feed
        // is replaced whole instead, as it would end the sample's line.
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

std::string PrometheusText(const std::vector<LineMetrics>& lines, const std::vector<SensorMetrics>& sensors) {
    std::string out;
    const struct {
        const char* name;
        const char* help;
        kp::Quantity quantity;
    } readings[] = {
        {"kp7316_illuminance_lux", "Illuminance, in lux, of the last reply while the sensor answers.",
         kp::Quantity::Illuminance},
        {"kp7316_temperature_celsius",
         "Temperature, in degrees Celsius, of the last reply while the sensor answers.",
         kp::Quantity::Temperature},
        {"kp7316_humidity_percent",
         "Relative humidity, in percent, of the last reply while the sensor answers.",
         kp::Quantity::Humidity},
    };
    // A sensor without a reading, or whose reading lacks this quantity, gets no sample at all, so
    // a scrape never sees a stale or made-up number.
    for (const auto& r : readings) {
        Header(out, r.name, "gauge", r.help);
        for (const SensorMetrics& s : sensors)
            if (s.reading)
                if (const std::optional<double>& v = s.reading->Value(r.quantity))
                    out += std::string(r.name) + "{" + Labels(s) + "} " + Number(*v) + "\n";
    }

    Header(out, "kp7316_requests_total", "counter", "Requests by what became of them.");
    // Every result a request of the sensor can close with, so that a rate of any is there from the start.
    using kp::LinkResult;
    // A result absent from this list would not be written, even if stats had counted it.
    constexpr LinkResult kResults[] = {LinkResult::Ok,
                                       LinkResult::Timeout,
                                       LinkResult::Incomplete,
                                       LinkResult::CrcError,
                                       LinkResult::Exception,
                                       LinkResult::WrongAddress,
                                       LinkResult::WrongFunction,
                                       LinkResult::WrongByteCount,
                                       LinkResult::ExtraBytes,
                                       LinkResult::WrongTransaction,
                                       LinkResult::ConnectionLost};
    for (const SensorMetrics& s : sensors)
        for (const LinkResult r : kResults)
            out += "kp7316_requests_total{" + Labels(s) + ",result=\"" + kp::ResultKey(r) + "\"} " +
                   std::to_string(s.stats.CountOf(r)) + "\n";

    Header(out, "kp7316_round_trip_seconds", "histogram", "Round trips of the good replies, in seconds.");
    for (const SensorMetrics& s : sensors) {
        const std::string labels = Labels(s);
        for (size_t i = 0; i < RoundTrips::kBounds.size(); ++i)
            out += "kp7316_round_trip_seconds_bucket{" + labels + ",le=\"" + Number(RoundTrips::kBounds[i]) +
                   "\"} " + std::to_string(s.roundTrips.Cumulative(i)) + "\n";
        // The format wants the +Inf bucket to equal the count. Both come from Count(), which Add
        // raises together with exactly one slot.
        out += "kp7316_round_trip_seconds_bucket{" + labels + ",le=\"+Inf\"} " +
               std::to_string(s.roundTrips.Count()) + "\n";
        out += "kp7316_round_trip_seconds_sum{" + labels + "} " + Number(s.roundTrips.Sum()) + "\n";
        out +=
            "kp7316_round_trip_seconds_count{" + labels + "} " + std::to_string(s.roundTrips.Count()) + "\n";
    }

    Header(out, "kp7316_sensor_up", "gauge",
           "Whether the sensor's last request got a good reply (1) or not (0).");
    for (const SensorMetrics& s : sensors)
        out += "kp7316_sensor_up{" + Labels(s) + "} " + (s.up ? "1" : "0") + "\n";

    Header(out, "kp7316_line_up", "gauge", "Whether the line is open (1) or not (0).");
    for (const LineMetrics& l : lines)
        out += "kp7316_line_up{port=\"" + LabelValue(l.port) + "\"} " + (l.up ? "1" : "0") + "\n";
    return out;
}

} // namespace kpserve
