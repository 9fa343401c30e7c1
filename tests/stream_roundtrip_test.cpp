// Random multi-page jobs in every selectable mode, read back with the
// independent stream reader: every printed pixel must come back where the
// host put it, and nothing else may print. Uses the exports alone, so it also
// runs against the shipped shared library.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "inkband.h"
#include "stream_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The four codes are copied into the job's PrintSettings; the vectors say what that mode takes in
// and prints. bits and packed are indexed by input plane and letters by output plane. Unless split
// is set, output plane j prints input plane j, so the three have equal lengths.
struct ModeCase {
    const char *name;
    int16_t levelCode, typeCode, blackVariant, monoRequest;
    std::vector<int> bits;     // input plane depths
    std::vector<bool> packed;  // input planes packed five pixels to a byte
    Bytes letters;             // output plane letters
    bool split;                // four input planes feed eight output planes
};

// clang-format off
const ModeCase kModes[] = {
    {"mono", 10, 0, 0, 1, {1}, {false}, {'K'}, false},
    {"cmyk", 5, 0, 0, 0, {4, 4, 2, 1}, {false, false, false, false}, {'C', 'M', 'Y', 'K'}, false},
    {"cmyk packed", 10, 0, 0, 0, {2, 2, 1, 1}, {true, true, false, false}, {'C', 'M', 'Y', 'K'}, false},
    {"cmyk light", 10, 27, 0, 0, {4, 4, 2, 2}, {false, false, false, false}, {'C', 'M', 'Y', 'k'}, false},
    {"cmyk light packed", 10, 0, 1, 0, {2, 2, 1, 2}, {true, true, false, true}, {'C', 'M', 'Y', 'k'}, false},
    {"five planes", 10, 7, 0, 0, {2, 2, 1, 1, 2}, {true, true, false, false, true},
     {'C', 'M', 'Y', 'K', 'k'}, false},
    {"eight planes", 0, 52, 0, 0, {4, 4, 4, 4}, {false, false, false, false},
     {'C', 'M', 'Y', 'k', 0xC3, 0xCD, 0xD9, 0xEB}, true},
};
// clang-format on

// Levels of the eight output planes for each 4-bit input value.
// clang-format off
const std::vector<int> kSplitLevels[8] = {
    {0, 0, 1, 3, 3, 6, 6, 4, 9, 9}, {0, 1, 1, 1, 3, 3, 6, 9, 8, 11}, {0, 1, 2, 2, 2, 3, 3, 3},
    {0, 1, 2, 2, 2}, {0, 1, 1, 1, 3, 3, 6, 9, 8, 11}, {0, 0, 1, 3, 3, 6, 6, 4, 9, 9},
    {0, 0, 0, 1, 2, 1, 2, 3}, {0, 0, 0, 1, 2},
};
// clang-format on
constexpr int kSplitBits[8] = {4, 4, 2, 2, 4, 4, 2, 2};

// Rounds up to whole bytes: 3 pixels at 4 bits are 12 bits, so (12 + 7) / 8 gives 2 bytes.
int bytesFor(int bits, int pixels) { return (bits * pixels + 7) / 8; }

// The leftmost pixel takes the highest bits. Pixel 1 at 2 bits has shift 8 - 2 * 2 = 4, so value 3
// becomes 0x30. The value is ORed in, so the pixel's bits must be zero beforehand.
void setPixel(Bytes &bytes, int k, int value, int bits) {
    const int perByte = 8 / bits;
    const int shift = 8 - bits * (k % perByte + 1);
    bytes[k / perByte] = static_cast<uint8_t>(bytes[k / perByte] | value << shift);
}

// The printed row of one output plane for the host's pixel values.
Bytes expectedRow(const ModeCase &mode, int plane, const std::vector<int> &pixels, int width) {
    if (mode.split) {
        const int bits = kSplitBits[plane];
        const std::vector<int> &levels = kSplitLevels[plane];
        Bytes row(static_cast<size_t>(bytesFor(bits, width)), 0);
        for (int k = 0; k < width; ++k) {
            const int v = pixels[k];
            // Levels need not grow with the value: on plane 0, value 6 gives level 6 but value 7
            // gives 4. Values past the end of a table print nothing, such as 12 in plane 0's ten
            // entries.
            setPixel(row, k, v < static_cast<int>(levels.size()) ? levels[v] : 0, bits);
        }
        return row;
    }
    const int bits = mode.bits[plane];
    Bytes row(static_cast<size_t>(bytesFor(bits, width)), 0);
    // A packed byte is a five-digit base 3 number, first pixel highest: 2, 0, 1, 0, 0 gives 162 +
    // 9 = 171. The largest sum, 2 * 121 = 242, still fits a byte. The row keeps its 2-bit size,
    // which is at least as long, so its tail stays zero.
    if (mode.packed[plane]) {
        for (int k = 0; k < width; ++k) {
            static const int kWeights[5] = {81, 27, 9, 3, 1};
            row[k / 5] = static_cast<uint8_t>(row[k / 5] + pixels[k] * kWeights[k % 5]);
        }
    } else {
        for (int k = 0; k < width; ++k) setPixel(row, k, pixels[k], bits);
    }
    return row;
}

struct PageRecord {
    std::map<int32_t, std::vector<Bytes>> rows;  // y -> expected row per output plane
};

class RandomJob {
public:
    // garbage: every whole byte outside a span's first and last byte holds
    // random bits, which must never print.
    RandomJob(const ModeCase &mode, uint32_t seed, bool garbage = false)
        : mode_(mode), rng_(seed), garbage_(garbage) {}

    // All pages go into one stream, which check() reads after the context is closed. The assertion
    // macros return from the enclosing function on failure, so this method and its helpers must
    // return void.
    void run(int pages) {
        PrintSettings job{};
        job.levelCode = mode_.levelCode;
        job.typeCode = mode_.typeCode;
        job.blackVariant = mode_.blackVariant;
        job.monoRequest = mode_.monoRequest;
        job.lineWidth = width_ = pick(1, 300);
        ASSERT_EQ(OutputOpen(&ctx_), OUT_OPEN_OK);
        ASSERT_EQ(OutputInitTwo(&ctx_, &job, INKBAND_INTERFACE_VERSION), OUT_OK);
        for (int p = 0; p < pages; ++p) runPage(job);
        OutputClose(&ctx_);
        check();
    }

private:
    // Both bounds are included. Every random choice draws from the one generator, so adding,
    // removing or reordering a call changes the rest of the job for the same seed.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

    // Takes the settings by value, so the resolution chosen here does not leak into the next page.
    void runPage(PrintSettings page) {
        static const int16_t kResolutions[] = {300, 600, 150};
        page.resolution = kResolutions[pick(0, 2)];
        ASSERT_EQ(OutputInitPart(&ctx_, &page), OUT_OK);
        // The stream length tells later whether the page sent anything. Only then is its record
        // kept, so that records and read-back pages match by index.
        const size_t before = stream_.size();
        PageRecord record;
        int32_t y = pick(0, 40);
        for (int n = pick(0, 40); n > 0; --n) {
            produce(record, y);
            // The step is at least 1, so y rises strictly and no record is overwritten. About one
            // step in ten jumps 20 to 200 rows, enough to leave whole bands empty.
            y += pick(0, 9) == 0 ? pick(20, 200) : pick(1, 3);
        }
        OutputList *list = nullptr;
        ASSERT_EQ(OutputFlush(&ctx_, &list), OUT_OK);
        readback::appendList(stream_, list);
        ASSERT_EQ(OutputComplete(&ctx_), OUT_OK);
        // A page without lines sends its page header only with 8-line bands.
        if (stream_.size() > before) pages_.push_back(std::move(record));
    }

    // Random bytes everywhere but from the byte of pixel first to the byte of
    // pixel last, whose outside bits the host must keep clear.
    void fillOutside(Bytes &bytes, int bits, int first, int last) {
        const int perByte = 8 / bits;
        for (uint8_t &b : bytes) b = static_cast<uint8_t>(pick(0, 255));
        const int top = static_cast<int>(bytes.size()) - 1;
        // An empty span passes last = first - 1, hence the min and max. A span starting at the
        // line's width lies past the last pixel, hence the clamp: with 10 pixels at 4 bits, first
        // 10 and last 9 give bytes 5 and 4, both held to byte 4.
        const int low = std::clamp(std::min(first, last) / perByte, 0, top);
        const int high = std::clamp(std::max(first, last) / perByte, 0, top);
        // Clearing these bytes also prepares them for setPixel, which can only add bits.
        std::fill(bytes.begin() + low, bytes.begin() + high + 1, 0);
    }

    void produce(PageRecord &record, int32_t y) {
        const size_t inputs = mode_.bits.size();
        std::vector<Bytes> data(inputs);
        std::vector<std::vector<int>> pixels(inputs, std::vector<int>(static_cast<size_t>(width_), 0));
        RasterLine line{};
        line.y = y;
        for (size_t i = 0; i < inputs; ++i) {
            // The span stays all zero and so do the plane's expected pixels.
            if (pick(0, 3) == 0) continue;  // no data for this plane
            const int bits = mode_.bits[i];
            // Packed planes have base 3 digits, so their 2-bit pixels stop at 2; the others use
            // the full range, such as 15 for 4 bits.
            const int maxValue = mode_.packed[i] ? 2 : (1 << bits) - 1;
            const int start = pick(0, width_);
            const int end = pick(start, width_);
            // Trimmed pixels lie inside the span but are expected blank: start 4, end 20 and trim
            // 5 print pixels 4 to 14 at most.
            const int trim = pick(0, 2) == 0 ? pick(0, end - start) : 0;
            data[i].assign(static_cast<size_t>(bytesFor(bits, width_)), 0);
            if (garbage_) fillOutside(data[i], bits, start, end - trim - 1);
            const bool sparse = pick(0, 1) == 0;
            for (int k = start; k < end - trim; ++k) {
                // About half the planes are sparse, with seven of eight pixels forced to zero,
                // which gives long blank runs as well as dense data.
                const int v = sparse && pick(0, 7) != 0 ? 0 : pick(0, maxValue);
                pixels[i][k] = v;
                setPixel(data[i], k, v, bits);
            }
            // The span points into data, which must therefore outlive the calls below.
            line.spans[i] = PlaneSpan{data[i].data(), static_cast<int16_t>(end), static_cast<int16_t>(start),
                                      static_cast<int16_t>(trim), 0};
        }
        OutputList *list = nullptr;
        ASSERT_EQ(OutputProduceTwo(&ctx_, &line, &list), OUT_OK) << "y " << y;
        readback::appendList(stream_, list);
        ASSERT_EQ(OutputComplete(&ctx_), OUT_OK);

        std::vector<Bytes> rows;
        // In split mode outputs j and j + 4 share an input: plane 5 is computed from input 1
        // through its own level table.
        for (size_t j = 0; j < mode_.letters.size(); ++j)
            rows.push_back(expectedRow(mode_, static_cast<int>(j), pixels[mode_.split ? j % 4 : j], width_));
        record.rows[y] = rows;
    }

    void check() {
        const readback::JobImage image = readback::reconstructJob(stream_);
        ASSERT_TRUE(image.ok()) << image.error;
        ASSERT_EQ(image.pages.size(), pages_.size());
        for (size_t p = 0; p < pages_.size(); ++p) {
            const readback::PageImage &page = image.pages[p];
            for (size_t j = 0; j < mode_.letters.size(); ++j) {
                const uint8_t letter = mode_.letters[j];
                const auto found = page.planes.find(letter);
                // A plane that was never sent has no rows to search for strays. The comparison
                // below still covers it, since row() returns zeros for what is absent.
                const size_t rowsSent = found == page.planes.end() ? 0 : found->second.size();
                for (const auto &[y, expected] : pages_[p].rows) {
                    const Bytes &want = expected[j];
                    // row() pads a short row with zeros but does not cut a long one, so trailing
                    // blank bytes may be left out of the stream while extra bytes fail the
                    // comparison.
                    EXPECT_EQ(page.row(letter, static_cast<size_t>(y), want.size()), want)
                        << mode_.name << " page " << p << " plane " << j << " y " << y;
                }
                // Rows no line reached print nothing.
                for (size_t y = 0; y < rowsSent; ++y) {
                    if (pages_[p].rows.count(static_cast<int32_t>(y))) continue;
                    // Width 1 is only a minimum: the row comes back at its full sent length, and
                    // all of it must be zero.
                    const Bytes row = page.row(letter, y, 1);
                    EXPECT_EQ(row, Bytes(row.size(), 0)) << mode_.name << " stray row " << y;
                }
            }
        }
    }

    // Held by reference, so the mode must outlive the job; the tests pass entries of the static
    // kModes table.
    const ModeCase &mode_;
    std::mt19937 rng_;
    bool garbage_;
    int width_ = 0;
    OutputContext *ctx_ = nullptr;
    Bytes stream_;
    std::vector<PageRecord> pages_;
};

}  // namespace

TEST(StreamRoundTrip, RandomJobsReadBackPixelForPixel) {
    for (const ModeCase &mode : kModes) {
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            SCOPED_TRACE(testing::Message() << mode.name << " seed " << seed);
            RandomJob(mode, seed).run(3);
            // Stops at the first failing seed, whose mode and number the trace prints, so that one
            // fault does not flood the log.
            if (testing::Test::HasFailure()) return;
        }
    }
}

// Repeats the round trip with random bytes around the printed pixels. The expected rows are built
// from the pixel values alone, so any outside bit that prints shows up as a difference.
TEST(StreamRoundTrip, BitsOutsideTheSpansNeverPrint) {
    for (const ModeCase &mode : kModes) {
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE(testing::Message() << mode.name << " seed " << seed);
            RandomJob(mode, seed, true).run(2);
            if (testing::Test::HasFailure()) return;
        }
    }
}
