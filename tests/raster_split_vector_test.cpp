// The eight-plane split's byte conversion and whole-line split against a
// pixel-by-pixel reference kept here: random lines of every length, offset
// and span, with blank stretches and values past each plane's levels.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "frame/context.h"
#include "raster/intake.h"
#include "raster/line_check.h"
#include "raster/split.h"
#include "raster/trim.h"

using namespace inkband;

namespace {

// The level tables as the mode tables give them: output plane j takes input
// plane j % 4; a value past the levels prints as 0.
// clang-format off
constexpr int kLevels[8][10] = {
    {0, 0, 1, 3, 3, 6, 6, 4, 9, 9},
    {0, 1, 1, 1, 3, 3, 6, 9, 8, 11},
    {0, 1, 2, 2, 2, 3, 3, 3},
    {0, 1, 2, 2, 2},
    {0, 1, 1, 1, 3, 3, 6, 9, 8, 11},
    {0, 0, 1, 3, 3, 6, 6, 4, 9, 9},
    {0, 0, 0, 1, 2, 1, 2, 3},
    {0, 0, 0, 1, 2},
};
// clang-format on
constexpr unsigned kValid[4] = {10, 10, 8, 5};
// Shift 1 packs two 4-bit levels to a byte, shift 2 four 2-bit levels.
constexpr int16_t kOutShifts[8] = {1, 1, 2, 2, 1, 1, 2, 2};

// The range check comes before the lookup because a 4-bit value can reach 15 and a row has ten
// entries. Plane 7 turns value 4 into level 2, and values 5 to 15 into 0.
unsigned referenceLevel(int plane, unsigned value) {
    return value < kValid[plane % 4] ? static_cast<unsigned>(kLevels[plane][value]) : 0u;
}

// Output plane j's line from the host's bytes 0 .. sourceBytes - 1, one
// pixel at a time, into count cleared bytes.
std::vector<uint8_t> referenceOutput(const uint8_t *source, int32_t sourceBytes, int j, int32_t count) {
    // Must start cleared, since each pixel is ORed into its byte. Bytes beyond the last source
    // pixel simply stay 0.
    std::vector<uint8_t> out(static_cast<size_t>(count), 0);
    const int bits = 8 >> kOutShifts[j];
    const int perByte = 1 << kOutShifts[j];
    for (int32_t pixel = 0; pixel < 2 * sourceBytes; ++pixel) {
        // The even pixel of each pair is the high four bits.
        const unsigned value = (source[pixel >> 1] >> (pixel & 1 ? 0 : 4)) & 0xF;
        const unsigned level = referenceLevel(j, value) & ((1u << bits) - 1);
        // The first pixel takes the top bits. With 2-bit levels, pixel 5 is the second of byte 1
        // and moves up by 8 - 2 * 2 = 4.
        out[static_cast<size_t>(pixel / perByte)] |=
            static_cast<uint8_t>(level << (8 - bits * (pixel % perByte + 1)));
    }
    return out;
}

// Host bytes: blank stretches, dense stretches, and values past the levels.
std::vector<uint8_t> randomLine(std::mt19937 &rng, int32_t bytes) {
    std::vector<uint8_t> line(static_cast<size_t>(bytes));
    // Lines begin blank, so short ones are often blank throughout.
    int kind = 0;
    for (uint8_t &b : line) {
        // The kind is redrawn on about one byte in 24, which makes stretches of varying length
        // whose borders fall at varying offsets.
        if (rng() % 24 == 0) kind = static_cast<int>(rng() % 3);
        if (kind == 0)
            b = 0;
        else if (kind == 1)
            b = static_cast<uint8_t>(rng());
        else
            b = static_cast<uint8_t>((rng() % 10) << 4 | rng() % 10);
    }
    return line;
}

// The offset moves both source and output off the start of their allocations, so the conversion
// also meets pointers of other alignments.
TEST(RasterSplitVector, BytesMatchTheReferenceOnBothPaths) {
    std::mt19937 rng(9151);
    for (int j = 0; j < 8; ++j) {
        for (int32_t count = 0; count <= 100; ++count) {
            for (int offset = 0; offset < 3; ++offset) {
                SCOPED_TRACE(testing::Message() << "plane " << j << " count " << count << " offset " << offset);
                const std::vector<uint8_t> host = randomLine(rng, count + offset);
                const uint8_t *source = host.data() + offset;
                // A 4-bit output has one byte per source byte. A 2-bit output packs two source
                // bytes into one, so 5 source bytes need 3, the last half filled.
                const int32_t outBytes = kOutShifts[j] == 1 ? count : (count + 1) / 2;
                const std::vector<uint8_t> want = referenceOutput(source, count, j, outBytes);
                for (bool portable : {true, false}) {
                    // One guard byte after the output shows a write past it.
                    std::vector<uint8_t> out(static_cast<size_t>(outBytes) + 1 + offset, 0xEE);
                    // Both settings of portable are held to the same reference, so they must also
                    // agree with each other.
                    splitBytes(source, count, out.data() + offset, j, portable);
                    ASSERT_EQ(std::vector<uint8_t>(out.begin() + offset, out.end() - 1), want) << portable;
                    ASSERT_EQ(out.back(), 0xEE) << portable;
                }
            }
        }
    }
}

// The split before it skipped blank bytes: mask the span, clear the bytes
// before it, convert every source byte, measure the whole output line.
void referenceSplit(const RasterLine *line, std::vector<uint8_t> out[8], LineRecord records[8]) {
    for (int i = 0; i < 4; ++i) {
        const PlaneSpan &host = line->spans[i];
        // An empty span yields no bytes for either output plane, and a zeroed record marked empty.
        if (spanIsEmpty(host)) {
            for (int j : {i, i + 4}) {
                out[j].clear();
                records[j] = LineRecord{};
                records[j].emptyFlag = kEmptyLine;
            }
            continue;
        }
        // Masking must come before the conversion, or pixels outside the span would reach the
        // output through the shared edge bytes.
        maskSpanInPlace(host.data, 4, host.startPixel,
                        static_cast<int16_t>(host.endPixel - host.startPixel - host.trimPixels));
        // Whole bytes before the span. Start 3 clears byte 0, while byte 1 keeps its low half,
        // whose neighbour the masking has already removed.
        const int32_t leading = host.startPixel >> 1;
        if (leading > 0) std::memset(host.data, 0, static_cast<size_t>(leading));
        const int32_t sourceBytes = spanSourceBytes(host, 1);
        for (int j : {i, i + 4}) {
            // The count can exceed what the source fills, as with an odd endPixel; those extra
            // bytes are part of the line and are zero.
            const int32_t count = splitByteCount(sourceBytes, host.endPixel, 1, kOutShifts[j]);
            out[j] = referenceOutput(host.data, sourceBytes, j, count);
            // The extent is measured over the entire output line, so the span covers count whole
            // bytes: 3 bytes at shift 2 are 12 pixels.
            const PlaneSpan span{out[j].data(), static_cast<int16_t>(count << kOutShifts[j]), 0, 0, 0};
            records[j] = LineRecord{};
            records[j].emptyFlag = findExtent(&span, kOutShifts[j], &records[j].firstByte, &records[j].lastByte);
        }
    }
}

TEST(RasterSplitVector, WholeLinesMatchTheReference) {
    constexpr int16_t kWidth = 700;
    std::mt19937 rng(2718);
    // One context and one set of buffers serve all rounds, so output left from an earlier line
    // shows up if the split fails to overwrite it.
    OutputContext context{};
    context.printMode = 7;
    context.inputPlaneCount = 4;
    context.outputPlaneCount = 8;
    context.bandHeight = 16;
    context.lineWidth = kWidth;
    std::vector<uint8_t> buffers[8];
    for (int i = 0; i < 4; ++i) context.planes[i].shift = 1;
    for (int j = 0; j < 8; ++j) {
        context.planes[j].outShift = kOutShifts[j];
        // 351 bytes at 4 bits per pixel and 176 at 2 bits for 700 pixels, one spare byte included.
        buffers[j].assign(static_cast<size_t>(((8 >> kOutShifts[j]) * kWidth + 7) / 8 + 1), 0xEE);
        context.planeLine[j] = buffers[j].data();
    }
    for (int round = 0; round < 3000; ++round) {
        RasterLine line{};
        line.y = round;
        std::vector<uint8_t> hosts[4];
        std::vector<uint8_t> referenceHosts[4];
        RasterLine referenceLine{};
        for (int i = 0; i < 4; ++i) {
            if (rng() % 8 == 0) continue;  // an empty span
            const int16_t end = static_cast<int16_t>(1 + rng() % kWidth);
            const int16_t start = static_cast<int16_t>(rng() % 3 == 0 ? 0 : rng() % end);
            // Half the lines are untrimmed; in the others the trim may take everything from start
            // to end.
            const int16_t trim = static_cast<int16_t>(rng() % 2 ? 0 : rng() % (end - start + 1));
            const int32_t bytes = ((end - trim - 1) >> 1) + 1;
            hosts[i] = randomLine(rng, bytes > 0 ? bytes : 0);
            // Copied before either split runs, because both change the host's bytes in place.
            referenceHosts[i] = hosts[i];
            line.spans[i] = PlaneSpan{hosts[i].data(), end, start, trim, 0};
            referenceLine.spans[i] = PlaneSpan{referenceHosts[i].data(), end, start, trim, 0};
        }
        ASSERT_EQ(checkRasterLine(&context, &line), OUT_OK);
        std::vector<uint8_t> want[8];
        LineRecord wantRecords[8];
        referenceSplit(&referenceLine, want, wantRecords);
        splitPlanes(&context, &line);

        SCOPED_TRACE(round);
        // The split may skip blank bytes in its conversion, but it must leave the host's line
        // exactly as full masking and clearing would.
        for (int i = 0; i < 4; ++i) ASSERT_EQ(hosts[i], referenceHosts[i]) << "host plane " << i;
        for (int j = 0; j < 8; ++j) {
            const LineRecord &record = context.planes[j].current;
            ASSERT_EQ(record.emptyFlag, wantRecords[j].emptyFlag) << j;
            ASSERT_EQ(record.firstByte, wantRecords[j].firstByte) << j;
            ASSERT_EQ(record.lastByte, wantRecords[j].lastByte) << j;
            // The reference does not fill in y, so it is checked against the round number here.
            ASSERT_EQ(record.y, round) << j;
            // Nothing is written for an empty span, so the buffer still holds an earlier round's
            // bytes or the filler.
            if (spanIsEmpty(line.spans[j % 4])) continue;
            const int32_t count = context.lineSpan[j].endPixel >> kOutShifts[j];
            ASSERT_EQ(std::vector<uint8_t>(buffers[j].begin(), buffers[j].begin() + count), want[j]) << j;
        }
    }
}

}  // namespace
