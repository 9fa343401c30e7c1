// trim.cpp -- first and last set pixel of a range, edge byte masking, and the
// zero-byte scans that compare sixteen bytes at a time.
#include "raster/trim.h"

#include <bit>

#include "platform/simd.h"

#if defined(INKBAND_SIMD_SSE2) && defined(__GNUC__)
#include <immintrin.h>
#define INKBAND_SCAN_AVX2 1  // 32-byte loads, chosen at run time
#endif

namespace inkband {

namespace {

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

// Lowest set pixel of start .. end - 1, or -1. known: the first non-zero byte
// of the range's bytes when the caller has it, -1 to scan.
int32_t firstSetPixel(const uint8_t *data, Depth depth, int32_t start, int32_t end, int32_t known) {
    const int32_t head = depth.byteOf(start);
    const int32_t tail = depth.byteOf(end - 1);
    const uint8_t tailMask = depth.throughSlot(depth.slotOf(end - 1));
    uint8_t value = data[head] & depth.fromSlot(depth.slotOf(start));
    if (head == tail) value &= tailMask;
    if (value) return depth.firstIn(head, value);
    if (head == tail) return -1;
    // Bytes between head and a known first non-zero byte past it are zero.
    const int32_t found = known > head ? known : head + 1 + firstNonZeroByte(data + head + 1, tail - head - 1);
    if (found < tail) return depth.firstIn(found, data[found]);
    value = data[tail] & tailMask;
    return value ? depth.firstIn(tail, value) : -1;
}

// Highest set pixel of first .. end - 1, where pixel first is set. known:
// the last non-zero byte of the range's bytes when the caller has it, -1 to scan.
int32_t lastSetPixel(const uint8_t *data, Depth depth, int32_t first, int32_t end, int32_t known) {
    const int32_t head = depth.byteOf(first);
    const int32_t tail = depth.byteOf(end - 1);
    const uint8_t headMask = depth.fromSlot(depth.slotOf(first));
    // Pixel first is set, so no set pixel before it can be the last one.
    const uint8_t value = data[tail] & depth.throughSlot(depth.slotOf(end - 1));
    if (value) return depth.lastIn(tail, value);
    // Bytes after a known last non-zero byte before tail are zero.
    int32_t found;
    if (known >= 0 && known < tail)
        found = known > head ? known : -1;
    else
        found = head + 1 + lastNonZeroByte(data + head + 1, tail - head - 1);
    if (found > head) return depth.lastIn(found, data[found]);
    return depth.lastIn(head, data[head] & headMask);
}

constexpr int32_t kWideStep = 128;  // bytes per step of the wide zero scans

#if defined(INKBAND_SCAN_AVX2)

__attribute__((target("avx2"))) inline bool anyNonZero128(const uint8_t *bytes) {
    const __m256i *at = reinterpret_cast<const __m256i *>(bytes);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(at), _mm256_loadu_si256(at + 1)),
                                        _mm256_or_si256(_mm256_loadu_si256(at + 2), _mm256_loadu_si256(at + 3)));
    return !_mm256_testz_si256(any, any);
}

// Whole 128-byte steps from the start that are all zero.
__attribute__((target("avx2"))) int32_t zeroPrefix(const uint8_t *bytes, int32_t count) {
    int32_t i = 0;
    while (i + kWideStep <= count && !anyNonZero128(bytes + i)) i += kWideStep;
    return i;
}

// Start of the whole 128-byte steps back from the end that are all zero.
__attribute__((target("avx2"))) int32_t zeroSuffix(const uint8_t *bytes, int32_t count) {
    int32_t i = count;
    while (i >= kWideStep && !anyNonZero128(bytes + i - kWideStep)) i -= kWideStep;
    return i;
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

#endif

}  // namespace

// Where the processor has AVX2, long zero stretches go 128 bytes a step
// first; the 16-byte code below then places the byte within what is left.
int32_t firstNonZeroByte(const uint8_t *bytes, int32_t count) {
    int32_t i = 0;
#if defined(INKBAND_SCAN_AVX2)
    if (count >= kWideStep && haveAvx2()) i = zeroPrefix(bytes, count);
#endif
    // Long zero stretches (blank planes, margins) 64 bytes a step; the
    // 16-byte steps then place the first non-zero byte.
    while (i + 4 * simd::kBlock <= count && !simd::anyNonZero64(bytes + i)) i += 4 * simd::kBlock;
    for (; i + simd::kBlock <= count; i += simd::kBlock) {
        const uint32_t mask = simd::nonZeroMask(bytes + i);
        if (mask) return i + simd::lowestMarked(mask);
    }
    if (i < count && count >= simd::kBlock) {
        // The last block overlaps bytes already known to be zero.
        const uint32_t mask = simd::nonZeroMask(bytes + count - simd::kBlock);
        return mask ? count - simd::kBlock + simd::lowestMarked(mask) : count;
    }
    for (; i < count; ++i)
        if (bytes[i]) return i;
    return count;
}

int32_t lastNonZeroByte(const uint8_t *bytes, int32_t count) {
#if defined(INKBAND_SCAN_AVX2)
    if (count >= kWideStep && haveAvx2()) count = zeroSuffix(bytes, count);
#endif
    int32_t i = count;
    while (i >= 4 * simd::kBlock && !simd::anyNonZero64(bytes + i - 4 * simd::kBlock)) i -= 4 * simd::kBlock;
    for (; i >= simd::kBlock; i -= simd::kBlock) {
        const uint32_t mask = simd::nonZeroMask(bytes + i - simd::kBlock);
        if (mask) return i - simd::kBlock + simd::highestMarked(mask);
    }
    if (i > 0 && count >= simd::kBlock) {
        const uint32_t mask = simd::nonZeroMask(bytes);
        return mask ? simd::highestMarked(mask) : -1;
    }
    while (--i >= 0)
        if (bytes[i]) return i;
    return -1;
}

namespace {

// trimSpan, given the first and last non-zero byte of the range's bytes when
// the caller has already found them (-1 each to scan).
int16_t trimKnown(const uint8_t *data, int16_t bitsPerPixel, int16_t *position, int16_t *length,
                  int32_t knownFirst, int32_t knownLast) {
    const int shift = depthShift(bitsPerPixel);
    if (!data || !position || !length || shift < 0) return -1;
    const int32_t start = *position;
    const int32_t count = *length;
    if (start < 0 || count < 0 || start + count > INT16_MAX) return -1;
    if (count == 0) return 0;

    const Depth depth{bitsPerPixel, shift};
    const int32_t end = start + count;
    const int32_t first = firstSetPixel(data, depth, start, end, knownFirst);
    if (first < 0) {
        *length = 0;
        return 0;
    }
    const int32_t last = lastSetPixel(data, depth, first, end, knownLast);
    *position = static_cast<int16_t>(first);
    *length = static_cast<int16_t>(last - first + 1);
    return 0;
}

int16_t maskKnown(const uint8_t *data, int16_t bitsPerPixel, int16_t *position, int16_t *length, uint8_t *edges,
                  int32_t knownFirst, int32_t knownLast) {
    if (!position || !length || !edges) return -1;
    edges[0] = 0;
    edges[1] = 0;
    if (trimKnown(data, bitsPerPixel, position, length, knownFirst, knownLast) != 0) return -1;
    if (*length == 0) {
        *position = 0;
        return 0;
    }

    const Depth depth{bitsPerPixel, depthShift(bitsPerPixel)};
    const int32_t first = *position;      // first set pixel
    const int32_t end = first + *length;  // one past the last set pixel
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

}  // namespace

int16_t trimSpan(const uint8_t *data, int16_t bitsPerPixel, int16_t *position, int16_t *length) {
    return trimKnown(data, bitsPerPixel, position, length, -1, -1);
}

int16_t maskSpanEdges(const uint8_t *data, int16_t bitsPerPixel, int16_t *position, int16_t *length,
                      uint8_t *edges) {
    return maskKnown(data, bitsPerPixel, position, length, edges, -1, -1);
}

void maskSpanInPlace(uint8_t *data, int16_t bitsPerPixel, int16_t position, int16_t length) {
    maskSpanInPlaceKnown(data, bitsPerPixel, position, length, -1, -1);
}

void maskSpanInPlaceKnown(uint8_t *data, int16_t bitsPerPixel, int16_t position, int16_t length,
                          int32_t knownFirst, int32_t knownLast) {
    uint8_t edges[2];
    if (maskKnown(data, bitsPerPixel, &position, &length, edges, knownFirst, knownLast) != 0) return;
    if (edges[0]) data[position] = edges[0];
    if (edges[1]) data[position + length + 1] = edges[1];
}

}  // namespace inkband
