#pragma once
// The figures of what sits beside the window: the link monitor's cost per
// transaction and the memory of a full log, the command line as a whole
// process beside mbpoll, and the sensor search beside the line's own time.
#include <QString>

#include <chrono>
#include <string>
#include <vector>

namespace kpbench {

struct MonitorCost {
    std::chrono::nanoseconds classifierCpu{0}; // per transaction, the pure classifier
    std::chrono::nanoseconds monitorCpu{0};    // per transaction, the monitor with its log and signals
    double fullLogMiB = 0;                     // heap of a log of kLogRows frames
    std::chrono::nanoseconds decodeReading{0}; // per reply: the sensor model's numbers
    std::chrono::nanoseconds windowTexts{0};   // per reply: the value boxes' texts from them
};
MonitorCost MeasureMonitor(int transactions);

// Wall time of whole processes, start to exit, one read each.
struct ProcessTimes {
    std::vector<std::chrono::steady_clock::duration> cli, mbpoll;
    std::string error;
};
ProcessTimes MeasureReadProcesses(const QString& cli, const QString& device, int runs);

struct ScanTime {
    double measuredMs = 0, lineMs = 0, cancelMs = 0;
    int found = 0;
    std::string error;
};
// One port at four rates, the sensor answering at one of them; and how long
// a cancel takes to end a search.
ScanTime MeasureScan();

} // namespace kpbench
