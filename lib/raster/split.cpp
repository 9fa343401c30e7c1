// split.cpp -- the eight-plane split: level tables per output plane and the
// conversion of each input plane into its two output planes.
#include "raster/split.h"

#include <array>
#include <cstring>

#include "config/print_mode.h"
#include "platform/simd.h"
#include "raster/intake.h"
#include "raster/trim.h"

#if defined(INKBAND_SIMD_SSE2) && defined(__GNUC__)
#include <tmmintrin.h>
#define INKBAND_SPLIT_SSSE3 1  // pshufb, chosen at run time
#endif

namespace inkband {

namespace {

struct LevelTable {
    uint8_t levels[10];   // output level per input value
    uint8_t validLength;  // input values from here on give levels[0]
};

// Input values of input plane i that print, from the mode tables.
constexpr uint8_t validOf(int inputPlane) { return static_cast<uint8_t>(splitInputLevels(inputPlane)); }

// Per output plane; output plane j takes input plane j % 4.
constexpr LevelTable splitLevelTables[8] = {
    {{0, 0, 1, 3, 3, 6, 6, 4, 9, 9}, validOf(0)},  {{0, 1, 1, 1, 3, 3, 6, 9, 8, 11}, validOf(1)},
    {{0, 1, 2, 2, 2, 3, 3, 3}, validOf(2)},        {{0, 1, 2, 2, 2}, validOf(3)},
    {{0, 1, 1, 1, 3, 3, 6, 9, 8, 11}, validOf(0)}, {{0, 0, 1, 3, 3, 6, 6, 4, 9, 9}, validOf(1)},
    {{0, 0, 0, 1, 2, 1, 2, 3}, validOf(2)},        {{0, 0, 0, 1, 2}, validOf(3)},
};

constexpr uint8_t levelOf(const LevelTable &table, unsigned value) {
    return value < table.validLength ? table.levels[value] : table.levels[0];
}

// Output planes 0, 1, 4 and 5 keep 4 bits a pixel; 2, 3, 6 and 7 take 2.
constexpr bool isNarrow(int plane) { return (plane & 2) != 0; }

// One output plane's levels of the sixteen 4-bit values, cut to its depth:
// low[v] the level, high[v] the level moved to the first pixel's place.
struct alignas(16) NibbleTable {
    uint8_t low[16];
    uint8_t high[16];
};

constexpr std::array<NibbleTable, 8> makeNibbleTables() {
    std::array<NibbleTable, 8> tables{};
    for (int plane = 0; plane < 8; ++plane) {
        const unsigned mask = isNarrow(plane) ? 0x3 : 0xF;
        const int shift = isNarrow(plane) ? 2 : 4;
        for (unsigned value = 0; value < 16; ++value) {
            const unsigned level = levelOf(splitLevelTables[plane], value) & mask;
            tables[static_cast<std::size_t>(plane)].low[value] = static_cast<uint8_t>(level);
            tables[static_cast<std::size_t>(plane)].high[value] = static_cast<uint8_t>(level << shift);
        }
    }
    return tables;
}

constexpr std::array<NibbleTable, 8> nibbleTables = makeNibbleTables();

using PairTable = std::array<uint8_t, 256>;

// Per output plane and source byte of two 4-bit pixels: both pixels' levels
// as the output plane stores them, the first pixel's above the second's (a
// whole output byte for 4-bit planes, half of one for 2-bit planes).
constexpr std::array<PairTable, 8> makePairLevels() {
    std::array<PairTable, 8> pairs{};
    for (std::size_t plane = 0; plane < 8; ++plane)
        for (unsigned value = 0; value < 256; ++value)
            pairs[plane][value] =
                static_cast<uint8_t>(nibbleTables[plane].high[value >> 4] | nibbleTables[plane].low[value & 0xF]);
    return pairs;
}

constexpr std::array<PairTable, 8> pairLevels = makePairLevels();

static_assert(pairLevels[0][0x9A] == 0x90, "value 10 lies past the table");
static_assert(pairLevels[6][0x78] == 0x0C, "value 8 lies past the table");
static_assert(pairLevels[2][0x77] == 0x0F, "2-bit planes: two levels in four bits");

// Four-bit output: output byte d from source byte d.
void wideBytes(const uint8_t *source, int32_t count, uint8_t *out, const PairTable &pairs) {
    for (int32_t d = 0; d < count; ++d) out[d] = pairs[source[d]];
}

// Two-bit output: output byte k from source bytes 2k and 2k + 1; an odd last
// source byte fills the first half of the last output byte.
void narrowBytes(const uint8_t *source, int32_t count, uint8_t *out, const PairTable &pairs) {
    int32_t d = 0;
    for (; d + 1 < count; d += 2) out[d >> 1] = static_cast<uint8_t>(pairs[source[d]] << 4 | pairs[source[d + 1]]);
    if (d < count) out[d >> 1] = static_cast<uint8_t>(pairs[source[d]] << 4);
}

#if defined(INKBAND_SPLIT_SSSE3)

// Sixteen source bytes' levels, both pixels of each, by two byte shuffles.
__attribute__((target("ssse3"))) inline __m128i levels16(__m128i bytes, __m128i low, __m128i high) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i second = _mm_and_si128(bytes, nibble);
    const __m128i first = _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble);
    return _mm_or_si128(_mm_shuffle_epi8(high, first), _mm_shuffle_epi8(low, second));
}

__attribute__((target("ssse3"))) void wideBytesSsse3(const uint8_t *source, int32_t count, uint8_t *out,
                                                     const NibbleTable &table, const PairTable &pairs) {
    const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i *>(table.low));
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i *>(table.high));
    int32_t d = 0;
    for (; d + 16 <= count; d += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + d), levels16(simd::load(source + d), low, high));
    wideBytes(source + d, count - d, out + d, pairs);
}

__attribute__((target("ssse3"))) void narrowBytesSsse3(const uint8_t *source, int32_t count, uint8_t *out,
                                                       const NibbleTable &table, const PairTable &pairs) {
    const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i *>(table.low));
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i *>(table.high));
    const __m128i weights = _mm_set1_epi16(0x0110);  // even byte times 16 plus odd byte
    int32_t d = 0;
    for (; d + 32 <= count; d += 32) {
        const __m128i a = _mm_maddubs_epi16(levels16(simd::load(source + d), low, high), weights);
        const __m128i b = _mm_maddubs_epi16(levels16(simd::load(source + d + 16), low, high), weights);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + (d >> 1)), _mm_packus_epi16(a, b));
    }
    narrowBytes(source + d, count - d, out + (d >> 1), pairs);
}

bool haveSsse3() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

#elif defined(INKBAND_SIMD_NEON) && defined(__aarch64__)

inline uint8x16_t levels16(uint8x16_t bytes, uint8x16_t low, uint8x16_t high) {
    return vorrq_u8(vqtbl1q_u8(high, vshrq_n_u8(bytes, 4)), vqtbl1q_u8(low, vandq_u8(bytes, vdupq_n_u8(0x0F))));
}

void wideBytesNeon(const uint8_t *source, int32_t count, uint8_t *out, const NibbleTable &table,
                   const PairTable &pairs) {
    const uint8x16_t low = vld1q_u8(table.low);
    const uint8x16_t high = vld1q_u8(table.high);
    int32_t d = 0;
    for (; d + 16 <= count; d += 16) vst1q_u8(out + d, levels16(vld1q_u8(source + d), low, high));
    wideBytes(source + d, count - d, out + d, pairs);
}

void narrowBytesNeon(const uint8_t *source, int32_t count, uint8_t *out, const NibbleTable &table,
                     const PairTable &pairs) {
    const uint8x16_t low = vld1q_u8(table.low);
    const uint8x16_t high = vld1q_u8(table.high);
    int32_t d = 0;
    for (; d + 32 <= count; d += 32) {
        const uint8x16x2_t pair = vld2q_u8(source + d);  // even bytes, odd bytes
        const uint8x16_t even = levels16(pair.val[0], low, high);
        const uint8x16_t odd = levels16(pair.val[1], low, high);
        vst1q_u8(out + (d >> 1), vorrq_u8(vshlq_n_u8(even, 4), odd));
    }
    narrowBytes(source + d, count - d, out + (d >> 1), pairs);
}

#endif

// The same for source bytes of any depth, pixel by pixel, into output bytes
// cleared beforehand.
void convertPixels(const uint8_t *source, int32_t sourceBytes, int16_t shift, uint8_t *out, int16_t outShift,
                   const LevelTable &table) {
    const int bitsIn = 8 >> shift;
    const int pixelsIn = 1 << shift;
    const unsigned inMask = (1u << bitsIn) - 1;
    const int bitsOut = 8 >> outShift;
    const int32_t slotMask = (1 << outShift) - 1;
    const unsigned outMask = (1u << bitsOut) - 1;
    for (int32_t d = 0; d < sourceBytes; ++d) {
        const unsigned value = source[d];
        if (!value) continue;  // all levels 0: nothing to write
        for (int p = 0; p < pixelsIn; ++p) {
            const unsigned level = levelOf(table, (value >> (8 - bitsIn * (p + 1))) & inMask);
            if (!level) continue;
            const int32_t pixel = (d << shift) + p;
            const int bit = 8 - bitsOut * ((pixel & slotMask) + 1);
            out[pixel >> outShift] |= static_cast<uint8_t>((level & outMask) << bit);
        }
    }
}

// First and last non-zero byte of out[from .. to], into the record.
void measureOutput(const uint8_t *out, int32_t from, int32_t to, LineRecord *record) {
    record->firstByte = 0;
    record->lastByte = 0;
    record->emptyFlag = kEmptyLine;
    if (from > to) return;
    const int32_t first = from + firstNonZeroByte(out + from, to - from + 1);
    if (first > to) return;
    record->firstByte = first;
    record->lastByte = first + lastNonZeroByte(out + first, to - first + 1);
    record->emptyFlag = kLineHasData;
}

}  // namespace

void splitBytes(const uint8_t *source, int32_t count, uint8_t *out, int outputPlane, bool portable) {
    const std::size_t j = static_cast<std::size_t>(outputPlane);
    const bool narrow = isNarrow(outputPlane);
#if defined(INKBAND_SPLIT_SSSE3)
    if (!portable && haveSsse3()) {
        if (narrow)
            narrowBytesSsse3(source, count, out, nibbleTables[j], pairLevels[j]);
        else
            wideBytesSsse3(source, count, out, nibbleTables[j], pairLevels[j]);
        return;
    }
#elif defined(INKBAND_SIMD_NEON) && defined(__aarch64__)
    if (!portable) {
        if (narrow)
            narrowBytesNeon(source, count, out, nibbleTables[j], pairLevels[j]);
        else
            wideBytesNeon(source, count, out, nibbleTables[j], pairLevels[j]);
        return;
    }
#endif
    (void)portable;
    if (narrow)
        narrowBytes(source, count, out, pairLevels[j]);
    else
        wideBytes(source, count, out, pairLevels[j]);
}

int32_t splitByteCount(int32_t sourceBytes, int16_t endPixel, int16_t shift, int16_t outShift) {
    const int32_t pixelsOut = 1 << outShift;
    int32_t count = outShift >= shift ? sourceBytes >> (outShift - shift) : sourceBytes << (shift - outShift);
    if (endPixel % pixelsOut != 0) ++count;
    // With trimmed pixels a 2-bit plane can need more than that.
    const int32_t filled = ((sourceBytes << shift) + pixelsOut - 1) >> outShift;
    return count > filled ? count : filled;
}

void splitPlanes(OutputContext *context, const RasterLine *line) {
    const int planeCount =
        context->inputPlaneCount < kSplitInputPlanes ? context->inputPlaneCount : kSplitInputPlanes;
    prefetchLineEnds(context, line, planeCount);
    for (int i = 0; i < planeCount; ++i) {
        const PlaneSpan &host = line->spans[i];
        const int16_t shift = context->planes[i].shift;
        const int outputs[2] = {i, i + kSplitInputPlanes};
        for (int j : outputs) {
            context->lineSpan[j].endPixel = host.endPixel;
            context->lineSpan[j].startPixel = host.startPixel;
            context->lineSpan[j].trimPixels = host.trimPixels;
        }

        if (spanIsEmpty(host)) {
            for (int j : outputs) {
                LineRecord &record = context->planes[j].current;
                record.firstByte = 0;
                record.lastByte = 0;
                record.emptyFlag = kEmptyLine;
                setLinePosition(&record, line->y, context->bandHeight);
            }
            continue;
        }

        // Only the host's bytes first .. last can hold a non-zero pixel once
        // the bytes before the span are cleared; the rest convert to zeros.
        int32_t first = 0;
        int32_t last = 0;
        const bool hasData = maskAndMeasure(host, shift, &first, &last) == kLineHasData;
        const int32_t leading = host.startPixel >> shift;
        if (leading > 0) std::memset(host.data, 0, static_cast<size_t>(leading));
        const int32_t sourceBytes = spanSourceBytes(host, shift);

        for (int j : outputs) {
            PlaneSpan &span = context->lineSpan[j];
            LineRecord &record = context->planes[j].current;
            uint8_t *out = context->planeLine[j];
            const int16_t outShift = context->planes[j].outShift;
            const int32_t count = splitByteCount(sourceBytes, host.endPixel, shift, outShift);
            span.startPixel = 0;
            span.trimPixels = 0;
            span.endPixel = static_cast<int16_t>(count << outShift);
            if (shift == 1 && outShift == (isNarrow(j) ? 2 : 1)) {
                // Bytes of 4-bit pixels: convert whole bytes of the data's
                // stretch, from an even byte for 2-bit planes.
                int32_t from = 0;
                int32_t to = -1;  // output bytes written from the data
                if (hasData) {
                    const int32_t begin = outShift == 2 ? first & ~1 : first;
                    from = begin >> (outShift - 1);
                    to = last >> (outShift - 1);
                    splitBytes(host.data + begin, last + 1 - begin, out + from, j, false);
                }
                if (from > 0) std::memset(out, 0, static_cast<size_t>(from));
                if (count > to + 1) std::memset(out + to + 1, 0, static_cast<size_t>(count - to - 1));
                measureOutput(out, from, to, &record);
            } else {
                std::memset(out, 0, static_cast<size_t>(count));
                convertPixels(host.data, sourceBytes, shift, out, outShift, splitLevelTables[j]);
                measureOutput(out, 0, count - 1, &record);
            }
            setLinePosition(&record, line->y, context->bandHeight);
        }
    }
}

}  // namespace inkband
