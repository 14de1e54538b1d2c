/*
 * Builds the record of one measurement, as fields for JSON and CSV and as a line for people, with
 * the helpers that round and word its numbers.
 */
#include "records.h"

#include "proto/core/convert.h"

#include <cmath>

namespace kpcli {

// These must equal the keys Measurement gives its fields, as the CSV output matches them by name.
const std::vector<std::string> kMeasureColumns{"address", "illuminance_lx", "temperature_c", "humidity_rh",
                                               "rtt_ms"};
const char* const kReadingKeys[kp::kQuantities] = {"illuminance_lx", "temperature_c", "humidity_rh"};

std::string Decimal(long long n) {
    return kp::PlainDecimal(n);
}

double Milliseconds(int64_t ns) {
    // 12345678 ns is 123.46 tenths, rounded to 123, which gives 12.3.
    return std::round(static_cast<double>(ns) / 1e5) / 10; // to a tenth
}

std::string MsText(int64_t ns) {
    return kp::FixedDecimals(static_cast<double>(ns) / 1e6, 1);
}

std::string ReadingWords(const char* what, const std::optional<double>& value, const char* unit) {
    return std::string(what) + (value ? " " + NumberText(*value) + " " + unit : " invalid");
}

Record Measurement(const kp::Reading& r, int address, int64_t roundTripNs) {
    Record out;
    out.fields.push_back(Field::Num("address", address));
    for (int q = 0; q < kp::kQuantities; ++q) {
        const std::optional<double>& value = r.Value(static_cast<kp::Quantity>(q));
        out.fields.push_back(Field::Maybe(kReadingKeys[q], value));
        // A missing reading is null under its own key and is also named here.
        if (!value) out.invalid.push_back(kReadingKeys[q]);
    }
    out.fields.push_back(Field::Num("rtt_ms", Milliseconds(roundTripNs)));
    // Added only when a reading is missing, because the mere presence of this key puts "invalid"
    // in the CSV error column.
    if (!out.invalid.empty()) out.fields.push_back(Field::Words("invalid", out.invalid));
    out.text = ReadingWords("illuminance", r.lux, "lx") + ", " +
               ReadingWords("temperature", r.temperature, "°C") + ", " +
               ReadingWords("humidity", r.humidity, "%RH") + " (address " + Decimal(address) + ", " +
               MsText(roundTripNs) + " ms)";
    return out;
}

} // namespace kpcli
