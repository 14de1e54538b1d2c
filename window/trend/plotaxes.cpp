/*
 * Turns a time span or a range of values into round tick steps and the formats of their labels.
 * For time, a step is picked from a fixed table and the ticks are laid out day by day from local
 * midnight. For values, the range is padded first, then a rounded step is taken from it, and the
 * number of digits from that step. Neither calculation keeps state between calls.
 */
#include "window/trend/plotaxes.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace kp {

namespace {

constexpr int64_t kSecondMs = 1000, kMinuteMs = 60 * kSecondMs, kHourMs = 60 * kMinuteMs,
                  kDayMs = 24 * kHourMs;
// Each divides a day, so that a span across midnight has a tick there.
constexpr int64_t kTimeSteps[] = {
    1 * kSecondMs, 2 * kSecondMs, 5 * kSecondMs, 10 * kSecondMs, 15 * kSecondMs, 30 * kSecondMs,
    1 * kMinuteMs, 2 * kMinuteMs, 5 * kMinuteMs, 10 * kMinuteMs, 15 * kMinuteMs, 30 * kMinuteMs,
    1 * kHourMs,   2 * kHourMs,   3 * kHourMs,   6 * kHourMs,    12 * kHourMs,   1 * kDayMs,
    2 * kDayMs,    5 * kDayMs,    10 * kDayMs};
constexpr int64_t kMostSteps = 8;

// A tick interval of 1, 2 or 5 times a power of ten, near `rough`.
double NiceStep(double rough) {
    // Splits rough into a power of ten and a factor from 1 up to 10, then rounds the factor: 0.3
    // is 3 × 0.1 and gives 0.2; 80 is 8 × 10 and gives 100. rough must be above 0 for the
    // logarithm.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    const double scaled = rough / power;
    return power * (scaled < 1.5 ? 1 : scaled < 3.5 ? 2 : scaled < 7.5 ? 5 : 10);
}

} // namespace

TimeScale TimeScaleFor(int64_t fromMs, int64_t toMs) {
    TimeScale scale;
    const int64_t span = std::max<int64_t>(1, toMs - fromMs);
    const auto fits = [span](int64_t step) { return span <= kMostSteps * step; };
    // The table ascends, so the first step that fits is the finest. One hour needs at least 7.5
    // minutes a step and gets 10, which makes six steps.
    const int64_t* step = std::find_if(std::begin(kTimeSteps), std::end(kTimeSteps), fits);
    // Spans above 80 days fit no entry; they keep the 10-day step and get more than eight steps.
    scale.stepMs = step != std::end(kTimeSteps) ? *step : kTimeSteps[std::size(kTimeSteps) - 1];

    const QDate firstDay = QDateTime::fromMSecsSinceEpoch(fromMs).date();
    const QDate lastDay = QDateTime::fromMSecsSinceEpoch(toMs).date();
    const bool acrossMidnight = firstDay != lastDay;
    const QString timeFormat =
        scale.stepMs < kMinuteMs ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
    const auto add = [&](int64_t ms, bool midnight) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms);
        const bool dated = acrossMidnight && (scale.ticks.empty() || midnight);
        scale.ticks.push_back({ms, at.toString(dated ? "MM-dd " + timeFormat : timeFormat)});
    };
    // Day by day, so that the steps count from each local midnight.
    for (QDate day = firstDay; day <= lastDay; day = day.addDays(1)) {
        const int64_t midnight = day.startOfDay().toMSecsSinceEpoch();
        if (scale.stepMs >= kDayMs) {
            // Counting by Julian day ties the ticks to fixed dates: a 5-day step marks the days
            // whose number divides by 5, wherever the span begins.
            if (day.toJulianDay() % (scale.stepMs / kDayMs) == 0 && midnight >= fromMs && midnight <= toMs)
                add(midnight, true);
            continue;
        }
        // Asked of the calendar rather than adding 24 hours, since a day on which the clocks
        // change is shorter or longer.
        const int64_t nextMidnight = day.addDays(1).startOfDay().toMSecsSinceEpoch();
        const int64_t intoDay = std::max<int64_t>(0, fromMs - midnight);
        // Rounds the start up to a whole step: from 10:07 with 15 minutes, the first tick is
        // 10:15. Later days begin at their midnight, which the day before leaves out, so it is
        // added once.
        for (int64_t t = midnight + (intoDay + scale.stepMs - 1) / scale.stepMs * scale.stepMs;
             t < nextMidnight && t <= toMs; t += scale.stepMs)
            add(t, t == midnight);
    }

    const QString first = firstDay.toString("yyyy-MM-dd");
    scale.title = acrossMidnight ? QString("时间（%1 至 %2）").arg(first, lastDay.toString("yyyy-MM-dd"))
                                 : QString("时间（%1）").arg(first);
    return scale;
}

ValueScale ValueScaleFor(double lo, double hi, int decimals) {
    ValueScale scale;
    const double resolution = std::pow(10.0, -decimals);
    // Equal values still need a range above zero for NiceStep. A flat 20 with one decimal gets
    // 19.5 to 20.5 and a step of 0.2; with none it gets 19 to 21 and a step of 1.
    const double pad = hi > lo ? (hi - lo) * 0.05 : std::max(0.5, resolution);
    scale.min = lo - pad;
    scale.max = hi + pad;
    scale.step = std::max(NiceStep((scale.max - scale.min) / 4), resolution);
    // The fewest digits that tell the ticks apart: 0.5 needs one, 0.05 two.
    scale.decimals = 0;
    while (scale.decimals < decimals) {
        const double scaled = scale.step * std::pow(10.0, scale.decimals);
        // Compared with a small tolerance, because a step such as 0.2 has no exact binary form.
        if (std::abs(scaled - std::round(scaled)) < 1e-6 * scaled) break;
        ++scale.decimals;
    }
    return scale;
}

} // namespace kp
