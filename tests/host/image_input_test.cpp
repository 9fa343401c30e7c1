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
#include "image_files.h"

namespace inkband::host {
namespace {

namespace fs = std::filesystem;
using namespace inkband::test;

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
    // Blocks with bytes changed at random (a fixed seed, a bounded count) open
    // and read whole; under the sanitizers any read outside the segment fails.
    const std::string valid = exif({{0x011A, 5, 300}, {0x011B, 5, 300}, {0x0128, 3, 2}, {0x0112, 3, 6}}, true);
    uint32_t seed = 12345;
    for (int i = 0; i < 200; ++i) {
        std::string app1 = valid;
        for (int k = 0; k < 4; ++k) {
            seed = seed * 1103515245 + 12345;
            const std::size_t at = 6 + (seed >> 8) % (app1.size() - 6);
            app1[at] = static_cast<char>(seed >> 24);
        }
        writeJpeg(dir / "h.jpg", kUpright, app1);
        const Page page = read(dir / "h.jpg");
        EXPECT_EQ(page.info.width * page.info.height, 24 * 16) << i;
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
