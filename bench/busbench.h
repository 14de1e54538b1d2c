#pragma once
// The bus view's figures: a round of 8 sensors at 9600 baud beside the
// line's own time for it, and the CPU time per reading polling 8 sensors
// beside polling one.
#include <chrono>
#include <string>

namespace kpbench {

struct BusCost {
    int sensors = 8;
    double roundMs = 0; // median of the rounds, polled back to back
    double lineMs = 0;  // the line's own time of a round: request, reply and silence of each sensor
    std::chrono::nanoseconds cpuPerReading{0};    // 8 sensors
    std::chrono::nanoseconds cpuPerReadingOne{0}; // 1 sensor
    int rounds = 0;
    int failed = 0; // requests that got no good reply
    std::string error;
};
// The bus view on the shown window, at its shortest period (50 ms), on a
// line of simulated sensors at 9600 baud: rounds of the 8, then of one.
BusCost MeasureBus(int rounds);

} // namespace kpbench
