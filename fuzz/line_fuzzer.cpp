// line_fuzzer.cpp -- line preparation on arbitrary spans in exact-size
// buffers, checked pixel by pixel against references written from the rules.
//
// Covered: trimSpan and maskSpanEdges on any range and depth; the line
// intake (edge masking, ternary packing, extent scan) and the eight-plane
// split on the spans of a page in every selectable mode. The spans follow
// the header's rule (outside bits of their end bytes clear); whole bytes
// outside them hold anything.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "frame/context.h"
#include "fuzz_input.h"
#include "inkband.h"
#include "raster/intake.h"
#include "raster/line_check.h"
#include "raster/split.h"
#include "raster/trim.h"

namespace {

using fuzzing::check;
using fuzzing::FuzzInput;
using Bytes = std::vector<uint8_t>;


// Pixel 0 sits in the highest bits of byte 0. With bits 2 and k 5, a byte holds 4 pixels, so this
// reads byte 1 and shifts by 8 - 2 * 2 = 4. bits must be 1, 2, 4 or 8.
int pixelOf(const uint8_t *bytes, int32_t k, int bits) {
    const int perByte = 8 / bits;
    return bytes[k / perByte] >> (8 - bits * (k % perByte + 1)) & ((1 << bits) - 1);
}

// The value is ORed in, so the pixel must still be zero and value must fit in bits; callers start
// from zeroed buffers and write each pixel once.
void setPixel(Bytes &bytes, int32_t k, int value, int bits) {
    const int perByte = 8 / bits;
    bytes[static_cast<size_t>(k / perByte)] |= static_cast<uint8_t>(value << (8 - bits * (k % perByte + 1)));
}

// trimSpan and maskSpanEdges against a pixel scan of the range.
void fuzzTrim(FuzzInput &in) {
    static constexpr int16_t kDepths[] = {1, 2, 4, 8};
    // One draw in ten takes any 16-bit number, which is how the rejected depths, negative
    // positions and overlong ranges below come about.
    const int16_t bits = in.oneIn(10) ? in.i16() : kDepths[in.byte() % 4];
    int16_t position = in.oneIn(10) ? in.i16() : static_cast<int16_t>(in.pick(0, 600));
    int16_t length = in.oneIn(10) ? in.i16() : static_cast<int16_t>(in.pick(0, 600));
    // The sum is computed as int, so a range running past INT16_MAX is seen here instead of
    // wrapping.
    const bool valid = (bits == 1 || bits == 2 || bits == 4 || bits == 8) && position >= 0 && length >= 0 &&
                       position + length <= INT16_MAX;
    // The buffer starts at pixel 0, not at position, and ends with the byte of the last pixel:
    // position 5, length 3 and bits 2 end at pixel 7, giving 7 * 2 / 8 + 1 = 2 bytes.
    const size_t size = valid && length > 0 ? static_cast<size_t>((position + length - 1) * bits / 8 + 1) : 0;
    std::unique_ptr<uint8_t[]> data(new uint8_t[size]);  // exact size: an overread trips ASan
    in.fill(data.get(), size);

    int32_t first = -1, last = -1;
    // valid is tested before the body runs, because pixelOf would divide by zero for a depth of 0
    // and the buffer of a rejected range is empty.
    for (int32_t k = position; valid && k < position + length; ++k) {
        if (!pixelOf(data.get(), k, bits)) continue;
        if (first < 0) first = k;
        last = k;
    }
    int16_t p = position, n = length;
    const int16_t result = inkband::trimSpan(data.get(), bits, &p, &n);
    check(result == (valid ? 0 : -1), "trimSpan result");
    if (!valid || length == 0) {
        check(p == position && n == length, "trimSpan changed a range it did not trim");
    } else if (first < 0) {
        check(p == position && n == 0, "trimSpan of a range without set pixels");
    } else {
        check(p == first && n == last - first + 1, "trimSpan range");
    }

    // The nonzero filler makes the checks for zero edges below fail if the call leaves them
    // unwritten.
    uint8_t edges[2] = {0x5A, 0x5A};
    // trimSpan may have narrowed p and n, so the second call gets the original range again.
    p = position;
    n = length;
    check(inkband::maskSpanEdges(data.get(), bits, &p, &n, edges) == (valid ? 0 : -1), "maskSpanEdges result");
    if (!valid) return;
    // A blank or zero-length range resets the position to 0 here, whereas trimSpan leaves it in
    // place.
    if (first < 0) {
        check(p == 0 && n == 0 && edges[0] == 0 && edges[1] == 0, "maskSpanEdges of a range without set pixels");
        return;
    }
    // Expected: the bytes of first .. last with every pixel outside cleared.
    const int perByte = 8 / bits;
    // From here p and n count bytes, not pixels. With bits 2, first 5 and last 10, the bytes are 1
    // and 2; pixel 10 does not fill byte 2, so n is 0 and both bytes are edges. With last 11, byte
    // 2 is full, so n is 1 and the last edge is 0.
    const int32_t firstByte = first / perByte, lastByte = last / perByte;
    Bytes masked(static_cast<size_t>(lastByte + 1), 0);
    for (int32_t k = first; k <= last; ++k) setPixel(masked, k, pixelOf(data.get(), k, bits), bits);
    check(p == firstByte, "maskSpanEdges position");
    check(edges[0] == masked[static_cast<size_t>(firstByte)], "maskSpanEdges first edge");
    // When both ends share a byte, the first edge carries the masking of both sides.
    if (lastByte == firstByte) {
        check(n == 0 && edges[1] == 0, "maskSpanEdges of one byte");
    } else {
        const bool lastIsInner = (last + 1) % perByte == 0;
        check(n == lastByte - firstByte - (lastIsInner ? 0 : 1), "maskSpanEdges inner bytes");
        check(edges[1] == (lastIsInner ? 0 : masked[static_cast<size_t>(lastByte)]), "maskSpanEdges last edge");
    }
}

struct Mode {
    int16_t levelCode, typeCode, blackVariant, monoRequest;
};
constexpr Mode kModes[] = {
    {10, 0, 0, 1}, {5, 0, 0, 0}, {10, 0, 0, 0}, {10, 27, 0, 0}, {10, 0, 1, 0}, {10, 7, 0, 0}, {0, 52, 0, 0},
};

// Levels of the eight output planes for each 4-bit input value.
const std::vector<int> kSplitLevels[8] = {
    {0, 0, 1, 3, 3, 6, 6, 4, 9, 9},  {0, 1, 1, 1, 3, 3, 6, 9, 8, 11}, {0, 1, 2, 2, 2, 3, 3, 3}, {0, 1, 2, 2, 2},
    {0, 1, 1, 1, 3, 3, 6, 9, 8, 11}, {0, 0, 1, 3, 3, 6, 6, 4, 9, 9},  {0, 0, 0, 1, 2, 1, 2, 3}, {0, 0, 0, 1, 2},
};

// The bytes an output plane must print for the host's span of its source.
Bytes expectedBytes(const OutputContext *ctx, int j, const PlaneSpan &span, const Bytes &given) {
    // In print mode 7 output planes j and j + 4 are both made from input plane j; otherwise each
    // output has its own input.
    const bool split = ctx->printMode == 7;
    const int i = split ? j % 4 : j;
    const int bitsIn = 8 >> ctx->planes[i].shift;
    if (!span.data || span.startPixel == span.endPixel) return {};
    // trimPixels shortens the span on the right only.
    const int32_t end = span.endPixel - span.trimPixels;
    // Pixels outside the span read as 0 whatever the host's bytes hold there, so groups and bytes
    // that straddle an end are padded with blanks.
    auto value = [&](int32_t k) { return k >= span.startPixel && k < end ? pixelOf(given.data(), k, bitsIn) : 0; };
    if (split) {
        const int bitsOut = 8 >> ctx->planes[j].outShift;
        Bytes out(static_cast<size_t>((end * bitsOut + 7) / 8 + 1), 0);
        for (int32_t k = span.startPixel; k < end; ++k) {
            const int v = value(k);
            const std::vector<int> &levels = kSplitLevels[j];
            // Input values past the end of a plane's table print nothing; plane 3 has five
            // entries, so 5 and above give 0.
            setPixel(out, k, v < static_cast<int>(levels.size()) ? levels[static_cast<size_t>(v)] : 0, bitsOut);
        }
        return out;
    }
    // Five pixels share a byte as base-3 digits, the leftmost most significant: 1 2 0 0 1 runs
    // through 1, 5, 15, 45 to 136.
    if (ctx->planes[i].packed) {
        Bytes out(static_cast<size_t>((end + 4) / 5 + 1), 0);
        for (int32_t g = 0; g * 5 < end; ++g) {
            int packed = 0;
            for (int32_t k = g * 5; k < g * 5 + 5; ++k) {
                const int v = value(k);
                // Real totals are 0 to 242, so -1 can mark an emptied group, and testing for it
                // keeps later pixels from reviving the group.
                packed = v == 3 || packed < 0 ? -1 : packed * 3 + v;  // a value of 3 empties its group
            }
            out[static_cast<size_t>(g)] = static_cast<uint8_t>(packed < 0 ? 0 : packed);
        }
        return out;
    }
    Bytes out(static_cast<size_t>((end * bitsIn + 7) / 8 + 1), 0);
    for (int32_t k = span.startPixel; k < end; ++k) setPixel(out, k, value(k), bitsIn);
    return out;
}

// One line of a page in a fuzzed mode, through the intake or the split.
void fuzzLine(FuzzInput &in) {
    PrintSettings settings{};
    const Mode &mode = kModes[in.byte() % std::size(kModes)];
    settings.levelCode = mode.levelCode;
    settings.typeCode = mode.typeCode;
    settings.blackVariant = mode.blackVariant;
    settings.monoRequest = mode.monoRequest;
    settings.resolution = 300;
    settings.lineWidth = static_cast<int16_t>(in.oneIn(8) ? in.pick(0, 32767) : in.pick(0, 700));
    OutputContext *ctx = nullptr;
    if (OutputOpen(&ctx) != OUT_OPEN_OK) return;
    if (OutputInitTwo(&ctx, &settings, INKBAND_INTERFACE_VERSION) != OUT_OK ||
        OutputInitPart(&ctx, &settings) != OUT_OK) {
        OutputClose(&ctx);
        return;
    }
    const int16_t width = settings.lineWidth;
    RasterLine line{};
    std::unique_ptr<uint8_t[]> buffers[INKBAND_MAX_INPUT_PLANES];
    // The expectation is built from these copies, so it would not change even if the code under
    // test wrote to its input.
    Bytes given[INKBAND_MAX_INPUT_PLANES];
    for (int i = 0; i < ctx->inputPlaneCount; ++i) {
        // The zeroed span keeps a null data pointer, for which expectedBytes returns an empty
        // vector.
        if (in.oneIn(5)) continue;  // no data
        const int bits = 8 >> ctx->planes[i].shift;
        PlaneSpan &span = line.spans[i];
        span.startPixel = static_cast<int16_t>(in.pick(0, width));
        span.endPixel = static_cast<int16_t>(in.pick(span.startPixel, width));
        // The trim is at most the span's length, so last is never below startPixel - 1; it is -1
        // when nothing is left of a span starting at 0.
        span.trimPixels = static_cast<int16_t>(in.oneIn(3) ? in.pick(0, span.endPixel - span.startPixel) : 0);
        const int32_t last = span.endPixel - span.trimPixels - 1;
        const size_t size = last < 0 ? 0 : static_cast<size_t>(last * bits / 8 + 1);
        buffers[i].reset(new uint8_t[size]);  // exact size: an overread trips ASan
        in.fill(buffers[i].get(), size);
        // The header's rule: outside bits of the span's end bytes are clear.
        for (int32_t k = 0; k < static_cast<int32_t>(size) * 8 / bits; ++k) {
            // With 2-bit pixels, start 5 and last 10, pixels 4 and 11 are cleared, while byte 0
            // keeps its arbitrary contents.
            const bool endByte = k / (8 / bits) == span.startPixel / (8 / bits) ||
                                 (last >= 0 && k / (8 / bits) == last / (8 / bits));
            if (endByte && (k < span.startPixel || k > last))
                buffers[i][static_cast<size_t>(k * bits / 8)] &=
                    static_cast<uint8_t>(~(((1 << bits) - 1) << (8 - bits * (k % (8 / bits) + 1))));
        }
        given[i].assign(buffers[i].get(), buffers[i].get() + size);
        span.data = buffers[i].get();
    }
    if (inkband::checkRasterLine(ctx, &line) == OUT_OK) {
        for (int j = 0; j < ctx->outputPlaneCount; ++j) ctx->lineSpan[j].data = ctx->planeLine[j];
        if (ctx->printMode == 7) {
            inkband::splitPlanes(ctx, &line);
        } else {
            inkband::intakeLine(ctx, &line);
        }
        for (int j = 0; j < ctx->outputPlaneCount; ++j) {
            const int i = ctx->printMode == 7 ? j % 4 : j;
            const Bytes expected = expectedBytes(ctx, j, line.spans[i], given[i]);
            const inkband::LineRecord &record = ctx->planes[j].current;
            // The pointer is read after the call, so the comparison follows lineSpan even if the
            // call redirected it.
            const uint8_t *printed = ctx->lineSpan[j].data;
            bool anyExpected = false;
            // A span with data can still be an empty line, for instance when its values all map to
            // level 0 or each ternary group holds a 3.
            for (uint8_t b : expected) anyExpected = anyExpected || b;
            check(record.emptyFlag == (anyExpected ? inkband::kLineHasData : inkband::kEmptyLine), "emptyFlag");
            if (!anyExpected) continue;
            // Both end bytes must be nonzero, so an extent with blank bytes at either end fails.
            check(record.firstByte <= record.lastByte && printed[record.firstByte] && printed[record.lastByte],
                  "extent");
            check(static_cast<size_t>(record.lastByte) < expected.size(), "extent beyond the span");
            for (size_t b = 0; b < expected.size(); ++b) {
                // Bytes outside the extent count as 0 whatever the line buffer holds there, so a
                // nonzero expected byte outside it fails the check.
                const bool inExtent =
                    static_cast<int32_t>(b) >= record.firstByte && static_cast<int32_t>(b) <= record.lastByte;
                check((inExtent ? printed[b] : 0) == expected[b], "printed pixels differ from the span's");
            }
        }
    }
    OutputClose(&ctx);
}

}  // namespace

// One input drives up to eight independent rounds, the low bit of a byte choosing each one's kind.
// A round that runs out of input finishes on zeros, and no further round starts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    for (int round = 0; round < 8 && !in.empty(); ++round) {
        if (in.byte() & 1) {
            fuzzTrim(in);
        } else {
            fuzzLine(in);
        }
    }
    return 0;
}
