#pragma once
// A libmodbus RTU client doing the window's measurement read, as the yardstick
// for the window's round trip and CPU time.
#include <QString>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kpbench {

struct ModbusRun {
    std::vector<std::chrono::steady_clock::duration> roundTrips;
    int failed = 0;                         // reads that failed or gave other readings
    std::chrono::nanoseconds cpuPerRead{0}; // process CPU time per timed read
    std::string error;                      // set when the line could not be used at all
};

// `warmup` untimed reads, then `reads` timed ones of registers 0..2 of device 1,
// each `gapMs` after the one before (0: back to back).
ModbusRun RunModbusClient(const QString& device, int reads, int warmup, int gapMs = 0);

// The timed loop of every client: `once` makes one read and says whether it
// was good. With a gap, each read starts that long after the last ended, as
// the window's painted queries start a frame after the last paint: the
// processes on the line wake from sleep for it, which costs time of its own.
ModbusRun TimeReads(int reads, int warmup, const std::function<bool()>& once, int gapMs = 0);

} // namespace kpbench
