#pragma once
// The records of readings that every command gives, and serve publishes:
// the same keys and numbers wherever a reading goes.
#include "output.h"

#include "proto/sensor/model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kpcli {

// The csv columns of a measurement after the time.
extern const std::vector<std::string> kMeasureColumns;
// The keys of the three readings, in the order of kp::Quantity.
extern const char* const kReadingKeys[kp::kQuantities];

std::string Decimal(long long n);
// A round trip in ms, to a tenth: as a number, and as text ("12.3").
double Milliseconds(int64_t ns);
std::string MsText(int64_t ns);

struct Record {
    std::vector<Field> fields;
    std::string text;
    std::vector<std::string> invalid; // the keys of the readings that were not valid
};

// "illuminance 1234 lx", "humidity invalid".
std::string ReadingWords(const char* what, const std::optional<double>& value, const char* unit);

// A reading: numbers, and null for one the sensor could not measure.
Record Measurement(const kp::Reading& r, int address, int64_t roundTripNs);

} // namespace kpcli
