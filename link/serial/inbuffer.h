#pragma once
// The serial control's receive buffer: bytes wait here from the moment they
// are read off the line until Input takes them. It holds at most
// kInBufferSize bytes; what arrives beyond that is dropped and reported as
// an overflow. Plain logic, so that the receive path can be exercised
// without a line.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kp {

inline constexpr int kInBufferSize = 1024;

class InBuffer {
public:
    // Keeps as many of the bytes as there is room for, in order; gives how
    // many it kept (fewer than bytes.size() is an overflow).
    size_t Append(std::span<const uint8_t> bytes);
    // A receive event is due: threshold 0 raises none.
    bool Reaches(int16_t threshold) const;
    // Takes the first inputLen waiting bytes (0: all of them) out of the buffer.
    std::vector<uint8_t> Take(int inputLen);
    void Clear() { bytes_.clear(); }
    size_t Count() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

} // namespace kp
