#pragma once
// The window beside the floor (floor.h), each on its own line of the same
// kind, in interleaved rounds: single queries a frame apart and polling at
// a fixed period, with the CPU time, the waits (event-loop returns) and the
// paints of each reading. The figures of each side are medians over the
// rounds; round trips are pooled.
#include "window.h"

#include <chrono>
#include <string>
#include <vector>

namespace kpbench {

struct SideFigures {
    std::vector<Clock::duration> trips; // single queries: to the painted values
    double cpuUs = 0;                   // CPU time per reading
    double waits = 0;                   // event-loop returns per reading
    double paints = 0;                  // paint passes of its window per reading
    int lost = 0;                       // queries or polls without a reading
};

struct FloorComparison {
    SideFigures window, views, floor, floorVmin; // views: the window with both views open
};

struct FloorPlan {
    int rounds = 5;
    int queriesPerRound = 200;
    int pollsPerRound = 100;
};

// baud 0: the simulator replies at once. The views and the floor with VMIN
// take part when asked for.
FloorComparison CompareQueries(int baud, const FloorPlan& plan, bool withVmin);
FloorComparison ComparePolling(int baud, int periodMs, const FloorPlan& plan, bool withViews, bool withVmin);

// Resident memory of this process now (VmRSS), in KiB.
long RssKiB();

// What one program alone holds, each in a process of its own (this program
// run with --rss WHAT), in KiB of VmRSS, 0 when it failed:
// "window" and "floor" after `polls` polls at 50 ms, 9600 baud; "hour" the
// window with both views open after an hour of polling at 50 ms (72 000
// transactions handed to its link monitor as the serial control hands them,
// then `polls` polls on the line).
long RssOf(const char* what, int polls);
// The child's side of RssOf: prints the figure.
int RssChild(const std::string& what, int polls);

} // namespace kpbench
