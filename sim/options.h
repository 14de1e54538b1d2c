#pragma once
// The simulator's command line.
#include "sim/sensor.h"

#include <optional>
#include <string>
#include <vector>

namespace kpsim {

struct Options {
    std::string link;   // make a pty and link this path to it
    std::string device; // or serve this existing serial device
    // or listen for TCP connections on this host and port (0: one the system
    // picks), as a gateway in front of the sensor: RTU over TCP, or Modbus TCP.
    std::string listenHost;
    long listenPort = -1;
    bool modbusTcp = false;
    std::string state; // rewrite this file with the stored values
    long baud = 9600;
    bool pacing = true; // each reply byte takes 10 bits of line time at `baud`
    // The sensors on the line, by device address: one for each (an address
    // given twice puts two sensors at it); and the sensors that wait beside
    // the line, put on it one at a time by SIGUSR1 (see HelpText).
    std::vector<int> addresses{1};
    std::vector<int> tray;
    bool drift = true;
    Readings readings;
    // Faults, on the replies they name, counted from 1 (0 = off).
    int dropEvery = 0;
    int badCrcEvery = 0;
    int delayMs = 0;
    int splitBytes = 0;
    int splitGapMs = 0;
    int extraBytes = 0;
    bool report65535 = false;
    // Mixed faults for a soak: each reply is faulted with this chance (in
    // percent), by a kind drawn in turn from a generator seeded with faultSeed;
    // the readings' illuminance counts the replies, and the counts of each
    // kind go to faultLog at the end.
    int faultPercent = 0;
    long faultSeed = 1;
    std::string faultLog;
    bool verbose = false;
    bool help = false;
    bool version = false;
    std::string peer; // the client's end of a pseudo-terminal line, to hear only its own rate

    bool Tcp() const { return listenPort >= 0; }
};

// The options, or nothing with `error` saying which option or value is wrong.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error);

std::string HelpText();

} // namespace kpsim
