/*
 * Holds a byte string as a value whose last raw byte, the tag, tells whether the others are the
 * data itself or a pointer and a length. Assign writes either form without freeing the old one, so
 * both assignment operators call Release first. Copies get a block of their own; moves take over
 * the raw bytes and zero the source's tag, so a heap block has one owner.
 */
#pragma once
// The bytes of one frame, kept in 16 bytes when there are at most 15 of them
// (every request of the window and a reading's reply), longer ones on the
// heap: the traffic log holds 100 000 of them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace kp {

class FrameBytes {
public:
    static constexpr size_t kInline = 15;

    FrameBytes() = default;
    explicit FrameBytes(std::span<const uint8_t> bytes) { Assign(bytes); }
    FrameBytes(const FrameBytes& other) { Assign(other.span()); }
    FrameBytes(FrameBytes&& other) noexcept {
        std::memcpy(raw_, other.raw_, sizeof raw_);
        other.raw_[kTag] = 0;
    }
    FrameBytes& operator=(const FrameBytes& other) {
        // Without this check Release would free the very bytes that Assign is about to copy.
        if (this != &other) {
            Release();
            Assign(other.span());
        }
        return *this;
    }
    FrameBytes& operator=(FrameBytes&& other) noexcept {
        if (this != &other) {
            Release();
            std::memcpy(raw_, other.raw_, sizeof raw_);
            other.raw_[kTag] = 0;
        }
        return *this;
    }
    ~FrameBytes() { Release(); }

    // A view, not a copy: inline bytes lie within the object, so the span ends with it or with the
    // next assignment.
    std::span<const uint8_t> span() const {
        if (!OnHeap()) return {raw_, raw_[kTag]};
        return {HeapData(), HeapSize()};
    }
    operator std::span<const uint8_t>() const { return span(); }
    size_t size() const { return span().size(); }
    bool empty() const { return raw_[kTag] == 0; }
    std::vector<uint8_t> vector() const { return {span().begin(), span().end()}; }
    friend bool operator==(const FrameBytes& a, const FrameBytes& b) {
        const std::span<const uint8_t> x = a.span(), y = b.span();
        return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size()) == 0;
    }

private:
    static constexpr size_t kTag = 15;       // inline: the count; kOnHeap: on the heap
    // Cannot be mistaken for an inline count, which is at most 15.
    static constexpr uint8_t kOnHeap = 0xFF; // beyond kInline
    bool OnHeap() const { return raw_[kTag] == kOnHeap; }
    uint8_t* HeapData() const {
        uint8_t* p;
        std::memcpy(&p, raw_, sizeof p);
        return p;
    }
    uint32_t HeapSize() const {
        uint32_t n;
        std::memcpy(&n, raw_ + sizeof(uint8_t*), sizeof n);
        return n;
    }
    void Assign(std::span<const uint8_t> bytes) {
        // With 8-byte pointers, 8 bytes fill raw_[0] to raw_[7] with tag 8; 20 bytes put the
        // pointer in 0 to 7, the length in 8 to 11 and 0xFF in the tag.
        if (bytes.size() <= kInline) {
            if (!bytes.empty()) std::memcpy(raw_, bytes.data(), bytes.size());
            raw_[kTag] = static_cast<uint8_t>(bytes.size());
            return;
        }
        auto* p = new uint8_t[bytes.size()];
        std::memcpy(p, bytes.data(), bytes.size());
        const auto n = static_cast<uint32_t>(bytes.size());
        std::memcpy(raw_, &p, sizeof p);
        std::memcpy(raw_ + sizeof p, &n, sizeof n);
        raw_[kTag] = kOnHeap;
    }
    void Release() {
        if (OnHeap()) delete[] HeapData();
        raw_[kTag] = 0;
    }

    alignas(8) uint8_t raw_[16] = {};
};
static_assert(sizeof(FrameBytes) == 16);

} // namespace kp
