// trim.h -- narrowing a pixel range of a plane line to its set pixels, masking
// the pixels outside it in its edge bytes, and the 16-byte zero-byte scans.
#pragma once

#include <cstdint>

namespace inkband {

// Narrows the range position .. position + length - 1 of the line to its first
// and last set pixel; length becomes 0 (position kept) when none is set.
// Returns 0, or -1 changing nothing for null data or outputs, a depth other
// than 1, 2, 4 or 8 bits, a negative position or length, or an end past 32767.
int16_t trimSpan(const uint8_t *data, int16_t bitsPerPixel, int16_t *position, int16_t *length);

// Trims the range and turns it into bytes: position is the byte of the first
// set pixel, edges[0] that byte with the pixels before it cleared, length the
// count of whole bytes after it, edges[1] the byte after those with the pixels
// past the last set pixel cleared (0 when there is none to mask). No set
// pixel: position, length and both edges 0. Returns 0, or -1 after zeroing
// edges when trimSpan refuses or an output is null (then edges is untouched).
int16_t maskSpanEdges(const uint8_t *data, int16_t bitsPerPixel, int16_t *position, int16_t *length,
                      uint8_t *edges);

// maskSpanEdges on the range, then stores each non-zero edge byte back into
// the line; a refused range leaves the line as it is.
void maskSpanInPlace(uint8_t *data, int16_t bitsPerPixel, int16_t position, int16_t length);

// maskSpanInPlace for a caller that has already scanned the range's bytes:
// knownFirst and knownLast are the first and last non-zero byte among bytes
// position >> shift to (position + length - 1) >> shift (-1 each to scan).
void maskSpanInPlaceKnown(uint8_t *data, int16_t bitsPerPixel, int16_t position, int16_t length,
                          int32_t knownFirst, int32_t knownLast);

// Index of the first non-zero byte of bytes[0 .. count - 1], count when none.
int32_t firstNonZeroByte(const uint8_t *bytes, int32_t count);

// Index of the last non-zero byte of bytes[0 .. count - 1], -1 when none.
int32_t lastNonZeroByte(const uint8_t *bytes, int32_t count);

}  // namespace inkband
