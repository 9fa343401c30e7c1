// fuzz_input.h -- reads a fuzzer's input as a stream of small decisions;
// past its end every read gives 0, so any input is a complete program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzzing {

class FuzzInput {
public:
    FuzzInput(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Multi-byte values are little-endian; each read is its own statement,
    // so every compiler takes the bytes in the same order.
    uint16_t u16() {
        const unsigned low = byte();
        const unsigned high = byte();
        return static_cast<uint16_t>(low | high << 8);
    }
    int16_t i16() { return static_cast<int16_t>(u16()); }
    int32_t i32() {
        const uint32_t low = u16();
        const uint32_t high = u16();
        return static_cast<int32_t>(low | high << 16);
    }
    // A value from low to high (a range of at most 65536).
    int pick(int low, int high) { return low + static_cast<int>(u16() % static_cast<unsigned>(high - low + 1)); }
    // True with a chance of one in n.
    bool oneIn(int n) { return byte() % n == 0; }
    // Copies the next bytes of the input into out, zeros past its end.
    void fill(uint8_t *out, std::size_t count) {
        const std::size_t available = at_ < size_ ? size_ - at_ : 0;
        const std::size_t taken = count < available ? count : available;
        if (taken) std::memcpy(out, data_ + at_, taken);
        if (count > taken) std::memset(out + taken, 0, count - taken);
        at_ += taken;
    }

private:
    const uint8_t *data_;  // the fuzzer's input
    std::size_t size_;     // its length in bytes
    std::size_t at_ = 0;   // next byte to read
};

// Aborts with a message when a checked promise does not hold, so that
// libFuzzer keeps the input and the replay test fails.
inline void check(bool holds, const char *what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace fuzzing
