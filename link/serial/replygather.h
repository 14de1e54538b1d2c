#pragma once
// The reply a serial driver is asked to gather before it wakes its reader
// (termios VMIN, VTIME 0), so that a reply wakes the event loop once or twice
// rather than once a byte: up to the next point where something is decided.
// The serial control and the client's serial transport both ask so; what the
// driver still holds is read at the deadlines of the link monitor.
#include <cstdint>
#include <span>

namespace kp {

// How many bytes the driver gathers before it wakes the reader while a reply
// of `expected` bytes is awaited and `got` of it are in: up to the next point
// where something is decided (the exception reply's length, the whole reply,
// the receive threshold `untilThreshold` bytes away, 0 for none), and 1 once
// the reply is in or its length is unknown.
int WakeAfter(int expected, int got, bool exception, int untilThreshold);

class ReplyGather {
public:
    // The request went out: its reply is awaited.
    void Await(std::span<const uint8_t> request);
    // Bytes came.
    void Took(std::span<const uint8_t> bytes);
    // The reply is no longer awaited (its time is over): each byte wakes the reader.
    void Over() { expected_ = 0; }
    bool Awaiting() const { return expected_ > 0; }
    // The port was opened anew: the driver wakes at each byte, and nothing is awaited.
    void Opened();
    // Asks the driver on fd for what WakeAfter says now, unless it is so already.
    void AskDriver(int fd, int untilThreshold);

private:
    int expected_ = 0; // 0: unknown, or no request
    int got_ = 0;
    uint8_t requestFn_ = 0;
    bool exception_ = false;
    int driverMinimum_ = 0; // VMIN as last set; Qt opens a port with 0
};

} // namespace kp
