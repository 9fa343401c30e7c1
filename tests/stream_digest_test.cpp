// Pinned digests of whole jobs: every status, every list item's bytes and the
// host's plane bytes after each call, for a fixed table of jobs and pages.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "inkband.h"

namespace {

// Deterministic on every target (no std distributions).
struct Rng {
    // A state of 0 would stay 0 through the shifts and yield nothing but zeros, so the seed must
    // not be 0.
    uint64_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 16);
    }
    uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

// FNV-1a over everything the host can observe.
struct Digest {
    uint64_t value = 0xcbf29ce484222325ull;
    void add(const uint8_t *bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) value = (value ^ bytes[i]) * 0x100000001b3ull;
    }
    // Eight bytes, lowest first and taken by shifts, make the digest independent of the target's
    // byte order and of the width of the type passed in.
    void addValue(int64_t v) {
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
        add(bytes, 8);
    }
    // A refused call adds its status alone, and list is not read, as it may be null then. Lengths
    // go in ahead of the bytes, so that the items AB, C and the items A, BC give different
    // digests.
    void addList(int16_t status, const OutputList *list) {
        addValue(status);
        if (status != OUT_OK) return;
        addValue(list->count);
        for (int i = 0; i < list->count; ++i) {
            addValue(list->items[i].length);
            add(list->items[i].data, list->items[i].length);
        }
    }
};

// The numeric values enter the seed in runJob, so reordering the names or putting a new one in the
// middle changes the noise of existing jobs and with it their digests.
enum class Page { Random, Structured, Sparse, Blank, Empty };

struct JobCase {
    const char *name;
    int16_t levelCode, typeCode, monoRequest, blackVariant, levelVariant, alternateMode;
    int16_t resolution;  // page resolution: band height 16, 8 or 1
    int16_t lineWidth;   // pixels per line
    int planes;          // input planes of the mode
    int bits[INKBAND_MAX_INPUT_PLANES];
    Page page;
    int lines;          // raster lines offered per page
    uint64_t expected;  // digest of the whole job
};

// Fills one plane line: runs, pairs and literal stretches (structured) or
// noise; ternary planes mostly get pixel values below 3.
void fillLine(Rng &rng, std::vector<uint8_t> &bytes, Page page, int bits) {
    const size_t n = bytes.size();
    if (page == Page::Blank) {
        std::fill(bytes.begin(), bytes.end(), 0);
        return;
    }
    if (page == Page::Random) {
        for (auto &b : bytes) b = static_cast<uint8_t>(rng.next());
        return;
    }
    size_t i = 0;
    while (i < n) {
        // One stretch in four can be up to 400 bytes long, the others up to 12; min keeps the last
        // one inside the line. Stretches above 128 bytes exceed what a single PackBits control
        // byte can cover.
        const size_t len = std::min<size_t>(n - i, 1 + rng.below(rng.below(4) == 0 ? 400 : 12));
        // Kind 0 is a run of zeros, 1 a run of one value, 2 climbing pairs such as 5 5 6 6 7 7,
        // and 3 and 4 are noise.
        const uint32_t kind = rng.below(5);
        const uint8_t value = kind == 0 ? 0 : static_cast<uint8_t>(rng.next());
        for (size_t k = 0; k < len; ++k) {
            bytes[i + k] = kind <= 1   ? value
                           : kind == 2 ? static_cast<uint8_t>(value + (k / 2))
                                       : static_cast<uint8_t>(rng.next());
        }
        i += len;
    }
    if (bits == 2 && rng.below(2)) {
        for (auto &b : bytes) {
            // Clears the low bit of every pixel of 3 on most lines: values 0 to 2.
            const uint8_t threes = static_cast<uint8_t>(b & (b >> 1) & 0x55);
            // For 0xE7, pixels 3 2 1 3, threes is 0x41 and the byte becomes 0xA6, pixels 2 2 1 2;
            // pixels below 3 keep their value.
            b = static_cast<uint8_t>(b & ~threes);
        }
    }
}

uint64_t runJob(const JobCase &job) {
    Digest digest;
    // Each job seeds its own generator from its table entry, so its digest does not depend on the
    // jobs run before it. Jobs that agree in these four fields, such as "mode3 4421" and "mode3
    // variant", start from the same numbers.
    Rng rng{0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(job.lineWidth) * 131 ^
            static_cast<uint64_t>(job.page) * 7919 ^ static_cast<uint64_t>(job.levelCode) * 17 ^
            static_cast<uint64_t>(job.typeCode)};
    PrintSettings settings{};
    settings.levelCode = job.levelCode;
    settings.typeCode = job.typeCode;
    settings.monoRequest = job.monoRequest;
    settings.blackVariant = job.blackVariant;
    settings.levelVariant = job.levelVariant;
    settings.alternateMode = job.alternateMode;
    settings.lineWidth = job.lineWidth;
    settings.resolution = job.resolution;

    OutputContext *context = nullptr;
    digest.addValue(OutputOpen(&context));
    digest.addValue(OutputInitTwo(&context, &settings, INKBAND_INTERFACE_VERSION));
    std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(job.planes));
    // Three pages run on one context, so state that one page leaves behind for the next shows in
    // the digest.
    for (int page = 0; page < 3; ++page) {
        digest.addValue(OutputInitPart(&context, &settings));
        int y = job.page == Page::Sparse ? static_cast<int>(rng.below(3 * job.lines)) : 0;
        for (int line = 0; line < job.lines; ++line) {
            RasterLine raster{};
            raster.y = y;
            for (int i = 0; i < job.planes; ++i) {
                const int bits = job.bits[i];
                // Widths are rounded up to whole bytes: 1203 pixels of 2 bits are 2406 bits, or
                // 301 bytes. The zeros also give a plane whose span stays empty a fixed content
                // for the digest.
                planes[i].assign(static_cast<size_t>((job.lineWidth * bits + 7) / 8), 0);
                PlaneSpan &span = raster.spans[i];
                if (rng.below(8) == 0) continue;  // an empty span now and then
                fillLine(rng, planes[i], job.page, bits);
                span.data = planes[i].data();
                span.endPixel = job.lineWidth;
                // Both values stay below a third of the width, so together they cannot use up the
                // line.
                if (rng.below(3) == 0) {
                    span.startPixel = static_cast<int16_t>(rng.below(job.lineWidth / 3));
                    span.trimPixels = static_cast<int16_t>(rng.below(job.lineWidth / 3));
                }
            }
            OutputList *list = nullptr;
            const int16_t status = OutputProduceTwo(&context, &raster, &list);
            digest.addList(status, list);
            // The plane bytes go in after the call, whatever its status, so a change the library
            // makes to the host's buffers shows in the digest.
            for (int i = 0; i < job.planes; ++i) digest.add(planes[i].data(), planes[i].size());
            if (status == OUT_OK) digest.addValue(OutputComplete(&context));
            // y rises with every line. On sparse pages the usual step is 1 to 3 lines, and one
            // draw in sixteen jumps by up to 200, far enough to leave whole bands out even at 16
            // lines a band.
            if (job.page == Page::Sparse) {
                const uint32_t step = rng.below(16);
                y += step == 0 ? 1 + static_cast<int>(rng.below(200)) : 1 + static_cast<int>(step % 3);
            } else {
                ++y;
            }
        }
        OutputList *list = nullptr;
        const int16_t flushed = OutputFlush(&context, &list);
        digest.addList(flushed, list);
        digest.addValue(OutputComplete(&context));
    }
    OutputClose(&context);
    return digest.value;
}

// Every selectable mode and depth set, the three band heights, noise,
// structured, sparse (left-out lines, skipped bands), blank and line-less
// pages, a band that outgrows its plane block, and the alternate mode.
// clang-format off
const JobCase kJobs[] = {
    {"mode3 1bit", 15, 0, 0, 0, 0, 0, 600, 1203, 4, {1, 1, 1, 1}, Page::Structured, 40, 0xdd2bc7b9ba4cefafull},
    {"mode3 packed", 10, 0, 0, 0, 0, 0, 600, 1203, 4, {2, 2, 1, 1}, Page::Structured, 40, 0x7c5fc57bb59e8d4ull},
    {"mode3 4421", 5, 0, 0, 0, 0, 0, 600, 1203, 4, {4, 4, 2, 1}, Page::Structured, 40, 0xa4510a89e6272c98ull},
    {"mode3 variant", 5, 0, 0, 0, 1, 0, 300, 1203, 4, {2, 2, 1, 1}, Page::Structured, 40, 0xe4dfba23a4c331d9ull},
    {"mode3 random", 5, 0, 0, 0, 0, 0, 600, 1203, 4, {4, 4, 2, 1}, Page::Random, 40, 0x935b9ef6d9b3a3abull},
    {"mode3 sparse", 5, 0, 0, 0, 0, 0, 600, 777, 4, {4, 4, 2, 1}, Page::Sparse, 60, 0x36d74ed20bffd669ull},
    {"mode3 blank", 5, 0, 0, 0, 0, 0, 600, 1203, 4, {4, 4, 2, 1}, Page::Blank, 40, 0xc11285b23f21f4ddull},
    {"mode3 no lines", 5, 0, 0, 0, 0, 0, 300, 1203, 4, {4, 4, 2, 1}, Page::Empty, 0, 0xbeba2a5f8f75f4d5ull},
    {"mode3 one-line bands", 5, 0, 0, 0, 0, 0, 360, 501, 4, {4, 4, 2, 1}, Page::Sparse, 40, 0x60adece1e84425e4ull},
    {"mode3 limit", 5, 0, 0, 0, 0, 0, 600, 12000, 4, {4, 4, 2, 1}, Page::Random, 20, 0x54179ed633e2d7ddull},
    {"mode1", 10, 0, 1, 0, 0, 0, 600, 5100, 1, {1}, Page::Structured, 40, 0xe8fc7b288a6b3136ull},
    {"mode1 sparse", 10, 0, 1, 0, 0, 0, 300, 5100, 1, {1}, Page::Sparse, 60, 0xca7d53d3e92e27d4ull},
    {"mode4", 10, 27, 0, 0, 0, 0, 600, 1203, 4, {4, 4, 2, 2}, Page::Structured, 40, 0xfcea119e885a09ebull},
    {"mode4 black variant", 10, 0, 0, 1, 0, 0, 600, 1203, 4, {2, 2, 1, 2}, Page::Sparse, 60, 0xb253197eaf0fb77cull},
    {"mode5", 10, 7, 0, 0, 0, 0, 600, 1203, 5, {2, 2, 1, 1, 2}, Page::Structured, 40, 0x9df08219c6a1b254ull},
    {"mode5 random", 10, 7, 0, 0, 0, 0, 300, 999, 5, {2, 2, 1, 1, 2}, Page::Random, 40, 0xd71a6b4c99f0f0b0ull},
    {"mode7", 0, 52, 0, 0, 0, 0, 600, 1203, 4, {4, 4, 4, 4}, Page::Structured, 40, 0x84e72bff4e81af0eull},
    {"mode7 sparse", 0, 52, 0, 0, 0, 0, 600, 603, 4, {4, 4, 4, 4}, Page::Sparse, 60, 0x12ee21cde25289a1ull},
    {"mode7 random", 0, 52, 0, 0, 0, 0, 300, 1203, 4, {4, 4, 4, 4}, Page::Random, 40, 0x6ab874ae2f14353bull},
    {"alternate", 10, 27, 0, 0, 0, 1, 600, 1203, 4, {4, 4, 2, 2}, Page::Structured, 10, 0xfedc0e10e274739dull},
};
// clang-format on

TEST(StreamDigest, EveryJobKeepsItsBytes) {
    // On a mismatch the message gives the job's name and the new digest in hex. The loop goes on
    // after a failure, so one run lists every job that changed.
    for (const JobCase &job : kJobs) {
        const uint64_t got = runJob(job);
        EXPECT_EQ(got, job.expected) << job.name << ": digest 0x" << std::hex << got;
    }
}

}  // namespace
