// halftone_test.cpp -- halftoning properties: a flat ink amount averages to
// the same share of the top level in every depth and method; fixed ends.
#include <gtest/gtest.h>

#include <vector>

#include "host/halftone.h"

using namespace inkband::host;

namespace {

// Mean level / top level over a 256 x 64 patch of flat ink v.
double meanCoverage(DitherKind kind, int levels, int bits, int plane, uint8_t v) {
    constexpr int kWidth = 256, kRows = 64;
    PlaneDither d;
    initPlaneDither(d, kind, levels, bits, plane, kWidth);
    const std::vector<uint8_t> ink(kWidth, v);
    std::vector<uint8_t> out(planeBytes(kWidth, bits));
    const int perByte = 8 / bits;
    long sum = 0;
    for (int y = 0; y < kRows; ++y) {
        ditherRow(d, ink.data(), y, out.data());
        for (int x = 0; x < kWidth; ++x) {
            const int level = (out[x / perByte] >> (8 - bits * (x % perByte + 1))) & ((1 << bits) - 1);
            EXPECT_LT(level, levels);
            sum += level;
        }
    }
    return static_cast<double>(sum) / (kWidth * kRows * (levels - 1));
}

TEST(Halftone, FlatInkGivesItsCoverageInEveryDepth) {
    struct Depth {
        int levels, bits;
    };
    const Depth depths[] = {{2, 1}, {3, 2}, {4, 2}, {5, 4}, {8, 4}, {10, 4}, {16, 4}};
    for (DitherKind kind : {DitherKind::BlueNoise, DitherKind::Ordered, DitherKind::Error})
        for (const Depth &d : depths)
            for (int v : {0, 1, 30, 64, 128, 200, 254, 255}) {
                const double got = meanCoverage(kind, d.levels, d.bits, 1, static_cast<uint8_t>(v));
                const double tolerance = v == 0 || v == 255 ? 0.0 : 0.01;
                EXPECT_NEAR(got, v / 255.0, tolerance)
                    << "kind " << static_cast<int>(kind) << " levels " << d.levels << " ink " << v;
            }
}

TEST(Halftone, SimdAndScalarQuantiserAgree) {
    // Widths that leave a tail after the 16-sample blocks, against quantize().
    for (int levels : {2, 3, 4, 10, 16}) {
        const int bits = levels == 2 ? 1 : levels <= 4 ? 2 : 4;
        constexpr int kWidth = 77;
        PlaneDither d;
        initPlaneDither(d, DitherKind::BlueNoise, levels, bits, 2, kWidth);
        std::vector<uint8_t> ink(kWidth);
        for (int x = 0; x < kWidth; ++x) ink[x] = static_cast<uint8_t>(x * 37 + 11);
        std::vector<uint8_t> out(planeBytes(kWidth, bits));
        ditherRow(d, ink.data(), 5, out.data());
        const uint8_t *tile = thresholdTile(DitherKind::BlueNoise) + ((5 + d.offsetY) & 63) * 64;
        const int perByte = 8 / bits;
        for (int x = 0; x < kWidth; ++x) {
            const int level = (out[x / perByte] >> (8 - bits * (x % perByte + 1))) & ((1 << bits) - 1);
            EXPECT_EQ(level, quantize(ink[x], levels, tile[(x + d.offsetX) & 63])) << "levels " << levels << " x " << x;
        }
    }
}

TEST(Halftone, BlueNoiseTileUsesEveryThresholdEvenly) {
    const uint8_t *tile = thresholdTile(DitherKind::BlueNoise);
    std::vector<int> count(256, 0);
    for (int i = 0; i < 64 * 64; ++i) ++count[tile[i]];
    for (int t = 0; t < 255; ++t) EXPECT_NEAR(count[t], 4096 / 255.0, 1.0) << t;
    EXPECT_EQ(count[255], 0);
}

} // namespace

namespace {

// Halftoning only the inked part of a row gives the bytes of the whole row
// there, for ranges that end mid-byte, mid-tile and at the row's end.
TEST(Halftone, RangeEqualsWholeRow) {
    constexpr int kWidth = 300;
    struct Range {
        int x0, x1;
    };
    for (int levels : {2, 3, 4, 16})
        for (Range r : {Range{0, 1}, Range{64, 77}, Range{128, 300}, Range{192, 255}}) {
            const int bits = levels == 2 ? 1 : levels <= 4 ? 2 : 4;
            std::vector<uint8_t> ink(kWidth, 0);
            for (int x = r.x0; x < r.x1; ++x) ink[x] = static_cast<uint8_t>(x * 53 + 7);
            PlaneDither whole, part;
            initPlaneDither(whole, DitherKind::BlueNoise, levels, bits, 3, kWidth);
            initPlaneDither(part, DitherKind::BlueNoise, levels, bits, 3, kWidth);
            std::vector<uint8_t> a(planeBytes(kWidth, bits), 0), b(planeBytes(kWidth, bits), 0);
            ditherRow(whole, ink.data(), 9, a.data());
            ditherRange(part, ink.data(), 9, r.x0, r.x1, b.data());
            EXPECT_EQ(a, b) << "levels " << levels << " range " << r.x0 << "-" << r.x1;
        }
}

} // namespace
