// Line intake: edge masking in the host's bytes, ternary packing, the extent
// scan and the band position of every plane's record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "frame/context.h"
#include "raster/intake.h"

using namespace inkband;

namespace {

// One plane's line before and after intakeLine. The input span is listed as start, end, trim, but
// PlaneSpan and the wanted span as end, start, trim, so swapped values in a new case still
// compile.
struct PlaneCase {
    const char *name;
    // A pixel's byte is its number >> shift: 3 for 1-bit, 2 for 2-bit and 1 for 4-bit pixels.
    // Pixel 19 at shift 3 lies in byte 2.
    int16_t shift;
    bool packed;
    std::vector<uint8_t> bytes;
    // The end is exclusive and the trim comes off it: 0 to 28 with trim 4 leaves pixels 0 to 23.
    int16_t start, end, trim;
    // Masking 1-bit 0xFF bytes to pixels 3 to 19 gives 0x1F, 0xFF, 0xF0 and leaves byte 3 alone.
    // Bits outside the span can also survive, as 0x81 does for pixels 1 to 6, and then count as
    // data.
    std::vector<uint8_t> wantBytes;        // the host's bytes afterwards
    // Packing restates the span at four pixels a packed byte, with the trim used up: 28 pixels
    // less 4 fill 6 bytes, which pack to 5, so the end becomes 20 and the trim 0. A start of 5
    // becomes 4, the first pixel of packed byte 1.
    int16_t wantEnd, wantStart, wantTrim;  // lineSpan afterwards
    // Inclusive indexes into the bytes after masking and packing. An empty line has 0 and 0, but
    // so does one with data in byte 0 alone, so only emptyFlag tells them apart.
    int32_t firstByte, lastByte;
    int16_t emptyFlag;
};

// clang-format off
const PlaneCase kPlaneCases[] = {
    {"1-bit, both edge bytes masked", 3, false, {0xFF, 0xFF, 0xFF, 0xFF}, 3, 20, 0,
     {0x1F, 0xFF, 0xF0, 0xFF}, 20, 3, 0, 0, 2, kLineHasData},
    {"4-bit, both edge bytes masked", 1, false, {0xF1, 0x00, 0x2F}, 1, 5, 0,
     {0x01, 0x00, 0x20}, 5, 1, 0, 0, 2, kLineHasData},
    {"1-bit, byte before the first edge byte kept", 3, false, {0xE0, 0x01}, 3, 16, 0,
     {0xE0, 0x01}, 16, 3, 0, 0, 1, kLineHasData},
    {"1-bit, bytes before the span neither cleared nor scanned", 3, false, {0xFF, 0x00, 0x10}, 8, 24, 0,
     {0xFF, 0x00, 0x10}, 24, 8, 0, 2, 2, kLineHasData},
    {"1-bit, no set pixel in the range but a set byte", 3, false, {0x81}, 1, 7, 0,
     {0x81}, 7, 1, 0, 0, 0, kLineHasData},
    {"all pixels trimmed", 3, false, {0xFF}, 0, 8, 8, {0xFF}, 8, 0, 8, 0, 0, kEmptyLine},
    {"packed", 2, true, {0x61, 0xAA, 0xA0}, 0, 10, 0,
     {0x8C, 0xF2, 0x00}, 12, 0, 0, 0, 1, kLineHasData},
    {"packed, a window with a 3 packs to 0", 2, true, {0x61, 0xAB, 0xA0}, 0, 12, 0,
     {0x8C, 0x00, 0x00}, 12, 0, 0, 0, 0, kLineHasData},
    {"packed, bytes before the span cleared", 2, true, {0xFF, 0x61, 0xAA, 0xA0, 0x00, 0x00, 0x00}, 5, 25, 0,
     {0x00, 0xB3, 0xF0, 0x00, 0x00, 0x00, 0x00}, 24, 4, 0, 1, 2, kLineHasData},
    {"packed, bytes before the span cleared before packing", 2, true,
     {0x55, 0x61, 0xAA, 0xA0, 0x00, 0x00, 0x00}, 5, 25, 0,
     {0x00, 0xB3, 0xF0, 0x00, 0x00, 0x00, 0x00}, 24, 4, 0, 1, 2, kLineHasData},
    {"packed, last group short, bytes past the packed ones kept", 2, true,
     {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}, 0, 28, 4,
     {0x79, 0x79, 0x79, 0x79, 0x78, 0x55, 0x55}, 20, 0, 0, 0, 4, kLineHasData},
    {"packed, all pixels trimmed", 2, true, {0xFF}, 0, 4, 4, {0xFF}, 0, 0, 0, 0, 0, kEmptyLine},
};
// clang-format on

// A context with three input planes; the case goes into plane 2, beside a
// plane with null data and one whose startPixel equals endPixel.
struct IntakeFixture {
    OutputContext context{};
    RasterLine line{};
    // Not zero, so clearing or packing the plane of no width would change it.
    uint8_t otherBytes[1] = {0xAB};

    IntakeFixture(int16_t shift, bool packed, int32_t y, int16_t bandHeight) {
        context.inputPlaneCount = 3;
        context.outputPlaneCount = 3;
        context.bandHeight = bandHeight;
        for (int i = 0; i < 3; ++i) context.planes[i].shift = 3;
        // Must follow the loop, which would otherwise set the case's shift back to 3.
        context.planes[2].shift = shift;
        context.planes[2].packed = packed;
        line.y = y;
        // Start and end differ here, so the null pointer alone makes this span empty; the next one
        // has data but no width.
        line.spans[0] = PlaneSpan{nullptr, 9, 2, 1, 0};
        line.spans[1] = PlaneSpan{otherBytes, 5, 5, 0, 0};
    }
};

TEST(RasterIntake, PreparesPlanesInPlace) {
    for (const PlaneCase &c : kPlaneCases) {
        SCOPED_TRACE(c.name);
        IntakeFixture f(c.shift, c.packed, 0, 8);
        // intakeLine writes into the host's bytes, so each case works on its own copy of the const
        // table's line.
        std::vector<uint8_t> bytes = c.bytes;
        f.line.spans[2] = PlaneSpan{bytes.data(), c.end, c.start, c.trim, 0};

        intakeLine(&f.context, &f.line);

        // The whole line is compared, so a stray write outside the span fails too.
        EXPECT_EQ(bytes, c.wantBytes);
        const PlaneSpan &span = f.context.lineSpan[2];
        EXPECT_EQ(span.data, bytes.data());
        EXPECT_EQ(span.endPixel, c.wantEnd);
        EXPECT_EQ(span.startPixel, c.wantStart);
        EXPECT_EQ(span.trimPixels, c.wantTrim);
        const LineRecord &record = f.context.planes[2].current;
        EXPECT_EQ(record.firstByte, c.firstByte);
        EXPECT_EQ(record.lastByte, c.lastByte);
        EXPECT_EQ(record.emptyFlag, c.emptyFlag);
    }
}

TEST(RasterIntake, EmptySpansGiveEmptyRecordsAndStayUntouched) {
    IntakeFixture f(3, false, 0, 8);
    // Packing would turn the end of 5 into 8 (2 bytes pack to 2), so an unchanged end shows that
    // an empty span skips that step.
    f.context.planes[1].packed = 1;
    // Stale values, as an earlier line would leave them; intake has to reset them to 0.
    f.context.planes[0].current.firstByte = 7;
    f.context.planes[1].current.lastByte = 7;
    intakeLine(&f.context, &f.line);

    EXPECT_EQ(f.otherBytes[0], 0xAB);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const PlaneSpan &span = f.context.lineSpan[i];
        EXPECT_EQ(span.data, f.line.spans[i].data);
        EXPECT_EQ(span.endPixel, f.line.spans[i].endPixel);
        EXPECT_EQ(span.startPixel, f.line.spans[i].startPixel);
        EXPECT_EQ(span.trimPixels, f.line.spans[i].trimPixels);
        EXPECT_EQ(f.context.planes[i].current.firstByte, 0);
        EXPECT_EQ(f.context.planes[i].current.lastByte, 0);
        EXPECT_EQ(f.context.planes[i].current.emptyFlag, kEmptyLine);
    }
}

TEST(RasterIntake, RecordsBandPositionOfEveryPlane) {
    struct {
        int32_t y;
        int16_t bandHeight, bandLine;
        int32_t band;
    } const cases[] = {{37, 16, 5, 2}, {0, 16, 0, 0}, {7, 8, 7, 0}, {8, 8, 0, 1}, {100, 1, 0, 100}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.y);
        IntakeFixture f(3, false, c.y, c.bandHeight);
        uint8_t bytes[1] = {0x80};
        f.line.spans[2] = PlaneSpan{bytes, 8, 0, 0, 0};
        // A marker that must survive, since intakeLine fills the current record and leaves the
        // previous one alone.
        f.context.planes[2].previous.bandLine = -1;
        intakeLine(&f.context, &f.line);
        // Planes 0 and 1 have empty spans, yet their records need the position as well.
        for (int i = 0; i < 3; ++i) {
            const LineRecord &record = f.context.planes[i].current;
            EXPECT_EQ(record.y, c.y);
            EXPECT_EQ(record.bandLine, c.bandLine);
            EXPECT_EQ(record.band, c.band);
        }
        EXPECT_EQ(f.context.planes[2].previous.bandLine, -1);
    }
}

// Random spans over exactly sized heap lines: garbage before the scanned
// bytes, a few non-zero bytes or dense data within them.
TEST(RasterFindExtent, MatchesByteByByteScanOnRandomSpans) {
    // The fixed seed gives the same spans on each run, so a failure can be repeated.
    std::mt19937 rng(77031);
    for (int16_t shift : {3, 2, 1}) {
        SCOPED_TRACE(shift);
        for (int iteration = 0; iteration < 100000; ++iteration) {
            const int32_t start = static_cast<int32_t>(rng() % 4 == 0 ? 0 : rng() % 400);
            const uint32_t widthClass = rng() % 10;
            // One span in ten has no width, four are under 60 pixels, four under 600 and one under
            // 4000; with starts below 400 the end still fits int16_t.
            const int32_t width = static_cast<int32_t>(widthClass == 0  ? 0
                                                       : widthClass < 5 ? rng() % 60
                                                       : widthClass < 9 ? rng() % 600
                                                                        : rng() % 4000);
            const int32_t trim = rng() % 2 ? 0 : static_cast<int32_t>(rng() % (width + 1));
            const int32_t end = start + width;
            // One past the last scanned byte: end 20 at shift 3 gives (19 >> 3) + 1 = 3. With
            // nothing left from pixel 0, -1 >> shift is -1 and the size 0.
            const int32_t size = std::max(((end - trim - 1) >> shift) + 1, 0);
            std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(size)]);
            for (int32_t i = 0; i < size; i += 4) {
                const uint32_t garbage = static_cast<uint32_t>(rng());
                std::memcpy(bytes.get() + i, &garbage, static_cast<size_t>(std::min(4, size - i)));
            }
            // The scan takes whole bytes, so bits ahead of the start pixel in its byte count too.
            const int32_t from = start >> shift;
            const int32_t to = size - 1;
            // One span in eight keeps its dense random data. The range is empty when a span with
            // no pixels left starts on a byte edge: start 8, width 0 gives from 1, to 0.
            if (rng() % 8 != 0 && from <= to) {
                std::memset(bytes.get() + from, 0, static_cast<size_t>(to - from + 1));
                for (uint32_t n = rng() % 4; n > 0; --n)
                    bytes[from + static_cast<int32_t>(rng() % (to - from + 1))] =
                        static_cast<uint8_t>(1 + rng() % 255);
            }

            int32_t first = -1, last = -1;
            for (int32_t i = from; i <= to; ++i) {
                if (!bytes[i]) continue;
                if (first < 0) first = i;
                last = i;
            }

            const PlaneSpan span{bytes.get(), static_cast<int16_t>(end), static_cast<int16_t>(start),
                                 static_cast<int16_t>(trim), 0};
            // Neither value is a possible result, so findExtent must write both outputs, even for
            // an empty line.
            int32_t gotFirst = -9, gotLast = -9;
            const int16_t flag = findExtent(&span, shift, &gotFirst, &gotLast);
            // Width 0 needs its own test: start 3, end 3 still covers byte 0, which may hold
            // garbage. A span trimmed to nothing has no such exception: start 3, width 5, trim 5
            // still counts a non-zero byte 0.
            if (first < 0 || width == 0) {
                ASSERT_EQ(flag, kEmptyLine) << "start " << start << " end " << end << " trim " << trim;
                ASSERT_EQ(gotFirst, 0);
                ASSERT_EQ(gotLast, 0);
            } else {
                ASSERT_EQ(flag, kLineHasData) << "start " << start << " end " << end << " trim " << trim;
                ASSERT_EQ(gotFirst, first) << "start " << start << " end " << end << " trim " << trim;
                ASSERT_EQ(gotLast, last) << "start " << start << " end " << end << " trim " << trim;
            }
        }
    }
}

// Five 2-bit pixels a byte as base-3 digits, first most significant, 0 when
// any is 3; pixels past the bytes count as 0.
std::vector<uint8_t> referencePack(const std::vector<uint8_t> &source) {
    const int32_t pixels = static_cast<int32_t>(source.size()) * 4;
    std::vector<uint8_t> packed;
    // A short last group still makes a byte, so 3 source bytes (12 pixels) pack to 3 and 5 source
    // bytes to 4.
    for (int32_t p = 0; p < pixels; p += 5) {
        int value = 0;
        bool three = false;
        for (int32_t k = p; k < p + 5; ++k) {
            // Pixels run from the top bits down: pixel 5 is in byte 1, shifted right by 4.
            const int digit = k < pixels ? (source[static_cast<size_t>(k / 4)] >> (6 - 2 * (k % 4))) & 3 : 0;
            three = three || digit == 3;
            // Digits 1, 2, 0, 1, 2 give 81 + 54 + 0 + 3 + 2 = 140, or 0x8C. Five 2s give 242, so a
            // group without a 3 fits a byte.
            value = value * 3 + digit;
        }
        packed.push_back(static_cast<uint8_t>(three ? 0 : value));
    }
    return packed;
}

// Both paths on exactly sized heap bytes (so a read past the end shows under
// the sanitizer) at every length across a few vector steps and their tails,
// from byte offsets 0 to 3: pixels of 0 to 2 only, any pixels, zero stretches.
TEST(RasterTernaryPack, BothPathsMatchTheReference) {
    std::mt19937 rng(40213);
    for (bool portable : {false, true})
        for (int kind = 0; kind < 3; ++kind)
            for (int32_t length = 0; length <= 130; ++length)
                for (int32_t offset = 0; offset < 4; ++offset) {
                    SCOPED_TRACE(testing::Message() << "portable " << portable << " kind " << kind << " length "
                                                    << length << " offset " << offset);
                    std::vector<uint8_t> source(static_cast<size_t>(length));
                    for (uint8_t &b : source) {
                        unsigned byte = 0;
                        // Kind 1 alone draws the value 3, which turns its whole group into 0.
                        for (int k = 0; k < 4; ++k) byte = byte << 2 | (kind == 1 ? rng() % 4 : rng() % 3);
                        // Kind 2 clears about two bytes in three, which makes the zero stretches.
                        b = static_cast<uint8_t>(kind == 2 && rng() % 3 ? 0 : byte);
                    }
                    std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(length + offset)]);
                    std::memset(bytes.get(), 0xEE, static_cast<size_t>(offset));
                    // An empty vector's data() may be null, which memcpy must not be given even
                    // for 0 bytes.
                    if (length > 0) std::memcpy(bytes.get() + offset, source.data(), source.size());

                    const std::vector<uint8_t> want = referencePack(source);
                    ASSERT_EQ(ternaryPackBytes(bytes.get() + offset, length, portable),
                              static_cast<int32_t>(want.size()));
                    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(bytes[offset + i], want[i]) << "byte " << i;
                    // The packed line is never longer than its source, so it fits in place; what
                    // lies behind it must keep the source bytes.
                    for (size_t i = want.size(); i < source.size(); ++i)
                        ASSERT_EQ(bytes[offset + i], source[i]) << "source byte " << i << " past the packed ones";
                    // The filler ahead of the line must be intact, so packing may not write before
                    // its start.
                    for (int32_t i = 0; i < offset; ++i) ASSERT_EQ(bytes[i], 0xEE);
                }
}

}  // namespace
