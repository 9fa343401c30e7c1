// raster_reader_test.cpp -- CUPS raster input: rows unpacked from every sample
// layout we take, and bad or truncated rasters refused naming page and field.
#include <gtest/gtest.h>

#include <cups/raster.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/raster_reader.h"
#include "raster_writer.h"

namespace {

using inkband::host::NextPage;
using inkband::host::PixelFormat;
using inkband::host::RasterPage;
using inkband::host::RasterReader;

// A page header with consistent fields for width x height pixels.
cups_page_header2_t header(cups_cspace_t space, unsigned colors, unsigned bits, cups_order_t order, unsigned width,
                           unsigned height) {
    // Zeroing the header first gives the fields not set below a known value in the written file.
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof h);
    h.cupsColorSpace = space;
    h.cupsColorOrder = order;
    h.cupsBitsPerColor = bits;
    h.cupsNumColors = colors;
    // A chunked pixel holds its colours together, while banded and planar data count one colour
    // per pixel: RGB at 8 bits gives 24, 8 and 8.
    h.cupsBitsPerPixel = order == CUPS_ORDER_CHUNKED ? bits * colors : bits;
    h.cupsWidth = width;
    h.cupsHeight = height;
    // A banded line holds one run per colour, each padded to whole bytes: 2 pixels of 8-bit RGB
    // take 2 * 3 = 6 bytes. A chunked line is padded once, so 10 one-bit pixels take 2 bytes. A
    // planar line holds one colour, so the same RGB row takes 2 bytes in each of three lines.
    h.cupsBytesPerLine =
        order == CUPS_ORDER_BANDED ? (width * bits + 7) / 8 * colors : (width * h.cupsBitsPerPixel + 7) / 8;
    h.HWResolution[0] = h.HWResolution[1] = 300;
    h.NumCopies = 1;
    return h;
}

// One page to write: its header and every stored line (planar pages store
// height lines per colour).
struct TestPage {
    cups_page_header2_t h;
    std::vector<std::vector<uint8_t>> lines;
};

// Writes pages as a raster file and returns its bytes; cut drops bytes at the end.
std::vector<uint8_t> rasterBytes(const std::vector<TestPage> &pages, cups_mode_t mode, std::size_t cut = 0) {
    // The header and the lines are copied inside because the libcups write calls take non-const
    // pointers and the pages are const here.
    return cupstest::writeRaster(
        mode,
        [&](cups_raster_t *r) {
        for (const TestPage &p : pages) {
            cups_page_header2_t h = p.h;
            EXPECT_TRUE(cupsRasterWriteHeader2(r, &h));
            for (const auto &line : p.lines) {
                std::vector<uint8_t> copy = line;
                cupsRasterWritePixels(r, copy.data(), static_cast<unsigned>(copy.size()));
            }
        }
        },
        cut);
}

// A reader over bytes held in a temporary file.
struct ReaderFixture {
    // Must stay declared before reader: members are initialised in declaration order, and reader's
    // initialiser needs fileno of the open file.
    FILE *file;
    RasterReader reader;
    explicit ReaderFixture(const std::vector<uint8_t> &bytes) : file(makeFile(bytes)), reader(fileno(file)) {}
    ~ReaderFixture() { std::fclose(file); }
    static FILE *makeFile(const std::vector<uint8_t> &bytes) {
        FILE *f = std::tmpfile();
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        // The reader works on the descriptor, not on this FILE. Rewinding flushes the buffered
        // bytes to the file and moves the shared offset back to the start; without it the reader
        // would begin behind the data.
        std::rewind(f);
        return f;
    }
};

// Gives the bytes of 16-bit samples, so the cases can be written as sample values.
std::vector<uint8_t> u16(std::initializer_list<uint16_t> values) {
    std::vector<uint8_t> out(values.size() * 2);
    std::memcpy(out.data(), std::data(values), out.size());  // native order, as libcups writes and reads
    return out;
}

// A page as it is stored, with the host format and the rows that the reader must make of it.
struct LayoutCase {
    const char *name;
    TestPage page;
    PixelFormat format;
    std::vector<std::vector<uint8_t>> rows;  // rows as readRow gives them
};

// Each layout is written as two equal pages, plain and compressed. Reading the second page shows
// that the first one's rows consumed exactly their stored bytes, which matters most for planar
// pages, where one row comes from several distant lines.
TEST(RasterReader, UnpacksEverySampleLayout) {
    const LayoutCase cases[] = {
        {"RGB 8-bit chunky",
         {header(CUPS_CSPACE_RGB, 3, 8, CUPS_ORDER_CHUNKED, 2, 2), {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}},
         PixelFormat::Rgb8,
         {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}},
        {"sRGB 16-bit chunky",
         {header(CUPS_CSPACE_SRGB, 3, 16, CUPS_ORDER_CHUNKED, 1, 1), {u16({0xffff, 0x80ff, 0x00ff})}},
         PixelFormat::Rgb8,
         {{0xff, 0x80, 0x00}}},
        {"CMYK 16-bit chunky",
         {header(CUPS_CSPACE_CMYK, 4, 16, CUPS_ORDER_CHUNKED, 1, 1), {u16({0x1234, 0xfe00, 0, 0xffff})}},
         PixelFormat::Cmyk8,
         {{0x12, 0xfe, 0x00, 0xff}}},
        {"W 8-bit",
         {header(CUPS_CSPACE_W, 1, 8, CUPS_ORDER_CHUNKED, 3, 1), {{0, 128, 255}}},
         PixelFormat::Gray8,
         {{0, 128, 255}}},
        {"SW 16-bit",
         {header(CUPS_CSPACE_SW, 1, 16, CUPS_ORDER_CHUNKED, 2, 1), {u16({0x0100, 0xff00})}},
         PixelFormat::Gray8,
         {{0x01, 0xff}}},
        {"K 8-bit counts ink",
         {header(CUPS_CSPACE_K, 1, 8, CUPS_ORDER_CHUNKED, 3, 1), {{0, 55, 255}}},
         PixelFormat::Gray8,
         {{255, 200, 0}}},
        {"K 1-bit passes through",
         {header(CUPS_CSPACE_K, 1, 1, CUPS_ORDER_CHUNKED, 10, 1), {{0xa5, 0xc0}}},
         PixelFormat::K1,
         {{0xa5, 0xc0}}},
        {"W 1-bit inverted, padding blank",
         {header(CUPS_CSPACE_W, 1, 1, CUPS_ORDER_CHUNKED, 10, 1), {{0x5a, 0x00}}},
         PixelFormat::K1,
         {{0xa5, 0xc0}}},
        {"RGB 8-bit banded",
         {header(CUPS_CSPACE_RGB, 3, 8, CUPS_ORDER_BANDED, 2, 1), {{1, 2, 3, 4, 5, 6}}},
         PixelFormat::Rgb8,
         {{1, 3, 5, 2, 4, 6}}},
        {"CMYK 16-bit banded",
         {header(CUPS_CSPACE_CMYK, 4, 16, CUPS_ORDER_BANDED, 1, 1), {u16({0x0100, 0x0200, 0x0300, 0x0400})}},
         PixelFormat::Cmyk8,
         {{1, 2, 3, 4}}},
        {"RGB 8-bit planar",
         {header(CUPS_CSPACE_RGB, 3, 8, CUPS_ORDER_PLANAR, 2, 2),
          {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}}},
         PixelFormat::Rgb8,
         {{1, 5, 9, 2, 6, 10}, {3, 7, 11, 4, 8, 12}}},
        {"CMYK 16-bit planar",
         {header(CUPS_CSPACE_CMYK, 4, 16, CUPS_ORDER_PLANAR, 1, 1),
          {u16({0x0900}), u16({0x0800}), u16({0x0700}), u16({0x0600})}},
         PixelFormat::Cmyk8,
         {{9, 8, 7, 6}}},
    };
    for (const cups_mode_t mode : {CUPS_RASTER_WRITE, CUPS_RASTER_WRITE_COMPRESSED}) {
        for (const LayoutCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (mode == CUPS_RASTER_WRITE ? ", plain" : ", compressed"));
            ReaderFixture f(rasterBytes({c.page, c.page}, mode));  // two pages: the second follows cleanly
            for (int number = 1; number <= 2; ++number) {
                RasterPage page;
                ASSERT_EQ(f.reader.nextPage(page), NextPage::Page) << f.reader.error();
                EXPECT_EQ(page.number, number);
                EXPECT_EQ(page.format, c.format);
                EXPECT_EQ(page.resolution, 300);
                for (const auto &expected : c.rows) {
                    // The 0xee filling shows up in the comparison if the reader leaves part of the
                    // row unwritten.
                    std::vector<uint8_t> row(inkband::host::rowBytes(page.format, page.width), 0xee);
                    ASSERT_TRUE(f.reader.readRow(row.data())) << f.reader.error();
                    EXPECT_EQ(row, expected);
                }
            }
            RasterPage end;
            // After the last page the reader must report the end, not an error.
            EXPECT_EQ(f.reader.nextPage(end), NextPage::End) << f.reader.error();
        }
    }
}

// The printer application takes PAPPL's rows as they are stored, so the layouts
// flagged direct must be exactly those the reader hands on unchanged.
TEST(RasterLayout, DirectOnlyWhereStoredRowsAreHostRows) {
    struct Case {
        const char *name;
        cups_page_header2_t h;
        PixelFormat format;
        // True when the stored bytes already are a host row, with no inversion, narrowing or
        // regrouping to do.
        bool direct;
    };
    const Case cases[] = {
        {"SW 8", header(CUPS_CSPACE_SW, 1, 8, CUPS_ORDER_CHUNKED, 9, 1), PixelFormat::Gray8, true},
        {"SRGB 8", header(CUPS_CSPACE_SRGB, 3, 8, CUPS_ORDER_CHUNKED, 9, 1), PixelFormat::Rgb8, true},
        {"CMYK 8", header(CUPS_CSPACE_CMYK, 4, 8, CUPS_ORDER_CHUNKED, 9, 1), PixelFormat::Cmyk8, true},
        {"K 1", header(CUPS_CSPACE_K, 1, 1, CUPS_ORDER_CHUNKED, 9, 1), PixelFormat::K1, true},
        {"W 1 (light, inverted)", header(CUPS_CSPACE_W, 1, 1, CUPS_ORDER_CHUNKED, 9, 1), PixelFormat::K1, false},
        {"K 8 (ink, inverted)", header(CUPS_CSPACE_K, 1, 8, CUPS_ORDER_CHUNKED, 9, 1), PixelFormat::Gray8, false},
        {"RGB 16", header(CUPS_CSPACE_RGB, 3, 16, CUPS_ORDER_CHUNKED, 9, 1), PixelFormat::Rgb8, false},
        {"RGB 8 banded", header(CUPS_CSPACE_RGB, 3, 8, CUPS_ORDER_BANDED, 9, 1), PixelFormat::Rgb8, false},
    };
    for (const Case &c : cases) {
        // rasterLayout judges the header alone, so this test needs no raster file.
        inkband::host::RasterLayout layout;
        std::string error;
        ASSERT_TRUE(inkband::host::rasterLayout(c.h, layout, error)) << c.name << ": " << error;
        EXPECT_EQ(layout.format, c.format) << c.name;
        EXPECT_EQ(layout.direct, c.direct) << c.name;
        EXPECT_EQ(layout.resolution, 300) << c.name;
    }
}

// Peeking must neither count as a page nor use up pixels: peekPage and nextPage both report page
// 1, and its row can still be read afterwards.
TEST(RasterReader, PeekKeepsThePageForNext) {
    const TestPage p{header(CUPS_CSPACE_W, 1, 8, CUPS_ORDER_CHUNKED, 1, 1), {{7}}};
    ReaderFixture f(rasterBytes({p}, CUPS_RASTER_WRITE));
    RasterPage a, b;
    ASSERT_EQ(f.reader.peekPage(a), NextPage::Page);
    ASSERT_EQ(f.reader.nextPage(b), NextPage::Page);
    EXPECT_EQ(a.number, 1);
    EXPECT_EQ(b.number, 1);
    uint8_t row = 0;
    ASSERT_TRUE(f.reader.readRow(&row));
    EXPECT_EQ(row, 7);
}

// A header change for the bad-header table.
using Change = std::function<void(cups_page_header2_t &)>;

TEST(RasterReader, RefusesBadHeadersNamingPageAndField) {
    struct Case {
        const char *name;
        int page;       // page that carries the change (1 or 2)
        Change change;  // applied to an RGB 8-bit 4x2 page
        // A part of error(); some entries stop before the end of the full message.
        const char *message;
    };
    // Where a change would upset other fields, the case adjusts those as well, so that the field
    // named in the message is the one at fault and not a mismatch that follows from it. The two
    // cases that test a mismatch leave exactly that one in.
    const Case cases[] =
        {
            {"zero width", 1, [](auto &h) { h.cupsWidth = 0; }, "page 1: cupsWidth 0 is out of range"},
            {"too wide", 1,
             [](auto &h) {
        // 40000 pixels of 3 bytes make 120000 bytes per line, so the width is the only thing
        // wrong.
        h.cupsWidth = 40000;
        h.cupsBytesPerLine = 120000;
             },
             "page 1: cupsWidth 40000"},
            {"bytes per line", 1, [](auto &h) { h.cupsBytesPerLine = 15; },
             "page 1: cupsBytesPerLine 15 does not match cupsWidth 4 at 24 bits per pixel (expected 12)"},
            {"bits per pixel", 1,
             [](auto &h) {
        // 4 pixels of 32 bits make 16 bytes, which leaves the line length consistent with the
        // wrong pixel size.
        h.cupsBitsPerPixel = 32;
        h.cupsBytesPerLine = 16;
             },
             "page 1: cupsBitsPerPixel 32 does not match cupsBitsPerColor 8 with 3 colours (expected 24)"},
               {"colour space", 1, [](auto &h) { h.cupsColorSpace = CUPS_CSPACE_CMY; },
                "page 1: cupsColorSpace CMY is not supported"},
               {"colour space no enum holds", 1,
                [](auto &h) {
        // Copying the bytes puts 99 into the field without converting a number outside the enum's
        // range to the enum type.
        const unsigned space = 99;  // as a file may hold it
        std::memcpy(&h.cupsColorSpace, &space, sizeof space);
                },
                "page 1: cupsColorSpace 99 is not supported"},
               {"one-bit colour", 1,
                [](auto &h) {
        // 3 colours of 1 bit make 3 bits per pixel, and 4 such pixels, 12 bits, round up to 2
        // bytes.
        h.cupsBitsPerColor = 1;
        h.cupsBitsPerPixel = 3;
        h.cupsBytesPerLine = 2;
                },
                "page 1: cupsBitsPerColor 1 is not supported with RGB"},
        {"resolution", 1, [](auto &h) { h.HWResolution[0] = h.HWResolution[1] = 150; },
         "page 1: HWResolution 150x150 is not supported"},
        {"uneven resolution", 1, [](auto &h) { h.HWResolution[1] = 600; }, "page 1: HWResolution 300x600"},
        {"colour order", 1, [](auto &h) { h.cupsColorOrder = static_cast<cups_order_t>(3); },
         "page 1: cupsColorOrder 3"},
        {"colour space changes", 2,
         [](auto &h) {
        // The whole header becomes a valid CMYK one, 4 pixels of 4 bytes, so it can be refused
        // only for differing from page 1.
        h.cupsColorSpace = CUPS_CSPACE_CMYK;
        h.cupsBitsPerPixel = 32;
        h.cupsBytesPerLine = 16;
        h.cupsNumColors = 4;
         },
         "page 2: cupsColorSpace changed from RGB on page 1 to CMYK"},
        {"resolution changes", 2, [](auto &h) { h.HWResolution[0] = h.HWResolution[1] = 600; },
         "page 2: HWResolution changed from 300 dpi on page 1 to 600x600"},
        };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const cups_page_header2_t good = header(CUPS_CSPACE_RGB, 3, 8, CUPS_ORDER_CHUNKED, 4, 2);
        cups_page_header2_t bad = good;
        c.change(bad);
        // Sized from the changed header, so the stored lines agree with what the bad page claims.
        const std::vector<uint8_t> line(bad.cupsBytesPerLine, 0);
        std::vector<TestPage> pages;
        // A change on page 2 needs a good page before it, both for the page number and for the
        // values the message compares with.
        if (c.page == 2)
            pages.push_back({good,
                             {std::vector<uint8_t>(good.cupsBytesPerLine, 0),
                              std::vector<uint8_t>(good.cupsBytesPerLine, 0)}});
        pages.push_back({bad, {line, line}});
        ReaderFixture f(rasterBytes(pages, CUPS_RASTER_WRITE));
        RasterPage page;
        if (c.page == 2) {
            ASSERT_EQ(f.reader.nextPage(page), NextPage::Page);
            // 12 bytes are one row of 4 RGB pixels. Both rows of page 1 are read so that the next
            // thing in the stream is the bad header.
            std::vector<uint8_t> row(12);
            ASSERT_TRUE(f.reader.readRow(row.data()));
            ASSERT_TRUE(f.reader.readRow(row.data()));
        }
        // The refusal must come from nextPage itself, before a row is asked for.
        ASSERT_EQ(f.reader.nextPage(page), NextPage::Failed);
        EXPECT_NE(f.reader.error().find(c.message), std::string::npos) << f.reader.error();
    }
}

TEST(RasterReader, TruncatedAndForeignInput) {
    // A row takes 4 bytes and a page 12, the numbers behind the cuts below.
    const cups_page_header2_t h = header(CUPS_CSPACE_W, 1, 8, CUPS_ORDER_CHUNKED, 4, 3);
    const TestPage page{h, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}};
    const std::size_t headerSize = sizeof(cups_page_header2_t);

    {  // Cut inside the last row: the rows before it are read, then the error names the row.
        // Dropping 2 bytes leaves half of the third row.
        ReaderFixture f(rasterBytes({page}, CUPS_RASTER_WRITE, 2));
        RasterPage p;
        ASSERT_EQ(f.reader.nextPage(p), NextPage::Page);
        std::vector<uint8_t> row(4);
        ASSERT_TRUE(f.reader.readRow(row.data()));
        ASSERT_TRUE(f.reader.readRow(row.data()));
        EXPECT_FALSE(f.reader.readRow(row.data()));
        // Rows are counted from 0, so the incomplete third row is row 2.
        EXPECT_EQ(f.reader.error(), "page 1: the raster ends at row 2 of 3");
    }
    {  // Cut inside the second page's header.
        // The cut takes the 12 bytes of the second page's rows and then half of its header. The
        // sum holds because the file is written uncompressed.
        ReaderFixture f(rasterBytes({page, page}, CUPS_RASTER_WRITE, 12 + headerSize / 2));
        RasterPage p;
        ASSERT_EQ(f.reader.nextPage(p), NextPage::Page);
        std::vector<uint8_t> row(4);
        for (int y = 0; y < 3; ++y) ASSERT_TRUE(f.reader.readRow(row.data()));
        EXPECT_EQ(f.reader.nextPage(p), NextPage::Failed);
        EXPECT_EQ(f.reader.error(), "page 2: the raster ends within the page header");
    }
    {  // Not a raster at all.
        // Eight bytes are enough to hold a sync word, so the input is refused for what it contains
        // rather than for being short.
        ReaderFixture f(std::vector<uint8_t>{'%', 'P', 'D', 'F', '-', '1', '.', '4'});
        RasterPage p;
        EXPECT_EQ(f.reader.nextPage(p), NextPage::Failed);
        EXPECT_NE(f.reader.error().find("not a CUPS raster stream"), std::string::npos);
    }
    {  // No input: no pages, no error.
        ReaderFixture f(std::vector<uint8_t>{});
        RasterPage p;
        EXPECT_EQ(f.reader.nextPage(p), NextPage::End);
    }
}

}  // namespace
