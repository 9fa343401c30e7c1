// halftone_test.cpp -- halftoning properties: a flat ink amount averages to
// the same share of the top level in every depth and method; fixed ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/halftone.h"

using namespace inkband::host;

namespace {

// The level of every pixel of a width x rows patch of flat ink v, row by row.
std::vector<int> ditherFlat(DitherKind kind, int levels, int bits, int plane, uint8_t v, int width, int rows) {
    PlaneDither d;
    initPlaneDither(d, kind, levels, bits, plane, width);
    const std::vector<uint8_t> ink(static_cast<std::size_t>(width), v);
    std::vector<uint8_t> out(planeBytes(width, bits));
    const int perByte = 8 / bits;
    std::vector<int> map;
    for (int y = 0; y < rows; ++y) {
        ditherRow(d, ink.data(), y, out.data());
        for (int x = 0; x < width; ++x)
            map.push_back((out[x / perByte] >> (8 - bits * (x % perByte + 1))) & ((1 << bits) - 1));
    }
    return map;
}

// Mean level / top level over a 256 x 64 patch of flat ink v.
double meanCoverage(DitherKind kind, int levels, int bits, int plane, uint8_t v) {
    constexpr int kWidth = 256, kRows = 64;
    long sum = 0;
    for (int level : ditherFlat(kind, levels, bits, plane, v, kWidth, kRows)) {
        EXPECT_LT(level, levels);
        sum += level;
    }
    return static_cast<double>(sum) / (kWidth * kRows * (levels - 1));
}

TEST(Halftone, FlatInkGivesItsCoverageInEveryDepth) {
    struct Depth {
        int levels, bits;
    };
    const Depth depths[] = {{2, 1}, {3, 2}, {4, 2}, {5, 4}, {8, 4}, {10, 4}, {16, 4}};
    for (DitherKind kind :
         {DitherKind::BlueNoise, DitherKind::Ordered, DitherKind::Error, DitherKind::FloydSteinberg})
        for (const Depth &d : depths)
            for (int v : {0, 1, 30, 64, 128, 200, 254, 255}) {
                const double got = meanCoverage(kind, d.levels, d.bits, 1, static_cast<uint8_t>(v));
                const double tolerance = v == 0 || v == 255 ? 0.0 : 0.01;
                EXPECT_NEAR(got, v / 255.0, tolerance)
                    << "kind " << static_cast<int>(kind) << " levels " << d.levels << " ink " << v;
            }
}

// The ordered dither is a fine Bayer pattern at every depth the presets use:
// the 16 x 16 tile repeats, every 4 x 4 window already holds the requested
// share of the upper level, and halfway between two levels no 2 x 2 window
// is one level (the old tile printed such a grey as 8 x 8 blocks).
TEST(Halftone, OrderedDitherIsAFineBayerPattern) {
    struct Depth {
        int levels, bits;
    };
    const Depth depths[] = {{2, 1}, {3, 2}, {4, 2}, {5, 4}, {8, 4}, {10, 4}, {16, 4}};
    constexpr int kSize = 64, kPeriod = 16, kWindow = 4;
    for (const Depth &d : depths) {
        // Inks step eighths of the way up from the lowest and from the second
        // highest level; step 4 is halfway between two levels.
        std::vector<int> bases{0};
        if (d.levels > 2) bases.push_back(d.levels - 2);
        for (int plane : {0, 3})
            for (int base : bases)
                for (int step = 1; step < 8; ++step) {
                    const double want = base + step / 8.0;  // mean level wanted
                    const auto v = static_cast<uint8_t>(want * 255 / (d.levels - 1) + 0.5);
                    const std::vector<int> map =
                        ditherFlat(DitherKind::Ordered, d.levels, d.bits, plane, v, kSize, kSize);
                    const auto at = [&](int x, int y) { return map[static_cast<std::size_t>(y * kSize + x)]; };
                    const std::string what = "levels " + std::to_string(d.levels) + " plane " +
                                             std::to_string(plane) + " ink " + std::to_string(v);
                    bool repeats = true, solidPair = false;
                    double worst = 0;
                    for (int y = 0; y < kSize; ++y)
                        for (int x = 0; x < kSize; ++x) {
                            repeats &= at(x, y) == at(x % kPeriod, y % kPeriod);
                            if (x + 1 < kSize && y + 1 < kSize)
                                solidPair |= at(x, y) == at(x + 1, y) && at(x, y) == at(x, y + 1) &&
                                             at(x, y) == at(x + 1, y + 1);
                            if (x + kWindow > kSize || y + kWindow > kSize) continue;
                            double sum = 0;
                            for (int j = 0; j < kWindow; ++j)
                                for (int i = 0; i < kWindow; ++i) sum += at(x + i, y + j);
                            worst =
                                std::max(worst, std::abs(sum / (kWindow * kWindow) - v * (d.levels - 1) / 255.0));
                        }
                    EXPECT_TRUE(repeats) << what;
                    EXPECT_LE(worst, 1.5 / (kWindow * kWindow)) << what;
                    if (step == 4) {
                        EXPECT_FALSE(solidPair) << what;
                    }
                }
    }
}

TEST(Halftone, SimdAndScalarQuantiserAgree) {
    // A width that leaves a tail after the 16-sample blocks and wraps the
    // plane's tile offset, against quantize().
    for (int levels : {2, 3, 4, 10, 16}) {
        const int bits = levels == 2 ? 1 : levels <= 4 ? 2 : 4;
        constexpr int kWidth = 333;
        PlaneDither d;
        initPlaneDither(d, DitherKind::BlueNoise, levels, bits, 2, kWidth);
        std::vector<uint8_t> ink(kWidth);
        for (int x = 0; x < kWidth; ++x) ink[x] = static_cast<uint8_t>(x * 37 + 11);
        std::vector<uint8_t> out(planeBytes(kWidth, bits));
        ditherRow(d, ink.data(), 5, out.data());
        const uint8_t *tile =
            thresholdTile(DitherKind::BlueNoise) + ((5 + d.offsetY) & (kThresholdTile - 1)) * kThresholdTile;
        const int perByte = 8 / bits;
        for (int x = 0; x < kWidth; ++x) {
            const int level = (out[x / perByte] >> (8 - bits * (x % perByte + 1))) & ((1 << bits) - 1);
            EXPECT_EQ(level, quantize(ink[x], levels, tile[(x + d.offsetX) & (kThresholdTile - 1)]))
                << "levels " << levels << " x " << x;
        }
    }
}

// Blue noise pairs planes 0 and 1, 2 and 3, 4 and 5: a pair's dots never
// meet until their amounts add up to more than full, and then on the excess
// only; planes of different pairs meet by chance, about as often as the
// product of their shares.
TEST(Halftone, PairedPlanesDoNotStack) {
    constexpr int kWidth = 128, kRows = 64;
    struct Case {
        int planeA, planeB;
        uint8_t inkA, inkB;
        double lowest, highest;  // share of pixels where both print
    };
    const Case cases[] = {
        {0, 1, 1, 254, 0, 0},         {0, 1, 100, 100, 0, 0},       {0, 1, 128, 127, 0, 0},
        {2, 3, 30, 200, 0, 0},        {4, 5, 64, 191, 0, 0},        {0, 1, 200, 200, 0.56, 0.58},
        {2, 3, 255, 128, 0.49, 0.51}, {0, 2, 128, 128, 0.15, 0.35}, {1, 3, 100, 100, 0.08, 0.25},
    };
    for (const Case &c : cases) {
        const std::vector<int> a = ditherFlat(DitherKind::BlueNoise, 2, 1, c.planeA, c.inkA, kWidth, kRows);
        const std::vector<int> b = ditherFlat(DitherKind::BlueNoise, 2, 1, c.planeB, c.inkB, kWidth, kRows);
        int both = 0;
        for (std::size_t i = 0; i < a.size(); ++i) both += a[i] && b[i];
        const double share = static_cast<double>(both) / (kWidth * kRows);
        EXPECT_GE(share, c.lowest) << "planes " << c.planeA << " " << c.planeB << " inks " << int{c.inkA} << " "
                                   << int{c.inkB};
        EXPECT_LE(share, c.highest) << "planes " << c.planeA << " " << c.planeB << " inks " << int{c.inkA} << " "
                                    << int{c.inkB};
    }
}

// The generated tile holds every threshold equally often (within one, as
// 255 does not divide its cells), and half a tile on along both axes each
// cell's complement, which the plane pairs stand on.
TEST(Halftone, BlueNoiseTileIsEvenAndItsOwnComplement) {
    constexpr int n = kThresholdTile, half = n / 2;
    const uint8_t *tile = thresholdTile(DitherKind::BlueNoise);
    std::vector<int> count(256, 0);
    for (int i = 0; i < n * n; ++i) ++count[tile[i]];
    for (int t = 0; t < 255; ++t) EXPECT_NEAR(count[t], n * n / 255.0, 1.0) << t;
    EXPECT_EQ(count[255], 0);
    int unpaired = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) unpaired += tile[y * n + x] + tile[(y + half) % n * n + (x + half) % n] != 254;
    EXPECT_EQ(unpaired, 0);
}

// Over a whole tile a flat amount prints exactly its share of the top level
// at every depth: the thresholds' counts differ by one at most.
TEST(Halftone, BlueNoiseFlatToneIsExactOverATile) {
    constexpr int n = kThresholdTile;
    struct Depth {
        int levels, bits;
    };
    for (const Depth d : {Depth{2, 1}, Depth{3, 2}, Depth{4, 2}, Depth{5, 4}, Depth{8, 4}, Depth{16, 4}})
        for (int v : {1, 16, 85, 127, 128, 200, 254}) {
            long sum = 0;
            for (int level : ditherFlat(DitherKind::BlueNoise, d.levels, d.bits, 3, static_cast<uint8_t>(v), n, n))
                sum += level;
            EXPECT_NEAR(static_cast<double>(sum) / (n * n * (d.levels - 1)), v / 255.0, 2.0 / (n * n))
                << "levels " << d.levels << " ink " << v;
        }
}

}  // namespace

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

}  // namespace

namespace {

// Error diffusion by plain arithmetic, one pixel at a time: the oracle for
// the table-driven rows (levels 0 .. levels - 1, errors in 1/16 ink steps).
std::vector<int> diffuseByHand(const std::vector<uint8_t> &ink, int width, int rows, int levels) {
    const int top = levels - 1;
    std::vector<int32_t> cur(static_cast<std::size_t>(width) + 2, 0), next(cur.size(), 0);
    std::vector<int> map(ink.size());
    for (int y = 0; y < rows; ++y) {
        std::fill(next.begin(), next.end(), 0);
        const int step = y % 2 == 0 ? 1 : -1;
        for (int i = 0; i < width; ++i) {
            const int x = step > 0 ? i : width - 1 - i;
            const std::size_t at = static_cast<std::size_t>(y) * width + x, c = static_cast<std::size_t>(x + 1);
            const int32_t value = ink[at] * 16 + cur[c];
            const int level = std::clamp((value * top + 255 * 8) / (255 * 16), 0, top);
            const int32_t err = value - level * 255 * 16 / top;
            map[at] = level;
            const int32_t e7 = err * 7 / 16, e3 = err * 3 / 16, e5 = err * 5 / 16;
            cur[c + step] += e7;
            next[c - step] += e3;
            next[c] += e5;
            next[c + step] += err - e7 - e3 - e5;
        }
        std::swap(cur, next);
    }
    return map;
}

// The tables and rolling registers of error diffusion give the oracle's
// levels on rough ink (jumps between the extremes drive the carried error
// furthest) at every level count the presets use.
TEST(Halftone, FloydSteinbergMatchesPlainArithmetic) {
    constexpr int kWidth = 203, kRows = 40;
    std::vector<uint8_t> ink(static_cast<std::size_t>(kWidth) * kRows);
    uint32_t seed = 7;
    for (std::size_t i = 0; i < ink.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const uint32_t r = seed >> 24;
        ink[i] = static_cast<uint8_t>(r < 64 ? 0 : r < 128 ? 255 : r);  // half extremes, half anything
    }
    for (int levels : {2, 3, 4, 5, 8, 10, 16}) {
        const int bits = levels == 2 ? 1 : levels <= 4 ? 2 : 4;
        PlaneDither d;
        initPlaneDither(d, DitherKind::FloydSteinberg, levels, bits, 0, kWidth);
        std::vector<uint8_t> out(planeBytes(kWidth, bits));
        const std::vector<int> want = diffuseByHand(ink, kWidth, kRows, levels);
        const int perByte = 8 / bits;
        int wrong = 0;
        for (int y = 0; y < kRows; ++y) {
            ditherRow(d, &ink[static_cast<std::size_t>(y) * kWidth], y, out.data());
            for (int x = 0; x < kWidth; ++x) {
                const int level = (out[x / perByte] >> (8 - bits * (x % perByte + 1))) & ((1 << bits) - 1);
                wrong += level != want[static_cast<std::size_t>(y) * kWidth + x];
            }
        }
        EXPECT_EQ(wrong, 0) << "levels " << levels;
    }
}

}  // namespace

namespace {

// The level counts the presets print, each with its packed depth.
struct Depth {
    int levels, bits;
};
constexpr Depth kDepths[] = {{2, 1}, {3, 2}, {4, 2}, {5, 4}, {8, 4}, {10, 4}, {16, 4}};

// The level of pixel x in a packed row.
int levelAt(const std::vector<uint8_t> &row, int bits, int x) {
    const int perByte = 8 / bits;
    return (row[static_cast<std::size_t>(x / perByte)] >> (8 - bits * (x % perByte + 1))) & ((1 << bits) - 1);
}

// Halftones rows of ink (width pixels each) for planes that share the rows,
// plane by plane within each row as the print job does, paired as there;
// returns each plane's levels, row by row.
std::vector<std::vector<int>> ditherPlanes(DitherKind kind, Depth depth,
                                           const std::vector<std::vector<uint8_t>> &inks, int width, int rows) {
    const std::size_t n = inks.size();
    std::vector<PlaneDither> planes(n);
    for (std::size_t p = 0; p < n; ++p)
        initPlaneDither(planes[p], kind, depth.levels, depth.bits, static_cast<int>(p), width);
    pairPlanes(planes.data(), static_cast<int>(n));
    std::vector<std::vector<int>> maps(n);
    std::vector<uint8_t> out(planeBytes(width, depth.bits));
    for (int y = 0; y < rows; ++y)
        for (std::size_t p = 0; p < n; ++p) {
            ditherRow(planes[p], &inks[p][static_cast<std::size_t>(y) * width], y, out.data());
            for (int x = 0; x < width; ++x) maps[p].push_back(levelAt(out, depth.bits, x));
        }
    return maps;
}

// Mean level over top of columns x0 to x1 - 1 of a width-wide map.
double coverage(const std::vector<int> &map, int width, int x0, int x1, int levels) {
    double sum = 0;
    const std::size_t rows = map.size() / static_cast<std::size_t>(width);
    for (std::size_t y = 0; y < rows; ++y)
        for (int x = x0; x < x1; ++x)
            sum += map[y * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    return sum / (static_cast<double>(rows) * (x1 - x0) * (levels - 1));
}

// Modulated diffusion and the Bayer tile print every ink amount at its own
// coverage within 0.3 %, at every level count, on both planes of a pair,
// and on the two levels around it only.
TEST(HalftoneTone, EveryAmountWithinAThirdOfAPercent) {
    constexpr int kWidth = 256, kRows = 128;
    for (DitherKind kind : {DitherKind::Error, DitherKind::Ordered})
        for (const Depth &d : kDepths)
            for (int v = 0; v < 256; v += 3) {
                const std::vector<uint8_t> ink(kWidth * kRows, static_cast<uint8_t>(v));
                const auto maps = ditherPlanes(kind, d, {ink, ink}, kWidth, kRows);
                // Only the two levels around the ink, so neighbours differ by one at most.
                const int below = std::min(v * (d.levels - 1) / 255, d.levels - 2);
                for (std::size_t p = 0; p < maps.size(); ++p) {
                    const std::string what = "kind " + std::to_string(static_cast<int>(kind)) + " levels " +
                                             std::to_string(d.levels) + " ink " + std::to_string(v) + " plane " +
                                             std::to_string(p);
                    EXPECT_NEAR(coverage(maps[p], kWidth, 0, kWidth, d.levels), v / 255.0, 0.003) << what;
                    const auto [lo, hi] = std::minmax_element(maps[p].begin(), maps[p].end());
                    EXPECT_GE(*lo, below) << what;
                    EXPECT_LE(*hi, below + 1) << what;
                }
            }
}

// Every ink amount over one whole Bayer tile lights its due share of the 256
// cells, rounded: each step of ink adds the same ink, no staircase.
TEST(HalftoneTone, BayerTileGivesEveryStepItsShare) {
    constexpr int kTile = 16;
    for (const Depth &d : {kDepths[0], kDepths[1], kDepths[2]})
        for (int v = 0; v < 256; ++v) {
            const std::vector<int> map =
                ditherFlat(DitherKind::Ordered, d.levels, d.bits, 0, static_cast<uint8_t>(v), kTile, kTile);
            double sum = 0;
            for (int level : map) sum += level;
            const double got = sum / (kTile * kTile * (d.levels - 1));
            EXPECT_LE(std::abs(got - v / 255.0), 0.5 / 256 / (d.levels - 1) + 1e-12)
                << "levels " << d.levels << " ink " << v;
        }
}

// Modulated diffusion starts without a transient: in the page's first rows,
// at its left edge and where ink follows white, ink prints what it does
// further on (starting from no carried error, the first dozen rows of a
// light ink print a percent light, of a dark one a percent dark).
TEST(HalftoneDiffusion, NoTransientAtTheTopTheLeftEdgeOrAfterWhite) {
    constexpr int kWidth = 384, kRows = 256, kWhite0 = 160, kWhite1 = 224, kTop = 16;
    for (const Depth &d : {kDepths[0], kDepths[1]})
        for (int v : {3, 10, 40, 90, 128, 170, 230, 250}) {
            std::vector<uint8_t> ink(kWidth * kRows, static_cast<uint8_t>(v));
            for (int y = 0; y < kRows; ++y)
                std::fill_n(ink.begin() + y * kWidth + kWhite0, kWhite1 - kWhite0, uint8_t{0});
            const std::vector<int> map = ditherPlanes(DitherKind::Error, d, {ink}, kWidth, kRows)[0];
            const std::vector<int> top(map.begin(), map.begin() + kTop * kWidth);
            const std::vector<int> below(map.begin() + 4 * kTop * kWidth, map.end());
            const double rest = coverage(below, kWidth, 64, kWhite0, d.levels);
            const std::string what = "levels " + std::to_string(d.levels) + " ink " + std::to_string(v);
            EXPECT_NEAR(coverage(top, kWidth, 0, kWhite0, d.levels), rest, 0.003) << what;
            EXPECT_NEAR(coverage(map, kWidth, 0, 32, d.levels), rest, 0.004) << what;
            EXPECT_NEAR(coverage(map, kWidth, kWhite1, kWhite1 + 32, d.levels), rest, 0.006) << what;
            EXPECT_EQ(coverage(map, kWidth, kWhite0, kWhite1, d.levels), 0.0) << what;
        }
}

// A pair's second plane keeps its dots off the first's: at equal amounts up
// to half, they meet in under 1 % of pixels (at random they would meet in
// the product of their shares), and no more than needed above that. Planes
// of different pairs are left to chance.
TEST(HalftoneDiffusion, PairedPlanesDoNotStack) {
    constexpr int kWidth = 256, kRows = 128;
    struct Case {
        Depth depth;
        int ink;                 // both planes
        double lowest, highest;  // share of pixels where both print above level 0
    };
    const Case cases[] = {
        {kDepths[0], 64, 0, 0.01}, {kDepths[0], 128, 0, 0.01}, {kDepths[0], 192, 0.49, 0.52},
        {kDepths[1], 64, 0, 0.01}, {kDepths[2], 42, 0, 0.01},  {kDepths[0], 100, 0, 0.01},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> ink(kWidth * kRows, static_cast<uint8_t>(c.ink));
        const auto maps = ditherPlanes(DitherKind::Error, c.depth, {ink, ink, ink}, kWidth, kRows);
        const auto met = [&](std::size_t a, std::size_t b) {
            int both = 0;
            for (std::size_t i = 0; i < maps[a].size(); ++i) both += maps[a][i] && maps[b][i];
            return static_cast<double>(both) / (kWidth * kRows);
        };
        const std::string what = "levels " + std::to_string(c.depth.levels) + " ink " + std::to_string(c.ink);
        EXPECT_GE(met(0, 1), c.lowest) << what;
        EXPECT_LE(met(0, 1), c.highest) << what;
        if (c.depth.levels == 2 && c.ink == 128) {
            EXPECT_NEAR(met(0, 2), 0.25, 0.05) << what;  // planes 0 and 2 are not a pair
        }
    }
}

// Blank rows print zeros and leave nothing behind: the row after one comes
// out as if the page started there, so a job may skip blank rows. The same
// rows give the same bytes every time.
TEST(HalftoneDiffusion, BlankRowsLeaveZerosAndNoStateAndRunsRepeat) {
    constexpr int kWidth = 203;
    for (const Depth &d : {kDepths[0], kDepths[1], kDepths[6]}) {
        std::vector<uint8_t> rough(kWidth), blank(kWidth, 0);
        for (int x = 0; x < kWidth; ++x) rough[x] = static_cast<uint8_t>(x * 89 % 256);
        PlaneDither run, again, fresh;
        for (PlaneDither *p : {&run, &again, &fresh})
            initPlaneDither(*p, DitherKind::Error, d.levels, d.bits, 1, kWidth);
        std::vector<uint8_t> a(planeBytes(kWidth, d.bits)), b(a.size()), zeros(a.size(), 0);
        const std::string what = "levels " + std::to_string(d.levels);
        for (int y = 0; y < 12; ++y) {
            const uint8_t *ink = y == 7 ? blank.data() : rough.data();
            ditherRow(run, ink, y, a.data());
            ditherRow(again, ink, y, b.data());
            EXPECT_EQ(a, b) << what << " row " << y;
            if (y == 7) {
                EXPECT_EQ(a, zeros) << what;
            }
            if (y == 8) {
                ditherRow(fresh, ink, y, b.data());
                EXPECT_EQ(a, b) << what;
            }
        }
    }
}

}  // namespace
