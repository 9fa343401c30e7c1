// simd_paths_test.cpp -- the vector loops (AVX2, chosen at run time) against
// the portable code on random rows: conversion, thresholds and packing, blank
// scans and whole jobs give the same bytes. On a processor without AVX2 both
// sides run the portable code and the tests pass trivially.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/color.h"
#include "host/halftone.h"
#include "host/print_job.h"
#include "host/cpu_dispatch.h"

using namespace inkband::host;

namespace {

// Runs f once with the portable code and once with the best, returning both answers.
template <class F>
auto bothWays(F &&f) {
    // f runs twice, so it must build its outputs afresh and take its random input from outside; a
    // draw from the generator inside f would give the two runs different data. The setting
    // outlasts the call and is left at Best, so code between two calls runs at that level.
    setSimdLevel(SimdLevel::Portable);
    auto portable = f();
    setSimdLevel(SimdLevel::Best);
    return std::pair{portable, f()};
}

// A row in format of random pixels, with runs of one colour, blank runs and
// the extremes, so table corners, cache hits and blank scans all come up.
std::vector<uint8_t> randomRow(std::mt19937 &rng, PixelFormat format, int width) {
    std::vector<uint8_t> row(rowBytes(format, width));
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 9);
    // White is 0xFF in the two formats that hold light and 0x00 in those that hold ink, so the
    // blank byte depends on the format.
    const uint8_t blank = format == PixelFormat::Gray8 || format == PixelFormat::Rgb8 ? 0xFF : 0x00;
    for (std::size_t i = 0; i < row.size();) {
        // Runs are counted in bytes, from 1 to 64 in steps of 7, and cut at the end of the row. In
        // Rgb8 and Cmyk8 one can therefore begin or end inside a pixel.
        const auto run = std::min<std::size_t>(row.size() - i, static_cast<std::size_t>(1 + pick(rng) * 7));
        // Of the ten kinds, 0 repeats the blank byte, 1 its opposite and 2 one random byte; 3 to 9
        // draw every byte anew, so about three runs in ten are uniform.
        const int kind = pick(rng);
        const auto v = static_cast<uint8_t>(kind == 0 ? blank : kind == 1 ? 255 - blank : byte(rng));
        for (std::size_t j = 0; j < run; ++j) row[i + j] = kind < 3 ? v : static_cast<uint8_t>(byte(rng));
        i += run;
    }
    return row;
}

struct ConvertCase {
    const char *preset;  // lends its printer profile
    bool colour;         // CMYK printer (else black only)
    PixelFormat format;
};

// Converts random parts of random rows at both levels and compares all four ink planes whole, so a
// pixel that only one level writes outside the asked range shows too.
TEST(SimdPaths, ConversionMatchesThePortableCode) {
    // clang-format off
    const ConvertCase cases[] = {
        {"color-normal", true,  PixelFormat::Rgb8},
        {"color-normal", true,  PixelFormat::Gray8},
        {"color-normal", true,  PixelFormat::Cmyk8},
        {"color-normal", true,  PixelFormat::K1},
        {"photo",        true,  PixelFormat::Rgb8},
        {"mono-draft",   false, PixelFormat::Rgb8},
        {"mono-draft",   false, PixelFormat::Gray8},
        {"mono-draft",   false, PixelFormat::Cmyk8},
    };
    // clang-format on
    std::mt19937 rng(7);
    for (const ConvertCase &c : cases) {
        // Opened and prepared once per case, outside bothWays, so both levels convert with the
        // same converter and only convertRow runs under the level being tested.
        ColorConverter colour;
        std::string error;
        ASSERT_TRUE(colour.open({}, c.preset, c.colour, error)) << error;
        ASSERT_TRUE(colour.prepare(c.format, error)) << error;
        for (int trial = 0; trial < 40; ++trial) {
            const int width = std::uniform_int_distribution<int>(1, 300)(rng);
            // The range runs from x0 up to but not including x1 and holds at least one pixel: a
            // width of 1 gives 0 to 1. Neither end is aligned, so short heads and tails occur.
            const int x0 = std::uniform_int_distribution<int>(0, width - 1)(rng);
            const int x1 = std::uniform_int_distribution<int>(x0 + 1, width)(rng);
            const std::vector<uint8_t> row = randomRow(rng, c.format, width);
            const auto [portable, best] = bothWays([&] {
                // A new ink row for each run keeps the first run's result out of the second.
                InkRow ink;
                initInkRow(ink, width, c.colour);
                colour.convertRow(c.format, row.data(), x0, x1, ink);
                return std::vector{ink.cyan, ink.magenta, ink.yellow, ink.black};
            });
            ASSERT_EQ(portable, best) << c.preset << " format " << static_cast<int>(c.format) << " width " << width
                                      << " pixels " << x0 << " to " << x1;
        }
    }
}

// Every corner of the RGB cube's grid cells (the walks' ties and the last
// cell), then a quarter million random colours, so that rounding ties occur.
TEST(SimdPaths, ConversionMatchesOnGridEdgesAndManyColours) {
    ColorConverter colour;
    std::string error;
    ASSERT_TRUE(colour.open({}, "color-high", true, error)) << error;
    ASSERT_TRUE(colour.prepare(PixelFormat::Rgb8, error)) << error;
    const int values[] = {0, 1, 7, 8, 9, 127, 128, 247, 248, 254, 255};
    std::vector<uint8_t> row;
    // Eleven values per channel give 1331 colours, with neighbours on both sides of 8, 128 and
    // 248.
    for (int r : values)
        for (int g : values)
            for (int b : values) row.insert(row.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
    std::mt19937 rng(13);
    // The shift binds before the comparison: 3 << 18 is 786432 bytes, or 262144 colours of three
    // bytes. With the 1331 above, the row is 263475 pixels wide.
    for (int i = 0; i < 3 << 18; ++i) row.push_back(static_cast<uint8_t>(rng()));
    const int width = static_cast<int>(row.size() / 3);
    const auto [portable, best] = bothWays([&] {
        InkRow ink;
        initInkRow(ink, width, true);
        colour.convertRow(PixelFormat::Rgb8, row.data(), 0, width, ink);
        return std::vector{ink.cyan, ink.magenta, ink.yellow, ink.black};
    });
    EXPECT_EQ(portable, best);
}

TEST(SimdPaths, ThresholdsMatchThePortableCode) {
    struct Depth {
        // Levels never exceed what the bits can hold, but may fall short: 3 levels in 2 bits leave
        // one code unused, while 4 fill them.
        int levels, bits;
    };
    const Depth depths[] = {{2, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 4}, {10, 4}, {16, 4}};
    std::mt19937 rng(11);
    for (DitherKind kind : {DitherKind::BlueNoise, DitherKind::Ordered})
        for (const Depth &d : depths)
            for (int plane = 0; plane < 6; ++plane)
                for (int trial = 0; trial < 6; ++trial) {
                    const int width = std::uniform_int_distribution<int>(1, 400)(rng);
                    // The start is a multiple of 64 pixels, which falls on a whole output byte at
                    // 1, 2 or 4 bits. Dividing width - 1 keeps it inside the row: a width of 200
                    // allows 0, 64, 128 and 192. The end is free, so the last byte may be partly
                    // filled.
                    const int x0 = std::uniform_int_distribution<int>(0, (width - 1) / 64)(rng) * 64;
                    const int x1 = std::uniform_int_distribution<int>(x0 + 1, width)(rng);
                    const auto y = std::uniform_int_distribution<int32_t>(0, 1000)(rng);
                    // A Gray8 row has one byte per pixel, the layout ditherRange takes for an ink
                    // plane.
                    const std::vector<uint8_t> ink = randomRow(rng, PixelFormat::Gray8, width);
                    const auto [portable, best] = bothWays([&] {
                        PlaneDither dither;
                        initPlaneDither(dither, kind, d.levels, d.bits, plane, width);
                        // The extra byte lies past the plane, so a write one byte too far enters
                        // the comparison as well.
                        std::vector<uint8_t> out(planeBytes(width, d.bits) + 1, 0xA5);  // untouched bytes show
                        ditherRange(dither, ink.data(), y, x0, x1, out.data());
                        return out;
                    });
                    ASSERT_EQ(portable, best) << "kind " << static_cast<int>(kind) << " levels " << d.levels
                                              << " bits " << d.bits << " plane " << plane << " width " << width
                                              << " pixels " << x0 << " to " << x1 << " row " << y;
                }
}

TEST(SimdPaths, BlankScansMatchThePortableCode) {
    std::mt19937 rng(5);
    // The widths lie at and around 8, 32 and 64, so rows both with and without a remainder after
    // whole blocks are scanned.
    for (PixelFormat format : {PixelFormat::Gray8, PixelFormat::Rgb8, PixelFormat::Cmyk8, PixelFormat::K1})
        for (int width : {1, 7, 8, 11, 32, 33, 64, 100, 257}) {
            const uint8_t blank = format == PixelFormat::Gray8 || format == PixelFormat::Rgb8 ? 0xFF : 0x00;
            std::vector<uint8_t> row(rowBytes(format, width), blank);
            for (int trial = 0; trial < 30; ++trial) {
                // No ink, or one or two inked bytes anywhere.
                std::fill(row.begin(), row.end(), blank);
                std::uniform_int_distribution<std::size_t> at(0, row.size() - 1);
                // The mask runs from 1 to 30 and is never zero, so the byte always differs from
                // blank: trial 1 turns 0xFF into 0xFD. Two draws may hit the same byte, which
                // stays inked because the value is assigned, not toggled twice.
                for (int i = 0; i < trial % 3; ++i) row[at(rng)] = static_cast<uint8_t>(blank ^ (1 + trial));
                const auto [portable, best] = bothWays([&] {
                    // Set to a known value so that the comparison is still defined if a blank row
                    // leaves them unwritten.
                    int x0 = -1, x1 = -1;
                    const bool inked = inkedRange(format, row.data(), width, x0, x1);
                    return std::tuple{inked, x0, x1};
                });
                ASSERT_EQ(portable, best) << "format " << static_cast<int>(format) << " width " << width;
            }
        }
}

// Whole jobs: the fused pass with the vector loops gives the portable bytes.
TEST(SimdPaths, JobsGiveThePortableStream) {
    struct Case {
        const char *preset;
        PixelFormat format;
        DitherKind dither;
    };
    // clang-format off
    const Case cases[] = {
        {"color-draft",      PixelFormat::Rgb8,  DitherKind::Ordered},
        {"color-normal",     PixelFormat::Rgb8,  DitherKind::BlueNoise},
        {"color-high",       PixelFormat::Gray8, DitherKind::BlueNoise},
        {"color-dual-black", PixelFormat::Rgb8,  DitherKind::BlueNoise},
        {"photo",            PixelFormat::Cmyk8, DitherKind::BlueNoise},
        {"mono-draft",       PixelFormat::Gray8, DitherKind::Ordered},
        {"mono-fine",        PixelFormat::K1,    DitherKind::BlueNoise},
    };
    // clang-format on
    constexpr int kWidth = 613, kHeight = 40;
    for (const Case &c : cases) {
        // Seeded again for each case, so its rows do not depend on which cases ran before it.
        std::mt19937 rng(3);
        std::vector<std::vector<uint8_t>> rows;
        // The rows are made before bothWays, so both jobs print the same page.
        for (int y = 0; y < kHeight; ++y) rows.push_back(randomRow(rng, c.format, kWidth));
        const auto [portable, best] = bothWays([&] {
            std::vector<uint8_t> stream;
            // Each run has its own job and stream, from start to finish, so nothing carries over
            // from the portable job.
            PrintJob job;
            HostJobOptions options;
            options.preset = c.preset;
            options.dither = c.dither;
            const bool ok = job.start(options, [&](const uint8_t *d, std::size_t n) {
                stream.insert(stream.end(), d, d + n);
                return true;
            }) && job.startPage(kWidth, kHeight, c.format);
            // A job that failed to start gets no lines; the check after the loop then fails and
            // reports its error.
            for (int y = 0; ok && y < kHeight; ++y)
                EXPECT_TRUE(job.writeLine(y, rows[static_cast<std::size_t>(y)].data()));
            EXPECT_TRUE(ok && job.endPage() && job.finish()) << job.error();
            return stream;
        });
        // Two empty or cut-off streams could also be equal, so the size shows that a page was
        // really produced.
        EXPECT_GT(portable.size(), 1000u) << c.preset;
        EXPECT_EQ(portable, best) << c.preset;
    }
}

}  // namespace
