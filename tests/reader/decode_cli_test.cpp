// decode_cli_test.cpp -- the `inkband decode` program: exit statuses and
// messages for bad command lines and streams, the JSON summary, preview
// images whose pixels show each plane's levels as ink coverage, and the
// report's self-contained page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <png.h>

#include "cli_run.h"
#include "library_job.h"

namespace decode_test {
namespace {

namespace fs = std::filesystem;

class DecodeCli : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("decode_cli_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    Outcome decode(const std::string &args) const { return runCli("decode " + args, dir_); }

    std::string write(const std::string &name, const Bytes &bytes) const {
        std::ofstream(dir_ / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return (dir_ / name).string();
    }

    fs::path dir_;  // the test's own folder
};

// One page of a four-plane 4,4,2,1 job (mode 3): plane `plane` holds
// `level` in pixels 0 to 31 of lines 0 to 15, nothing else prints.
Bytes flatPatch(const JobCodes &codes, int planes, const int bits[], int plane, int level) {
    std::vector<std::vector<HostLine>> pages(1);
    for (int32_t y = 0; y < 16; ++y) {
        HostLine line{y, std::vector<HostSpan>(planes)};
        HostSpan &span = line.spans[plane];
        const int perByte = 8 / bits[plane];
        span.bytes.assign(64 / perByte, 0);
        for (int x = 0; x < 32; ++x)
            span.bytes[x / perByte] =
                static_cast<uint8_t>(span.bytes[x / perByte] | level << (8 - bits[plane] * (x % perByte + 1)));
        span.endPixel = 64;
        pages[0].push_back(line);
    }
    Bytes stream;
    EXPECT_TRUE(printJob(codes, pages, stream));
    return stream;
}

const JobCodes kFourPlanes = {5, 0, 0, 0, 0, 600, 64};  // mode 3, depths 4,4,2,1
const int kFourPlaneBits[] = {4, 4, 2, 1};
const Bytes kUnknownCommand = {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x4A,
                               0x01, 0x00, 0x10, 0x1B, 0x28, 0x58, 0x00, 0x00};

TEST_F(DecodeCli, ExitStatusAndMessage) {
    const std::string good = write("good.prn", flatPatch(kFourPlanes, 4, kFourPlaneBits, 0, 15));
    const std::string bad = write("bad.prn", kUnknownCommand);
    const std::string report = (dir_ / "bad.html").string();
    struct Case {
        std::string args;  // after `decode`
        int status;        // expected exit status
        const char *text;  // expected in stdout (status 0) or stderr
    };
    // clang-format off
    const Case cases[] = {
        {good, 0, "mode 3 (C M Y K)"},
        {bad + " --report " + report, 1, "malformed stream: byte 12, page 1, band 0: unknown command letter 0x58"},
        {(dir_ / "missing.prn").string(), 2, "missing.prn: cannot read"},
        {dir_.string(), 2, "cannot read: is a directory"},
        {write("empty.prn", {}), 1, "empty.prn: empty file: not a printer stream"},
        {write("text.prn", {'%', 'P', 'D', 'F'}), 1, "not a printer stream (no page header): byte 0"},
        {"", 2, "input is required"},
        {good + " --depths 3", 2, "depth '3' is none of 1, 2, 2p, 4"},
        {good + " --depths 1,1", 2, "mode 3 has 4 input planes, the depths name 2"},
        {good + " -p no-such-preset", 2, "unknown preset 'no-such-preset'"},
        {good + " -p photo", 2, "page 1 is in mode 3, preset photo prints mode 7"},
        {good + " --resolution 600", 0, "mode 3 (C M Y K)"},
        {"- < " + good, 0, "mode 3 (C M Y K)"},
        {"- < " + bad, 1, "-: malformed stream: byte 12"},
        {"- < /dev/null", 1, "-: empty file: not a printer stream"},
        {good + " --resolution 1200", 2, "--resolution: 1200 not in {300,600}"},
        // an empty value (an unset variable) is refused, not read as the option left out
        {"''", 2, "input: the stream's name is empty (give a file name, or - for standard input)"},
        {good + " --report ''", 2, "--report: the value is empty (give one, or leave the option out)"},
        {good + " --png ''", 2, "--png: the value is empty"},
        {good + " --paper ''", 2, "--paper: the value is empty"},
        {good + " --depths ''", 2, "--depths: the value is empty"},
        {good + " -p ''", 2, "--preset: the value is empty"},
        {good + " --profile ''", 2, "--profile: the value is empty"},
    };
    // clang-format on
    for (const Case &c : cases) {
        const Outcome run = decode(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.err;
        EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.text), std::string::npos) << c.args << "\n"
                                                                                       << run.err;
    }
    EXPECT_FALSE(fs::exists(report)) << "a malformed stream must leave no report";
    for (const auto &entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().string().find(".html"), std::string::npos) << "left behind: " << entry.path();
}

// A page whose black stops short of the colour's right edge: the widest
// lines alone favour deeper planes, which read only a part of the width.
void writeTestImages(const fs::path &wide, const fs::path &gradient) {
    std::ofstream out(wide, std::ios::binary);
    const int width = 330, height = 24;
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char dark[3] = {20, 20, 20};
            const unsigned char cyan[3] = {0, static_cast<unsigned char>(128 + x % 100), 255};
            const unsigned char orange[3] = {255, 100, static_cast<unsigned char>(x % 60)};
            out.write(reinterpret_cast<const char *>(x < 130 ? dark : (x / 20) % 2 ? cyan : orange), 3);
        }
    std::ofstream grad(gradient, std::ios::binary);
    grad << "P6\n200 16\n255\n";
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 200; ++x) {
            const unsigned char rgb[3] = {static_cast<unsigned char>(x), static_cast<unsigned char>(255 - x),
                                          static_cast<unsigned char>(60 + y * 8)};
            grad.write(reinterpret_cast<const char *>(rgb), 3);
        }
}

// Every preset's stream, printed with its default options, decodes without
// -p to the same planes as with it, and decode says it inferred them.
TEST_F(DecodeCli, InfersEveryPresetsDepths) {
    const fs::path wide = dir_ / "wide.ppm", gradient = dir_ / "gradient.ppm";
    writeTestImages(wide, gradient);
    for (const char *preset : {"color-normal", "mono-draft", "mono-fine", "color-draft", "color-high",
                               "color-soft", "color-dual-black", "photo"}) {
        const fs::path stream = dir_ / (std::string(preset) + ".prn");
        const std::string print = std::string(INKBAND_CLI) + " print -q -p " + preset + " -o " + stream.string() +
                                  " " + wide.string() + " " + gradient.string();
        ASSERT_EQ(std::system(print.c_str()), 0) << print;
        const Outcome given = decode("--json -p " + std::string(preset) + " " + stream.string());
        const Outcome inferred = decode("--json " + stream.string());
        ASSERT_EQ(given.status, 0) << preset << ": " << given.err;
        ASSERT_EQ(inferred.status, 0) << preset << ": " << inferred.err;
        EXPECT_EQ(nlohmann::json::parse(inferred.out)["pages"], nlohmann::json::parse(given.out)["pages"])
            << preset;
        EXPECT_NE(inferred.err.find("no preset given: inferring plane depths (page"), std::string::npos)
            << inferred.err;
        EXPECT_EQ(inferred.err.find("or as well"), std::string::npos) << preset << ": " << inferred.err;
        EXPECT_EQ(given.err, "") << preset;
    }
}

// Depths the lines cannot tell apart are named together: a flat patch of
// level 5 in plane M reads as 4-bit pixels and as packed ones alike.
TEST_F(DecodeCli, NamesDepthsThatFitEqually) {
    const Outcome run = decode(write("patch.prn", flatPatch(kFourPlanes, 4, kFourPlaneBits, 1, 5)));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("page 1: M4, or as well M2p"), std::string::npos) << run.err;
}

TEST_F(DecodeCli, JsonSummary) {
    const std::string good = write("good.prn", flatPatch(kFourPlanes, 4, kFourPlaneBits, 3, 1));
    Outcome run = decode("--json --depths 4,4,2,1 " + good);  // a K-only page fits modes 1, 3 and 5
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json summary = nlohmann::json::parse(run.out);
    EXPECT_TRUE(summary["ok"]);
    ASSERT_EQ(summary["pageCount"], 1);
    const nlohmann::json &page = summary["pages"][0];
    EXPECT_EQ(page["mode"], 3);
    EXPECT_EQ(page["bandHeight"], 16);
    EXPECT_EQ(page["bands"]["sent"], 1);
    EXPECT_EQ(page["widthPixels"], 32);
    ASSERT_EQ(page["planes"].size(), 4u);
    EXPECT_EQ(page["planes"][3]["letter"], "K");
    EXPECT_EQ(page["planes"][3]["linesWithData"], 16);
    EXPECT_EQ(page["planes"][0]["linesWithData"], 0);

    run = decode("--json " + write("bad.prn", kUnknownCommand));
    EXPECT_EQ(run.status, 1);
    const nlohmann::json failure = nlohmann::json::parse(run.out);
    EXPECT_FALSE(failure["ok"]);
    EXPECT_EQ(failure["error"]["offset"], 12);
    EXPECT_EQ(failure["error"]["page"], 1);

    run = decode("--json " + write("empty.prn", {}));
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(nlohmann::json::parse(run.out)["ok"]);
}

// Reads pixel (0, 0) of a PNG and its size.
struct PngPixel {
    int width = 0, height = 0;
    uint8_t value[3] = {};
};
PngPixel firstPixel(const fs::path &path, bool colour) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    PngPixel pixel;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return pixel;
    image.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return pixel;
    pixel.width = static_cast<int>(image.width);
    pixel.height = static_cast<int>(image.height);
    std::copy_n(pixels.begin(), colour ? 3 : 1, pixel.value);
    return pixel;
}

// A flat patch of one level in one plane: the plane's gray image shows the
// level's share of full coverage, the composite the ink's colour.
TEST_F(DecodeCli, PreviewShowsLevelsAsCoverage) {
    const JobCodes packedPlanes = {10, 0, 0, 0, 0, 600, 64};  // mode 3, depths 2p,2p,1,1
    const int packedBits[] = {2, 2, 1, 1};
    const JobCodes split = {0, 52, 0, 0, 0, 600, 64};  // mode 7, four 4-bit inputs
    const int splitBits[] = {4, 4, 4, 4};
    struct Case {
        const char *name;     // what the patch holds
        Bytes stream;         // one page with the patch
        const char *options;  // how the stream was printed
        std::string plane;    // the plane's gray image
        int width;            // page width in pixels: the patch, packed planes to five pixels
        uint8_t gray;         // expected gray of the patch
        uint8_t rgb[3];       // expected composite colour of the patch
    };
    // clang-format off
    const Case cases[] = {
        {"4-bit full", flatPatch(kFourPlanes, 4, kFourPlaneBits, 0, 15), "", "plane0-C", 32, 0, {0, 168, 237}},
        {"4-bit third", flatPatch(kFourPlanes, 4, kFourPlaneBits, 1, 5), "", "plane1-M", 32, 170, {249, 170, 217}},
        {"1-bit black", flatPatch(kFourPlanes, 4, kFourPlaneBits, 3, 1), "-p color-high", "plane3-K", 32, 0, {26, 26, 26}},
        {"packed full", flatPatch(packedPlanes, 4, packedBits, 0, 2), "-p color-normal", "plane0-C", 35, 0, {0, 168, 237}},
        {"packed half", flatPatch(packedPlanes, 4, packedBits, 0, 1), "--depths 2p,2p,1,1", "plane0-C", 35, 128, {128, 212, 246}},
        {"split top yellow", flatPatch(split, 4, splitBits, 2, 7), "", "plane2-Y", 32, 0, {255, 242, 0}},
        {"split light black", flatPatch(split, 4, splitBits, 3, 1), "-p photo", "plane3-k", 32, 128, {201, 201, 201}},
    };
    // clang-format on
    for (const Case &c : cases) {
        const fs::path out = dir_ / c.name;
        const Outcome run = decode(write("patch.prn", c.stream) + " " + c.options +
                                   " --no-proof --paper none --png '" + out.string() + "'");
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        const PngPixel gray = firstPixel(out / ("page-1-" + c.plane + ".png"), false);
        const PngPixel rgb = firstPixel(out / "page-1.png", true);
        EXPECT_EQ(rgb.width, c.width) << c.name;
        EXPECT_EQ(rgb.height, 16) << c.name;
        EXPECT_NEAR(gray.value[0], c.gray, 1) << c.name;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb.value[i], c.rgb[i], 2) << c.name << " channel " << i;
    }
}

// A PNG's gray pixels, row by row; empty when it cannot be read.
struct GrayImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    int at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
GrayImage readGray(const fs::path &path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    GrayImage gray;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return gray;
    image.format = PNG_FORMAT_GRAY;
    gray.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, gray.pixels.data(), 0, nullptr)) return {};
    gray.width = static_cast<int>(image.width);
    gray.height = static_cast<int>(image.height);
    return gray;
}

// A 2 x 1.33 inch black patch printed centred at 300 dpi: the preview is the
// whole sheet with the patch where it lies on the paper (without the soft
// proof's blur, so its edges are sharp). A4's printable area
// is 2405 x 3433 dots at 38,38 of 2480 x 3508, Letter's 2475 x 3225 of 2550 x 3300.
TEST_F(DecodeCli, PreviewShowsTheSheet) {
    std::ofstream(dir_ / "patch.pgm", std::ios::binary) << "P5\n600 400\n255\n" << std::string(600 * 400, '\0');
    for (const char *paper : {"a4", "letter"}) {
        const Outcome printed =
            runCli("print -q -p mono-draft --scaling none --paper " + std::string(paper) + " -o " +
                       (dir_ / paper).string() + ".prn " + (dir_ / "patch.pgm").string(),
                   dir_);
        ASSERT_EQ(printed.status, 0) << printed.err;
    }
    struct Case {
        const char *stream, *args;
        const char *said;   // part of the summary
        int width, height;  // the preview
        int left, top;      // the patch's corner in it
        bool sheet;         // the printable area's edge is drawn
    };
    const Case cases[] = {
        {"a4", "-p mono-draft",
         "paper: A4 (inferred from where the ink lies among the printer's media; give --paper to set it), 300 dpi: "
         "printable area 2405 x 3433 dots at 38,38 of 2480 x 3508\n"
         "  placement: ink 600 x 400 dots (2.00 x 1.33 in) at 902,1516 of the printable area, centred\n",
         2480, 3508, 38 + 902, 38 + 1516, true},
        {"letter", "", "paper: Letter (inferred", 2550, 3300, 38 + 937, 38 + 1412, true},
        {"a4", "--paper LETTER", "paper: Letter, 300 dpi", 2550, 3300, 38 + 902, 38 + 1516, true},
        {"a4", "--paper none", "at 902,1516 of the printable area\n", 1504, 1920, 902, 1516, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.stream) + " " + c.args);
        const fs::path out = dir_ / "png";
        fs::remove_all(out);
        const Outcome run =
            decode((dir_ / c.stream).string() + ".prn " + c.args + " --no-proof --png " + out.string());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
        for (const char *name : {"page-1.png", "page-1-plane0-K.png"}) {
            SCOPED_TRACE(name);
            const GrayImage image = readGray(out / name);
            ASSERT_EQ(image.width, c.width);
            ASSERT_EQ(image.height, c.height);
            EXPECT_LT(image.at(c.left, c.top), 100);
            EXPECT_LT(image.at(c.left + 599, c.top + 399), 100);
            EXPECT_GT(image.at(c.left - 2, c.top + 200), 240);
            EXPECT_GT(image.at(c.left + 602, c.top + 200), 240);
            EXPECT_GT(image.at(c.left + 300, c.top - 2), 240);
            EXPECT_GT(image.at(c.left + 300, c.top + 402), 240);
            // The printable area's left edge, dashed one pixel outside it.
            int edge = 0;
            for (int y = 38; y < std::min(38 + 3000, image.height); ++y) edge += image.at(37, y) < 230;
            EXPECT_EQ(edge > 1000, c.sheet) << edge;
        }
    }
    // The report says the same and shows the same sheet.
    const Outcome reported =
        decode((dir_ / "a4.prn").string() + " -p mono-draft --report " + (dir_ / "r.html").string());
    ASSERT_EQ(reported.status, 0) << reported.err;
    const std::string html = slurp(dir_ / "r.html");
    EXPECT_NE(
        html.find("Placement: ink 600 x 400 dots (2.00 x 1.33 in) at 902,1516 of the printable area, centred."),
        std::string::npos);
    EXPECT_NE(html.find("on the paper, the printable area dashed"), std::string::npos);
    const Outcome unknown = decode((dir_ / "a4.prn").string() + " --paper b0 --png " + (dir_ / "bad").string());
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("--paper: 'b0' is not a paper the printer takes"), std::string::npos)
        << unknown.err;
    EXPECT_FALSE(fs::exists(dir_ / "bad"));
}

TEST_F(DecodeCli, ReportIsOneSelfContainedPage) {
    const std::string good = write("good.prn", flatPatch(kFourPlanes, 4, kFourPlaneBits, 0, 9));
    const fs::path report = dir_ / "report.html";
    const Outcome run = decode(good + " --report " + report.string());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string html = slurp(report);
    EXPECT_NE(html.find("data-pages-expected=\"1\""), std::string::npos);
    EXPECT_NE(html.find("class=\"preview\""), std::string::npos);
    EXPECT_NE(html.find("<svg class=\"bandmap\""), std::string::npos);
    EXPECT_NE(html.find("<svg class=\"byteplot\""), std::string::npos);
    for (const char *remote : {"http:", "https:", "//", "src=\"/", "href="})
        EXPECT_EQ(html.find(std::string("src=\"") + remote), std::string::npos) << remote;
    EXPECT_EQ(html.find("<link"), std::string::npos);
}

}  // namespace
}  // namespace decode_test
