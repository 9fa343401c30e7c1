// intake.cpp -- line intake: edge masking of every plane, ternary packing of
// packed 2-bit planes, and the extent scan that finds the bytes with data.
#include "raster/intake.h"

#include <array>
#include <bit>
#include <cstring>

#include "platform/simd.h"
#include "raster/trim.h"

#if defined(INKBAND_SIMD_SSE2) && defined(__GNUC__)
#include <tmmintrin.h>
#define INKBAND_PACK_SSSE3 1  // pshufb, chosen at run time
#endif

namespace inkband {

namespace {

// Entry w: the five 2-bit pixels of w (first in bits 9-8) read as base-3
// digits, first most significant; 0 when any pixel is 3.
constexpr std::array<uint8_t, 1024> makeTernaryTable() {
    std::array<uint8_t, 1024> table{};
    for (int window = 0; window < 1024; ++window) {
        int value = 0;
        for (int pixel = 0; pixel < 5; ++pixel) {
            const int digit = (window >> (8 - 2 * pixel)) & 3;
            if (digit == 3) {
                value = 0;
                break;
            }
            value = value * 3 + digit;
        }
        table[static_cast<std::size_t>(window)] = static_cast<uint8_t>(value);
    }
    return table;
}

constexpr std::array<uint8_t, 1024> ternaryTable = makeTernaryTable();

static_assert(ternaryTable[0x2AA] == 242, "five pixels of 2 give the largest entry");
static_assert(ternaryTable[0x186] == 140, "pixels 1 2 0 1 2");
static_assert(ternaryTable[0x3FF] == 0 && ternaryTable[0x003] == 0, "a pixel of 3 gives 0");

// Packed byte for the five pixels from pixel slot (0 to 3) of byte high on,
// running into byte low.
inline uint8_t packWindow(uint8_t high, uint8_t low, int slot) {
    const unsigned window = (static_cast<unsigned>(high) << 8) | low;
    return ternaryTable[(window >> (6 - 2 * slot)) & 0x3FF];
}

// Packs five source bytes at a time from read on, then the last one to four;
// returns the packed bytes written from write on.
int32_t packScalar(uint8_t *bytes, int32_t sourceBytes, int32_t read, int32_t write) {
    for (; read + 5 <= sourceBytes; read += 5, write += 4) {
        const uint8_t b0 = bytes[read], b1 = bytes[read + 1], b2 = bytes[read + 2];
        const uint8_t b3 = bytes[read + 3], b4 = bytes[read + 4];
        bytes[write] = packWindow(b0, b1, 0);
        bytes[write + 1] = packWindow(b1, b2, 1);
        bytes[write + 2] = packWindow(b2, b3, 2);
        bytes[write + 3] = packWindow(b3, b4, 3);
    }
    // Pixels past the last source byte count as 0.
    for (int slot = 0; read + slot < sourceBytes; ++slot) {
        const uint8_t high = bytes[read + slot];
        const uint8_t low = read + slot + 1 < sourceBytes ? bytes[read + slot + 1] : 0;
        bytes[write++] = packWindow(high, low, slot);
    }
    return write;
}

#if defined(INKBAND_PACK_SSSE3) || (defined(INKBAND_SIMD_NEON) && defined(__aarch64__))

// The vector kernels split each packed byte's five pixels into the first two
// (A), the next two (B) and the last (C): the byte is tA[A] + tB[B] + tC[C],
// and an entry of 255 (a pixel of 3) saturates the sum to 255, which no five
// valid pixels reach (at most 242) and which then becomes 0.
constexpr uint8_t pairDigits(int pair, int weight) {
    return (pair >> 2) == 3 || (pair & 3) == 3 ? 255
                                               : static_cast<uint8_t>(((pair >> 2) * 3 + (pair & 3)) * weight);
}

struct alignas(16) DigitTables {
    uint8_t a[16];  // pixels 0 and 1, weights 81 and 27
    uint8_t b[16];  // pixels 2 and 3, weights 9 and 3
    uint8_t c[16];  // pixel 4, weight 1
};

constexpr DigitTables makeDigitTables() {
    DigitTables tables{};
    for (int pair = 0; pair < 16; ++pair) {
        tables.a[pair] = pairDigits(pair, 27);
        tables.b[pair] = pairDigits(pair, 3);
        tables.c[pair] = pair < 3 ? static_cast<uint8_t>(pair) : 255;
    }
    return tables;
}

constexpr DigitTables digitTables = makeDigitTables();

static_assert(digitTables.a[0xA] == 216 && digitTables.b[0xA] == 24, "pixels 2 2 give 216 and 24");
static_assert(digitTables.a[0x7] == 255 && digitTables.b[0xC] == 255, "a pixel of 3 gives 255");

// Byte lanes of the four output bytes of a five-byte group as 16-bit words,
// each its pair of source bytes high << 8 | low (little-endian: low first).
// The second eight output bytes read from four bytes on, ending at byte 19.
alignas(16) constexpr uint8_t kPairsFirst[16] = {1, 0, 2, 1, 3, 2, 4, 3, 6, 5, 7, 6, 8, 7, 9, 8};
alignas(16) constexpr uint8_t kPairsSecond[16] = {7, 6, 8, 7, 9, 8, 10, 9, 12, 11, 13, 12, 14, 13, 15, 14};

#endif

#if defined(INKBAND_PACK_SSSE3)

// Twenty source bytes into sixteen packed bytes per step: each word moved up
// by its slot's two bits holds its five pixels in bits 15 to 6.
__attribute__((target("ssse3"))) int32_t packSsse3(uint8_t *bytes, int32_t sourceBytes) {
    const __m128i tableA = _mm_load_si128(reinterpret_cast<const __m128i *>(digitTables.a));
    const __m128i tableB = _mm_load_si128(reinterpret_cast<const __m128i *>(digitTables.b));
    const __m128i tableC = _mm_load_si128(reinterpret_cast<const __m128i *>(digitTables.c));
    const __m128i first = _mm_load_si128(reinterpret_cast<const __m128i *>(kPairsFirst));
    const __m128i second = _mm_load_si128(reinterpret_cast<const __m128i *>(kPairsSecond));
    const __m128i slots = _mm_setr_epi16(1, 4, 16, 64, 1, 4, 16, 64);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i pixel = _mm_set1_epi16(3);
    const __m128i invalid = _mm_set1_epi8(-1);
    int32_t read = 0;
    int32_t write = 0;
    // The store ends before the next step's first read: write + 16 <= read + 20.
    for (; read + 20 <= sourceBytes; read += 20, write += 16) {
        const __m128i x = _mm_mullo_epi16(_mm_shuffle_epi8(simd::load(bytes + read), first), slots);
        const __m128i y = _mm_mullo_epi16(_mm_shuffle_epi8(simd::load(bytes + read + 4), second), slots);
        const __m128i ab = _mm_packus_epi16(_mm_srli_epi16(x, 8), _mm_srli_epi16(y, 8));
        const __m128i c = _mm_packus_epi16(_mm_and_si128(_mm_srli_epi16(x, 6), pixel),
                                           _mm_and_si128(_mm_srli_epi16(y, 6), pixel));
        const __m128i a = _mm_and_si128(_mm_srli_epi16(ab, 4), nibble);
        const __m128i b = _mm_and_si128(ab, nibble);
        const __m128i sum = _mm_adds_epu8(_mm_adds_epu8(_mm_shuffle_epi8(tableA, a), _mm_shuffle_epi8(tableB, b)),
                                          _mm_shuffle_epi8(tableC, c));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + write),
                         _mm_andnot_si128(_mm_cmpeq_epi8(sum, invalid), sum));
    }
    return packScalar(bytes, sourceBytes, read, write);
}

bool haveSsse3() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

#elif defined(INKBAND_SIMD_NEON) && defined(__aarch64__)

int32_t packNeon(uint8_t *bytes, int32_t sourceBytes) {
    const uint8x16_t tableA = vld1q_u8(digitTables.a);
    const uint8x16_t tableB = vld1q_u8(digitTables.b);
    const uint8x16_t tableC = vld1q_u8(digitTables.c);
    const uint8x16_t first = vld1q_u8(kPairsFirst);
    const uint8x16_t second = vld1q_u8(kPairsSecond);
    const int16x8_t slots = {0, 2, 4, 6, 0, 2, 4, 6};
    const uint8x16_t nibble = vdupq_n_u8(0x0F);
    const uint16x8_t pixel = vdupq_n_u16(3);
    int32_t read = 0;
    int32_t write = 0;
    for (; read + 20 <= sourceBytes; read += 20, write += 16) {
        const uint16x8_t x = vshlq_u16(vreinterpretq_u16_u8(vqtbl1q_u8(vld1q_u8(bytes + read), first)), slots);
        const uint16x8_t y =
            vshlq_u16(vreinterpretq_u16_u8(vqtbl1q_u8(vld1q_u8(bytes + read + 4), second)), slots);
        const uint8x16_t ab = vcombine_u8(vshrn_n_u16(x, 8), vshrn_n_u16(y, 8));
        const uint8x16_t c = vcombine_u8(vmovn_u16(vandq_u16(vshrq_n_u16(x, 6), pixel)),
                                         vmovn_u16(vandq_u16(vshrq_n_u16(y, 6), pixel)));
        const uint8x16_t sum =
            vqaddq_u8(vqaddq_u8(vqtbl1q_u8(tableA, vshrq_n_u8(ab, 4)), vqtbl1q_u8(tableB, vandq_u8(ab, nibble))),
                      vqtbl1q_u8(tableC, c));
        vst1q_u8(bytes + write, vbicq_u8(sum, vceqq_u8(sum, vdupq_n_u8(255))));
    }
    return packScalar(bytes, sourceBytes, read, write);
}

#endif

}  // namespace

void prefetchLineEnds(const OutputContext *context, const RasterLine *line, int planeCount) {
#if defined(__GNUC__)
    for (int i = 0; i < planeCount; ++i) {
        const int32_t bytes = spanSourceBytes(line->spans[i], context->planes[i].shift);
        if (!spanIsEmpty(line->spans[i]) && bytes > 0) __builtin_prefetch(line->spans[i].data + bytes - 1);
    }
#else
    (void)context;
    (void)line;
    (void)planeCount;
#endif
}

void setLinePosition(LineRecord *record, int32_t y, int16_t bandHeight) {
    const int32_t height = bandHeight > 0 ? bandHeight : 1;
    record->y = y;
    if (y >= 0 && (height & (height - 1)) == 0) {
        // Band heights are 1, 8 or 16: a shift and a mask, no division.
        record->bandLine = static_cast<int16_t>(y & (height - 1));
        record->band = y >> std::countr_zero(static_cast<uint32_t>(height));
        return;
    }
    record->bandLine = static_cast<int16_t>(y % height);
    record->band = y / height;
}

int32_t ternaryPackBytes(uint8_t *bytes, int32_t sourceBytes, bool portable) {
#if defined(INKBAND_PACK_SSSE3)
    if (!portable && haveSsse3()) return packSsse3(bytes, sourceBytes);
#elif defined(INKBAND_SIMD_NEON) && defined(__aarch64__)
    if (!portable) return packNeon(bytes, sourceBytes);
#endif
    (void)portable;
    return packScalar(bytes, sourceBytes, 0, 0);
}

void ternaryPack(PlaneSpan *span, int16_t shift) {
    uint8_t *bytes = span->data;
    const int32_t firstByte = span->startPixel >> shift;
    if (firstByte > 0) std::memset(bytes, 0, static_cast<size_t>(firstByte));

    const int32_t write = ternaryPackBytes(bytes, spanSourceBytes(*span, shift), false);
    span->endPixel = static_cast<int16_t>(write << shift);
    span->startPixel = static_cast<int16_t>(firstNonZeroByte(bytes, write) << shift);
    span->trimPixels = 0;
}

int16_t findExtent(const PlaneSpan *span, int16_t shift, int32_t *firstByte, int32_t *lastByte) {
    *firstByte = 0;
    *lastByte = 0;
    if (spanIsEmpty(*span)) return kEmptyLine;
    const int32_t from = span->startPixel >> shift;
    const int32_t to = (span->endPixel - span->trimPixels - 1) >> shift;
    if (from > to) return kEmptyLine;
    const uint8_t *bytes = span->data;
    const int32_t first = from + firstNonZeroByte(bytes + from, to - from + 1);
    if (first > to) return kEmptyLine;
    *firstByte = first;
    *lastByte = first + lastNonZeroByte(bytes + first, to - first + 1);
    return kLineHasData;
}

// Masking keeps every non-zero byte non-zero, so the extent of the masked
// bytes is the extent of the host's bytes, and the trim starts its searches
// from the same first and last non-zero byte.
int16_t maskAndMeasure(const PlaneSpan &span, int16_t shift, int32_t *firstByte, int32_t *lastByte) {
    *firstByte = 0;
    *lastByte = 0;
    const int32_t from = span.startPixel >> shift;
    const int32_t to = (span.endPixel - span.trimPixels - 1) >> shift;
    if (from > to) return kEmptyLine;  // no pixel in the range either: nothing to mask
    uint8_t *bytes = span.data;
    const int32_t first = from + firstNonZeroByte(bytes + from, to - from + 1);
    if (first > to) return kEmptyLine;  // no set pixel: nothing to mask
    const int32_t last = first + lastNonZeroByte(bytes + first, to - first + 1);
    maskSpanInPlaceKnown(bytes, static_cast<int16_t>(8 >> shift), span.startPixel,
                         static_cast<int16_t>(span.endPixel - span.startPixel - span.trimPixels), first, last);
    *firstByte = first;
    *lastByte = last;
    return kLineHasData;
}

namespace {

// Copies the host's span of plane i into the context's line span, which the
// later steps read and move on as the line is prepared.
PlaneSpan &takeSpan(OutputContext *context, const RasterLine *line, int i) {
    const PlaneSpan &host = line->spans[i];
    PlaneSpan &span = context->lineSpan[i];
    span.data = host.data;
    span.endPixel = host.endPixel;
    span.startPixel = host.startPixel;
    span.trimPixels = host.trimPixels;
    return span;
}

// Every plane unpacked: one pass, each plane masked and measured in turn.
void intakeUnpacked(OutputContext *context, const RasterLine *line, int planeCount) {
    prefetchLineEnds(context, line, planeCount);
    LineRecord position{};
    setLinePosition(&position, line->y, context->bandHeight);
    for (int i = 0; i < planeCount; ++i) {
        const PlaneSpan &span = takeSpan(context, line, i);
        LineRecord &record = context->planes[i].current;
        if (spanIsEmpty(span)) {
            record.firstByte = 0;
            record.lastByte = 0;
            record.emptyFlag = kEmptyLine;
        } else {
            record.emptyFlag = maskAndMeasure(span, context->planes[i].shift, &record.firstByte, &record.lastByte);
        }
        record.bandLine = position.bandLine;
        record.y = position.y;
        record.band = position.band;
    }
}

}  // namespace

void intakeLine(OutputContext *context, const RasterLine *line) {
    const int planeCount =
        context->inputPlaneCount < INKBAND_MAX_INPUT_PLANES ? context->inputPlaneCount : INKBAND_MAX_INPUT_PLANES;
    bool packed = false;
    for (int i = 0; i < planeCount; ++i) packed = packed || context->planes[i].packed;
    if (!packed) {
        intakeUnpacked(context, line, planeCount);
        return;
    }

    prefetchLineEnds(context, line, planeCount);
    // Pass 1: take every span and mask its edge bytes in the host's line.
    for (int i = 0; i < planeCount; ++i) {
        const PlaneSpan &host = line->spans[i];
        takeSpan(context, line, i);
        if (spanIsEmpty(host)) continue;
        const int16_t shift = context->planes[i].shift;
        maskSpanInPlace(host.data, static_cast<int16_t>(8 >> shift), host.startPixel,
                        static_cast<int16_t>(host.endPixel - host.startPixel - host.trimPixels));
    }

    // Pass 2: pack, measure and place every plane's line.
    for (int i = 0; i < planeCount; ++i) {
        PlaneState &plane = context->planes[i];
        PlaneSpan &span = context->lineSpan[i];
        LineRecord &record = plane.current;
        if (spanIsEmpty(span)) {
            record.firstByte = 0;
            record.lastByte = 0;
            record.emptyFlag = kEmptyLine;
        } else {
            if (plane.packed) ternaryPack(&span, plane.shift);
            record.emptyFlag = findExtent(&span, plane.shift, &record.firstByte, &record.lastByte);
        }
        setLinePosition(&record, line->y, context->bandHeight);
    }
}

}  // namespace inkband
