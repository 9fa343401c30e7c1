// trim.cpp -- first and last set pixel of a range, edge byte masking, and the
// zero-byte scans that compare eight bytes at a time.
#include "raster/trim.h"

#include <bit>
#include <cstring>

namespace inkband {

namespace {

constexpr int32_t kWordBytes = 8;

uint64_t loadWord(const uint8_t *bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Offset of the lowest-addressed non-zero byte of a non-zero word.
int32_t firstByteOf(uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) return std::countr_zero(word) >> 3;
    else return std::countl_zero(word) >> 3;
}

// Offset of the highest-addressed non-zero byte of a non-zero word.
int32_t lastByteOf(uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) return 7 - (std::countl_zero(word) >> 3);
    else return 7 - (std::countr_zero(word) >> 3);
}

// log2 of pixels per byte for a depth of 1, 2, 4 or 8 bits; -1 otherwise.
int depthShift(int16_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1: return 3;
    case 2: return 2;
    case 4: return 1;
    case 8: return 0;
    default: return -1;
    }
}

// One plane line's pixel geometry: bits per pixel and log2 of pixels per byte.
struct Depth {
    int bits;
    int shift;

    int32_t byteOf(int32_t pixel) const { return pixel >> shift; }
    int32_t slotOf(int32_t pixel) const { return pixel & ((1 << shift) - 1); }
    // The pixels of a byte from slot m to its last.
    uint8_t fromSlot(int32_t m) const { return static_cast<uint8_t>(0xFF >> (bits * m)); }
    // The pixels of a byte from its first to slot m.
    uint8_t throughSlot(int32_t m) const { return static_cast<uint8_t>(0xFF << (8 - bits * (m + 1))); }
    // First and last set pixel of byte index, whose masked value is non-zero.
    int32_t firstIn(int32_t index, uint8_t value) const {
        return (index << shift) + (std::countl_zero(value) >> (3 - shift));
    }
    int32_t lastIn(int32_t index, uint8_t value) const {
        return (index << shift) + (1 << shift) - 1 - (std::countr_zero(value) >> (3 - shift));
    }
};

// Lowest set pixel of start .. end - 1, or -1.
int32_t firstSetPixel(const uint8_t *data, Depth depth, int32_t start, int32_t end) {
    const int32_t head = depth.byteOf(start);
    const int32_t tail = depth.byteOf(end - 1);
    const uint8_t tailMask = depth.throughSlot(depth.slotOf(end - 1));
    uint8_t value = data[head] & depth.fromSlot(depth.slotOf(start));
    if (head == tail) value &= tailMask;
    if (value) return depth.firstIn(head, value);
    if (head == tail) return -1;
    const int32_t found = head + 1 + firstNonZeroByte(data + head + 1, tail - head - 1);
    if (found < tail) return depth.firstIn(found, data[found]);
    value = data[tail] & tailMask;
    return value ? depth.firstIn(tail, value) : -1;
}

// Highest set pixel of first .. end - 1, where pixel first is set.
int32_t lastSetPixel(const uint8_t *data, Depth depth, int32_t first, int32_t end) {
    const int32_t head = depth.byteOf(first);
    const int32_t tail = depth.byteOf(end - 1);
    const uint8_t headMask = depth.fromSlot(depth.slotOf(first));
    // Pixel first is set, so no set pixel before it can be the last one.
    const uint8_t value = data[tail] & depth.throughSlot(depth.slotOf(end - 1));
    if (value) return depth.lastIn(tail, value);
    const int32_t found = lastNonZeroByte(data + head + 1, tail - head - 1);
    if (found >= 0) return depth.lastIn(head + 1 + found, data[head + 1 + found]);
    return depth.lastIn(head, data[head] & headMask);
}

} // namespace

int32_t firstNonZeroByte(const uint8_t *bytes, int32_t count) {
    if (count < kWordBytes) {
        for (int32_t i = 0; i < count; ++i)
            if (bytes[i]) return i;
        return count;
    }
    int32_t i = 0;
    for (; i <= count - kWordBytes; i += kWordBytes) {
        const uint64_t word = loadWord(bytes + i);
        if (word) return i + firstByteOf(word);
    }
    if (i < count) {
        // The last word overlaps bytes already seen to be zero.
        const uint64_t word = loadWord(bytes + count - kWordBytes);
        if (word) return count - kWordBytes + firstByteOf(word);
    }
    return count;
}

int32_t lastNonZeroByte(const uint8_t *bytes, int32_t count) {
    if (count < kWordBytes) {
        for (int32_t i = count - 1; i >= 0; --i)
            if (bytes[i]) return i;
        return -1;
    }
    int32_t i = count;
    for (; i >= kWordBytes; i -= kWordBytes) {
        const uint64_t word = loadWord(bytes + i - kWordBytes);
        if (word) return i - kWordBytes + lastByteOf(word);
    }
    if (i > 0) {
        // The first word overlaps bytes already seen to be zero.
        const uint64_t word = loadWord(bytes);
        if (word) return lastByteOf(word);
    }
    return -1;
}

int16_t trimSpan(const uint8_t *data, int16_t bitsPerPixel, int16_t *position, int16_t *length) {
    const int shift = depthShift(bitsPerPixel);
    if (!data || !position || !length || shift < 0) return -1;
    const int32_t start = *position;
    const int32_t count = *length;
    if (start < 0 || count < 0 || start + count > INT16_MAX) return -1;
    if (count == 0) return 0;

    const Depth depth{bitsPerPixel, shift};
    const int32_t end = start + count;
    const int32_t first = firstSetPixel(data, depth, start, end);
    if (first < 0) {
        *length = 0;
        return 0;
    }
    const int32_t last = lastSetPixel(data, depth, first, end);
    *position = static_cast<int16_t>(first);
    *length = static_cast<int16_t>(last - first + 1);
    return 0;
}

int16_t maskSpanEdges(const uint8_t *data, int16_t bitsPerPixel, int16_t *position, int16_t *length,
                      uint8_t *edges) {
    if (!position || !length || !edges) return -1;
    edges[0] = 0;
    edges[1] = 0;
    if (trimSpan(data, bitsPerPixel, position, length) != 0) return -1;
    if (*length == 0) {
        *position = 0;
        return 0;
    }

    const Depth depth{bitsPerPixel, depthShift(bitsPerPixel)};
    const int32_t first = *position;             // first set pixel
    const int32_t end = first + *length;         // one past the last set pixel
    const int32_t firstByte = depth.byteOf(first);
    int32_t inner = depth.byteOf(end) - firstByte - 1;
    uint8_t lead = data[firstByte];
    if (depth.slotOf(first)) lead &= depth.fromSlot(depth.slotOf(first));
    uint8_t trail = 0;
    if (depth.slotOf(end)) trail = data[depth.byteOf(end)] & depth.throughSlot(depth.slotOf(end) - 1);
    if (inner < 0) {
        // First and last set pixel share a byte: both maskings go into it.
        lead &= trail;
        trail = 0;
        inner = 0;
    }
    *position = static_cast<int16_t>(firstByte);
    *length = static_cast<int16_t>(inner);
    edges[0] = lead;
    edges[1] = trail;
    return 0;
}

void maskSpanInPlace(uint8_t *data, int16_t bitsPerPixel, int16_t position, int16_t length) {
    uint8_t edges[2];
    if (maskSpanEdges(data, bitsPerPixel, &position, &length, edges) != 0) return;
    if (edges[0]) data[position] = edges[0];
    if (edges[1]) data[position + length + 1] = edges[1];
}

} // namespace inkband
