// simd.h -- 16-byte compare masks for the line scans and the encoder: SSE2 on
// x86-64, NEON on arm64, a byte loop elsewhere. Bit k of a mask is byte k.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define INKBAND_SIMD_SSE2 1
#elif defined(__ARM_NEON) || defined(__aarch64__)
#include <arm_neon.h>
#define INKBAND_SIMD_NEON 1
#endif

namespace inkband::simd {

constexpr int32_t kBlock = 16;  // bytes per compare

#if defined(INKBAND_SIMD_SSE2)

inline __m128i load(const uint8_t *bytes) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes)); }

// Bytes of bytes[0..15] that are not zero.
inline uint32_t nonZeroMask(const uint8_t *bytes) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(bytes), _mm_setzero_si128()))) ^ 0xFFFFu;
}

// True when any of bytes[0..63] is not zero.
inline bool anyNonZero64(const uint8_t *bytes) {
    const __m128i any = _mm_or_si128(_mm_or_si128(load(bytes), load(bytes + 16)),
                                     _mm_or_si128(load(bytes + 32), load(bytes + 48)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
}

// Positions k of 0..15 where a[k] equals b[k].
inline uint32_t equalMask(const uint8_t *a, const uint8_t *b) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(a), load(b))));
}

// Positions k of 0..15 where bytes[k] equals value.
inline uint32_t valueMask(const uint8_t *bytes, uint8_t value) {
    return static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(load(bytes), _mm_set1_epi8(static_cast<char>(value)))));
}

// Copies 16 bytes; source and destination may lie anywhere.
inline void copy16(uint8_t *to, const uint8_t *from) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), load(from));
}

#elif defined(INKBAND_SIMD_NEON)

// One bit per byte of a compare result (bytes 0x00 or 0xFF).
inline uint32_t moveMask(uint8x16_t compared) {
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t bits = vandq_u8(compared, weights);
    return static_cast<uint32_t>(vaddv_u8(vget_low_u8(bits))) |
           (static_cast<uint32_t>(vaddv_u8(vget_high_u8(bits))) << 8);
}

inline uint32_t nonZeroMask(const uint8_t *bytes) {
    const uint8x16_t v = vld1q_u8(bytes);
    return moveMask(vtstq_u8(v, v));
}

inline bool anyNonZero64(const uint8_t *bytes) {
    const uint8x16_t any = vorrq_u8(vorrq_u8(vld1q_u8(bytes), vld1q_u8(bytes + 16)),
                                    vorrq_u8(vld1q_u8(bytes + 32), vld1q_u8(bytes + 48)));
    return vmaxvq_u8(any) != 0;
}

inline uint32_t equalMask(const uint8_t *a, const uint8_t *b) {
    return moveMask(vceqq_u8(vld1q_u8(a), vld1q_u8(b)));
}

inline uint32_t valueMask(const uint8_t *bytes, uint8_t value) {
    return moveMask(vceqq_u8(vld1q_u8(bytes), vdupq_n_u8(value)));
}

inline void copy16(uint8_t *to, const uint8_t *from) { vst1q_u8(to, vld1q_u8(from)); }

#else

inline uint32_t nonZeroMask(const uint8_t *bytes) {
    uint32_t mask = 0;
    for (int k = 0; k < kBlock; ++k) mask |= (bytes[k] != 0 ? 1u : 0u) << k;
    return mask;
}

inline bool anyNonZero64(const uint8_t *bytes) {
    uint8_t any = 0;
    for (int k = 0; k < 4 * kBlock; ++k) any = static_cast<uint8_t>(any | bytes[k]);
    return any != 0;
}

inline uint32_t equalMask(const uint8_t *a, const uint8_t *b) {
    uint32_t mask = 0;
    for (int k = 0; k < kBlock; ++k) mask |= (a[k] == b[k] ? 1u : 0u) << k;
    return mask;
}

inline uint32_t valueMask(const uint8_t *bytes, uint8_t value) {
    uint32_t mask = 0;
    for (int k = 0; k < kBlock; ++k) mask |= (bytes[k] == value ? 1u : 0u) << k;
    return mask;
}

inline void copy16(uint8_t *to, const uint8_t *from) { std::memcpy(to, from, kBlock); }

#endif

// Lowest and highest byte a non-zero mask marks.
inline int32_t lowestMarked(uint32_t mask) { return std::countr_zero(mask); }
inline int32_t highestMarked(uint32_t mask) { return 31 - std::countl_zero(mask); }

}  // namespace inkband::simd
