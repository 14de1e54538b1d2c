#pragma once
// The trend window's figures: the plot store after a day of readings at 50 ms,
// and one redraw of the 24-hour span.
#include <chrono>

namespace kpbench {

struct TrendCost {
    double storeMiB = 0; // heap of the store after the readings
    double redrawMs = 0; // median of a few redraws of the 24 h span, painted
    size_t readings = 0;
};
TrendCost MeasureTrends(size_t readings);

} // namespace kpbench
