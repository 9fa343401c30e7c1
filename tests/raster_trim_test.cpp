// Trimming a pixel range to its set pixels and masking its edge bytes: worked
// cases, refusals, and the word-wise search against a per-pixel one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "raster/trim.h"

using namespace inkband;

namespace {

// position and length count pixels, not bytes, and are both input and output. A refused call
// returns -1 and leaves them as they were.
struct TrimCase {
    const char *name;
    std::vector<uint8_t> bytes;
    int16_t bits, position, length;
    int16_t result, wantPosition, wantLength;
};

// 2-bit pixels 6 and 13 set; zero up to pixel 35 so a range of 3 .. 32 has
// bytes behind it.
const std::vector<uint8_t> kInnerBytes = {0x00, 0x0C, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00};

// In the first case pixels 6 and 13 are the outermost set ones in 3 .. 32, so the result is
// position 6 and length 13 - 6 + 1 = 8. A range without set pixels keeps its position and gets
// length 0.
const TrimCase kTrimCases[] = {
    {"2-bit, set pixels in inner bytes", kInnerBytes, 2, 3, 30, 0, 6, 8},
    {"1-bit, set pixels only outside the range", {0x81}, 1, 1, 6, 0, 1, 0},
    {"1-bit, set pixels before the range ignored", {0xE0, 0x01}, 1, 3, 13, 0, 15, 1},
    {"4-bit, set pixels after the range ignored", {0xF1, 0x00, 0x2F}, 4, 1, 4, 0, 1, 4},
    {"8-bit", {0x00, 0x05, 0x07, 0x00}, 8, 0, 4, 0, 1, 2},
    {"range inside one byte", {0xFF}, 1, 2, 3, 0, 2, 3},
    {"length 0 keeps position", {0xFF}, 1, 5, 0, 0, 5, 0},
    {"3 bits per pixel refused", {0xFF}, 3, 0, 2, -1, 0, 2},
    {"0 bits per pixel refused", {0xFF}, 0, 0, 2, -1, 0, 2},
    {"negative position refused", {0xFF}, 1, -1, 4, -1, -1, 4},
    {"negative length refused", {0xFF}, 1, 0, -1, -1, 0, -1},
};

TEST(RasterTrimSpan, WorkedCases) {
    for (const TrimCase &c : kTrimCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.bytes;
        int16_t position = c.position, length = c.length;
        EXPECT_EQ(trimSpan(bytes.data(), c.bits, &position, &length), c.result);
        EXPECT_EQ(position, c.wantPosition);
        EXPECT_EQ(length, c.wantLength);
    }
}

TEST(RasterTrimSpan, EndLimitAndNullData) {
    std::vector<uint8_t> bytes(4096, 0);
    // Byte 4095 holds pixels 32760 to 32767, and 0x02 is the seventh of them.
    bytes[4095] = 0x02;                    // pixel 32766
    int16_t position = 32760, length = 7;  // end 32767
    EXPECT_EQ(trimSpan(bytes.data(), 1, &position, &length), 0);
    EXPECT_EQ(position, 32766);
    EXPECT_EQ(length, 1);

    // The buffer does hold these eight pixels. The call is refused because the end, 32768, no
    // longer fits in int16_t.
    position = 32760;
    length = 8;  // end 32768
    EXPECT_EQ(trimSpan(bytes.data(), 1, &position, &length), -1);
    EXPECT_EQ(position, 32760);
    EXPECT_EQ(length, 8);

    position = 0;
    length = 8;
    EXPECT_EQ(trimSpan(nullptr, 1, &position, &length), -1);
    EXPECT_EQ(length, 8);
}

// Here the resulting position and length count bytes. position is the byte of the first set pixel
// and edge0 its masked value. length counts the whole bytes after it, and edge1 is the masked
// partial byte that follows, or 0 if there is none.
struct MaskCase {
    const char *name;
    std::vector<uint8_t> bytes;
    int16_t bits, position, length;
    int16_t result, wantPosition, wantLength;
    uint8_t edge0, edge1;
};

// In "ends on a byte boundary", pixels 3 to 15 leave 0x1F in byte 0. Byte 1 is completely covered,
// so it counts towards length and edge1 is 0.
const MaskCase kMaskCases[] = {
    {"2-bit, one inner byte", kInnerBytes, 2, 3, 30, 0, 1, 1, 0x0C, 0x30},
    {"both maskings in the first edge byte", {0xFF}, 1, 2, 3, 0, 0, 0, 0x38, 0x00},
    {"8-bit", {0x00, 0x05, 0x07, 0x00}, 8, 0, 4, 0, 1, 1, 0x05, 0x00},
    {"no set pixel", {0x81}, 1, 1, 6, 0, 0, 0, 0x00, 0x00},
    {"only the last byte holds set pixels", {0xE0, 0x01}, 1, 3, 13, 0, 1, 0, 0x01, 0x00},
    {"ends on a byte boundary", {0xFF, 0xFF}, 1, 3, 13, 0, 0, 1, 0x1F, 0x00},
    {"last set pixel in the next byte", {0xFF, 0xFF}, 1, 3, 10, 0, 0, 0, 0x1F, 0xF8},
    {"4-bit, both edges masked", {0xF1, 0x00, 0x2F}, 4, 1, 4, 0, 0, 1, 0x01, 0x20},
    {"refused depth clears the edges", {0xFF}, 3, 0, 2, -1, 0, 2, 0x00, 0x00},
};

TEST(RasterMaskSpanEdges, WorkedCases) {
    for (const MaskCase &c : kMaskCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = c.bytes;
        int16_t position = c.position, length = c.length;
        // Filled with a non-zero pattern so that edges cleared to 0, as on a refused depth, are
        // seen to have been written.
        uint8_t edges[2] = {0xAA, 0xAA};
        EXPECT_EQ(maskSpanEdges(bytes.data(), c.bits, &position, &length, edges), c.result);
        EXPECT_EQ(position, c.wantPosition);
        EXPECT_EQ(length, c.wantLength);
        EXPECT_EQ(edges[0], c.edge0);
        EXPECT_EQ(edges[1], c.edge1);
    }
}

TEST(RasterMaskSpanEdges, NullOutputsRefusedWithoutWriting) {
    const uint8_t byte = 0xFF;
    int16_t position = 0, length = 8;
    uint8_t edges[2] = {0xAA, 0xAA};
    EXPECT_EQ(maskSpanEdges(&byte, 1, nullptr, &length, edges), -1);
    EXPECT_EQ(maskSpanEdges(&byte, 1, &position, nullptr, edges), -1);
    // Unlike a refused depth, which clears the edges, a null position or length leaves them alone.
    EXPECT_EQ(edges[0], 0xAA);
    EXPECT_EQ(edges[1], 0xAA);
    EXPECT_EQ(maskSpanEdges(&byte, 1, &position, &length, nullptr), -1);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(length, 8);
}

// Pixel access on a line of 1, 2, 4 or 8 bits per pixel, first pixel in the
// most significant bits.
struct PixelLine {
    uint8_t *bytes;
    int bits;
    // Must agree with bits: bits == 8 >> shift.
    int shift;  // log2 of pixels per byte

    int at(int32_t pixel) const { return (bytes[pixel >> shift] >> bitOf(pixel)) & ((1 << bits) - 1); }
    // Clears the pixel's bits before ORing in the new ones, so its neighbours survive. value must
    // fit in bits.
    void set(int32_t pixel, int value) const {
        uint8_t &byte = bytes[pixel >> shift];
        byte = static_cast<uint8_t>((byte & ~(((1 << bits) - 1) << bitOf(pixel))) | (value << bitOf(pixel)));
    }
    // Needs from < to. The edge bytes are cleared pixel by pixel to keep the garbage next to the
    // range. For 1-bit pixels 3 .. 19, memset takes byte 1 and the loops take pixels 3 to 7 and 16
    // to 19. Within a single byte both loops cover the same pixels.
    void clear(int32_t from, int32_t to) const {  // pixels from .. to - 1
        const int32_t head = from >> shift, tail = (to - 1) >> shift;
        if (tail - head > 1) std::memset(bytes + head + 1, 0, static_cast<size_t>(tail - head - 1));
        for (int32_t k = from; k < to && (k >> shift) == head; ++k) set(k, 0);
        for (int32_t k = std::max(from, tail << shift); k < to; ++k) set(k, 0);
    }
    // Position of the pixel's lowest bit: for 2-bit pixel 6, the third in its byte, 8 - 2 * 3 = 2.
    int bitOf(int32_t pixel) const { return 8 - bits * ((pixel & ((1 << shift) - 1)) + 1); }
};

// Random ranges over exactly sized heap lines: garbage outside the range
// (also in its edge bytes), a few set pixels or dense data inside.
TEST(RasterTrimSpan, MatchesPerPixelSearchOnRandomRanges) {
    std::mt19937 rng(20240611);
    for (int shift : {3, 2, 1, 0}) {
        const int bits = 8 >> shift;
        SCOPED_TRACE(bits);
        for (int iteration = 0; iteration < 100000; ++iteration) {
            const int32_t position = static_cast<int32_t>(rng() % 4 == 0 ? 0 : rng() % 300);
            const uint32_t widthClass = rng() % 10;
            // Half the lengths are below 40, four in ten below 200 and the rest below 1500. The
            // largest end is 299 + 1499 = 1798, well inside int16_t.
            const int32_t length = static_cast<int32_t>(widthClass < 5   ? rng() % 40
                                                        : widthClass < 9 ? rng() % 200
                                                                         : rng() % 1500);
            const int32_t end = position + length;
            // The line stops at the byte of the last pixel in the range, and length 0 gets no
            // bytes at all.
            const int32_t size = length ? ((end - 1) >> shift) + 1 : 0;
            std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(size)]);
            for (int32_t i = 0; i < size; i += 4) {
                const uint32_t garbage = static_cast<uint32_t>(rng());
                // Copies only what is left at the end: a 6-byte line takes 4 bytes, then 2.
                std::memcpy(bytes.get() + i, &garbage, static_cast<size_t>(std::min(4, size - i)));
            }
            const PixelLine line{bytes.get(), bits, shift};
            // About one range in eight keeps its garbage as dense data. The others are cleared and
            // get up to three set pixels, possibly none.
            if (rng() % 8 != 0 && length > 0) {
                line.clear(position, end);
                for (uint32_t n = rng() % 4; n > 0; --n)
                    line.set(position + static_cast<int32_t>(rng() % static_cast<uint32_t>(length)),
                             static_cast<int>(1 + rng() % ((1u << bits) - 1)));
            }

            // Without a set pixel, first stops at end. The backward search then ends at once,
            // since last is already below first.
            int32_t first = position;
            while (first < end && !line.at(first)) ++first;
            int32_t last = end - 1;
            while (last >= first && !line.at(last)) --last;

            // Passed as copies because trimSpan overwrites them, while the original values are
            // still needed for the checks.
            int16_t gotPosition = static_cast<int16_t>(position), gotLength = static_cast<int16_t>(length);
            ASSERT_EQ(trimSpan(bytes.get(), static_cast<int16_t>(bits), &gotPosition, &gotLength), 0);
            // Also covers length 0, where first equals end from the start.
            if (first == end) {
                ASSERT_EQ(gotPosition, position) << "length " << length;
                ASSERT_EQ(gotLength, 0) << "position " << position << " length " << length;
            } else {
                ASSERT_EQ(gotPosition, first) << "position " << position << " length " << length;
                ASSERT_EQ(gotLength, last - first + 1) << "position " << position << " length " << length;
            }
        }
    }
}

}  // namespace
