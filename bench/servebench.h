#pragma once
// kp7316-cli serve's figures: 32 simulated sensors on 4 lines at 9600 baud,
// polled in rounds of a second and published to Prometheus's /metrics and a
// mosquitto broker; the process's CPU time and memory over the run, and how
// long a scrape of /metrics takes.
#include <string>
#include <vector>

namespace kpbench {

struct ServeCost {
    int lines = 4, sensors = 32;
    double seconds = 0;           // how long it served, measured
    long long readings = 0;       // good replies over that time (kp7316_requests_total ok)
    long long failed = 0;         // requests without one
    double cpuSeconds = 0;        // user and system time of the process over that time
    long rssKb = 0, peakKb = 0;   // VmRSS at the end, VmHWM
    std::vector<double> scrapeMs; // connect to the last byte of each /metrics
    long scrapeBytes = 0;         // the last body's size
    int mqttMessages = 0;         // state messages the broker passed to a subscriber since serve started,
    long long readingsAll = 0;    // and the good replies since then
    std::string error;
};
ServeCost MeasureServe(int seconds);

} // namespace kpbench
