#pragma once
// The soak: many polls through faults that a simulated sensor injects and
// counts, by the command line and by the window at once, each on a line of
// its own; every counter must equal the faults injected, and no value shown
// or printed may come from a reply that was not sent intact.
#include <string>

namespace kpbench {

// Polls `polls` times at 50 ms, with `percent` % of the replies faulted;
// returns the report (and whether every check held).
struct SoakResult {
    bool ok = false;
    std::string report;
};
SoakResult Soak(int polls, int percent);

} // namespace kpbench
