#pragma once
// The exit status of the command line and what went wrong, in one place.
#include "link/monitor/transaction.h"

#include <optional>
#include <string>

namespace kpcli {

enum Exit : int {
    kExitOk = 0,
    kExitOutput = 1, // a write to standard output failed
    kExitUsage = 2,
    kExitPort = 3,
    kExitTimeout =
        4, // no reply (a gateway's connection closed or not made again); poll: none answered; scan: no sensor
    kExitException = 5,
    kExitMalformed = 6, // CRC error, incomplete reply, wrong address, function or byte count, extra bytes
    kExitRefused = 7,
    kExitInvalid = 8,       // read: the sensor answered, but a reading is not valid (65535)
    kExitCommission = 9,    // commission stopped: the line does not hold one new sensor
    kExitInterrupted = 130, // Ctrl-C in any command but poll
};

// The worse of two statuses of a round of sensors: the port (3), then no
// reply (4), a malformed reply (6), an exception (5), a reading not valid (8), success.
int Worst(int a, int b);

struct Failure {
    std::string kind;   // "timeout", "crc", "exception", ..., "connection", "port", "usage", "refused"
    std::string detail; // for people: "no reply within 500 ms"
    int exit = kExitUsage;
    std::optional<int> code; // exception: its code and meaning
    std::string meaning;
    // A failed exchange with the sensor (or what the exchanges showed), as against a refusal before any.
    bool OfTransaction() const {
        return exit == kExitTimeout || exit == kExitException || exit == kExitMalformed ||
               exit == kExitCommission;
    }
};

Failure Usage(std::string detail);
// Commission stopped for what the line holds; kind as json gives it.
Failure CommissionFailure(std::string kind, std::string detail);
Failure Refused(std::string detail);
Failure PortFailure(std::string detail);

// What became of a transaction that is not Ok, as the monitor classified it.
Failure FailureOf(const kp::Transaction& t);
// A good reply that paused within itself longer than a frame may (--strict-timing).
Failure GapFailure(const kp::Transaction& t);

} // namespace kpcli
