#pragma once
// The scales of the trend plots: the time axis's ticks on round steps of
// local time with their labels and title, and the value axes' ranges and
// ticks at the resolution the sensor's values carry.
#include <QString>

#include <cstdint>
#include <vector>

namespace kp {

struct TimeTick {
    int64_t ms = 0; // milliseconds since the epoch
    QString label;
    bool operator==(const TimeTick&) const = default;
};

struct TimeScale {
    int64_t stepMs = 0;
    std::vector<TimeTick> ticks; // the multiples of the step in local time within the span, in order
    QString title;               // 时间（2026-12-31）, with both dates when the span crosses midnight
};

// The ticks of the span from fromMs to toMs: the first step of 1, 2, 5, 10,
// 15 and 30 s, 1, 2, 5, 10, 15 and 30 min, 1, 2, 3, 6 and 12 h, 1, 2, 5 and
// 10 days that cuts it into at most 8 steps. Labels are HH:mm:ss for steps
// below a minute and HH:mm above; where the span crosses midnight, the first
// tick and each midnight also carry the date (MM-dd).
TimeScale TimeScaleFor(int64_t fromMs, int64_t toMs);

struct ValueScale {
    double min = 0, max = 0; // the range shown
    double step = 1;         // between ticks, which sit on multiples of it
    int decimals = 0;        // what the labels show: as many digits as the step needs
};

// The range and ticks for values from lo to hi that carry `decimals` digits
// after the point: a little room above and below (a flat line sits in the
// middle of a band one unit wide, of two for whole numbers, so that it has
// ticks on either side), about four steps of 1, 2 or 5 times a power of ten,
// never finer than the values' resolution.
ValueScale ValueScaleFor(double lo, double hi, int decimals);

} // namespace kp
