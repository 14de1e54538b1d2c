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

// `warmup` untimed reads, then `reads` timed ones of registers 0..2 of device 1.
ModbusRun RunModbusClient(const QString& device, int reads, int warmup);

// The timed loop of every client: `once` makes one read and says whether it was good.
ModbusRun TimeReads(int reads, int warmup, const std::function<bool()>& once);

} // namespace kpbench
