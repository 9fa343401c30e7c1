// Raster line checks before preparation: the span rules per mode, and the
// bound on the bytes preparation gives each output plane.
#include <gtest/gtest.h>

#include "frame/context.h"
#include "raster/intake.h"
#include "raster/line_check.h"

using namespace inkband;

namespace {

// One span with the verdict expected for it. The limits are written start, end, trim here, whereas
// PlaneSpan takes end, start, trim.
struct CheckCase {
    const char *name;
    int16_t mode;
    int plane;  // the span under test; every other span is valid
    bool hasData;
    int16_t start, end, trim;
    int missingLine;  // planeLine slot left null, -1 for none
    int16_t result;
};

// A span with data needs startPixel and trimPixels of at least 0 and a sum no greater than
// endPixel. The sum must be formed in more than 16 bits: 30000 + 30000 is 60000, which would wrap
// to -5536 and pass as below 32000. In mode 7, endPixel less trimPixels must also fit the line
// width: 104 - 4 = 100 passes, 101 does not.
const CheckCase kCheckCases[] = {
    {"valid span", 3, 1, true, 0, 16, 0, -1, OUT_OK},
    {"trim reaches startPixel", 3, 1, true, 4, 10, 6, -1, OUT_OK},
    {"negative startPixel", 3, 1, true, -1, 10, 0, -1, OUT_E_INVALID},
    {"negative trimPixels", 3, 1, true, 0, 10, -1, -1, OUT_E_INVALID},
    {"startPixel + trimPixels past endPixel", 3, 1, true, 4, 10, 7, -1, OUT_E_INVALID},
    {"sum past 16 bits", 3, 1, true, 30000, 32000, 30000, -1, OUT_E_INVALID},
    {"empty span by null data is not checked", 3, 1, false, -5, 3, -9, -1, OUT_OK},
    {"empty span by startPixel == endPixel is not checked", 3, 1, true, -3, -3, -7, -1, OUT_OK},
    {"span past the plane count is not read", 3, 2, true, -1, 10, 0, -1, OUT_OK},
    {"line width counts only in mode 7", 3, 1, true, 0, 200, 0, 1, OUT_OK},
    {"mode 7, span ends at the line width", 7, 1, true, 0, 100, 0, -1, OUT_OK},
    {"mode 7, trim brings it within the width", 7, 1, true, 0, 104, 4, -1, OUT_OK},
    {"mode 7, past the line width", 7, 1, true, 0, 101, 0, -1, OUT_E_INVALID},
    {"mode 7, negative trimPixels", 7, 1, true, 0, 10, -1, -1, OUT_E_INVALID},
    {"mode 7, no line buffer for plane i", 7, 1, true, 0, 10, 0, 1, OUT_E_INVALID},
    {"mode 7, no line buffer for plane i + 4", 7, 1, true, 0, 10, 0, 5, OUT_E_INVALID},
    {"mode 7, empty span needs no line buffer", 7, 1, false, 0, 10, 0, 5, OUT_OK},
};

TEST(RasterLineCheck, SpanRules) {
    uint8_t lineBytes[1] = {};  // never read: only non-null matters
    uint8_t planeLines[8][1] = {};
    for (const CheckCase &c : kCheckCases) {
        SCOPED_TRACE(c.name);
        OutputContext context{};
        context.printMode = c.mode;
        // Mode 7 turns four input planes into eight output planes, so input plane i needs the line
        // buffers i and i + 4. The other mode has two planes, which puts plane 2 past the count.
        context.inputPlaneCount = c.mode == 7 ? 4 : 2;
        context.outputPlaneCount = c.mode == 7 ? 8 : 2;
        context.lineWidth = 100;
        for (int j = 0; j < 8; ++j) context.planeLine[j] = planeLines[j];
        if (c.missingLine >= 0) context.planeLine[c.missingLine] = nullptr;
        RasterLine line{};
        // Filler for the planes not under test: start 2 plus trim 3 is below end 20, and 17 pixels
        // fit the width of 100, so a refusal can come only from the row's own span.
        for (int i = 0; i < 4; ++i) line.spans[i] = PlaneSpan{lineBytes, 20, 2, 3, 0};
        line.spans[c.plane] = PlaneSpan{c.hasData ? lineBytes : nullptr, c.end, c.start, c.trim, 0};
        EXPECT_EQ(checkRasterLine(&context, &line), c.result);
    }
}

TEST(RasterLineCheck, SplitLinesMustKeepTheirLengthIn16Bits) {
    uint8_t lineBytes[1] = {};
    uint8_t planeLines[8][1] = {};
    OutputContext context{};
    context.printMode = 7;
    context.inputPlaneCount = 4;
    context.outputPlaneCount = 8;
    // The largest 16-bit value, so the line width rule admits both ends tried below and only the
    // length after splitting can cause the refusal.
    context.lineWidth = 32767;
    const int16_t outShifts[8] = {1, 1, 2, 2, 1, 1, 2, 2};
    // All eight line buffers are present, since a missing one would be refused for another reason.
    for (int j = 0; j < 8; ++j) {
        context.planes[j].shift = 1;
        context.planes[j].outShift = outShifts[j];
        context.planeLine[j] = planeLines[j];
    }
    RasterLine line{};
    // Two pixels share a byte at shift 1, so 32764 pixels fill exactly 16382 bytes. The other
    // three spans have null data and are skipped.
    line.spans[0] = PlaneSpan{lineBytes, 32764, 0, 0, 0};
    EXPECT_EQ(checkRasterLine(&context, &line), OUT_OK);
    line.spans[0].endPixel = 32765;  // 16384 output bytes: 32768 pixels
    EXPECT_EQ(checkRasterLine(&context, &line), OUT_E_INVALID);
}

// The context is all zero as well, so the refusal does not depend on any mode or plane count being
// set.
TEST(RasterLineCheck, NullLineRefused) {
    OutputContext context{};
    EXPECT_EQ(checkRasterLine(&context, nullptr), OUT_E_INVALID);
}

// A span and the number of bytes expected for it, counted from byte 0 of the line even when the
// span starts later: pixels 9 to 16 at eight per byte give 2, not 1. Trimmed pixels are taken off
// the end first.
struct BoundCase {
    const char *name;
    int plane;
    bool hasData;
    int16_t start, end, trim;
    int32_t bound;
};

// Planes of a mode with 1-bit, packed 2-bit and 4-bit input planes.
const BoundCase kBoundCases[] = {
    {"1-bit", 0, true, 0, 20, 0, 3},
    {"bytes counted from byte 0", 0, true, 9, 16, 0, 2},
    {"all pixels trimmed", 0, true, 0, 8, 8, 0},
    {"null data", 0, false, 0, 20, 0, 0},
    {"startPixel equals endPixel", 0, true, 8, 8, 0, 0},
    {"packed, five source bytes", 1, true, 0, 20, 0, 4},
    {"packed, six source bytes", 1, true, 0, 24, 0, 5},
    {"packed, trimmed", 1, true, 0, 25, 4, 5},
    {"packed, one source byte", 1, true, 3, 4, 0, 1},
    {"4-bit", 2, true, 0, 9, 0, 5},
    {"past the plane count", 3, true, 0, 9, 0, 0},
};

TEST(RasterLineCheck, PreparedByteBound) {
    OutputContext context{};
    context.printMode = 3;
    context.inputPlaneCount = 3;
    context.outputPlaneCount = 3;
    // The shift is the power of two of pixels per byte: 3 for eight, 2 for four, 1 for two. The
    // packed plane puts five 2-bit pixels into one byte, so five source bytes hold 20 pixels and
    // need 4 bytes, while six hold 24 and need 5.
    context.planes[0].shift = 3;
    context.planes[1].shift = 2;
    context.planes[1].packed = 1;
    context.planes[2].shift = 1;
    uint8_t lineBytes[1] = {};  // never read
    for (const BoundCase &c : kBoundCases) {
        SCOPED_TRACE(c.name);
        RasterLine line{};
        line.spans[c.plane] = PlaneSpan{c.hasData ? lineBytes : nullptr, c.end, c.start, c.trim, 0};
        EXPECT_EQ(preparedByteBound(&context, &line, c.plane), c.bound);
    }
    // A null line and a negative plane number both give 0, as does a plane past the count in the
    // table.
    EXPECT_EQ(preparedByteBound(&context, nullptr, 0), 0);
    EXPECT_EQ(preparedByteBound(&context, nullptr, -1), 0);
}

// The bound of a packed plane is the packed length the intake produces.
TEST(RasterLineCheck, PackedBoundMatchesPackedLength) {
    // One to twelve source bytes cover full and short last groups: five bytes pack evenly into 4,
    // seven bytes hold 28 pixels and need 6.
    for (int16_t sourceBytes = 1; sourceBytes <= 12; ++sourceBytes) {
        SCOPED_TRACE(sourceBytes);
        OutputContext context{};
        context.inputPlaneCount = 1;
        context.outputPlaneCount = 1;
        context.bandHeight = 8;
        context.planes[0].shift = 2;
        context.planes[0].packed = 1;
        uint8_t bytes[12];
        // Every 2-bit pixel is 1, so even a short last group packs to a non-zero byte and the
        // extent scan reaches the end of the line.
        for (uint8_t &byte : bytes) byte = 0x55;
        RasterLine line{};
        line.spans[0] = PlaneSpan{bytes, static_cast<int16_t>(4 * sourceBytes), 0, 0, 0};
        // Taken before intakeLine, which overwrites the bytes with their packed form.
        const int32_t bound = preparedByteBound(&context, &line, 0);
        intakeLine(&context, &line);
        // After packing, endPixel counts four pixels per packed byte: seven source bytes give 6
        // packed bytes and an endPixel of 24, and 24 >> 2 is 6 again.
        EXPECT_EQ(context.lineSpan[0].endPixel >> 2, bound);
        EXPECT_EQ(context.planes[0].current.lastByte + 1, bound);
    }
}

}  // namespace
