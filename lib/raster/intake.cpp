// intake.cpp -- line intake: edge masking of every plane, ternary packing of
// packed 2-bit planes, and the extent scan that finds the bytes with data.
#include "raster/intake.h"

#include <array>
#include <bit>
#include <cstring>

#include "raster/trim.h"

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

void ternaryPack(PlaneSpan *span, int16_t shift) {
    uint8_t *bytes = span->data;
    const int32_t firstByte = span->startPixel >> shift;
    if (firstByte > 0) std::memset(bytes, 0, static_cast<size_t>(firstByte));

    // Every five source bytes (20 pixels) become four packed bytes; the writes
    // trail the reads, so the packing runs in place.
    const int32_t sourceBytes = spanSourceBytes(*span, shift);
    int32_t read = 0;
    int32_t write = 0;
    for (; read + 5 <= sourceBytes; read += 5, write += 4) {
        const uint8_t b0 = bytes[read], b1 = bytes[read + 1], b2 = bytes[read + 2];
        const uint8_t b3 = bytes[read + 3], b4 = bytes[read + 4];
        bytes[write] = packWindow(b0, b1, 0);
        bytes[write + 1] = packWindow(b1, b2, 1);
        bytes[write + 2] = packWindow(b2, b3, 2);
        bytes[write + 3] = packWindow(b3, b4, 3);
    }
    // A last group of one to four source bytes; pixels past them count as 0.
    for (int slot = 0; read + slot < sourceBytes; ++slot) {
        const uint8_t high = bytes[read + slot];
        const uint8_t low = read + slot + 1 < sourceBytes ? bytes[read + slot + 1] : 0;
        bytes[write++] = packWindow(high, low, slot);
    }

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
