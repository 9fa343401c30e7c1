// image_input_test.cpp -- images read back as rows: every stored orientation
// comes upright, the stored resolution is read from each format, and a
// hostile Exif block reads as none.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/page_input.h"
#include "host/placement.h"

namespace inkband::host {
namespace {

namespace fs = std::filesystem;

// A gray picture of cells, each kCell pixels square: cells[row][column].
constexpr int kCell = 8;
using Cells = std::vector<std::vector<int>>;

// The upright picture: 3 cells across, 2 down, no two alike.
const Cells kUpright = {{20, 60, 100}, {140, 180, 220}};

// The upright picture as a camera stores it for each orientation, written
// out by hand: 2 mirrored, 3 half turned, 4 flipped, 5 transposed, 6 turned
// anticlockwise (shown turned clockwise), 7 transverse, 8 turned clockwise.
const Cells kStored[9] = {
    {},
    {{20, 60, 100}, {140, 180, 220}},
    {{100, 60, 20}, {220, 180, 140}},
    {{220, 180, 140}, {100, 60, 20}},
    {{140, 180, 220}, {20, 60, 100}},
    {{20, 140}, {60, 180}, {100, 220}},
    {{100, 220}, {60, 180}, {20, 140}},
    {{220, 100}, {180, 60}, {140, 20}},
    {{140, 20}, {180, 60}, {220, 100}},
};

std::vector<uint8_t> pixelsOf(const Cells &cells) {
    const int w = static_cast<int>(cells[0].size()) * kCell, h = static_cast<int>(cells.size()) * kCell;
    std::vector<uint8_t> px(static_cast<std::size_t>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<std::size_t>(y * w + x)] = static_cast<uint8_t>(cells[y / kCell][x / kCell]);
    return px;
}

// An Exif block's first directory: (tag, type, value) entries, SHORTs (type
// 3) in place, RATIONALs (type 5) as value/1 after the directory.
struct Entry {
    uint16_t tag, type;
    uint32_t value;
};
std::string exif(const std::vector<Entry> &entries, bool little) {
    std::string t = little ? std::string("II*\0", 4) : std::string("MM\0*", 4);
    const auto put16 = [&](uint32_t v) {
        const char lo = static_cast<char>(v & 0xFF), hi = static_cast<char>((v >> 8) & 0xFF);
        t += little ? std::string{lo, hi} : std::string{hi, lo};
    };
    const auto put32 = [&](uint32_t v) {
        put16(little ? v & 0xFFFF : v >> 16);
        put16(little ? v >> 16 : v & 0xFFFF);
    };
    put32(8);
    put16(static_cast<uint32_t>(entries.size()));
    uint32_t extra = 8 + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    std::vector<uint32_t> rationals;
    for (const Entry &e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(1);
        if (e.type == 5) {
            put32(extra);
            extra += 8;
            rationals.push_back(e.value);
        } else {
            put16(e.value);
            put16(0);
        }
    }
    put32(0);
    for (uint32_t r : rationals) {
        put32(r);
        put32(1);
    }
    return std::string("Exif\0\0", 6) + t;
}

// Writes a gray JPEG with an APP1 segment when app1 is set and a JFIF
// density (unit 0: an aspect only).
void writeJpeg(const fs::path &path, const Cells &cells, const std::string &app1, int jfifUnit = 0,
               int jfifDensity = 1) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(cells[0].size() * kCell);
    c.image_height = static_cast<JDIMENSION>(cells.size() * kCell);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    c.density_unit = static_cast<UINT8>(jfifUnit);
    c.X_density = c.Y_density = static_cast<UINT16>(jfifDensity);
    jpeg_start_compress(&c, TRUE);
    if (!app1.empty())
        jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET *>(app1.data()),
                          static_cast<unsigned>(app1.size()));
    std::vector<uint8_t> px = pixelsOf(cells);
    for (JDIMENSION y = 0; y < c.image_height; ++y) {
        JSAMPROW rows[1] = {px.data() + y * c.image_width};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// Writes a gray TIFF with an Orientation tag and, when xRes is set, a resolution.
void writeTiff(const fs::path &path, const Cells &cells, int orientation, float xRes = 0, float yRes = 0,
               int unit = RESUNIT_INCH) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    const uint32_t w = static_cast<uint32_t>(cells[0].size() * kCell),
                   h = static_cast<uint32_t>(cells.size() * kCell);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    if (xRes > 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, xRes);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, yRes);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, unit);
    }
    std::vector<uint8_t> px = pixelsOf(cells);
    for (uint32_t y = 0; y < h; ++y) TIFFWriteScanline(t, px.data() + y * w, y, 0);
    TIFFClose(t);
}

// Writes a gray PNG, with a pHYs chunk when pixelsPerMetre is set.
void writePng(const fs::path &path, const Cells &cells, uint32_t pixelsPerMetre) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    const auto w = static_cast<png_uint_32>(cells[0].size() * kCell),
               h = static_cast<png_uint_32>(cells.size() * kCell);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (pixelsPerMetre) png_set_pHYs(png, info, pixelsPerMetre, pixelsPerMetre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    std::vector<uint8_t> px = pixelsOf(cells);
    for (png_uint_32 y = 0; y < h; ++y) png_write_row(png, px.data() + y * w);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

class ImageInput : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("inkband-images-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The first page of path, read whole; fails the test when it cannot be.
    struct Page {
        PageInfo info;
        std::vector<uint8_t> pixels;
    };
    Page read(const fs::path &path) {
        Page page;
        std::string error;
        const InputKind kind = detectInput(path, error);
        std::unique_ptr<PageSource> source = openImage(path, kind, error);
        EXPECT_NE(source, nullptr) << error;
        if (!source) return page;
        EXPECT_TRUE(source->nextPage(page.info)) << source->error();
        EXPECT_EQ(page.info.format, PixelFormat::Gray8);
        page.pixels.resize(static_cast<std::size_t>(page.info.width) * page.info.height);
        for (int y = 0; y < page.info.height; ++y)
            EXPECT_TRUE(source->readRow(page.pixels.data() + static_cast<std::size_t>(y) * page.info.width))
                << source->error();
        return page;
    }

    // Expects page to show cells, judged at each cell's centre.
    void expectCells(const Page &page, const Cells &cells) {
        const int across = static_cast<int>(cells[0].size()), down = static_cast<int>(cells.size());
        ASSERT_EQ(page.info.width, across * kCell);
        ASSERT_EQ(page.info.height, down * kCell);
        for (int r = 0; r < down; ++r)
            for (int c = 0; c < across; ++c) {
                const int x = c * kCell + kCell / 2, y = r * kCell + kCell / 2;
                EXPECT_NEAR(page.pixels[static_cast<std::size_t>(y * page.info.width + x)], cells[r][c], 4)
                    << "cell " << c << "," << r;
            }
    }

    fs::path dir;
};

TEST_F(ImageInput, EveryOrientationComesUpright) {
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        const fs::path jpeg = dir / "o.jpg", tiff = dir / "o.tif";
        writeJpeg(jpeg, kStored[o], exif({{0x0112, 3, static_cast<uint32_t>(o)}}, o % 2 == 0));
        expectCells(read(jpeg), kUpright);
        writeTiff(tiff, kStored[o], o);
        expectCells(read(tiff), kUpright);
    }
}

TEST_F(ImageInput, HostileExifReadsAsNone) {
    std::string deep = exif({{0x0112, 3, 6}}, true);
    deep[6 + 4] = '\xF0';  // the directory far beyond the segment
    std::string many = exif({{0x0112, 3, 1}}, false);
    many[6 + 8] = '\xFF', many[6 + 9] = '\xFF';  // 65535 entries in a segment of one
    std::string rational = exif({{0x011A, 5, 300}, {0x011B, 5, 300}, {0x0112, 3, 6}}, true);
    rational[6 + 10 + 8] = '\x7F';  // XResolution's value beyond the segment
    const std::string cases[] = {
        std::string("Exif\0\0", 6),
        std::string("Exif\0\0MM\0*", 10),
        deep,
        many,
        exif({{0x0112, 3, 9}}, true),                  // no such orientation
        exif({{0x0112, 4, 6}}, true),                  // the wrong type
        exif({{0x011A, 5, 0}, {0x011B, 5, 0}}, true),  // zero resolution
    };
    for (const std::string &app1 : cases) {
        SCOPED_TRACE(testing::PrintToString(app1));
        writeJpeg(dir / "h.jpg", kUpright, app1);
        const Page page = read(dir / "h.jpg");
        expectCells(page, kUpright);
        EXPECT_EQ(page.info.xDpi, 0);
    }
    // A resolution stored outside the segment reads as none; the orientation beside it still counts.
    writeJpeg(dir / "h.jpg", kStored[6], rational);
    const Page page = read(dir / "h.jpg");
    expectCells(page, kUpright);
    EXPECT_EQ(page.info.xDpi, 0);
}

// The stored resolution of each format, and the size it places at: Letter at
// 600 dpi, a printable area of 4950 x 6450 dots; the pictures are 24 x 16 pixels.
TEST_F(ImageInput, StoredResolutionSetsTheNaturalSize) {
    static const Entry x300{0x011A, 5, 300}, y300{0x011B, 5, 300}, y150{0x011B, 5, 150}, cm{0x0128, 3, 3};
    struct Case {
        const char *name;
        std::function<void(const fs::path &)> make;
        double xDpi, yDpi;    // as read; 0: none
        const char *scaling;  // print-scaling
        int width, height;    // placed, in dots
    };
    const Case cases[] =
        {
            {"png 96 ppi", [](const fs::path &p) { writePng(p, kUpright, 3780); }, 96.012, 96.012, "none", 150,
             100},
            {"png none", [](const fs::path &p) { writePng(p, kUpright, 0); }, 0, 0, "none", 24, 16},
            {"png none, fit enlarges", [](const fs::path &p) { writePng(p, kUpright, 0); }, 0, 0, "fit", 4950,
             3300},
            {"png 96 ppi, auto keeps its size", [](const fs::path &p) { writePng(p, kUpright, 3780); }, 96.012,
             96.012, "auto", 150, 100},
            {"jpeg jfif 200 dpi", [](const fs::path &p) { writeJpeg(p, kUpright, "", 1, 200); }, 200, 200, "none",
             72, 48},
            {"jpeg jfif 100 per cm", [](const fs::path &p) { writeJpeg(p, kUpright, "", 2, 100); }, 254, 254,
             "none", 57, 38},
            {"jpeg jfif aspect only, exif 300",
             [](const fs::path &p) {
        writeJpeg(p, kUpright, exif({x300, y300}, false));
             },
             300, 300, "none", 48, 32},
            {"jpeg exif 300 x 150 per cm",
             [](const fs::path &p) {
        writeJpeg(p, kUpright, exif({x300, y150, cm}, true));
             },
             762, 381, "none", 19, 25},
               {"jpeg none", [](const fs::path &p) { writeJpeg(p, kUpright, ""); }, 0, 0, "none", 24, 16},
               {"jpeg turned: its resolutions swap",
                [](const fs::path &p) {
        writeJpeg(p, kStored[6], exif({x300, y150, {0x0112, 3, 6}}, true));
                },
                150, 300, "none", 96, 32},
        {"tiff 200 dpi", [](const fs::path &p) { writeTiff(p, kUpright, 1, 200, 200); }, 200, 200, "none", 72, 48},
        {"tiff 80 per cm", [](const fs::path &p) { writeTiff(p, kUpright, 1, 80, 80, RESUNIT_CENTIMETER); }, 203.2,
         203.2, "none", 71, 47},
        {"tiff no unit", [](const fs::path &p) { writeTiff(p, kUpright, 1, 72, 72, RESUNIT_NONE); }, 0, 0, "none",
         24, 16},
        {"tiff 2 dpi, auto fits a picture larger than the paper",
         [](const fs::path &p) { writeTiff(p, kUpright, 1, 2, 2); }, 2, 2, "auto", 4950, 3300},
        };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "r.img";
        c.make(path);
        const Page page = read(path);
        EXPECT_NEAR(page.info.xDpi, c.xDpi, 0.01);
        EXPECT_NEAR(page.info.yDpi, c.yDpi, 0.01);
        PlacementRequest request;
        request.sourceWidth = page.info.width;
        request.sourceHeight = page.info.height;
        request.sourceDpi = page.info.xDpi;
        request.sourceDpiDown = page.info.yDpi;
        request.resolution = 600;
        request.medium = findPaper("Letter");
        request.turn = Turn::None;
        ASSERT_TRUE(sizingNamed(c.scaling, request.sizing));
        const Placement placed = place(request);
        EXPECT_EQ(placed.width, c.width);
        EXPECT_EQ(placed.height, c.height);
    }
}

}  // namespace
}  // namespace inkband::host
