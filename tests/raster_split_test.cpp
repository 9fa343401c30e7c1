// Eight-plane split: the output bytes and records of each input plane's two
// output planes, the host's bytes afterwards, and the line buffer bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "frame/context.h"
#include "raster/line_check.h"
#include "raster/split.h"

using namespace inkband;

namespace {

// Log2 of the pixels in one output byte: 1 means two 4-bit pixels, 2 means four 2-bit pixels.
// Planes j and j + 4 share a shift, as both are made from input plane j.
constexpr int16_t kOutShifts[8] = {1, 1, 2, 2, 1, 1, 2, 2};
// Non-zero, so that a byte the split clears can be told from one it never touched.
constexpr uint8_t kUnwritten = 0xEE;

// A mode-7 context whose line buffers are sized as a page of lineWidth
// pixels gets them, filled with kUnwritten; every input span empty.
struct SplitFixture {
    OutputContext context{};
    RasterLine line{};
    std::unique_ptr<uint8_t[]> buffers[8];
    int32_t sizes[8] = {};

    explicit SplitFixture(int16_t lineWidth, int32_t y = 0, int16_t bandHeight = 8) {
        context.printMode = 7;
        context.inputPlaneCount = 4;
        context.outputPlaneCount = 8;
        context.bandHeight = bandHeight;
        context.lineWidth = lineWidth;
        // Two 4-bit input pixels to a byte. The test of other depths changes this after
        // construction.
        for (int i = 0; i < 4; ++i) context.planes[i].shift = 1;
        for (int j = 0; j < 8; ++j) {
            context.planes[j].outShift = kOutShifts[j];
            // Bytes for lineWidth pixels, rounded up, plus a spare one. Width 16 gives 71 / 8 + 1
            // = 9 bytes at 4 bits and 39 / 8 + 1 = 5 at 2 bits. An odd endPixel adds an output
            // byte, which on a narrow page lands in the spare.
            sizes[j] = ((8 >> kOutShifts[j]) * lineWidth + 7) / 8 + 1;
            buffers[j].reset(new uint8_t[static_cast<size_t>(sizes[j])]);
            std::memset(buffers[j].get(), kUnwritten, static_cast<size_t>(sizes[j]));
            context.planeLine[j] = buffers[j].get();
            context.lineSpan[j].data = buffers[j].get();
        }
        line.y = y;
    }

    // Meaningful only after a split that filled plane j. For an empty input span the split copies
    // the host's endPixel but writes no bytes, so this would return filler.
    std::vector<uint8_t> written(int j) const {
        const int32_t count = context.lineSpan[j].endPixel >> kOutShifts[j];
        return {buffers[j].get(), buffers[j].get() + count};
    }
};

// endPixel is the byte count times the pixels per byte, not the input's end: 3 bytes of 2-bit
// pixels give 12. firstByte and lastByte are the first and last non-zero bytes, both 0 on an empty
// line.
struct PlaneOut {
    std::vector<uint8_t> bytes;  // bytes 0 to count - 1 of the line buffer
    int16_t endPixel;
    int32_t firstByte, lastByte;
    int16_t emptyFlag;
};

struct SplitCase {
    const char *name;
    int plane;
    std::vector<uint8_t> bytes;
    int16_t start, end, trim;
    // The split masks the host's line in place, so those bytes have an expected result too: with
    // end 9, the last byte 0x9A becomes 0x90.
    std::vector<uint8_t> wantHost;
    PlaneOut low, high;  // output planes plane and plane + 4
};

// On plane 2, the first four values map to levels 1 2 2 2, which pack as 01 10 10 10 = 0x6A.
// Values 5 to 7 give 3 and value 8 is past that table, so the next byte is 0xFC.
const std::vector<uint8_t> kRamp = {0x12, 0x34, 0x56, 0x78, 0x9A};  // input values 1 to 10

// clang-format off
const SplitCase kSplitCases[] = {
    {"4-bit outputs, value 10 past every table", 0, kRamp, 0, 10, 0, kRamp,
     {{0x01, 0x33, 0x66, 0x49, 0x90}, 10, 0, 4, kLineHasData},
     {{0x11, 0x13, 0x36, 0x98, 0xB0}, 10, 0, 4, kLineHasData}},
    {"2-bit outputs, count rounded up for endPixel", 2, kRamp, 0, 10, 0, kRamp,
     {{0x6A, 0xFC, 0x00}, 12, 0, 1, kLineHasData},
     {{0x06, 0x6C, 0x00}, 12, 0, 1, kLineHasData}},
    {"2-bit outputs, short tables", 3, kRamp, 0, 10, 0, kRamp,
     {{0x6A, 0x00, 0x00}, 12, 0, 0, kLineHasData},
     {{0x06, 0x00, 0x00}, 12, 0, 0, kLineHasData}},
    {"odd endPixel masks the host and adds a byte", 1, kRamp, 0, 9, 0, {0x12, 0x34, 0x56, 0x78, 0x90},
     {{0x11, 0x13, 0x36, 0x98, 0xB0, 0x00}, 12, 0, 4, kLineHasData},
     {{0x01, 0x33, 0x66, 0x49, 0x90, 0x00}, 12, 0, 4, kLineHasData}},
    {"2-bit outputs, trimmed pixels still converted", 2, {0x12, 0x34, 0x56}, 0, 8, 2, {0x12, 0x34, 0x56},
     {{0x6A, 0xF0}, 8, 0, 1, kLineHasData},
     {{0x06, 0x60}, 8, 0, 1, kLineHasData}},
    {"4-bit outputs, trimmed pixels still converted", 0, {0x12, 0x34, 0x56}, 0, 8, 2, {0x12, 0x34, 0x56},
     {{0x01, 0x33, 0x66}, 6, 0, 2, kLineHasData},
     {{0x11, 0x13, 0x36}, 6, 0, 2, kLineHasData}},
    {"host cleared before the span, every value past the tables", 0,
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 3, 10, 0, {0x00, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF},
     {{0x00, 0x00, 0x00, 0x00, 0x00}, 10, 0, 0, kEmptyLine},
     {{0x00, 0x00, 0x00, 0x00, 0x00}, 10, 0, 0, kEmptyLine}},
    {"4-bit outputs, data after cleared bytes", 1, {0x77, 0x77, 0x12}, 4, 6, 0, {0x00, 0x00, 0x12},
     {{0x00, 0x00, 0x11}, 6, 2, 2, kLineHasData},
     {{0x00, 0x00, 0x01}, 6, 2, 2, kLineHasData}},
    {"2-bit outputs, data after cleared bytes", 2, {0x77, 0x77, 0x12}, 4, 6, 0, {0x00, 0x00, 0x12},
     {{0x00, 0x60}, 8, 1, 1, kLineHasData},
     {{0x00, 0x00}, 8, 0, 0, kEmptyLine}},
    {"no set pixel in the range", 3, {0x00, 0x00, 0x00, 0x30, 0x55}, 0, 10, 4, {0x00, 0x00, 0x00, 0x30, 0x55},
     {{0x00, 0x00}, 8, 0, 0, kEmptyLine},
     {{0x00, 0x00}, 8, 0, 0, kEmptyLine}},
};
// clang-format on

void expectPlane(const SplitFixture &f, int j, const PlaneOut &want) {
    SCOPED_TRACE(j);
    const PlaneSpan &span = f.context.lineSpan[j];
    EXPECT_EQ(span.data, f.buffers[j].get());
    EXPECT_EQ(span.endPixel, want.endPixel);
    // Output lines start at pixel 0 with nothing trimmed, because bytes before the span are
    // written as zeros rather than skipped.
    EXPECT_EQ(span.startPixel, 0);
    EXPECT_EQ(span.trimPixels, 0);
    EXPECT_EQ(f.written(j), want.bytes);
    const int32_t count = want.endPixel >> kOutShifts[j];
    // Clearing the whole buffer instead of just the counted bytes would fail here.
    for (int32_t k = count; k < f.sizes[j]; ++k) EXPECT_EQ(f.buffers[j][k], kUnwritten) << "byte " << k;
    const LineRecord &record = f.context.planes[j].current;
    EXPECT_EQ(record.firstByte, want.firstByte);
    EXPECT_EQ(record.lastByte, want.lastByte);
    EXPECT_EQ(record.emptyFlag, want.emptyFlag);
}

TEST(RasterSplit, WritesBothOutputPlanesOfAnInputPlane) {
    for (const SplitCase &c : kSplitCases) {
        SCOPED_TRACE(c.name);
        SplitFixture f(16);
        std::vector<uint8_t> host = c.bytes;
        // PlaneSpan takes the end before the start, the reverse of the order in SplitCase.
        f.line.spans[c.plane] = PlaneSpan{host.data(), c.end, c.start, c.trim, 0};

        splitPlanes(&f.context, &f.line);

        EXPECT_EQ(host, c.wantHost);
        expectPlane(f, c.plane, c.low);
        expectPlane(f, c.plane + 4, c.high);
        // The other three input spans are empty, so their six output buffers must keep the filler.
        for (int j = 0; j < 8; ++j) {
            if (j % 4 == c.plane) continue;
            for (int32_t k = 0; k < f.sizes[j]; ++k) ASSERT_EQ(f.buffers[j][k], kUnwritten) << j;
        }
    }
}

TEST(RasterSplit, EmptySpansLeaveBuffersAndRecordHostValues) {
    SplitFixture f(16, 37, 16);
    uint8_t bytes[2] = {0x12, 0x34};
    // This span is empty only through its null data, the next only through start equal to end.
    // Planes 0 and 3 keep their zeroed spans.
    f.line.spans[1] = PlaneSpan{nullptr, 9, 2, 1, 0};
    f.line.spans[2] = PlaneSpan{bytes, 5, 5, 0, 0};
    // A stale value on an output of input plane 1: the split has to reset the record even when it
    // converts nothing.
    f.context.planes[5].current.lastByte = 3;
    splitPlanes(&f.context, &f.line);

    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x34);
    for (int j = 0; j < 8; ++j) {
        SCOPED_TRACE(j);
        const PlaneSpan &host = f.line.spans[j % 4];
        const PlaneSpan &span = f.context.lineSpan[j];
        // The pixel fields come from the host's span, but data stays on the line buffer, even
        // where the host's pointer is null.
        EXPECT_EQ(span.data, f.buffers[j].get());
        EXPECT_EQ(span.endPixel, host.endPixel);
        EXPECT_EQ(span.startPixel, host.startPixel);
        EXPECT_EQ(span.trimPixels, host.trimPixels);
        for (int32_t k = 0; k < f.sizes[j]; ++k) ASSERT_EQ(f.buffers[j][k], kUnwritten);
        const LineRecord &record = f.context.planes[j].current;
        EXPECT_EQ(record.firstByte, 0);
        EXPECT_EQ(record.lastByte, 0);
        EXPECT_EQ(record.emptyFlag, kEmptyLine);
        EXPECT_EQ(record.y, 37);
        EXPECT_EQ(record.bandLine, 5);
        EXPECT_EQ(record.band, 2);
    }
}

TEST(RasterSplit, InputPlanesOfOtherDepthsConvertPixelByPixel) {
    SplitFixture f(16);
    // Output plane 0 maps 0 1 2 3 to levels 0 0 1 3, giving 0x00 0x13, and output plane 4 maps
    // them to 0 1 1 1, giving 0x01 0x11.
    f.context.planes[0].shift = 2;  // 2-bit input: values 0 1 2 3, then 3 0 0 2
    uint8_t bytes[2] = {0x1B, 0xC2};
    f.line.spans[0] = PlaneSpan{bytes, 8, 0, 0, 0};
    splitPlanes(&f.context, &f.line);
    expectPlane(f, 0, {{0x00, 0x13, 0x30, 0x01}, 8, 1, 3, kLineHasData});
    expectPlane(f, 4, {{0x01, 0x11, 0x10, 0x01}, 8, 0, 3, kLineHasData});
}

// Every accepted span of small pages, on exactly sized host bytes and line
// buffers: nothing is written outside them, nothing past count is cleared,
// and the bound matches what the split produced.
TEST(RasterSplit, StaysInsideLineBuffersOnEverySmallSpan) {
    std::mt19937 rng(4242);
    for (int16_t width = 0; width < 10; ++width) {
        // The end may lie past the page width as long as the trimmed pixels bring it back: width 4
        // accepts end 7 with trim 3.
        for (int16_t end = 1; end <= width + 3; ++end) {
            for (int16_t start = 0; start < end; ++start) {
                for (int16_t trim = 0; start + trim <= end; ++trim) {
                    if (end - trim > width) continue;
                    SCOPED_TRACE(testing::Message()
                                 << "width " << width << " span " << start << ".." << end << " trim " << trim);
                    SplitFixture f(width);
                    // Bytes up to the last pixel that is not trimmed: end 5 without trim gives (4
                    // >> 1) + 1 = 3. A fully trimmed span from pixel 0 gives (-1 >> 1) + 1 = 0.
                    const int32_t sourceBytes = ((end - trim - 1) >> 1) + 1;
                    std::unique_ptr<uint8_t[]> host[4];
                    for (int i = 0; i < 4; ++i) {
                        host[i].reset(new uint8_t[static_cast<size_t>(sourceBytes)]);
                        for (int32_t k = 0; k < sourceBytes; ++k) host[i][k] = static_cast<uint8_t>(rng());
                        f.line.spans[i] = PlaneSpan{host[i].get(), end, start, trim, 0};
                    }
                    ASSERT_EQ(checkRasterLine(&f.context, &f.line), OUT_OK);
                    splitPlanes(&f.context, &f.line);
                    for (int j = 0; j < 8; ++j) {
                        const int32_t count = f.context.lineSpan[j].endPixel >> kOutShifts[j];
                        // The bound is computed from the host's span and has to be exact, not
                        // merely large enough.
                        ASSERT_EQ(count, preparedByteBound(&f.context, &f.line, j)) << j;
                        ASSERT_LE(count, f.sizes[j]) << j;
                        for (int32_t k = count; k < f.sizes[j]; ++k) ASSERT_EQ(f.buffers[j][k], kUnwritten) << j;
                        const LineRecord &record = f.context.planes[j].current;
                        // An empty record has lastByte 0, which would fail the comparison if count
                        // were 0.
                        if (record.emptyFlag == kLineHasData) {
                            ASSERT_LT(record.lastByte, count) << j;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
