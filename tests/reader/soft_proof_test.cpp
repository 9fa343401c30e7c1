// soft_proof_test.cpp -- decode's soft proof: a printed patch chart comes
// back in the colours the printer profile predicts; the reader's ink model
// undoes what the host does to ink; unusable profiles stop the run with
// nothing written.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <png.h>

#include "cli_run.h"
#include "host/color.h"
#include "host/device.h"
#include "reader/soft_proof.h"

namespace {

namespace fs = std::filesystem;
using inkband::reader::foldInks;
using inkband::reader::printedAmount;

using decode_test::Outcome;
using decode_test::slurp;

// The patch chart: kSide x kSide patches of kPatch pixels, every mix of the
// channel values below, darkest first so the top left corner is easy to find.
constexpr int kPatch = 48;
constexpr int kSide = 5;
constexpr int kValues[kSide] = {40, 100, 160, 210, 245};
constexpr int kChartWidth = kPatch * kSide * kSide;  // red across in blocks, green across within a block
constexpr int kChartHeight = kPatch * kSide;         // blue down

void patchColour(int px, int py, uint8_t rgb[3]) {
    rgb[0] = static_cast<uint8_t>(kValues[px / kSide]);
    rgb[1] = static_cast<uint8_t>(kValues[px % kSide]);
    rgb[2] = static_cast<uint8_t>(kValues[py]);
}

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows top first
};

bool readPng(const fs::path &path, Image &image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    return png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) != 0;
}

double toLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double toEncoded(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

// Linear-light planes of a w x h window of an image at (x0, y0), blurred by
// a Gaussian of sigma pixels (outside the image is paper white).
std::vector<std::vector<double>> blurredWindow(const Image &image, int x0, int y0, int w, int h, double sigma) {
    const int r = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> k;
    double sum = 0;
    for (int t = -r; t <= r; ++t) sum += k.emplace_back(std::exp(-t * t / (2 * sigma * sigma)));
    for (double &v : k) v /= sum;
    auto at = [&](int c, int x, int y) {
        if (x < 0 || y < 0 || x >= image.width || y >= image.height) return 1.0;
        return toLinear(image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3 + c] / 255.0);
    };
    std::vector<std::vector<double>> out(3, std::vector<double>(static_cast<std::size_t>(w) * h));
    std::vector<double> across(static_cast<std::size_t>(w) * (h + 2 * r));
    for (int c = 0; c < 3; ++c) {
        for (int y = -r; y < h + r; ++y)
            for (int x = 0; x < w; ++x) {
                double v = 0;
                for (int t = -r; t <= r; ++t) v += k[t + r] * at(c, x0 + x + t, y0 + y);
                across[static_cast<std::size_t>(y + r) * w + x] = v;
            }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double v = 0;
                for (int t = -r; t <= r; ++t) v += k[t + r] * across[static_cast<std::size_t>(y + r + t) * w + x];
                out[c][static_cast<std::size_t>(y) * w + x] = v;
            }
    }
    return out;
}

class SoftProof : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("soft_proof_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream chart(dir_ / "chart.ppm", std::ios::binary);
        chart << "P6\n" << kChartWidth << " " << kChartHeight << "\n255\n";
        for (int y = 0; y < kChartHeight; ++y)
            for (int x = 0; x < kChartWidth; ++x) {
                uint8_t rgb[3];
                patchColour(x / kPatch, y / kPatch, rgb);
                chart.write(reinterpret_cast<const char *>(rgb), 3);
            }
        chart.close();
        printed_ = run("print " + (dir_ / "chart.ppm").string() +
                       " -p color-normal --intent relative --paper 4x6 -q -o " + (dir_ / "chart.prn").string());
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static Outcome run(const std::string &args) { return decode_test::runCli(args, dir_); }

    static inline fs::path dir_;     // the suite's folder
    static inline Outcome printed_;  // printing the chart
};

// The printed chart, decoded with the profile the stream's mode and depths
// point to, matches the source in every patch the printer can reproduce
// once both are low-passed as the eye sees them at 600 dpi.
TEST_F(SoftProof, ProofMatchesTheChartInsideTheGamut) {
    ASSERT_EQ(printed_.status, 0) << printed_.err;
    const fs::path png = dir_ / "proof";
    const Outcome decoded = run("decode " + (dir_ / "chart.prn").string() + " --json --png " + png.string());
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const nlohmann::json summary = nlohmann::json::parse(decoded.out);
    ASSERT_EQ(summary["previews"]["colour"], "soft proof") << decoded.out;
    EXPECT_NE(summary["previews"]["reason"].get<std::string>().find("preset color-normal"), std::string::npos);
    const std::string profilePath = summary["previews"]["profile"];
    EXPECT_EQ(fs::path(profilePath).filename(), "color-normal.icc");

    Image proof;
    ASSERT_TRUE(readPng(png / "page-1.png", proof));
    // The chart's top left corner: its first patch is dark, the paper around it bare.
    int left = proof.width, top = proof.height;
    for (int y = 0; y < proof.height; ++y)
        for (int x = 0; x < proof.width; ++x)
            if (proof.rgb[(static_cast<std::size_t>(y) * proof.width + x) * 3 + 1] < 160) {
                left = std::min(left, x);
                top = std::min(top, y);
            }
    ASSERT_LE(left + kChartWidth, proof.width);
    ASSERT_LE(top + kChartHeight, proof.height);

    Image source{kChartWidth, kChartHeight, {}};
    for (int y = 0; y < kChartHeight; ++y)
        for (int x = 0; x < kChartWidth; ++x) {
            uint8_t rgb[3];
            patchColour(x / kPatch, y / kPatch, rgb);
            source.rgb.insert(source.rgb.end(), rgb, rgb + 3);
        }
    constexpr double kSigma = 1.5;
    const auto proofPlanes = blurredWindow(proof, left, top, kChartWidth, kChartHeight, kSigma);
    const auto sourcePlanes = blurredWindow(source, 0, 0, kChartWidth, kChartHeight, kSigma);

    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE printer = cmsOpenProfileFromFile(profilePath.c_str(), "r");
    ASSERT_NE(printer, nullptr);
    cmsHTRANSFORM toLab =
        cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM toInk =
        cmsCreateTransform(srgb, TYPE_RGB_DBL, printer, TYPE_CMYK_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM inkToLab =
        cmsCreateTransform(printer, TYPE_CMYK_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_TRUE(toLab && toInk && inkToLab);

    // Patch means over the inner part, away from the blurred edges.
    constexpr int kInset = 12;
    auto patchLab = [&](const std::vector<std::vector<double>> &planes, int px, int py) {
        double rgb[3];
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int y = py * kPatch + kInset; y < (py + 1) * kPatch - kInset; ++y)
                for (int x = px * kPatch + kInset; x < (px + 1) * kPatch - kInset; ++x)
                    sum += planes[c][static_cast<std::size_t>(y) * kChartWidth + x];
            rgb[c] = toEncoded(sum / ((kPatch - 2 * kInset) * (kPatch - 2 * kInset)));
        }
        cmsCIELab out;
        cmsDoTransform(toLab, rgb, &out, 1);
        return out;
    };
    constexpr double kGamutDeltaE = 2.0;  // a colour the profile round-trips this closely is inside
    int inside = 0;
    double sum = 0, worst = 0;
    for (int py = 0; py < kSide; ++py)
        for (int px = 0; px < kSide * kSide; ++px) {
            uint8_t rgb8[3];
            patchColour(px, py, rgb8);
            const double rgb[3] = {rgb8[0] / 255.0, rgb8[1] / 255.0, rgb8[2] / 255.0};
            cmsCIELab wanted, roundTrip;
            double ink[4];
            cmsDoTransform(toLab, rgb, &wanted, 1);
            cmsDoTransform(toInk, rgb, ink, 1);
            cmsDoTransform(inkToLab, ink, &roundTrip, 1);
            if (cmsCIE2000DeltaE(&wanted, &roundTrip, 1, 1, 1) > kGamutDeltaE) continue;
            const cmsCIELab sourceLab = patchLab(sourcePlanes, px, py);
            const cmsCIELab proofLab = patchLab(proofPlanes, px, py);
            const double dE = cmsCIE2000DeltaE(&sourceLab, &proofLab, 1, 1, 1);
            ++inside;
            sum += dE;
            worst = std::max(worst, dE);
        }
    cmsDeleteTransform(toLab);
    cmsDeleteTransform(toInk);
    cmsDeleteTransform(inkToLab);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    cmsCloseProfile(printer);
    ASSERT_GE(inside, 10) << "too few patches inside the gamut to judge";
    const double mean = sum / inside;
    std::printf("soft proof: %d of %d patches inside the gamut, mean dE2000 %.2f, max %.2f\n", inside,
                kSide * kSide * kSide, mean, worst);
    RecordProperty("mean_dE2000", std::to_string(mean));
    RecordProperty("max_dE2000", std::to_string(worst));
    EXPECT_LE(mean, 3.0);
}

// A profile that cannot proof the stream stops decode before it writes
// anything: exit 2 and a message naming the file and the reason.
TEST_F(SoftProof, UnusableProfileStopsWithNothingWritten) {
    ASSERT_EQ(printed_.status, 0) << printed_.err;
    const fs::path printer = fs::path(INKBAND_PROFILE_BUILD_DIR) / "color-normal.icc";
    const std::string whole = slurp(printer);
    std::ofstream(dir_ / "cut.icc", std::ios::binary).write(whole.data(), 300);  // header intact, tables cut
    std::ofstream(dir_ / "text.icc") << "not a profile, just words\n";
    cmsHPROFILE display = cmsCreate_sRGBProfile();
    ASSERT_TRUE(cmsSaveProfileToFile(display, (dir_ / "display.icc").c_str()));
    cmsCloseProfile(display);
    struct Case {
        std::string profile;  // --profile
        const char *reason;   // in the message after the file's name
    };
    const Case cases[] = {
        {(dir_ / "missing.icc").string(), "No such file"},
        {dir_.string(), "is a directory"},
        {(dir_ / "text.icc").string(), "not an ICC profile"},
        {(dir_ / "cut.icc").string(), "cannot convert"},
        {(dir_ / "display.icc").string(), "proofing takes a CMYK or gray output profile"},
        {(fs::path(INKBAND_PROFILE_BUILD_DIR) / "mono-fine.icc").string(), "gray profile cannot proof page 1"},
    };
    const fs::path png = dir_ / "previews", report = dir_ / "report.html";
    for (const Case &c : cases) {
        const Outcome outcome = run("decode " + (dir_ / "chart.prn").string() + " --profile '" + c.profile +
                                    "' --png " + png.string() + " --report " + report.string());
        EXPECT_EQ(outcome.status, 2) << c.profile;
        EXPECT_NE(outcome.err.find(c.profile + ": "), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find(c.reason), std::string::npos) << outcome.err;
        EXPECT_FALSE(fs::exists(png)) << c.profile;
        EXPECT_FALSE(fs::exists(report)) << c.profile;
    }
}

// Where the proof's profile comes from, as the summary and the report say it.
TEST_F(SoftProof, ReportNamesTheProfileOrTheInkSum) {
    ASSERT_EQ(printed_.status, 0) << printed_.err;
    const std::string given = (fs::path(INKBAND_PROFILE_BUILD_DIR) / "color-high.icc").string();
    struct Case {
        std::string options;  // besides the report
        const char *colour;   // previews.colour in the JSON summary
        std::string said;     // in the report and the summary's reason
    };
    const Case cases[] = {
        {"-p color-normal", "soft proof", "the default profile of preset color-normal"},
        {"--profile " + given, "soft proof", "given with --profile"},
        {"--no-proof", "ink sum", "--no-proof given"},
        {"--depths 4,4,2,2", "ink sum", "no preset prints this stream"},  // read at depths no preset prints
    };
    const fs::path report = dir_ / "report.html";
    for (const Case &c : cases) {
        fs::remove(report);
        const Outcome outcome = run("decode " + (dir_ / "chart.prn").string() + " --json --report " +
                                    report.string() + " " + c.options);
        ASSERT_EQ(outcome.status, 0) << c.options << ": " << outcome.err;
        const nlohmann::json previews = nlohmann::json::parse(outcome.out)["previews"];
        EXPECT_EQ(previews["colour"], c.colour) << c.options;
        EXPECT_NE(previews["reason"].get<std::string>().find(c.said), std::string::npos) << c.options;
        const std::string html = slurp(report);
        EXPECT_NE(html.find(c.said), std::string::npos) << c.options;
        if (previews["colour"] == "soft proof") {
            EXPECT_NE(html.find(previews["profile"].get<std::string>()), std::string::npos) << c.options;
            EXPECT_NE(html.find(previews["description"].get<std::string>()), std::string::npos) << c.options;
            EXPECT_NE(previews["description"].get<std::string>().find("(ink model)"), std::string::npos);
        }
    }
}

// The reader's ink model undoes the host's: the amount the profile asked
// for comes back from the coverage the host's curve sent, for every ink,
// and both blacks fold back into the one black the host split.
TEST(SoftProofInk, UndoesTheHostsCurvesAndBlackSplit) {
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i <= 64; ++i) {
            const double asked = i / 64.0;
            EXPECT_NEAR(printedAmount(c, inkband::host::linearised("CMYK"[c], asked)), asked, 1e-9)
                << "CMYK"[c] << " at " << asked;
        }
    const auto folds = foldInks(5, 5);  // C M Y K k
    ASSERT_EQ(folds.size(), 5u);
    for (int black = 0; black <= 255; ++black) {
        const double folded = folds[3].weight * inkband::host::darkBlack(static_cast<uint8_t>(black)) +
                              folds[4].weight * inkband::host::lightBlack(static_cast<uint8_t>(black));
        EXPECT_NEAR(folded, black, 0.5) << "black " << black;
    }
}

// Which proof channel each plane's ink lands in, mode by mode.
TEST(SoftProofInk, FoldsEveryModesInks) {
    using namespace inkband::reader;
    struct Case {
        int mode, planes;
        std::vector<int> channels;  // per ink, in inksOf's order
        std::vector<double> weights;
    };
    const double light = foldInks(6, 6)[3].weight;
    EXPECT_GT(light, 0.0);
    EXPECT_LT(light, 1.0);
    // clang-format off
    const Case cases[] = {
        {1, 1, {kProofK}, {1}},
        {2, 3, {kProofC, kProofM, kProofY}, {1, 1, 1}},
        {3, 4, {kProofC, kProofM, kProofY, kProofK}, {1, 1, 1, 1}},
        {4, 4, {kProofC, kProofM, kProofY, kProofK}, {1, 1, 1, 1}},          // the second black alone is all of black
        {5, 5, {kProofC, kProofM, kProofY, kProofK, kProofK}, {1, 1, 1, 0.5, 0.5}},
        {6, 6, {kProofC, kProofM, kProofY, kProofC, kProofM, kProofK}, {1, 1, 1, light, light, 1}},
        {7, 8, {kProofC, kProofM, kProofY, kProofK}, {1, 1, 1, 1}},          // one ink per pair of planes
    };
    // clang-format on
    for (const Case &c : cases) {
        const auto folds = foldInks(c.mode, c.planes);
        ASSERT_EQ(folds.size(), c.channels.size()) << "mode " << c.mode;
        for (std::size_t i = 0; i < folds.size(); ++i) {
            EXPECT_EQ(folds[i].channel, c.channels[i]) << "mode " << c.mode << " ink " << i;
            EXPECT_DOUBLE_EQ(folds[i].weight, c.weights[i]) << "mode " << c.mode << " ink " << i;
        }
    }
}

}  // namespace
