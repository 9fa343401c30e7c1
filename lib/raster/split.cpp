// split.cpp -- the eight-plane split: level tables per output plane and the
// conversion of each input plane into its two output planes.
#include "raster/split.h"

#include <array>
#include <cstring>

#include "config/print_mode.h"
#include "raster/intake.h"
#include "raster/trim.h"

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

using PairTable = std::array<uint8_t, 256>;

// Per output plane and 4-bit source byte: the levels of both its pixels,
// the first pixel's in the high nibble.
constexpr std::array<PairTable, 8> makePairLevels() {
    std::array<PairTable, 8> pairs{};
    for (int plane = 0; plane < 8; ++plane) {
        for (unsigned value = 0; value < 256; ++value) {
            const LevelTable &table = splitLevelTables[plane];
            pairs[static_cast<std::size_t>(plane)][value] =
                static_cast<uint8_t>(levelOf(table, value >> 4) << 4 | levelOf(table, value & 0x0F));
        }
    }
    return pairs;
}

constexpr std::array<PairTable, 8> pairLevels = makePairLevels();

static_assert(pairLevels[0][0x9A] == 0x90, "value 10 lies past the table");
static_assert(pairLevels[6][0x78] == 0x30, "value 8 lies past the table");

// Output pixel k takes the level of input pixel k, for the pixels of source
// bytes 0 .. sourceBytes - 1; the output bytes are cleared beforehand.
// Source bytes of two 4-bit pixels: one look-up per non-zero byte.
void convertNibbles(const uint8_t *source, int32_t sourceBytes, uint8_t *out, int16_t outShift,
                    const PairTable &pairs) {
    const int bitsOut = 8 >> outShift;
    const unsigned outMask = (1u << bitsOut) - 1;
    const int32_t slotMask = (1 << outShift) - 1;
    for (int32_t d = 0; d < sourceBytes; ++d) {
        const uint8_t value = source[d];
        if (!value) continue;  // all levels 0: nothing to write
        const unsigned pair = pairs[value];
        if (!pair) continue;
        const unsigned bits = (((pair >> 4) & outMask) << bitsOut) | (pair & outMask);
        const int32_t pixel = d << 1;
        out[pixel >> outShift] |= static_cast<uint8_t>(bits << (8 - bitsOut * ((pixel & slotMask) + 2)));
    }
}

// The same for source bytes of any depth, pixel by pixel.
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

}  // namespace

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

        maskSpanInPlace(host.data, static_cast<int16_t>(8 >> shift), host.startPixel,
                        static_cast<int16_t>(host.endPixel - host.startPixel - host.trimPixels));
        const int32_t leading = host.startPixel >> shift;
        if (leading > 0) std::memset(host.data, 0, static_cast<size_t>(leading));
        const int32_t sourceBytes = spanSourceBytes(host, shift);

        for (int j : outputs) {
            PlaneSpan &span = context->lineSpan[j];
            LineRecord &record = context->planes[j].current;
            const int16_t outShift = context->planes[j].outShift;
            const int32_t count = splitByteCount(sourceBytes, host.endPixel, shift, outShift);
            span.startPixel = 0;
            std::memset(context->planeLine[j], 0, static_cast<size_t>(count));
            if (shift == 1 && outShift >= 1)
                convertNibbles(host.data, sourceBytes, context->planeLine[j], outShift,
                               pairLevels[static_cast<std::size_t>(j)]);
            else
                convertPixels(host.data, sourceBytes, shift, context->planeLine[j], outShift, splitLevelTables[j]);
            span.trimPixels = 0;
            span.endPixel = static_cast<int16_t>(count << outShift);
            record.emptyFlag = findExtent(&span, outShift, &record.firstByte, &record.lastByte);
            setLinePosition(&record, line->y, context->bandHeight);
        }
    }
}

}  // namespace inkband
