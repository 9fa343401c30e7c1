// colour_test.cpp -- the colour conversion against lcms2 itself: the per-job
// table on random colours, an embedded wide-gamut profile read from a PNG and
// printed, unusable profiles refused.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "image_files.h"
#include "host/color.h"
#include "host/device.h"
#include "host/page_input.h"
#include "host/print_job.h"
#include "job_options.h"

namespace fs = std::filesystem;
using namespace inkband::host;

namespace {

using InkAmounts = std::array<int, 4>;  // C M Y K, 0 .. 255

// An Adobe-RGB-like profile: wide primaries, D65, gamma 2.2.
std::vector<uint8_t> wideGamutProfile() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    // One curve object serves all three channels. The profile keeps its own copy of the curves, so
    // the curve can be freed as soon as the profile exists, and once only although the array names
    // it three times.
    cmsToneCurve *gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve *curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    cmsUInt32Number size = 0;
    // lcms2 is asked twice: with a null buffer it only reports the size it needs, and the second
    // call fills a vector of that size.
    cmsSaveProfileToMem(p, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(p, bytes.data(), &size);
    cmsCloseProfile(p);
    return bytes;
}

// What lcms2 answers for an RGB colour from source (null: sRGB) into the
// preset's printer profile, through the device's ink curves.
class Reference {
public:
    // The intent is cast straight to lcms2's number, so the enumerators must keep the values of
    // the lcms2 intents. Black point compensation goes with the relative intent alone.
    // cmsFLAGS_NOOPTIMIZE makes lcms2 evaluate the full pipeline instead of a precalculated
    // shortcut, so a table is not measured against another table.
    Reference(const std::vector<uint8_t> &source, const char *preset, RenderingIntent intent) {
        cmsHPROFILE in = source.empty()
                             ? cmsCreate_sRGBProfile()
                             : cmsOpenProfileFromMem(source.data(), static_cast<cmsUInt32Number>(source.size()));
        cmsHPROFILE out = cmsOpenProfileFromFile(defaultProfilePath(preset).c_str(), "r");
        const cmsUInt32Number bpc = intent == RenderingIntent::Relative ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
        transform_ = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_CMYK_16, static_cast<cmsUInt32Number>(intent),
                                        bpc | cmsFLAGS_NOOPTIMIZE);
        // The transform holds what it needs from both profiles, so they can be closed before the
        // first colour is converted.
        cmsCloseProfile(in);
        cmsCloseProfile(out);
    }
    ~Reference() { cmsDeleteTransform(transform_); }
    // lcms2 answers in 16 bits, 0 for no ink and 65535 for full ink. Each channel is scaled to 0
    // .. 1, put through the device curve chosen by its letter and rounded to 0 .. 255, the unit of
    // the converter's rows; a curve value of 0.5 gives 127.5 and so 128.
    InkAmounts operator()(const uint8_t rgb[3]) const {
        uint16_t out[4];
        cmsDoTransform(transform_, rgb, out, 1);
        InkAmounts ink{};
        for (int i = 0; i < 4; ++i)
            ink[i] = static_cast<int>(std::lround(linearised("CMYK"[i], out[i] / 65535.0) * 255));
        return ink;
    }

private:
    cmsHTRANSFORM transform_ = nullptr;
};

// The converter's answer for each pixel of an RGB row.
std::vector<InkAmounts> convert(ColorConverter &colour, const std::vector<uint8_t> &rgb) {
    // Three bytes make a pixel, so the length must be a multiple of 3; 12288 bytes give a row of
    // 4096 pixels.
    const int width = static_cast<int>(rgb.size() / 3);
    InkRow row;
    initInkRow(row, width, true);
    colour.convertRow(PixelFormat::Rgb8, rgb.data(), 0, width, row);
    // The row keeps each ink in a plane of its own. They are gathered into one C M Y K array per
    // pixel, the order Reference answers in, so the two can be compared index by index.
    std::vector<InkAmounts> ink(static_cast<std::size_t>(width));
    for (std::size_t x = 0; x < ink.size(); ++x)
        ink[x] = {row.cyan[x], row.magenta[x], row.yellow[x], row.black[x]};
    return ink;
}

// The worst channel decides, not the sum: {0, 10, 20, 0} against {0, 12, 15, 0} gives 5.
int maxDifference(const InkAmounts &a, const InkAmounts &b) {
    int d = 0;
    for (int i = 0; i < 4; ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

void writePng(const fs::path &path, const std::vector<uint8_t> &rgb, int width, int height,
              const std::vector<uint8_t> &icc) {
    FILE *f = std::fopen(path.c_str(), "wb");
    // A fatal assertion needs a function that returns void, and it leaves only this helper: the
    // calling test goes on and fails later, when it opens the image.
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The profile must be set before png_write_info, because its chunk belongs ahead of the pixel
    // data. An empty vector writes a PNG without the chunk.
    if (!icc.empty())
        png_set_iCCP(png, info, "wide", PNG_COMPRESSION_TYPE_BASE, icc.data(),
                     static_cast<png_uint_32>(icc.size()));
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, rgb.data() + 3 * width * y);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// The stream of one page through a print job, with an embedded profile or none.
std::vector<uint8_t> printPage(const std::vector<uint8_t> &rgb, int width, int height,
                               const std::vector<uint8_t> &icc) {
    std::vector<uint8_t> stream;
    // The calls must keep this order: start with the sink that collects the bytes, the source
    // profile before the page it applies to, every row from the top, then endPage and finish. The
    // stream is complete only after finish. The checks are EXPECT, since a function that returns a
    // value cannot use ASSERT.
    PrintJob job;
    HostJobOptions options;
    options.lineWidth = width;
    EXPECT_TRUE(job.start(options, [&](const uint8_t *d, std::size_t n) {
        stream.insert(stream.end(), d, d + n);
        return true;
    })) << job.error();
    job.setSourceProfile(icc);
    EXPECT_TRUE(job.startPage(width, height, PixelFormat::Rgb8)) << job.error();
    for (int y = 0; y < height; ++y) EXPECT_TRUE(job.writeLine(y, rgb.data() + 3 * width * y));
    EXPECT_TRUE(job.endPage());
    EXPECT_TRUE(job.finish());
    return stream;
}

}  // namespace

TEST(Colour, TableFollowsLcmsOnRandomColours) {
    for (RenderingIntent intent : {RenderingIntent::Perceptual, RenderingIntent::Relative}) {
        ColorConverter colour;
        std::string error;
        ColorOptions options;
        options.intent = intent;
        ASSERT_TRUE(colour.open(options, "color-normal", true, error)) << error;
        ASSERT_TRUE(colour.prepare(PixelFormat::Rgb8, error)) << error;
        // The seed is fixed and the generator's sequence is laid down by the C++ standard, so
        // every run measures the same 4096 colours and the limits below cannot fail by chance.
        std::mt19937 random(17);
        std::vector<uint8_t> rgb(3 * 4096);
        for (uint8_t &v : rgb) v = static_cast<uint8_t>(random());
        const std::vector<InkAmounts> ink = convert(colour, rgb);
        const Reference lcms({}, "color-normal", intent);
        std::vector<int> worst;  // per colour, the largest ink difference
        double sum = 0;
        for (std::size_t x = 0; x < ink.size(); ++x) {
            const InkAmounts want = lcms(rgb.data() + 3 * x);
            worst.push_back(maxDifference(ink[x], want));
            for (int i = 0; i < 4; ++i) sum += std::abs(ink[x][i] - want[i]);
        }
        // The percentiles are read by index, so the differences must be sorted first. Of 4096
        // colours, index 4096 * 95 / 100 = 3891 leaves 204 above it and index 4055 leaves 40. The
        // mean is over single inks instead, 4 * 4096 = 16384 values.
        std::sort(worst.begin(), worst.end());
        const double mean = sum / (4.0 * static_cast<double>(ink.size()));
        const int p95 = worst[worst.size() * 95 / 100], p99 = worst[worst.size() * 99 / 100];
        std::printf(
            "intent %d: table against lcms2: mean %.3f, 95th percentile %d, 99th %d, max %d ink units of 255\n",
            static_cast<int>(intent), mean, p95, p99, worst.back());
        // The profile's clipping at the gamut edge bends faster than a grid cell
        // in dark saturated blues and reds; everywhere else the cells follow it.
        EXPECT_LE(mean, 0.5);
        EXPECT_LE(p95, 3);
        EXPECT_LE(p99, 10);
        // The four limits work together: the mean and the percentiles hold nearly all colours
        // close to lcms2, while this loose one only bounds the few at the gamut edge.
        EXPECT_LE(worst.back(), 40);
        // White prints no ink, black the profile's darkest.
        const std::vector<InkAmounts> ends = convert(colour, {255, 255, 255, 0, 0, 0});
        EXPECT_EQ(ends[0], (InkAmounts{0, 0, 0, 0}));
        // The temporary array lives until the end of the full expression, so the pointer from
        // data() is still valid while lcms reads it.
        EXPECT_LE(maxDifference(ends[1], lcms(std::array<uint8_t, 3>{0, 0, 0}.data())), 1);
    }
}

TEST(Colour, EmbeddedWideGamutProfilePrintsAsLcmsPredicts) {
    const std::vector<uint8_t> wide = wideGamutProfile();
    // The process id keeps test processes that run at the same time out of each other's folders.
    const fs::path dir = fs::temp_directory_path() / ("inkband-colour-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Saturated and mid colours, each a 4-pixel run, 8 rows.
    const std::vector<std::array<uint8_t, 3>> colours = {
        {0, 200, 0}, {200, 0, 0}, {0, 0, 200}, {40, 160, 200}, {128, 128, 128}};
    // Five colours of 4 pixels make rows of 20 pixels, and all 8 rows are the same.
    const int width = 4 * static_cast<int>(colours.size()), height = 8;
    std::vector<uint8_t> rgb;
    for (int y = 0; y < height; ++y)
        for (const auto &c : colours)
            for (int i = 0; i < 4; ++i) rgb.insert(rgb.end(), c.begin(), c.end());
    writePng(dir / "wide.png", rgb, width, height, wide);

    std::string error;
    auto source = inkband::host::openImage((dir / "wide.png").string(), inkband::host::InputKind::Png, error);
    ASSERT_TRUE(source) << error;
    inkband::host::PageInfo info;
    ASSERT_TRUE(source->nextPage(info));
    // The profile must come back byte for byte, as the same vector is used below to build the
    // lcms2 reference.
    EXPECT_EQ(info.iccProfile, wide);
    EXPECT_TRUE(info.iccError.empty());
    fs::remove_all(dir);

    // Both converters have the same preset and options, so the embedded profile alone can account
    // for a difference between them. It is set after open and before prepare.
    ColorConverter plain, embedded;
    std::string warning;
    ASSERT_TRUE(plain.open({}, "color-normal", true, error) && plain.prepare(PixelFormat::Rgb8, error)) << error;
    ASSERT_TRUE(embedded.open({}, "color-normal", true, error)) << error;
    embedded.setEmbedded(info.iccProfile, warning);
    EXPECT_EQ(warning, "");
    ASSERT_TRUE(embedded.prepare(PixelFormat::Rgb8, error)) << error;
    const Reference lcmsPlain({}, "color-normal", RenderingIntent::Perceptual);
    const Reference lcmsWide(wide, "color-normal", RenderingIntent::Perceptual);
    // One row of 60 bytes is enough, because the rows are equal.
    const std::vector<uint8_t> row(rgb.begin(), rgb.begin() + 3 * width);
    const std::vector<InkAmounts> a = convert(plain, row), b = convert(embedded, row);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        // The first pixel of each run stands for its colour: colour 3 is read at pixel 12.
        const std::size_t x = 4 * i;
        EXPECT_LE(maxDifference(a[x], lcmsPlain(colours[i].data())), 3) << "colour " << i;
        EXPECT_LE(maxDifference(b[x], lcmsWide(colours[i].data())), 3) << "colour " << i;
    }
    // Without this check the test could pass with two profiles that hardly differ. At least one
    // colour has to move by 8 units in some ink; pixel 16, the first of the fifth run, is the
    // gray.
    int moved = 0;  // the same numbers are more saturated colours in the wide space
    for (std::size_t x = 0; x < a.size(); x += 4) moved = std::max(moved, maxDifference(a[x], b[x]));
    EXPECT_GE(moved, 8);                        // the printer gamut clips the most saturated ones alike
    EXPECT_LE(maxDifference(a[16], b[16]), 8);  // gray stays near gray in both

    // Through a print job: the profile changes the stream; the same input gives the same bytes.
    const std::vector<uint8_t> without = printPage(rgb, width, height, {});
    const std::vector<uint8_t> with = printPage(rgb, width, height, wide);
    EXPECT_NE(without, with);
    // A new job is run for this comparison, so nothing left over from an earlier job may reach the
    // bytes.
    EXPECT_EQ(with, printPage(rgb, width, height, wide));
}

// JPEG (APP2 markers) and TIFF (its ICC tag) hand their embedded profile on,
// as PNG does; a file without one hands on none.
TEST(Colour, JpegAndTiffHandOnTheirEmbeddedProfile) {
    const std::vector<uint8_t> wide = wideGamutProfile();
    const fs::path dir = fs::temp_directory_path() / ("inkband-icc-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const uint8_t pixels[4 * 3] = {0, 200, 0, 200, 0, 0, 0, 0, 200, 128, 128, 128};
    for (bool embed : {true, false}) {
        const fs::path jpeg = dir / (embed ? "with.jpg" : "without.jpg");
        inkband::test::JpegExtras extras;
        extras.quality = 75;  // libjpeg's default
        if (embed) extras.icc = wide;
        inkband::test::writeJpegPixels(jpeg, 4, 1, 3, pixels, extras);

        const fs::path tiff = dir / (embed ? "with.tif" : "without.tif");
        TIFF *t = TIFFOpen(tiff.c_str(), "w");
        ASSERT_TRUE(t);
        // The tags describe the layout of the pixels and must be set before the first scanline is
        // written.
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // TIFFSetField is variadic and does not convert its arguments, so the count has to be
        // passed as exactly 32 bits, ahead of the pointer.
        if (embed) TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(wide.size()), wide.data());
        TIFFWriteScanline(t, const_cast<uint8_t *>(pixels), 0, 0);
        // Closing writes the directory with the tags, so it has to happen before openImage reads
        // the file.
        TIFFClose(t);

        const std::pair<fs::path, inkband::host::InputKind> inputs[] = {{jpeg, inkband::host::InputKind::Jpeg},
                                                                        {tiff, inkband::host::InputKind::Tiff}};
        for (const auto &[path, kind] : inputs) {
            SCOPED_TRACE(path.string());
            std::string error;
            auto source = inkband::host::openImage(path.string(), kind, error);
            ASSERT_TRUE(source) << error;
            inkband::host::PageInfo info;
            ASSERT_TRUE(source->nextPage(info)) << source->error();
            EXPECT_EQ(info.iccProfile, embed ? wide : std::vector<uint8_t>{});
        }
    }
    fs::remove_all(dir);
}

TEST(Colour, UnusableProfilesAreRefusedOrDropped) {
    const fs::path dir = fs::temp_directory_path() / ("inkband-colour-bad-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::vector<uint8_t> wide = wideGamutProfile();
    {
        std::FILE *f = std::fopen((dir / "wide.icc").c_str(), "wb");
        std::fwrite(wide.data(), 1, wide.size(), f);
        std::fclose(f);
        f = std::fopen((dir / "cut.icc").c_str(), "wb");
        // An ICC header is 128 bytes long, so 100 bytes end inside it.
        std::fwrite(wide.data(), 1, 100, f);
        std::fclose(f);
    }
    const std::string cmyk = defaultProfilePath("color-normal");
    const std::string gray = defaultProfilePath("mono-fine");
    // profile is the printer profile and input the source profile, empty when none is named.
    // colour is what open is told about the preset: true asks for a CMYK profile, false for a gray
    // one. The presets' own profiles serve as valid files of the wrong kind.
    struct Case {
        std::string profile, input;
        bool colour;
        const char *message;  // part of the error
    };
    const Case cases[] = {
        {(dir / "missing.icc").string(), "", true, "missing.icc: No such file or directory"},
        {(dir / "cut.icc").string(), "", true, "cut.icc: not an ICC profile lcms2 accepts"},
        {(dir / "wide.icc").string(), "", true,
         "wide.icc: RGB display profile; the printer profile of preset 'color-normal' must be a CMYK output profile"},
        {gray, "", true,
         "gray output profile; the printer profile of preset 'color-normal' must be a CMYK output profile"},
        {cmyk, "", false, "must be a gray output profile"},
        {cmyk, cmyk, true,
         "color-normal.icc: CMYK output profile; the input profile must describe RGB or gray images"},
    };
    for (const Case &c : cases) {
        ColorConverter colour;
        std::string error;
        EXPECT_FALSE(
            colour.open({c.profile, c.input, RenderingIntent::Perceptual}, "color-normal", c.colour, error));
        // Only a part is looked for, since the message also carries a path that differs between
        // runs and machines.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    fs::remove_all(dir);

    // A corrupt or foreign embedded profile: one warning, and the page prints as sRGB.
    ColorConverter colour, reference;
    std::string error, warning;
    ASSERT_TRUE(colour.open({}, "color-normal", true, error) && reference.open({}, "color-normal", true, error))
        << error;
    // Unlike the 100-byte file, 200 bytes keep the header whole and lose the data behind it; the
    // 300 letters have no valid header at all.
    const std::vector<uint8_t> cut(wide.begin(), wide.begin() + 200);
    for (const std::vector<uint8_t> &bad : {cut, std::vector<uint8_t>(300, 'x')}) {
        colour.setEmbedded(bad, warning);
        EXPECT_NE(warning.find("the embedded ICC profile is corrupt"), std::string::npos) << warning;
        EXPECT_NE(warning.find("printing as sRGB"), std::string::npos) << warning;
    }
    ASSERT_TRUE(colour.prepare(PixelFormat::Rgb8, error) && reference.prepare(PixelFormat::Rgb8, error)) << error;
    const std::vector<uint8_t> row = {0, 200, 0, 90, 30, 200};
    // The match must be exact, not within a tolerance: after a refused profile the converter has
    // to work as one that was never given any.
    EXPECT_EQ(convert(colour, row), convert(reference, row));
}

// The filter takes the PPD's cupsICCProfile whose qualifiers match the job's
// colour model and media type; a relative file is under CUPS's data folder.
TEST(Colour, FilterReadsThePpdsProfileForTheChoices) {
    const fs::path dir = fs::temp_directory_path() / ("inkband-colour-ppd-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::copy_file(INKBAND_PPD, dir / "test.ppd");
    {
        // Append mode keeps the copied PPD and adds the lines at its end. The qualifiers are
        // colour model, media type and resolution, and an empty one fits anything. A glossy RGB
        // job therefore fits both RGB lines and must get the glossy one, while plain paper fits
        // only the open one.
        std::FILE *f = std::fopen((dir / "test.ppd").c_str(), "a");
        std::fputs("*cupsICCProfile Gray../Black: \"/profiles/black.icc\"\n"
                   "*cupsICCProfile RGB.Glossy./Glossy: \"glossy.icc\"\n"
                   "*cupsICCProfile RGB../Colour: \"/profiles/colour.icc\"\n",
                   f);
        std::fclose(f);
    }
    // The folder need not exist, as only the resulting path is compared: the relative glossy.icc
    // becomes /cupsdata/profiles/glossy.icc, and the absolute names stay as they are.
    setenv("CUPS_DATADIR", "/cupsdata", 1);
    struct Case {
        const char *options;
        const char *profile;
    };
    const Case cases[] = {
        {"ColorModel=Gray", "/profiles/black.icc"},
        {"ColorModel=RGB MediaType=Glossy", "/cupsdata/profiles/glossy.icc"},
        {"ColorModel=RGB MediaType=Plain", "/profiles/colour.icc"},
    };
    inkband::host::RasterPage first;
    first.number = 1;
    first.resolution = 600;
    first.width = lineWidthPixels(600);
    first.height = 1;
    for (const Case &c : cases) {
        inkband::filter::JobChoices choices;
        HostJobOptions job;
        std::string error;
        ASSERT_TRUE(inkband::filter::readChoices(c.options, (dir / "test.ppd").c_str(), first, choices, error) &&
                    inkband::filter::jobOptionsFor(choices, first, job, error))
            << c.options << ": " << error;
        EXPECT_EQ(job.color.profile, c.profile) << c.options;
    }
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    unsetenv("CUPS_DATADIR");
    fs::remove_all(dir);
}

// A table is evaluated once per process for everything that decides it:
// converters of the same profiles and intent share it (from any thread),
// another intent or source profile has its own, and a shared one converts
// as the one evaluated did.
TEST(Colour, TablesAreEvaluatedOncePerProcess) {
    const std::vector<uint8_t> wide = wideGamutProfile();
    std::mt19937 random(5);
    std::vector<uint8_t> rgb(3 * 2048);
    for (uint8_t &v : rgb) v = static_cast<uint8_t>(random());
    // The assertions return from the lambda only, so after a failure in here the test itself
    // carries on.
    auto prepared = [](ColorConverter &c, RenderingIntent intent, const std::vector<uint8_t> &icc) {
        std::string error, warning;
        ColorOptions options;
        options.intent = intent;
        ASSERT_TRUE(c.open(options, "color-draft", true, error)) << error;
        c.setEmbedded(icc, warning);
        ASSERT_TRUE(c.prepare(PixelFormat::Rgb8, error)) << error;
    };
    // The counter covers the whole process and other tests may have raised it, so only the
    // increase is checked. The preset and intent used here are named by no other colour test,
    // which leaves the first evaluation to this one.
    const int before = colourTablesEvaluated();
    ColorConverter first;
    prepared(first, RenderingIntent::Saturation, {});
    EXPECT_EQ(colourTablesEvaluated(), before + 1);
    const std::vector<InkAmounts> evaluated = convert(first, rgb);

    // The vector gets its final size before any thread starts. Each thread writes through a
    // reference to its own element, so no lock is needed as long as the vector does not grow and
    // is read only after the joins.
    std::vector<std::vector<InkAmounts>> shared(4);
    std::vector<std::thread> threads;
    for (auto &ink : shared)
        threads.emplace_back([&] {
            ColorConverter again;
            prepared(again, RenderingIntent::Saturation, {});
            ink = convert(again, rgb);
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(colourTablesEvaluated(), before + 1);
    for (const auto &ink : shared) EXPECT_TRUE(ink == evaluated);

    ColorConverter other, embedded, embeddedAgain;
    prepared(other, RenderingIntent::Absolute, {});
    EXPECT_EQ(colourTablesEvaluated(), before + 2);
    EXPECT_FALSE(convert(other, rgb) == evaluated);
    prepared(embedded, RenderingIntent::Saturation, wide);
    prepared(embeddedAgain, RenderingIntent::Saturation, wide);
    // One table for the saturation intent, one for the absolute intent and one for the wide
    // profile make three; embeddedAgain adds none, because it shares the last.
    EXPECT_EQ(colourTablesEvaluated(), before + 3);
    EXPECT_TRUE(convert(embeddedAgain, rgb) == convert(embedded, rgb));
}
