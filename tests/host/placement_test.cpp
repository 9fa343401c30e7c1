// placement_test.cpp -- the paper model: paper by name and from the system's
// setting, the placement decision for every sizing and turn, and placed rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <array>
#include <string>

#include "host/placement.h"

namespace inkband::host {
namespace {

// Checks paper lookup and printable sizes first, then the placement computed from them, and last
// the rows a page delivers for a given placement. The placement table goes through place() with a
// paper found by name. The row tests write their Placement by hand instead, so an error in the
// sizing arithmetic cannot hide one in the row code. There the page pulls source rows through a
// callback while the test asks for page rows from the top down. The first test changes environment
// variables of the whole process and unsets them again before it ends.
TEST(Paper, ByEitherNameInAnyCaseAndFromTheSystem) {
    EXPECT_STREQ(findPaper("a4")->ppdName, "A4");
    EXPECT_STREQ(findPaper("NA_LETTER_8.5X11IN")->ppdName, "Letter");
    EXPECT_STREQ(findPaper("env10")->ppdName, "Env10");
    // An unknown name and the empty name both give a null pointer, not a default paper.
    EXPECT_EQ(findPaper("Tabloid"), nullptr);
    EXPECT_EQ(findPaper(""), nullptr);

    // libpaper's order: $PAPERSIZE, then the first word of $PAPERCONF's file, then Letter.
    const std::string conf = testing::TempDir() + "papersize";
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before anything reads it. The comment line, the empty line, the indent and the trailing
    // comment must all be skipped to arrive at a5.
    std::ofstream(conf) << "# the site's paper\n\n  a5  # small\n";
    ::setenv("PAPERCONF", conf.c_str(), 1);
    ::setenv("PAPERSIZE", "legal", 1);
    // Both sources are set here, so this also proves which one wins. The name comes back as it was
    // written, not in the PPD spelling.
    EXPECT_EQ(systemPaperName(), "legal");
    ::unsetenv("PAPERSIZE");
    EXPECT_EQ(systemPaperName(), "a5");
    ::setenv("PAPERCONF", (conf + ".missing").c_str(), 1);
    // A configuration file that cannot be opened is no error; the lookup falls through to the
    // default.
    EXPECT_EQ(systemPaperName(), "Letter");
    ::unsetenv("PAPERCONF");
}

TEST(Paper, PrintableAreaIsTheMediumLessTheMargins) {
    // Letter less 1/8 inch a side: 8.25 x 10.75 inches.
    EXPECT_EQ(printableWidth(*findPaper("Letter"), 300), 2475);
    EXPECT_EQ(printableLength(*findPaper("Letter"), 600), 6450);
    // Runs over the whole table, so a medium added later that is wider than the print line fails
    // here under its own name.
    for (const Medium &m : media()) EXPECT_LE(printableWidth(m, 600), lineWidthPixels(600)) << m.ppdName;
}

TEST(Placement, SizingTurnCentringAndCut) {
    struct Case {
        const char *name;
        // With sourceDpi 0 one source pixel becomes one dot at actual size; otherwise the size is
        // multiplied by resolution / sourceDpi, so 150 pixels at 150 dpi become 600 dots at 600
        // dpi.
        int sourceWidth, sourceHeight, sourceDpi, resolution;
        const char *paper;
        Sizing sizing;
        int percent;
        Turn turn;
        bool turned;
        // Width and height are those after the turn. The offsets are half the difference between
        // page and content, with the fraction dropped towards zero: (2475 - 600) / 2 gives 937 and
        // (3225 - 9000) / 2 gives -2887. A cut is the whole excess on that axis, here 9000 - 3225
        // = 5775, and 0 where the content fits.
        int width, height, left, top, cutAcross, cutDown;
    };
    // Letter at 300 dpi is 2475 x 3225 dots; A4 at 300 dpi is 2480 x 3508 pixels rendered.
    const Case cases[] = {
        {"small image stays upright, centred", 600, 300, 0, 300, "Letter", Sizing::Actual, 100, Turn::Auto, false,
         600, 300, 937, 1462, 0, 0},
        {"wide image turned, cut down only", 9000, 100, 0, 300, "Letter", Sizing::Actual, 100, Turn::Auto, true,
         100, 9000, 1187, -2887, 0, 5775},
        {"wide image upright, cut both sides", 9000, 100, 0, 300, "Letter", Sizing::Actual, 100, Turn::None, false,
         9000, 100, -3262, 1562, 6525, 0},
        {"A4 page fitted to Letter is no longer than Letter", 2480, 3508, 300, 300, "Letter", Sizing::Fit, 100,
         Turn::Auto, false, 2280, 3225, 97, 0, 0, 0},
        {"A4 page filling Letter is cut down", 2480, 3508, 300, 300, "Letter", Sizing::Fill, 100, Turn::Auto,
         false, 2475, 3501, 0, -138, 0, 276},
        {"landscape page fitted is turned", 3300, 2550, 300, 300, "Letter", Sizing::Fit, 100, Turn::Auto, true,
         2475, 3203, 0, 11, 0, 0},
        {"landscape page at size on portrait paper turned to fit", 3300, 2550, 300, 300, "Letter", Sizing::Actual,
         100, Turn::Auto, true, 2550, 3300, -37, -37, 75, 75},
        {"fit enlarges small content too", 10, 20, 0, 300, "Letter", Sizing::Fit, 100, Turn::Auto, false, 1613,
         3225, 431, 0, 0, 0},
        {"auto-fit keeps small content at its size", 10, 20, 0, 300, "Letter", Sizing::AutoFit, 100, Turn::Auto,
         false, 10, 20, 1232, 1602, 0, 0},
        {"auto-fit shrinks large content as fit does", 2480, 3508, 300, 300, "Letter", Sizing::AutoFit, 100,
         Turn::Auto, false, 2280, 3225, 97, 0, 0, 0},
        {"auto-fit turns landscape content only when it is too large", 3300, 2550, 300, 300, "Letter",
         Sizing::AutoFit, 100, Turn::Auto, true, 2475, 3203, 0, 11, 0, 0},
        {"scale keeps a small landscape image upright", 1000, 800, 0, 300, "A4", Sizing::Scale, 50, Turn::Auto,
         false, 500, 400, 952, 1516, 0, 0},
        {"forced quarter turn", 100, 200, 0, 300, "A4", Sizing::Actual, 100, Turn::Quarter, true, 200, 100, 1102,
         1666, 0, 0},
        {"150-dpi source at 600 dpi is doubled twice", 150, 150, 150, 600, "Letter", Sizing::Actual, 100,
         Turn::Auto, false, 600, 600, 2175, 2925, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlacementRequest r;
        r.sourceWidth = c.sourceWidth;
        r.sourceHeight = c.sourceHeight;
        r.sourceDpi = c.sourceDpi;
        r.resolution = c.resolution;
        // The pointer is dereferenced below, so a case has to name a paper that findPaper knows.
        r.medium = findPaper(c.paper);
        r.sizing = c.sizing;
        r.scalePercent = c.percent;
        r.turn = c.turn;
        const Placement p = place(r);
        // The page is the printable area at the output resolution whatever the sizing; larger
        // content gets a negative offset and a cut, not a larger page.
        EXPECT_EQ(p.pageWidth, printableWidth(*r.medium, c.resolution));
        EXPECT_EQ(p.pageHeight, printableLength(*r.medium, c.resolution));
        EXPECT_EQ(p.turned, c.turned);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(p.left, c.left);
        EXPECT_EQ(p.top, c.top);
        EXPECT_EQ(p.cutAcross, c.cutAcross);
        EXPECT_EQ(p.cutDown, c.cutDown);
    }
}

// A 3 x 2 gray source, "abc" over "def", placed on a 4 x 4 page by hand.
std::string placedRows(const Placement &at) {
    const std::string source = "abcdef";
    int next = 0;
    // The callback fills one source row per call and returns false once both rows are gone, so a
    // read past the end shows up as a failure.
    PlacedPage page(at, 3, 2, PixelFormat::Gray8, [&](uint8_t *row) {
        if (next >= 2) return false;
        std::copy_n(source.begin() + 3 * next++, 3, row);
        return true;
    });
    std::string rows;
    for (int y = 0; y < at.pageHeight; ++y) {
        const uint8_t *row = page.row(y);
        // The message can match no expected picture, so the comparison in the caller fails and
        // shows the row.
        if (!row) return "failed at row " + std::to_string(y);
        // 0xFF is blank gray and becomes a dot. Letters survive unchanged because scaling copies
        // pixels and does not blend them.
        for (int x = 0; x < at.pageWidth; ++x) rows += row[x] == 0xFF ? '.' : static_cast<char>(row[x]);
        rows += '/';
    }
    // Comes after the last page row. By then both source rows must have been taken, even where one
    // of them is cut off the page.
    EXPECT_TRUE(page.drain());
    EXPECT_EQ(next, 2) << "every source row is read";
    return rows;
}

TEST(PlacedPage, WhiteAroundScaledTurnedAndCutContent) {
    struct Case {
        const char *name;
        Placement at;
        const char *rows;
    };
    // Stretching 3 columns to 4 takes source column x * 3 / 4, that is 0, 0, 1, 2, hence "aabc".
    // Turning puts the last source column on top, hence "cf" first.
    const Case cases[] = {
        {"as it is, offset", {4, 4, false, 3, 2, 1, 1, 0, 0}, "..../.abc/.def/..../"},
        {"turned anticlockwise: the top to the left", {4, 4, true, 2, 3, 1, 0, 0, 0}, ".cf./.be./.ad./..../"},
        {"doubled down, cut on the left", {4, 4, false, 3, 4, -1, 0, 1, 0}, "bc../bc../ef../ef../"},
        {"cut at the top", {4, 4, false, 3, 2, 0, -1, 0, 1}, "def./..../..../..../"},
        {"stretched across", {4, 4, false, 4, 2, 0, 1, 0, 0}, "..../aabc/ddef/..../"},
    };
    for (const Case &c : cases) EXPECT_EQ(placedRows(c.at), c.rows) << c.name;
}

// Scaled pages of every byte format against the nearest-neighbour rule
// worked pixel by pixel: shrunk a little (runs of source columns, rows
// dropped), halved, enlarged (columns and rows repeated), offset and cut.
TEST(PlacedPage, ScaledRowsPickTheirNearestSourcePixel) {
    const int sw = 37, sh = 23;
    for (const PixelFormat format : {PixelFormat::Gray8, PixelFormat::Rgb8, PixelFormat::Cmyk8}) {
        const std::size_t bpp = rowBytes(format, 1);
        for (const auto [w, h, left, top] : {std::array{35, 22, 2, 1}, std::array{18, 11, 0, 0},
                                             std::array{80, 50, -5, -3}, std::array{50, 23, 1, 0}}) {
            SCOPED_TRACE(std::to_string(bpp) + " bytes, " + std::to_string(w) + "x" + std::to_string(h));
            // The cut counts stay 0 even for the 80 x 50 content that overruns the page; the
            // expected rows follow from size and offset alone.
            const Placement at{60, 40, false, w, h, left, top, 0, 0};
            // Neighbours differ by 7 across and 13 down, so picking the wrong one is noticed. The
            // remainder is at most 250 and so never equals the 0xFF blank.
            auto value = [](int x, int y, std::size_t i) {
                return static_cast<uint8_t>((static_cast<std::size_t>(x * 7 + y * 13) + i) % 251);
            };
            int next = 0;
            PlacedPage page(at, sw, sh, format, [&](uint8_t *row) {
                for (int x = 0; x < sw; ++x)
                    for (std::size_t i = 0; i < bpp; ++i)
                        row[static_cast<std::size_t>(x) * bpp + i] = value(x, next, i);
                ++next;
                return true;
            });
            for (int y = 0; y < at.pageHeight; ++y) {
                const uint8_t *row = page.row(y);
                ASSERT_NE(row, nullptr);
                for (int x = 0; x < at.pageWidth; ++x) {
                    const bool inside = x >= left && x < left + w && y >= top && y < top + h;
                    // Division rounds down: at width 35, content column 17 takes source column 17
                    // but column 18 takes 18 * 37 / 35 = 19, so source column 18 is dropped.
                    // Outside the content the results mean nothing and are not used.
                    const int sx = (x - left) * sw / w, sy = (y - top) * sh / h;
                    for (std::size_t i = 0; i < bpp; ++i) {
                        // Cmyk8 stores ink, so its white is 0, while the other two store light.
                        const uint8_t blank = format == PixelFormat::Cmyk8 ? 0 : 0xFF;
                        ASSERT_EQ(row[static_cast<std::size_t>(x) * bpp + i], inside ? value(sx, sy, i) : blank)
                            << "pixel " << x << "," << y;
                    }
                }
            }
        }
    }
}

// Eight pixels share a byte, the first in the highest bit, so scaling has to move single bits and
// cannot copy bytes.
TEST(PlacedPage, OneBitRowsScaleBitByBit) {
    // 0b1010'0000 over 4 pixels, doubled: 1100 1100.
    const Placement at{8, 1, false, 8, 1, 0, 0, 0, 0};
    PlacedPage page(at, 4, 1, PixelFormat::K1, [](uint8_t *row) {
        row[0] = 0xA0;
        return true;
    });
    EXPECT_EQ(page.row(0)[0], 0xCC);
}

}  // namespace
}  // namespace inkband::host
