/*
 * Finds frame boundaries in a byte stream: Take drops a stale partial frame, then adds bytes
 * singly and asks FrameLength after each, so one call can complete several frames and leave a rest
 * in buffer_.
 */
#include "sim/framer.h"

#include <algorithm>

namespace kpsim {

std::chrono::nanoseconds FrameGap(long baud) {
    const std::chrono::nanoseconds floor = std::chrono::milliseconds(2);
    if (baud <= 0) return floor;
    // 9600 baud gives about 3.65 ms; 19200 would give 1.82 and gets the floor.
    return std::max(floor, std::chrono::nanoseconds(35'000'000'000LL / baud)); // 3.5 x 10 bits
}

size_t FrameLength(std::span<const uint8_t> head) {
    if (head.size() < 2) return 0;
    const uint8_t fn = head[1];
    if (fn == 0x0F || fn == 0x10) {
        // address, function, start (2), quantity (2), byte count, data, CRC (2)
        return head.size() < 7 ? 0 : 9 + size_t{head[6]};
    }
    return 8;
}

std::vector<std::vector<uint8_t>> Framer::Take(std::span<const uint8_t> bytes, Clock::time_point now) {
    Expire(now);
    std::vector<std::vector<uint8_t>> frames;
    for (uint8_t b : bytes) {
        buffer_.push_back(b);
        const size_t length = FrameLength(buffer_);
        if (length != 0 && buffer_.size() >= length) {
            frames.push_back(std::move(buffer_));
            buffer_.clear();
        }
    }
    // An empty call must not postpone the deadline.
    if (!bytes.empty()) last_ = now;
    return frames;
}

} // namespace kpsim
