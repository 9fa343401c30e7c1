// print_host_test.cpp -- the print host against the library and the test stream
// reader: every plane the library sends equals what the host handed over.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "host/color.h"
#include "host/halftone.h"
#include "host/print_job.h"
#include "stream_reader.h"

using namespace inkband::host;

namespace {

// A test page: gradients in every channel, a blank margin on the left and
// right, a blank band in the middle and a full-black bar.
std::vector<uint8_t> testRow(PixelFormat format, int width, int y) {
    // K1 and Cmyk8 store ink, so blank is 0; Gray8 and Rgb8 store light, so blank is 255.
    std::vector<uint8_t> row(rowBytes(format, width),
                             format == PixelFormat::K1 || format == PixelFormat::Cmyk8 ? 0 : 255);
    if (y >= 16 && y < 40) return row;  // blank rows: whole bands print nothing
    // Neither margin is a multiple of 8 pixels, so ink starts inside a byte. At width 203 the
    // content covers columns 13 to 185.
    for (int x = 13; x < width - 17; ++x) {
        const auto v = static_cast<uint8_t>((x * 7 + y * 3) & 0xFF);
        switch (format) {
        case PixelFormat::Gray8: row[x] = v; break;
        case PixelFormat::Rgb8:
            row[3 * x] = v;
            row[3 * x + 1] = static_cast<uint8_t>(255 - v);
            row[3 * x + 2] = static_cast<uint8_t>(y * 5);
            // At width 203 this is columns 174 to 185, just inside the right margin.
            if (x > width - 30) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 0;  // black bar
            break;
        case PixelFormat::Cmyk8:
            for (int c = 0; c < 4; ++c) row[4 * x + c] = static_cast<uint8_t>(v + 60 * c);
            break;
        case PixelFormat::K1:
            // Sets one pixel in three, shifted by one column from row to row; the leftmost pixel
            // of a byte is its highest bit.
            if ((x + y) % 3 == 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            break;
        }
    }
    return row;
}

// Ternary packing as the stream carries it: five 2-bit pixels (0, 1 or 2) in
// base 3 per byte, the first pixel the most significant digit.
std::vector<uint8_t> packTernary(const std::vector<uint8_t> &bytes, int pixels) {
    std::vector<uint8_t> out;
    for (int p = 0; p < pixels; p += 5) {
        int v = 0;
        for (int i = 0; i < 5; ++i) {
            const int x = p + i;
            // Pixels past the end count as 0, so the last byte still holds five digits: 203 pixels
            // give 41 bytes, the last with three real pixels. Four input pixels share a byte, the
            // first in the top two bits.
            const int px = x < pixels ? (bytes[x / 4] >> (6 - 2 * (x % 4))) & 3 : 0;
            // Pixels 2, 0, 1, 0, 2 give 2 * 81 + 1 * 9 + 2 = 173. The largest value, five 2s, is
            // 242 and fits a byte.
            v = v * 3 + px;
        }
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

// The eight-plane split: output plane j takes input plane j % 4 through its
// level table; planes 0, 1, 4, 5 carry 4 bits, the others 2.
const std::vector<std::vector<int>> kSplitTables = {
    {0, 0, 1, 3, 3, 6, 6, 4, 9, 9},  {0, 1, 1, 1, 3, 3, 6, 9, 8, 11}, {0, 1, 2, 2, 2, 3, 3, 3}, {0, 1, 2, 2, 2},
    {0, 1, 1, 1, 3, 3, 6, 9, 8, 11}, {0, 0, 1, 3, 3, 6, 6, 4, 9, 9},  {0, 0, 0, 1, 2, 1, 2, 3}, {0, 0, 0, 1, 2}};

std::vector<uint8_t> splitPlane(const std::vector<uint8_t> &bytes, int pixels, int out) {
    const int bits = (out % 4) < 2 ? 4 : 2;
    // Rounds up to whole bytes: 203 pixels of 2 bits are 406 bits, or 51 bytes.
    std::vector<uint8_t> result((static_cast<std::size_t>(pixels) * bits + 7) / 8, 0);
    const auto &table = kSplitTables[static_cast<std::size_t>(out)];
    for (int x = 0; x < pixels; ++x) {
        // The input is read as 4 bits a pixel for all eight outputs, the even pixel in the high
        // half, even where the output has only 2 bits.
        const int v = (bytes[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
        // The tables differ in length, and a level beyond the end of its table prints nothing.
        const int level = v < static_cast<int>(table.size()) ? table[static_cast<std::size_t>(v)] : 0;
        const int perByte = 8 / bits;
        // Places pixels from the high bits down. For output plane 2, level 5 maps to 3; at x = 5
        // that goes into byte 1, shifted by 8 - 2 * 2 = 4, which sets 0x30.
        result[x / perByte] |= static_cast<uint8_t>(level << (8 - bits * (x % perByte + 1)));
    }
    return result;
}

// Makes rows comparable when they differ only in zeros at the end. An empty span and a row of
// zeros both become an empty vector, which the round trip also uses to tell blank rows from inked
// ones.
void trimZeros(std::vector<uint8_t> &v) {
    while (!v.empty() && v.back() == 0) v.pop_back();
}

// What a job sent and what its host handed over, plane by plane.
struct PrintedJob {
    std::vector<uint8_t> stream;
    // [page][plane][y] -> the host's bytes (empty for an empty span)
    std::vector<std::map<int, std::map<int, std::vector<uint8_t>>>> planes;
    // Copied from the job after it has finished, so the planes can be interpreted once the job is
    // gone.
    ModePlan plan;
};

PrintedJob printPages(const HostJobOptions &options, PixelFormat format, int width, int height, int pages) {
    PrintedJob out;
    PrintJob job;
    // Installed before the job starts so that no row is missed. A null span is stored as an empty
    // vector, so the row still has an entry and a later at() finds it; a row that was never
    // reported has none and makes at() throw.
    job.setPlaneDump([&](const PlaneLine &l) {
        if (static_cast<int>(out.planes.size()) <= l.page) out.planes.resize(static_cast<std::size_t>(l.page) + 1);
        out.planes[static_cast<std::size_t>(l.page)][l.plane][l.y] =
            l.bytes ? std::vector<uint8_t>(l.bytes, l.bytes + l.size) : std::vector<uint8_t>{};
    });
    // Returning true tells the job that the bytes were taken; false would make it fail with a
    // write error.
    auto sink = [&](const uint8_t *d, std::size_t n) {
        out.stream.insert(out.stream.end(), d, d + n);
        return true;
    };
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(job.start(options, sink)) << job.error();
    for (int p = 0; p < pages; ++p) {
        EXPECT_TRUE(job.startPage(width, height, format)) << job.error();
        // Each row is a temporary that dies at the end of its statement, so writeLine must take
        // what it needs before it returns.
        for (int y = 0; y < height; ++y)
            EXPECT_TRUE(job.writeLine(y, testRow(format, width, y).data())) << job.error();
        EXPECT_TRUE(job.endPage()) << job.error();
    }
    EXPECT_TRUE(job.finish()) << job.error();
    EXPECT_EQ(job.stats().pages, pages);
    // The job's own count must agree with the bytes that reached the sink.
    EXPECT_EQ(job.stats().bytesWritten, out.stream.size());
    out.plan = job.plan();
    return out;
}

struct RoundTripCase {
    const char *preset;
    PixelFormat format;
    DitherKind dither;
    // 0 names no resolution and is accepted, unlike other values that are neither 300 nor 600.
    int resolution;
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Prints a job, rebuilds its pages from the stream alone and compares them with the rows recorded
// on the host side. The recorded rows are first brought into the form the stream carries: split,
// packed in base 3, or as they are.
TEST_P(RoundTrip, LibraryPlanesEqualHostPlanes) {
    const RoundTripCase c = GetParam();
    HostJobOptions options;
    options.preset = c.preset;
    options.dither = c.dither;
    options.resolution = c.resolution;
    // 203 leaves a remainder of 3 when divided by 4, 5 or 8, so the last byte of a row is partly
    // filled in each packing. The second page shows that nothing is carried over from the first.
    constexpr int kWidth = 203, kHeight = 70, kPages = 2;
    const PrintedJob printed = printPages(options, c.format, kWidth, kHeight, kPages);
    const readback::JobImage image = readback::reconstructJob(printed.stream);
    ASSERT_TRUE(image.ok()) << image.error;
    ASSERT_EQ(image.pages.size(), static_cast<std::size_t>(kPages));
    const ModePlan &plan = printed.plan;
    // More output planes than input planes means the library divides each input plane over two
    // outputs.
    const bool split = plan.outputPlanes != plan.inputPlanes;
    int inked = 0;
    for (int p = 0; p < kPages; ++p) {
        const readback::PageImage &page = image.pages[static_cast<std::size_t>(p)];
        EXPECT_EQ(page.bandHeight, plan.bandHeight);
        for (int out = 0; out < plan.outputPlanes; ++out) {
            const int in = split ? out % 4 : out;
            const InputPlane &f = plan.planes[in];
            // In a split job, planes 4 to 7 repeat the letters of planes 0 to 3 with the high bit
            // set, so 'C' (0x43) becomes 0xC3.
            const auto letter = static_cast<uint8_t>(f.letter | (out >= 4 && split ? 0x80 : 0));
            for (int y = 0; y < kHeight; ++y) {
                std::vector<uint8_t> want = printed.planes.at(static_cast<std::size_t>(p)).at(in).at(y);
                // An empty row is a blank one and has to stay empty: the conversions index by
                // pixel and would read past its end.
                if (!want.empty()) {
                    if (split)
                        want = splitPlane(want, kWidth, out);
                    else if (f.packed)
                        want = packTernary(want, kWidth);
                }
                trimZeros(want);
                inked += !want.empty();
                std::vector<uint8_t> got = page.row(letter, static_cast<std::size_t>(y), 0);
                trimZeros(got);
                ASSERT_EQ(got, want) << "page " << p << " plane " << out << " ('" << f.letter << "') row " << y;
            }
        }
    }
    // Guards against a run that merely compares blank with blank. With 24 of the 70 rows empty,
    // one plane on one page reaches 46 at most, so passing needs ink in another plane or on the
    // other page.
    EXPECT_GT(inked, kHeight);  // the page printed something in several planes
}

INSTANTIATE_TEST_SUITE_P(
    EveryPreset, RoundTrip,
    testing::Values(RoundTripCase{"mono-draft", PixelFormat::Gray8, DitherKind::BlueNoise, 0},
                    RoundTripCase{"mono-fine", PixelFormat::K1, DitherKind::Error, 0},
                    RoundTripCase{"color-draft", PixelFormat::Rgb8, DitherKind::Ordered, 0},
                    RoundTripCase{"color-normal", PixelFormat::Rgb8, DitherKind::BlueNoise, 0},
                    RoundTripCase{"color-normal", PixelFormat::Cmyk8, DitherKind::Error, 300},
                    RoundTripCase{"color-high", PixelFormat::Rgb8, DitherKind::Error, 0},
                    RoundTripCase{"color-soft", PixelFormat::Cmyk8, DitherKind::BlueNoise, 0},
                    RoundTripCase{"color-dual-black", PixelFormat::Rgb8, DitherKind::BlueNoise, 300},
                    RoundTripCase{"photo", PixelFormat::Rgb8, DitherKind::BlueNoise, 0},
                    RoundTripCase{"photo", PixelFormat::Cmyk8, DitherKind::Error, 300}),
    [](const auto &param) {
    // Test names may hold only letters, digits and underscores, so dashes are replaced. The index
    // keeps presets that occur twice apart, as in color_normal_3 and color_normal_4.
    std::string name = std::string(param.param.preset) + "_" + std::to_string(param.index);
    for (char &ch : name)
        if (ch == '-') ch = '_';
    return name;
    });

// Rows with blank runs of every length and alignment: the pass skips blank
// 64-pixel tiles, and every plane still equals the whole row converted and
// halftoned at once.
TEST(PrintJob, BlankTilesGiveTheWholeRowsHalftone) {
    struct Case {
        const char *preset;
        PixelFormat format;
        DitherKind dither;
    };
    // clang-format off
    const Case cases[] = {
        {"color-normal",     PixelFormat::Rgb8,  DitherKind::BlueNoise},
        {"color-dual-black", PixelFormat::Rgb8,  DitherKind::Ordered},
        {"photo",            PixelFormat::Cmyk8, DitherKind::BlueNoise},
        {"mono-draft",       PixelFormat::Gray8, DitherKind::Ordered},
        {"mono-fine",        PixelFormat::K1,    DitherKind::BlueNoise},
    };
    // clang-format on
    constexpr int kWidth = 700, kHeight = 24;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.preset);
        HostJobOptions options;
        options.preset = c.preset;
        options.dither = c.dither;
        JobPlan plan;
        std::string error;
        // The plan is made here and handed to the job as well, so the reference conversion and the
        // job work from the same profile and colour settings. The converter must be opened and
        // then prepared for the pixel format before it converts a row.
        ASSERT_TRUE(planJob(planRequestOf(options), plan, error)) << error;
        ColorConverter colour;
        ASSERT_TRUE(colour.open(options.color, plan.profilePreset, plan.colour, error)) << error;
        ASSERT_TRUE(colour.prepare(c.format, error)) << error;
        const uint8_t blank = c.format == PixelFormat::Gray8 || c.format == PixelFormat::Rgb8 ? 0xFF : 0x00;
        const int bpp = c.format == PixelFormat::Rgb8 ? 3 : c.format == PixelFormat::Cmyk8 ? 4 : 1;
        std::vector<std::vector<uint8_t>> rows;
        for (int y = 0; y < kHeight; ++y) {
            // Ink in short and long runs between blank runs of 1 to 200 pixels.
            std::vector<uint8_t> row(rowBytes(c.format, kWidth), blank);
            // The start moves with y, so runs meet the tile borders differently in each row. For y
            // = 0 and x = 5 the run is 66 pixels and the gap 146, so the next run starts at 217.
            // Each step advances by at least 2, so the loop ends.
            for (int x = 5 + y; x < kWidth;) {
                const int run = 1 + (x * 13 + y * 7) % 90, gap = 1 + (x * 29 + y * 3) % 200;
                for (int i = x; i < std::min(kWidth, x + run); ++i) {
                    // For K1 only the lowest bit counts, and it flips with each i, so a run there
                    // is alternating dots and not solid ink.
                    const auto v = static_cast<uint8_t>(i * 7 + y * 11);
                    if (c.format == PixelFormat::K1)
                        row[static_cast<std::size_t>(i / 8)] |= static_cast<uint8_t>((v & 1) << (7 - i % 8));
                    else
                        for (int b = 0; b < bpp; ++b)
                            row[static_cast<std::size_t>(i * bpp + b)] = static_cast<uint8_t>(v + 50 * b);
                }
                x += run + gap;
            }
            rows.push_back(row);
        }
        std::map<std::pair<int, int>, std::vector<uint8_t>> got;  // (plane, row) -> bytes
        PrintJob job;
        job.setPlaneDump([&](const PlaneLine &l) {
            got[{l.plane, l.y}] =
                l.bytes ? std::vector<uint8_t>(l.bytes, l.bytes + l.size) : std::vector<uint8_t>{};
        });
        // The stream itself is thrown away; this test looks only at the dumped planes.
        ASSERT_TRUE(job.start(plan, options, [](const uint8_t *, std::size_t) { return true; })) << job.error();
        ASSERT_TRUE(job.startPage(kWidth, kHeight, c.format)) << job.error();
        for (int y = 0; y < kHeight; ++y) ASSERT_TRUE(job.writeLine(y, rows[static_cast<std::size_t>(y)].data()));
        ASSERT_TRUE(job.endPage() && job.finish()) << job.error();

        const ModePlan &mode = job.plan();
        bool dark = false, light = false;
        for (int i = 0; i < mode.inputPlanes; ++i) {
            dark |= mode.planes[i].letter == 'K';
            light |= mode.planes[i].letter == 'k';
        }
        // Only a mode with both 'K' and 'k' planes divides the black amount between them. With one
        // of the two, the plane takes the black amount as converted.
        const bool bothBlacks = dark && light;
        for (int i = 0; i < mode.inputPlanes; ++i) {
            const InputPlane &f = mode.planes[i];
            // Set up once for each plane and then taken through the rows in ascending order, the
            // order in which the job received them.
            PlaneDither dither;
            initPlaneDither(dither, c.dither, f.levels, f.bits, i, kWidth);
            for (int y = 0; y < kHeight; ++y) {
                // A fresh ink row and one conversion over the full width, blank parts included,
                // give the reference that the job has to match while skipping tiles.
                InkRow ink;
                initInkRow(ink, kWidth, plan.colour);
                colour.convertRow(c.format, rows[static_cast<std::size_t>(y)].data(), 0, kWidth, ink);
                // This is a copy, so the black adjustment below leaves the converted ink row
                // untouched.
                std::vector<uint8_t> amounts = f.letter == 'C'   ? ink.cyan
                                               : f.letter == 'M' ? ink.magenta
                                               : f.letter == 'Y' ? ink.yellow
                                                                 : ink.black;
                if (bothBlacks && (f.letter == 'K' || f.letter == 'k'))
                    for (uint8_t &a : amounts) a = f.letter == 'K' ? darkBlack(a) : lightBlack(a);
                std::vector<uint8_t> want(planeBytes(kWidth, f.bits));
                ditherRow(dither, amounts.data(), y, want.data());
                std::vector<uint8_t> have = got.at({i, y});
                if (have.empty()) have.assign(want.size(), 0);  // a span that prints nothing
                // Compared at full length without trimming, so a stray dot or a wrong row size is
                // caught too.
                ASSERT_EQ(have, want) << "plane " << i << " ('" << f.letter << "') row " << y;
            }
        }
    }
}

TEST(PrintJob, SameInputGivesSameStream) {
    HostJobOptions options;
    options.preset = "color-high";
    const PrintedJob a = printPages(options, PixelFormat::Rgb8, 150, 40, 1);
    const PrintedJob b = printPages(options, PixelFormat::Rgb8, 150, 40, 1);
    EXPECT_EQ(a.stream, b.stream);
    options.dither = DitherKind::Ordered;
    // The change of halftoning must alter the stream; otherwise the equality above could hold for
    // a job that ignores its input.
    EXPECT_NE(printPages(options, PixelFormat::Rgb8, 150, 40, 1).stream, a.stream);
}

// A job that names no halftoning takes its preset's: the same stream as
// naming that kind, and for the quality presets not blue noise's.
TEST(PrintJob, DefaultHalftoningIsThePresets) {
    for (const Preset &preset : presets()) {
        // Built anew for each preset, so the first print really has no halftoning named and does
        // not inherit the previous one's.
        HostJobOptions options;
        options.preset = preset.name;
        const PrintedJob byDefault = printPages(options, PixelFormat::Rgb8, 150, 40, 1);
        options.dither = preset.dither;
        EXPECT_EQ(printPages(options, PixelFormat::Rgb8, 150, 40, 1).stream, byDefault.stream) << preset.name;
        options.dither = DitherKind::BlueNoise;
        const bool blue = printPages(options, PixelFormat::Rgb8, 150, 40, 1).stream == byDefault.stream;
        // Checked both ways: the streams agree exactly when the preset's own kind is blue noise,
        // so a preset that silently fell back to it would fail.
        EXPECT_EQ(blue, preset.dither == DitherKind::BlueNoise) << preset.name;
    }
    // The loop would also pass if the presets all used blue noise; these two lines pin down one of
    // each kind.
    EXPECT_EQ(findPreset("color-high")->dither, DitherKind::Error);
    EXPECT_EQ(findPreset("mono-draft")->dither, DitherKind::BlueNoise);
}

TEST(PrintJob, RefusesSettingsWithAMessage) {
    struct Case {
        std::vector<std::string> settings;
        const char *preset;
        int resolution;
        const char *message;  // part of the error
    };
    // The values cover distinct refusals: 40000 is a number but out of range, while 1x starts with
    // a digit and is still refused as a whole.
    const Case cases[] = {
        {{}, "no-such-preset", 0, "unknown preset 'no-such-preset'"},
        {{}, "photo", 450, "resolution must be 300 or 600"},
        {{"levelCode=10", "typeCode=18"}, "color-normal", 0, "select no print mode"},
        {{"alternateMode=1"}, "color-normal", 0, "inkband feed"},
        {{"levelCode"}, "color-normal", 0, "field=value"},
        {{"paperSize=3"}, "color-normal", 0, "unknown settings field 'paperSize'"},
        {{"levelCode=40000"}, "color-normal", 0, "not a number from -32768 to 32767"},
        {{"levelCode=1x"}, "color-normal", 0, "not a number"},
        {{"lineWidth=0"}, "color-normal", 0, "line width must be 1 to 32767"},
    };
    for (const Case &c : cases) {
        HostJobOptions options;
        options.preset = c.preset;
        options.resolution = c.resolution;
        options.settings = c.settings;
        PrintJob job;
        bool wrote = false;
        // The sink notes any call by setting the flag, and the assignment also yields the true it
        // must return. A refused start must not have sent even a first byte.
        EXPECT_FALSE(job.start(options, [&](const uint8_t *, std::size_t) { return wrote = true; }));
        EXPECT_NE(job.error().find(c.message), std::string::npos) << job.error();
        EXPECT_FALSE(wrote);
    }
}

TEST(PrintJob, RefusesBadCallsAndStaysFailed) {
    HostJobOptions options;
    // Sets the limit that the 101-pixel page below exceeds by one.
    options.lineWidth = 100;
    std::vector<uint8_t> stream;
    auto sink = [&](const uint8_t *d, std::size_t n) {
        stream.insert(stream.end(), d, d + n);
        return true;
    };
    {
        PrintJob job;
        ASSERT_TRUE(job.start(options, sink));
        EXPECT_FALSE(job.startPage(101, 10, PixelFormat::Gray8));
        EXPECT_NE(job.error().find("101 pixels wide"), std::string::npos) << job.error();
        EXPECT_FALSE(job.finish());  // a failed job stays failed
    }
    {
        PrintJob job;
        ASSERT_TRUE(job.start(options, sink));
        ASSERT_TRUE(job.startPage(100, 10, PixelFormat::Gray8));
        const std::vector<uint8_t> row(100, 0);
        // The first line written may be 3, so rows can be left out; writing 3 again is refused,
        // because line numbers must rise.
        ASSERT_TRUE(job.writeLine(3, row.data()));
        EXPECT_FALSE(job.writeLine(3, row.data()));
        EXPECT_NE(job.error().find("out of order"), std::string::npos) << job.error();
    }
    // Both jobs above have been destroyed by now, so this also covers anything a destructor might
    // send.
    EXPECT_TRUE(stream.empty());  // failed jobs send nothing
    {
        PrintJob job;
        // The sink refuses from the start, yet the calls up to endPage succeed, since none of them
        // hands it any bytes.
        ASSERT_TRUE(job.start(options, [](const uint8_t *, std::size_t) { return false; }));
        ASSERT_TRUE(job.startPage(100, 1, PixelFormat::Gray8));
        const std::vector<uint8_t> row(100, 0);
        ASSERT_TRUE(job.writeLine(0, row.data()));
        EXPECT_FALSE(job.endPage());  // the page's bytes reach the sink at its end
        EXPECT_EQ(job.error(), "write failed");
        EXPECT_FALSE(job.finish());
    }
}

// No PrintJob is involved: the plan is made with the feed flag set and goes straight to
// writeFeedJob, and the result is read back as commands.
TEST(PrintJob, FeedJobIsAPageHeaderAndAFormFeed) {
    std::vector<uint8_t> stream;
    std::string error;
    PlanRequest request;
    request.preset = kDefaultPreset;
    request.feed = true;
    JobPlan plan;
    ASSERT_TRUE(planJob(request, plan, error)) << error;
    ASSERT_TRUE(writeFeedJob(
        plan,
        [&](const uint8_t *d, std::size_t n) {
        stream.insert(stream.end(), d, d + n);
        return true;
        },
        error))
        << error;
    const readback::ParsedStream parsed = readback::parseStream(stream);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    // Fatal, because the next lines index both commands. Exactly two also means that no print data
    // lies between header and form feed.
    ASSERT_EQ(parsed.commands.size(), 2u);
    EXPECT_EQ(parsed.commands[0].kind, readback::Command::Kind::PageHeader);
    EXPECT_EQ(parsed.commands[1].kind, readback::Command::Kind::FormFeed);
}

}  // namespace
