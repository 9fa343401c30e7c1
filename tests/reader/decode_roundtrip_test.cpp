// decode_roundtrip_test.cpp -- streams the library produces from random
// pages in every selectable mode, read back by the decoder: every plane line
// must decode to exactly the bytes the library encoded for the host's pixels
// (edge masking, ternary packing and the eight-plane split applied).
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "reader/plane_render.h"
#include "reader/stream_reader.h"
#include "library_job.h"

namespace decode_test {
namespace {

using namespace inkband::reader;

struct ModeCase {
    const char *name;    // what the settings select
    JobCodes codes;      // settings codes
    int mode;            // the mode the stream must show
    const char *depths;  // input plane depths the codes select
};

const ModeCase kModeCases[] = {
    {"one plane", {15, 0, 0, 1, 0, 600, 900}, 1, "1"},
    {"four planes 1-bit", {20, 0, 0, 0, 0, 300, 900}, 3, "1,1,1,1"},
    {"four planes packed", {10, 0, 0, 0, 0, 600, 900}, 3, "2p,2p,1,1"},
    {"four planes 4-bit", {5, 0, 0, 0, 0, 600, 900}, 3, "4,4,2,1"},
    {"light black 4-bit", {5, 27, 0, 0, 0, 600, 900}, 4, "4,4,2,2"},
    {"light black packed", {10, 0, 1, 0, 0, 300, 900}, 4, "2p,2p,1,2p"},
    {"five planes", {10, 7, 0, 0, 0, 600, 900}, 5, "2p,2p,1,1,2p"},
    {"eight planes", {0, 52, 0, 0, 0, 600, 900}, 7, "4,4,4,4"},
};

// Output plane levels of the eight-plane mode for host levels 0, 1, ...;
// a host level past the end of a row prints nothing.
const std::vector<int> kSplitRows[8] = {
    {0, 0, 1, 3, 3, 6, 6, 4, 9, 9},  {0, 1, 1, 1, 3, 3, 6, 9, 8, 11}, {0, 1, 2, 2, 2, 3, 3, 3}, {0, 1, 2, 2, 2},
    {0, 1, 1, 1, 3, 3, 6, 9, 8, 11}, {0, 0, 1, 3, 3, 6, 6, 4, 9, 9},  {0, 0, 0, 1, 2, 1, 2, 3}, {0, 0, 0, 1, 2},
};

Bytes packPixels(const std::vector<int> &levels, int bits) {
    Bytes bytes((levels.size() * bits + 7) / 8 + 1, 0);
    const int perByte = 8 / bits;
    for (std::size_t x = 0; x < levels.size(); ++x)
        bytes[x / perByte] =
            static_cast<uint8_t>(bytes[x / perByte] | levels[x] << (8 - bits * (x % perByte + 1)));
    return bytes;
}

Bytes ternaryPixels(const std::vector<int> &levels) {
    Bytes bytes((levels.size() + 4) / 5, 0);
    for (std::size_t x = 0; x < levels.size(); ++x)
        bytes[x / 5] = static_cast<uint8_t>(bytes[x / 5] * 3 + levels[x]);
    if (levels.size() % 5)  // the last byte's missing pixels are zero digits
        for (std::size_t x = levels.size(); x % 5; ++x) bytes[x / 5] = static_cast<uint8_t>(bytes[x / 5] * 3);
    return bytes;
}

Bytes stripTrailingZeros(Bytes bytes) {
    while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
    return bytes;
}

// Random pixel levels in runs, flat stretches and noise, 0 to top.
std::vector<int> randomLevels(std::mt19937 &rng, int width, int top) {
    std::vector<int> levels(width, 0);
    for (int x = 0; x < width;) {
        const int run = std::uniform_int_distribution<int>(1, 60)(rng);
        const int kind = std::uniform_int_distribution<int>(0, 3)(rng);
        const int flat = std::uniform_int_distribution<int>(0, top)(rng);
        for (int i = 0; i < run && x < width; ++i, ++x)
            levels[x] = kind == 0 ? 0 : kind == 1 ? flat : std::uniform_int_distribution<int>(0, top)(rng);
    }
    return levels;
}

// The pixels the library reads from a span: in the bytes that hold the
// span's first and last set pixel, pixels outside the span are cleared;
// bytes before the span's first byte and after its last byte are not read.
std::vector<int> printedLevels(std::vector<int> levels, const HostSpan &span, int bits) {
    const int perByte = 8 / bits;
    const int from = span.startPixel, to = span.endPixel - span.trimPixels;
    int first = -1, last = -1;
    for (int x = from; x < to; ++x)
        if (levels[x]) {
            if (first < 0) first = x;
            last = x;
        }
    for (int x = 0; x < static_cast<int>(levels.size()); ++x) {
        const bool outsideBytes = x / perByte < from / perByte || x / perByte > (to - 1) / perByte;
        const bool maskedEdge = first >= 0 && ((x / perByte == first / perByte && x < first) ||
                                               (x / perByte == last / perByte && x > last));
        if (outsideBytes || maskedEdge) levels[x] = 0;
    }
    return levels;
}

// The host's pages and, per page, output plane and raster line, the bytes
// the stream must carry.
struct Job {
    std::vector<std::vector<HostLine>> pages;                   // what the host hands over
    std::vector<std::vector<std::map<int32_t, Bytes>>> expect;  // [page][plane][y] -> decoded line
};

Job randomJob(const ModeCase &mc, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Depth> depths;
    std::string error;
    EXPECT_TRUE(parseDepths(mc.depths, depths, error));
    const bool split = mc.mode == 7;
    const int outputs = split ? 8 : static_cast<int>(depths.size());
    const int width = mc.codes.lineWidth;
    Job job;
    for (int p = 0; p < 3; ++p) {
        std::vector<HostLine> &page = job.pages.emplace_back();
        auto &expect = job.expect.emplace_back(outputs);
        int32_t y = std::uniform_int_distribution<int32_t>(0, 40)(rng);
        for (int n = 0; n < 90; ++n, y += std::uniform_int_distribution<int32_t>(1, n % 30 == 29 ? 200 : 3)(rng)) {
            HostLine &line = page.emplace_back(HostLine{y, {}});
            for (std::size_t i = 0; i < depths.size(); ++i) {
                const Depth d = depths[i];
                const int top = split ? 15 : d.packed ? 2 : (1 << d.bits) - 1;
                std::vector<int> levels = randomLevels(rng, width, top);
                HostSpan &span = line.spans.emplace_back();
                if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) continue;  // a null span
                span.startPixel = static_cast<int16_t>(std::uniform_int_distribution<int>(0, width / 3)(rng));
                span.endPixel = static_cast<int16_t>(std::uniform_int_distribution<int>(width / 2, width)(rng));
                span.trimPixels = static_cast<int16_t>(std::uniform_int_distribution<int>(0, 1)(rng) *
                                                       std::uniform_int_distribution<int>(0, 12)(rng));
                span.bytes = packPixels(levels, d.bits);
                levels = printedLevels(levels, span, d.bits);
                if (split) {
                    for (int j : {static_cast<int>(i), static_cast<int>(i) + 4}) {
                        std::vector<int> out(width);
                        for (int x = 0; x < width; ++x)
                            out[x] =
                                levels[x] < static_cast<int>(kSplitRows[j].size()) ? kSplitRows[j][levels[x]] : 0;
                        const Bytes bytes = stripTrailingZeros(packPixels(out, j % 4 < 2 ? 4 : 2));
                        if (!bytes.empty()) expect[j][y] = bytes;
                    }
                    continue;
                }
                const Bytes bytes =
                    stripTrailingZeros(d.packed ? ternaryPixels(levels) : packPixels(levels, d.bits));
                if (!bytes.empty()) expect[i][y] = bytes;
            }
        }
    }
    return job;
}

class DecodeRoundTrip : public ::testing::TestWithParam<ModeCase> {};

TEST_P(DecodeRoundTrip, EveryLineDecodesToTheEncodedBytes) {
    const ModeCase &mc = GetParam();
    for (uint32_t seed : {1u, 2u, 3u}) {
        Job job = randomJob(mc, seed);
        Bytes stream;
        ASSERT_TRUE(printJob(mc.codes, job.pages, stream));
        ReadOptions options;
        options.preferredModes = static_cast<uint8_t>(1u << mc.mode);
        const ReadResult result = readStream(stream.data(), stream.size(), options);
        ASSERT_TRUE(result.ok) << describe(result.error);
        ASSERT_EQ(result.pages.size(), job.pages.size());
        for (std::size_t p = 0; p < result.pages.size(); ++p) {
            const Page &page = result.pages[p];
            EXPECT_EQ(page.mode, mc.mode);
            EXPECT_EQ(formatDepths(guessDepths(page)), mc.depths) << "page " << p;
            EXPECT_EQ(page.bandHeight, mc.codes.resolution == 300 ? 8 : 16);
            ASSERT_EQ(page.planes.size(), job.expect[p].size());
            for (std::size_t j = 0; j < page.planes.size(); ++j) {
                const auto &expect = job.expect[p][j];
                std::size_t lines = 0;
                for (const DecodedLine &line : page.planes[j].lines) {
                    const auto it = expect.find(line.y);
                    const Bytes got(page.planes[j].line(line.y).begin(), page.planes[j].line(line.y).end());
                    ASSERT_NE(it, expect.end()) << "plane " << j << " line " << line.y << " should be empty";
                    ASSERT_EQ(got, it->second)
                        << "seed " << seed << " page " << p << " plane " << j << " line " << line.y;
                    ++lines;
                }
                EXPECT_EQ(lines, expect.size()) << "plane " << j << " lost lines";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, DecodeRoundTrip, ::testing::ValuesIn(kModeCases), [](const auto &param) {
    std::string name = param.param.name;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

TEST(DecodeRoundTrip, AlternateModeIsAHeaderWithBandHeightZeroAndAFormFeed) {
    Bytes stream;
    ASSERT_TRUE(printAlternateJob(stream));
    const ReadResult result = readStream(stream.data(), stream.size());
    ASSERT_TRUE(result.ok) << describe(result.error);
    ASSERT_EQ(result.pages.size(), 1u);
    EXPECT_EQ(result.pages[0].bandHeight, 0);
    EXPECT_TRUE(result.pages[0].formFeed);
    EXPECT_EQ(result.pages[0].mode, 0);
    EXPECT_TRUE(result.pages[0].planes.empty());
}

// The preview reads the eight-plane mode's pairs of levels back as the
// host's level, so a composite shows what the host asked for.
TEST(DecodeRoundTrip, SplitPairsMapBackToTheHostLevel) {
    constexpr int kTop[4] = {9, 9, 7, 4};
    for (int ink = 0; ink < 4; ++ink)
        for (int v = 0; v <= kTop[ink]; ++v)
            EXPECT_DOUBLE_EQ(splitCoverage(ink, kSplitRows[ink][v], kSplitRows[ink + 4][v]),
                             static_cast<double>(v) / kTop[ink])
                << "ink " << ink << " level " << v;
}

}  // namespace
}  // namespace decode_test
