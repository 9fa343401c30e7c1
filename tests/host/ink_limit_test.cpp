// ink_limit_test.cpp -- no input prints more ink than the device allows: every
// kind of input in its darkest colours through every preset, the halftoned
// planes summed back per pixel; CMYK files read as device ink.
#include <cups/raster.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "documents.h"
#include "image_files.h"
#include "host/color.h"
#include "host/device.h"
#include "host/page_input.h"
#include "host/presets.h"
#include "host/print_job.h"

namespace fs = std::filesystem;
using namespace inkband::host;

namespace {

constexpr int kSide = 128;  // fixture images are kSide x kSide pixels of one colour

using Cmyk = std::array<uint8_t, 4>;

// A folder of fixtures, removed at the end.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("inkband-ink-limit-" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

void writePng(const fs::path &path, const std::vector<uint8_t> &pixel) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, kSide, kSide, 8, pixel.size() == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row;
    for (int x = 0; x < kSide; ++x) row.insert(row.end(), pixel.begin(), pixel.end());
    for (int y = 0; y < kSide; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// How a CMYK TIFF fixture stores its samples.
struct TiffLayout {
    int bits = 8;         // 8 or 16 per sample
    bool planar = false;  // one plane per ink
    bool tiled = false;   // 16 x 16 tiles, else strips
};

void writeCmykTiff(const fs::path &path, const Cmyk &ink, const TiffLayout &layout = {}) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, layout.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    const int perPixel = layout.planar ? 1 : 4, bytes = layout.bits / 8;
    // A run of n pixels of the planes from `plane` on, as stored.
    auto run = [&](int n, int plane) {
        std::vector<uint8_t> out;
        for (int x = 0; x < n; ++x)
            for (int i = plane; i < plane + perPixel; ++i) {
                const uint16_t v =
                    static_cast<uint16_t>(ink[static_cast<std::size_t>(i)] * (bytes == 2 ? 257 : 1));
                const auto *b = reinterpret_cast<const uint8_t *>(&v);  // host order, as libtiff takes it
                out.insert(out.end(), b, b + bytes);
            }
        return out;
    };
    for (int plane = 0; plane < 4; plane += perPixel) {
        if (layout.tiled) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
            std::vector<uint8_t> tile;
            for (int y = 0; y < 16; ++y) {
                const std::vector<uint8_t> r = run(16, plane);
                tile.insert(tile.end(), r.begin(), r.end());
            }
            for (int ty = 0; ty < kSide; ty += 16)
                for (int tx = 0; tx < kSide; tx += 16)
                    ASSERT_GE(TIFFWriteTile(t, tile.data(), static_cast<uint32_t>(tx), static_cast<uint32_t>(ty),
                                            0, static_cast<uint16_t>(plane)),
                              0);
        } else {
            std::vector<uint8_t> r = run(kSide, plane);
            for (int y = 0; y < kSide; ++y)
                ASSERT_EQ(TIFFWriteScanline(t, r.data(), static_cast<uint32_t>(y), static_cast<uint16_t>(plane)),
                          1);
        }
    }
    TIFFClose(t);
}

// A CMYK JPEG as Adobe's writers store it: inverted, with the APP14 marker
// (libjpeg writes the marker for CMYK, and an ICC profile when given).
void writeCmykJpeg(const fs::path &path, const Cmyk &ink, const std::vector<uint8_t> &icc = {}) {
    std::vector<uint8_t> pixels;
    for (int i = 0; i < kSide * kSide; ++i)
        for (uint8_t v : ink) pixels.push_back(static_cast<uint8_t>(255 - v));
    inkband::test::JpegExtras extras;
    extras.quality = 95;
    extras.icc = icc;
    inkband::test::writeJpegPixels(path, kSide, kSide, 4, pixels.data(), extras);
}

void writeCmykRaster(const fs::path &path, const Cmyk &ink, int resolution) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    cups_raster_t *r = cupsRasterOpen(fileno(f), CUPS_RASTER_WRITE_COMPRESSED);
    cups_page_header2_t h{};
    h.cupsColorSpace = CUPS_CSPACE_CMYK;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 32;
    h.cupsNumColors = 4;
    h.cupsWidth = h.cupsHeight = kSide;
    h.cupsBytesPerLine = 4 * kSide;
    h.HWResolution[0] = h.HWResolution[1] = static_cast<unsigned>(resolution);
    h.NumCopies = 1;
    cupsRasterWriteHeader2(r, &h);
    std::vector<uint8_t> line;
    for (int x = 0; x < kSide; ++x) line.insert(line.end(), ink.begin(), ink.end());
    for (int y = 0; y < kSide; ++y) cupsRasterWritePixels(r, line.data(), h.cupsBytesPerLine);
    cupsRasterClose(r);
    std::fclose(f);
}

// A one-page PDF filled with a DeviceCMYK colour.
void writeCmykPdf(const fs::path &path, const Cmyk &ink) {
    char fill[64];
    std::snprintf(fill, sizeof fill, "%.3f %.3f %.3f %.3f k 0 0 36 36 re f", ink[0] / 255.0, ink[1] / 255.0,
                  ink[2] / 255.0, ink[3] / 255.0);
    const std::string pdf =
        makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 36 36] /Contents 4 0 R >>", stream(fill)});
    std::ofstream(path, std::ios::binary) << pdf;
}

// What a page printed: each ink's amount, 0 .. 1, averaged over the page and
// the largest total of a window's average. The levels are read back from the
// planes handed to the library; every plane's drops count, K and k alike.
struct Printed {
    std::map<char, double> mean;  // per ink letter
    double worstTotal = 0;        // C + M + Y + K in units of one full ink, the darkest window
};

// Levels of one plane row, one per pixel.
std::vector<int> levelsOf(const PlaneLine &l, const InputPlane &plane, int width) {
    std::vector<int> levels(static_cast<std::size_t>(width), 0);
    if (!l.bytes) return levels;
    const int perByte = 8 / plane.bits, mask = (1 << plane.bits) - 1;
    for (int x = 0; x < width; ++x)
        levels[static_cast<std::size_t>(x)] = l.bytes[x / perByte] >> (8 - plane.bits * (x % perByte + 1)) & mask;
    return levels;
}

constexpr int kWindow = 32;  // halftoning's tone is a local average: totals over 32 x 32 pixels

Printed printFirstPage(PageSource &source, const std::string &preset, bool rawInk = false) {
    Printed result;
    PageInfo info;
    EXPECT_TRUE(source.nextPage(info)) << source.error();
    if (info.width < 1) return result;
    HostJobOptions options;
    options.preset = preset;
    options.lineWidth = info.width;
    options.color.rawInk = rawInk;
    PrintJob job;
    const Preset *p = findPreset(preset);
    std::vector<double> ink(static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height), 0);
    std::map<char, double> sum;
    ModePlan plan;
    job.setPlaneDump([&](const PlaneLine &l) {
        const InputPlane &plane = plan.planes[l.plane];
        const std::vector<int> levels = levelsOf(l, plane, info.width);
        for (int x = 0; x < info.width; ++x) {
            const double amount = levels[static_cast<std::size_t>(x)] / double(plane.levels - 1);
            ink[static_cast<std::size_t>(l.y) * static_cast<std::size_t>(info.width) +
                static_cast<std::size_t>(x)] += amount;
            sum[plane.letter] += amount;
        }
    });
    EXPECT_TRUE(p && job.start(options, [](const uint8_t *, std::size_t) { return true; })) << job.error();
    plan = job.plan();
    job.setSourceProfile(info.iccProfile, info.iccError);
    EXPECT_TRUE(job.startPage(info.width, info.height, info.format)) << job.error();
    std::vector<uint8_t> row(rowBytes(info.format, info.width));
    for (int y = 0; y < info.height; ++y) {
        EXPECT_TRUE(source.readRow(row.data())) << source.error();
        EXPECT_TRUE(job.writeLine(y, row.data())) << job.error();
    }
    EXPECT_TRUE(job.endPage()) << job.error();
    EXPECT_TRUE(job.finish()) << job.error();
    const double pixels = double(info.width) * info.height;
    for (const auto &[letter, total] : sum) result.mean[letter] = total / pixels;
    for (int wy = 0; wy + kWindow <= info.height; wy += kWindow / 2)
        for (int wx = 0; wx + kWindow <= info.width; wx += kWindow / 2) {
            double total = 0;
            for (int y = wy; y < wy + kWindow; ++y)
                for (int x = wx; x < wx + kWindow; ++x)
                    total += ink[static_cast<std::size_t>(y) * static_cast<std::size_t>(info.width) +
                                 static_cast<std::size_t>(x)];
            result.worstTotal = std::max(result.worstTotal, total / (kWindow * kWindow));
        }
    return result;
}

// One input file in one colour.
struct Input {
    std::string name;                             // for the table
    std::function<void(const fs::path &)> write;  // makes the fixture
    std::function<std::unique_ptr<PageSource>(const fs::path &, int resolution, std::string &)> open;
};

std::unique_ptr<PageSource> openFile(const fs::path &path, int, std::string &error) {
    const InputKind kind = detectInput(path.string(), error);
    return openImage(path.string(), kind, error);
}

// The darkest device colours a CMYK input may ask for.
const Cmyk kDarkCmyk[] = {{255, 255, 255, 255}, {255, 255, 255, 0}, {255, 255, 0, 255}, {160, 255, 200, 255}};

std::vector<Input> inputs() {
    std::vector<Input> list;
    const std::vector<std::vector<uint8_t>> rgb = {{0, 0, 0}, {0, 0, 90}, {70, 0, 40}, {0, 40, 0}};
    for (const auto &c : rgb)
        list.push_back(
            {"RGB PNG " + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]),
             [c](const fs::path &p) { writePng(p, c); }, openFile});
    list.push_back({"gray PNG 0", [](const fs::path &p) { writePng(p, {0}); }, openFile});
    for (const Cmyk &c : kDarkCmyk) {
        const std::string name = std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) +
                                 "," + std::to_string(c[3]);
        list.push_back({"CMYK TIFF " + name, [c](const fs::path &p) { writeCmykTiff(p, c); }, openFile});
        list.push_back({"CMYK JPEG " + name, [c](const fs::path &p) { writeCmykJpeg(p, c); }, openFile});
        list.push_back({"CUPS CMYK raster " + name, [](const fs::path &) {},
                        [c](const fs::path &p, int resolution, std::string &error) {
            writeCmykRaster(p, c, resolution);
            return openCupsRaster(p.string(), resolution, error);
                        }});
    }
    list.push_back({"PDF CMYK fill 255,255,255,255",
                    [](const fs::path &p) {
        writeCmykPdf(p, {255, 255, 255, 255});
                    },
                    [](const fs::path &p, int resolution, std::string &error) {
        RenderOptions options;
        options.resolution = resolution;
        return openDocument(p.string(), options, error);
    }});
    return list;
}

}  // namespace

// Every input in its darkest colours, every preset: no 32 x 32 window of the
// halftoned planes averages more than the device's total ink limit (plus
// the halftoning's local tone error); the table lists the darkest window.
TEST(InkLimit, NoInputPrintsAboveTheDevicesLimit) {
    TempDir dir;
    const double limit = totalInkLimitPercent() / 100.0, tolerance = 0.03;
    std::map<std::string, std::map<std::string, double>> table;  // input, preset -> darkest window
    int index = 0;
    for (const Input &input : inputs()) {
        const fs::path path = dir.path / ("input-" + std::to_string(index++));
        input.write(path);
        for (const Preset &preset : presets()) {
            SCOPED_TRACE(input.name + " through " + preset.name);
            std::string error;
            std::unique_ptr<PageSource> source = input.open(path, preset.resolution, error);
            ASSERT_TRUE(source) << error;
            const Printed printed = printFirstPage(*source, preset.name);
            EXPECT_LE(printed.worstTotal, limit + tolerance);
            table[input.name][preset.name] = printed.worstTotal;
        }
    }
    std::printf("%-32s", "darkest 32x32 window, % ink");
    for (const Preset &preset : presets()) std::printf(" %8.8s", preset.name);
    std::printf("\n");
    for (const auto &[name, row] : table) {
        std::printf("%-32s", name.c_str());
        for (const Preset &preset : presets()) std::printf(" %8.0f", 100 * row.at(preset.name));
        std::printf("\n");
    }
}

// Device values asked for untouched print untouched: full CMYK prints 400 %.
TEST(InkLimit, RawInkPrintsCmykAsGiven) {
    TempDir dir;
    const fs::path path = dir.path / "full.tif";
    writeCmykTiff(path, {255, 255, 255, 255});
    for (bool raw : {false, true}) {
        std::string error;
        auto source = openFile(path, 0, error);
        ASSERT_TRUE(source) << error;
        const Printed printed = printFirstPage(*source, "color-normal", raw);
        if (raw)
            EXPECT_DOUBLE_EQ(printed.worstTotal, 4.0);
        else
            EXPECT_LE(printed.worstTotal, totalInkLimitPercent() / 100.0 + 0.03);
    }
}

// A CMYK TIFF is device ink in every layout libtiff stores: 50 % cyan prints
// as the cyan curve's 50 % (raw: 50 %) and no other ink, from 8 and 16 bits,
// contiguous or planar, strips or tiles. A CMYK JPEG in Adobe's inverted form
// reads the same.
TEST(InkLimit, CmykFilesReadAsDeviceInk) {
    TempDir dir;
    const Cmyk halfCyan = {128, 0, 0, 0};
    const double want = linearised('C', 128 / 255.0);
    const TiffLayout layouts[] = {
        {8, false, false}, {16, false, false}, {8, true, false}, {8, false, true}, {16, true, true}};
    std::vector<fs::path> files;
    for (const TiffLayout &layout : layouts) {
        files.push_back(dir.path / ("half-" + std::to_string(files.size()) + ".tif"));
        writeCmykTiff(files.back(), halfCyan, layout);
    }
    files.push_back(dir.path / "half.jpg");
    writeCmykJpeg(files.back(), halfCyan);
    for (const fs::path &file : files) {
        SCOPED_TRACE(file.filename().string());
        std::string error;
        for (bool raw : {false, true}) {
            auto source = openFile(file, 0, error);
            ASSERT_TRUE(source) << error;
            const Printed printed = printFirstPage(*source, "color-normal", raw);
            EXPECT_NEAR(printed.mean.at('C'), raw ? 128 / 255.0 : want, 0.01) << (raw ? "raw" : "");
            for (char other : {'M', 'Y', 'K'}) EXPECT_LE(printed.mean.at(other), 0.002) << other;
        }
    }
}

// Separations that are not CMYK, and depths other than 8 and 16 bits, are
// refused with a message naming what the file holds.
TEST(InkLimit, OtherSeparationsAreRefused) {
    TempDir dir;
    struct Case {
        int samples, bits;
        const char *message;
    };
    const Case cases[] = {
        {3, 8, "separated image with 3 inks (not CMYK) on page 1; only CMYK separations are read"},
        {4, 4, "CMYK with 4-bit samples on page 1; 8- and 16-bit integer CMYK are read"},
    };
    for (const Case &c : cases) {
        const fs::path path = dir.path / "odd.tif";
        TIFF *t = TIFFOpen(path.c_str(), "w");
        ASSERT_TRUE(t);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.samples);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        std::vector<uint8_t> row(64, 0x80);
        TIFFWriteScanline(t, row.data(), 0, 0);
        TIFFClose(t);
        std::string error;
        auto source = openFile(path, 0, error);
        ASSERT_TRUE(source) << error;
        PageInfo info;
        EXPECT_FALSE(source->nextPage(info));
        EXPECT_NE(source->error().find(c.message), std::string::npos) << source->error();
    }
}

namespace {

std::vector<uint8_t> fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One CMYK colour through a converter, as C M Y K amounts.
Cmyk convertCmyk(ColorConverter &colour, const Cmyk &in) {
    InkRow ink;
    initInkRow(ink, 1, true);
    colour.convertRow(PixelFormat::Cmyk8, in.data(), 0, 1, ink);
    return {ink.cyan[0], ink.magenta[0], ink.yellow[0], ink.black[0]};
}

}  // namespace

// An embedded CMYK profile joins the page to the printer profile as lcms2
// does (then the curves and the limit); a CMYK JPEG hands its profile on; a
// CMYK profile on an RGB page, or one lcms2 cannot join, is not used, and
// the job says so.
TEST(InkLimit, EmbeddedCmykProfileIsHonoured) {
    const std::string soft = defaultProfilePath("color-soft"), normal = defaultProfilePath("color-normal");
    const std::vector<uint8_t> icc = fileBytes(soft);
    ASSERT_FALSE(icc.empty());
    ColorConverter plain, embedded;
    std::string error, warning;
    ASSERT_TRUE(plain.open({}, "color-normal", true, error) && embedded.open({}, "color-normal", true, error))
        << error;
    embedded.setEmbedded(icc, warning);
    EXPECT_EQ(warning, "");
    ASSERT_TRUE(plain.prepare(PixelFormat::Cmyk8, error) && embedded.prepare(PixelFormat::Cmyk8, error)) << error;
    cmsHPROFILE in = cmsOpenProfileFromFile(soft.c_str(), "r"), out = cmsOpenProfileFromFile(normal.c_str(), "r");
    cmsHTRANSFORM lcms = cmsCreateTransform(in, TYPE_CMYK_8, out, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    int moved = 0;
    for (const Cmyk &c : {Cmyk{128, 0, 0, 0}, Cmyk{40, 160, 30, 0}, Cmyk{0, 0, 0, 128}, Cmyk{200, 120, 0, 60}}) {
        Cmyk linked{};
        cmsDoTransform(lcms, c.data(), linked.data(), 1);
        const Cmyk got = convertCmyk(embedded, c);
        for (std::size_t i = 0; i < 4; ++i) {
            const int want = static_cast<int>(std::lround(linearised("CMYK"[i], linked[i] / 255.0) * 255));
            EXPECT_NEAR(got[i], want, 1)
                << "ink " << i << " of " << int(c[0]) << "," << int(c[1]) << "," << int(c[2]) << "," << int(c[3]);
            moved = std::max(moved, std::abs(got[i] - convertCmyk(plain, c)[i]));
        }
    }
    cmsDeleteTransform(lcms);
    EXPECT_GE(moved, 4);                                                 // the two profiles differ enough to tell
    EXPECT_EQ(convertCmyk(embedded, {0, 0, 0, 0}), (Cmyk{0, 0, 0, 0}));  // paper stays paper

    // A black-only preset joins the CMYK profile to its gray one.
    ColorConverter mono;
    ASSERT_TRUE(mono.open({}, "mono-fine", false, error)) << error;
    mono.setEmbedded(icc, warning);
    ASSERT_TRUE(mono.prepare(PixelFormat::Cmyk8, error)) << error;
    InkRow black;
    initInkRow(black, 3, false);
    const uint8_t dark[] = {255, 255, 255, 255, 0, 0, 0, 100, 0, 0, 0, 0};  // rich black, a gray, paper
    mono.convertRow(PixelFormat::Cmyk8, dark, 0, 3, black);
    EXPECT_GE(black.black[0], 230);
    EXPECT_GT(black.black[1], 20);
    EXPECT_LT(black.black[1], black.black[0]);
    EXPECT_EQ(black.black[2], 0);

    TempDir dir;
    writeCmykJpeg(dir.path / "profiled.jpg", {128, 0, 0, 0}, icc);
    auto source = openFile(dir.path / "profiled.jpg", 0, error);
    ASSERT_TRUE(source) << error;
    PageInfo info;
    ASSERT_TRUE(source->nextPage(info)) << source->error();
    EXPECT_EQ(info.format, PixelFormat::Cmyk8);
    EXPECT_EQ(info.iccProfile, icc);

    std::vector<std::string> warnings;
    HostJobOptions options;
    options.lineWidth = 8;
    options.warn = [&](const std::string &w) { warnings.push_back(w); };
    PrintJob job;
    ASSERT_TRUE(job.start(options, [](const uint8_t *, std::size_t) { return true; })) << job.error();
    job.setSourceProfile(icc);
    ASSERT_TRUE(job.startPage(8, 1, PixelFormat::Rgb8)) << job.error();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "the embedded ICC profile describes CMYK but the page is RGB; the profile is not used");
    job.abort();

    // A CMYK profile without the tables a link reads: the page prints as
    // device ink, and the job says why.
    cmsHPROFILE hollow = cmsCreateProfilePlaceholder(nullptr);
    cmsSetDeviceClass(hollow, cmsSigOutputClass);
    cmsSetColorSpace(hollow, cmsSigCmykData);
    cmsSetPCS(hollow, cmsSigLabData);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(hollow, nullptr, &size);
    std::vector<uint8_t> hollowIcc(size);
    cmsSaveProfileToMem(hollow, hollowIcc.data(), &size);
    cmsCloseProfile(hollow);
    ColorConverter device;
    ASSERT_TRUE(device.open({}, "color-normal", true, error)) << error;
    device.setEmbedded(hollowIcc, warning);
    EXPECT_EQ(warning, "");
    ASSERT_TRUE(device.prepare(PixelFormat::Cmyk8, error)) << error;
    EXPECT_NE(device.unusedEmbedded(PixelFormat::Cmyk8).find("printing the values as device ink"),
              std::string::npos)
        << device.unusedEmbedded(PixelFormat::Cmyk8);
    EXPECT_EQ(convertCmyk(device, {40, 160, 30, 0}), convertCmyk(plain, {40, 160, 30, 0}));
}

// With the relative intent, shadows darker than the printer's black keep
// their steps (black-point compensation) instead of clipping to one ink mix.
TEST(InkLimit, RelativeIntentCompensatesTheBlackPoint) {
    ColorOptions relative;
    relative.intent = RenderingIntent::Relative;
    ColorConverter colour;
    std::string error;
    ASSERT_TRUE(colour.open(relative, "color-normal", true, error) && colour.prepare(PixelFormat::Rgb8, error))
        << error;
    const std::string path = defaultProfilePath("color-normal");
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), printer = cmsOpenProfileFromFile(path.c_str(), "r");
    cmsHTRANSFORM bpc = cmsCreateTransform(srgb, TYPE_RGB_8, printer, TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC,
                                           cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE);
    cmsHTRANSFORM clip = cmsCreateTransform(srgb, TYPE_RGB_8, printer, TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC,
                                            cmsFLAGS_NOOPTIMIZE);
    cmsCloseProfile(srgb);
    cmsCloseProfile(printer);
    const uint8_t rgb[] = {0, 0, 0, 24, 24, 24};
    Cmyk withBpc[2], clipped[2];
    cmsDoTransform(bpc, rgb, withBpc, 2);
    cmsDoTransform(clip, rgb, clipped, 2);
    cmsDeleteTransform(bpc);
    cmsDeleteTransform(clip);
    InkRow ink;
    initInkRow(ink, 2, true);
    colour.convertRow(PixelFormat::Rgb8, rgb, 0, 2, ink);
    // The profile's dark grays differ with compensation, so the test can tell.
    ASSERT_NE(withBpc[1], clipped[1]);
    const Cmyk got = {ink.cyan[1], ink.magenta[1], ink.yellow[1], ink.black[1]};
    double offBpc = 0, offClipped = 0;  // summed distance of the inks to each answer, after the curves
    for (std::size_t i = 0; i < 4; ++i) {
        offBpc += std::abs(got[i] - linearised("CMYK"[i], withBpc[1][i] / 255.0) * 255);
        offClipped += std::abs(got[i] - linearised("CMYK"[i], clipped[1][i] / 255.0) * 255);
    }
    EXPECT_LE(offBpc, 4);
    EXPECT_LT(offBpc, offClipped);
}
