/*
 * Keeps received bytes in arrival order in one vector, which Append fills up to its limit and Take
 * empties from the front.
 */
#include "link/serial/inbuffer.h"

#include <algorithm>

namespace kp {

size_t InBuffer::Append(std::span<const uint8_t> bytes) {
    // Cannot wrap, since Append alone adds bytes: with 1020 waiting and 10 arriving, room is 4 and
    // the last 6 are dropped.
    const size_t room = kInBufferSize - bytes_.size();
    const size_t kept = std::min(room, bytes.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(kept));
    return kept;
}

bool InBuffer::Reaches(int16_t threshold) const {
    return threshold > 0 && bytes_.size() >= static_cast<size_t>(threshold);
}

std::vector<uint8_t> InBuffer::Take(int inputLen) {
    const size_t n = inputLen <= 0 ? bytes_.size() : std::min(static_cast<size_t>(inputLen), bytes_.size());
    std::vector<uint8_t> taken(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(n));
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(n));
    return taken;
}

} // namespace kp
