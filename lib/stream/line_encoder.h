// line_encoder.h -- encoding one plane's raster line into its plane block:
// zero-run prefix, PackBits data, line end marker; with worst-case sizes.
#pragma once

#include <cstdint>

#include "frame/context.h"

namespace inkband {

// Largest output of packBits for n input bytes: n + ceil(n / 126).
//
// Every literal costs one count byte on top of its data; repeat codes cost
// nothing extra (a pair is two bytes for two) and a run of R >= 3 saves
// R - 2 >= 1 (a split run saves 126 per 128-byte piece). A literal ends in
// one of three ways:
//  - by size: at 128 bytes, or when a pair arrives while it holds 126 or
//    127 bytes (the pair then opens a new literal), so it holds >= 126 bytes;
//  - by a run of 3 or more, whose saving pays for the literal's count byte;
//  - at the end of the input, which only the last literal can.
// With k literals ended by size, n >= 126k (+1 when a last literal is still
// open), so the count bytes not paid for are at most ceil(n / 126). 126
// bytes without equal neighbours, then [a pair][124 such bytes] over again,
// end every literal at 126 bytes and reach the bound. The usual
// n + ceil(n / 128) does not hold here: 126 such bytes and a pair give 130.
constexpr int32_t packBitsBound(int32_t n) { return n <= 0 ? 0 : n + (n + 125) / 126; }

// Largest number of bytes encodeLine appends for a line whose firstByte and
// lastByte lie within bytes 0 to lineBytes - 1, prefix and marker included.
//
// A prefix pair costs 2 bytes for up to 128 zero bytes, so only the first
// pair can cost more than the bytes it stands for: firstByte 1 spends 2 bytes
// on 1. The worst line therefore has firstByte 1 and worst-case data in the
// other lineBytes - 1 bytes: 2 + packBitsBound(lineBytes - 1) + 1, never
// below what firstByte 0 can reach (packBitsBound(lineBytes) + 1). With no
// bytes only the empty line, the marker alone, is possible.
constexpr int32_t encodedLineBound(int32_t lineBytes) {
    return lineBytes <= 0 ? 1 : packBitsBound(lineBytes - 1) + 3;
}

// Appends the line to the plane block held from the chunk's start and adds
// the bytes appended to the block length. Only bytes firstByte to lastByte
// of lineBytes are read; an emptyFlag of 1 appends the marker alone. The
// chunk must have room for the encoded line (encodedLineBound).
void encodeLine(const LineRecord &record, Chunk *chunk, const uint8_t *lineBytes);

// PackBits-encodes count bytes (below 32768) from source into destination
// and returns the bytes written, at most packBitsBound(count). Never writes
// 0x80 as a count byte. source and destination must not overlap.
uint16_t packBits(uint8_t *destination, const uint8_t *source, uint16_t count);

}  // namespace inkband
