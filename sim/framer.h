#pragma once
// Cuts the received byte stream into request frames, the way an RTU slave
// does: by length, and by silence. A gap of 3.5 character times ends any
// frame, so a partial one is discarded and the slave resyncs after garbage.
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace kpsim {

using Clock = std::chrono::steady_clock;

// The silence that separates frames: 3.5 characters of 10 bits at `baud`,
// and at least 2 ms (also for baud 0, an unpaced line).
std::chrono::nanoseconds FrameGap(long baud);

// The length of the frame that starts with `head`, or 0 while too few bytes
// have arrived to tell. Every request this device knows is 8 bytes; the
// multi-register writes (0Fh, 10h) carry a byte count, so their length is
// known too and they get an exception instead of throwing the framing off.
size_t FrameLength(std::span<const uint8_t> head);

class Framer {
public:
    explicit Framer(std::chrono::nanoseconds gap) : gap_(gap) {}

    // Takes bytes received at `now`; gives the frames they complete.
    std::vector<std::vector<uint8_t>> Take(std::span<const uint8_t> bytes, Clock::time_point now);

    // Whether a frame has begun; then silence until deadline() discards it.
    bool partial() const { return !buffer_.empty(); }
    Clock::time_point deadline() const { return last_ + gap_; }
    void Expire(Clock::time_point now) {
        if (partial() && now >= deadline()) buffer_.clear();
    }

private:
    std::chrono::nanoseconds gap_;
    std::vector<uint8_t> buffer_;
    Clock::time_point last_{};
};

} // namespace kpsim
