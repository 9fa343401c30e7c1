// intake.h -- preparing a raster line's planes for encoding in every mode but
// the eight-plane split: edge masking, ternary packing and the extent scan.
#pragma once

#include <cstdint>

#include "frame/context.h"

namespace inkband {

// Prepares every input plane of the line in place in the host's bytes: masks
// the span's edge bytes, packs packed planes, and fills lineSpan[i] (the
// host's span, or the packed one) and planes[i].current. Expects a line that
// passed checkRasterLine.
void intakeLine(OutputContext *context, const RasterLine *line);

// Packs a non-empty 2-bit span five pixels to a byte from byte 0 on, after
// clearing the bytes before its first byte, and rewrites the span to cover
// the packed bytes (trimPixels 0, startPixel at the first non-zero one).
void ternaryPack(PlaneSpan *span, int16_t shift);

// Packs the 2-bit pixels of bytes[0 .. sourceBytes - 1] in place, five to a
// byte, pixels past the last byte as 0; returns the packed bytes. portable
// keeps to the byte-by-byte path (vector paths are the default).
int32_t ternaryPackBytes(uint8_t *bytes, int32_t sourceBytes, bool portable);

// First and last non-zero byte of the span's bytes startPixel >> shift to
// (endPixel - trimPixels - 1) >> shift, both 0 when there is none. Returns
// kLineHasData when one was found, else kEmptyLine.
int16_t findExtent(const PlaneSpan *span, int16_t shift, int32_t *firstByte, int32_t *lastByte);

// Masks an unpacked span's edge bytes in place (as maskSpanInPlace) and finds
// the first and last non-zero byte of its bytes startPixel >> shift to
// (endPixel - trimPixels - 1) >> shift from one scan; both 0 when there is
// none, and then nothing is masked. Returns kLineHasData or kEmptyLine.
// Expects a non-empty span.
int16_t maskAndMeasure(const PlaneSpan &span, int16_t shift, int32_t *firstByte, int32_t *lastByte);

// Asks the cache for the last byte of the first planeCount spans: the extent
// scans read a line's end before its middle, one miss a plane when unasked.
void prefetchLineEnds(const OutputContext *context, const RasterLine *line, int planeCount);

// Sets the line's number, band and line within the band in record.
void setLinePosition(LineRecord *record, int32_t y, int16_t bandHeight);

// Bytes from byte 0 that hold pixels 0 to endPixel - trimPixels - 1; 0 when
// that is not positive.
inline int32_t spanSourceBytes(const PlaneSpan &span, int16_t shift) {
    const int32_t bytes = ((span.endPixel - span.trimPixels - 1) >> shift) + 1;
    return bytes > 0 ? bytes : 0;
}

// True when the span has no bytes to read.
inline bool spanIsEmpty(const PlaneSpan &span) { return !span.data || span.startPixel == span.endPixel; }

}  // namespace inkband
