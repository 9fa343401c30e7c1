// decode_reader_test.cpp -- the stream reader on hand-made streams: each kind
// of malformed stream with its message and position, well-formed corner
// cases, memory that stays a fixed multiple of the input, and damaged
// copies of a real stream that must never crash it.
#include <gtest/gtest.h>

#include <cstdlib>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // the counting operators own malloc's blocks
#include <new>
#include <random>
#include <sstream>

#include "reader/stream_reader.h"
#include "library_job.h"

// Heap bytes in use and their peak, counted while `counting` is set.
namespace {
// The operators below replace the global ones for the whole test program, so they also run while
// other files' statics are set up. These three have constant initial values and are therefore
// ready before the first allocation.
bool counting = false;
std::size_t liveBytes = 0;
std::size_t peakBytes = 0;
}  // namespace

// Each block starts with a 16-byte header holding its requested size, so that delete can subtract
// the right amount. With 8-byte size_t, `block + 2` lies exactly 16 bytes in, which keeps the
// alignment malloc gives. The header is not counted.
void *operator new(std::size_t size) {
    auto *block = static_cast<std::size_t *>(std::malloc(size + 16));
    if (!block) throw std::bad_alloc();
    block[0] = size;
    if (counting) peakBytes = std::max(peakBytes, liveBytes += size);
    return block + 2;
}
// Steps back over the header, because free must get the pointer malloc returned. A block allocated
// while counting was off may be released while it is on; the min stops the unsigned total from
// wrapping below zero.
void operator delete(void *p) noexcept {
    if (!p) return;
    auto *block = static_cast<std::size_t *>(p) - 2;
    if (counting) liveBytes -= std::min(liveBytes, block[0]);
    std::free(block);
}
// The array and sized forms all forward to the pair above, so every block they hand out or take
// back carries the same header.
void *operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete(void *p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void *p, std::size_t) noexcept { operator delete(p); }

namespace decode_test {
namespace {

using namespace inkband::reader;

// Turns blank-separated hex bytes into a stream. Extra blanks are skipped, which is why the
// constants below begin and end with one: they can be joined as strings with literals before the
// conversion. A token that is not hex makes stoul throw.
Bytes hex(const std::string &text) {
    Bytes bytes;
    std::istringstream in(text);
    std::string item;
    while (in >> item) bytes.push_back(static_cast<uint8_t>(std::stoul(item, nullptr, 16)));
    return bytes;
}

Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes repeat(const Bytes &part, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// 12 bytes long, so whatever follows it starts at offset 12, in band 0 of the page.
const std::string kHeader2 = " 1B 28 49 01 00 01 1B 28 4A 01 00 02 ";  // page header, 2-line bands
// 6 bytes. Parameter lengths go low byte first: 01 00 declares one. After a header this ends at
// offset 18, and a plane block's data then starts at 23, past its 5-byte frame.
const std::string kSelectK = " 1B 28 4C 01 00 4B ";
// 8 bytes. Under this selection each band needs three plane blocks in the order C, M, Y before
// anything else may follow.
const std::string kSelectCMY = " 1B 28 4C 03 00 43 4D 59 ";
// In block data a control byte n below 80 is followed by n + 1 literal bytes, one above 80 repeats
// the next byte 257 - n times, and 80 ends the line. So 00 55 80 is a line of one byte and a lone
// 80 an empty line.
const std::string kBlockK = " 1B 28 46 04 00 00 55 80 80 ";  // line 0 holds 55, line 1 empty

struct Malformed {
    const char *name;     // the fault
    Bytes stream;         // the input
    uint64_t offset;      // where the reader must stop
    int32_t page;         // page it names, 0 before any header
    int64_t band;         // band it names, -1 outside any page
    const char *message;  // text the message must contain
};

// Offsets point at the start of a faulty command, but inside a plane block at the control byte
// that fails, or at the block's end if lines are missing. In the 32768-byte line each 81 55 adds
// 128 bytes: 255 pairs give 32640, and the 256th, at 23 + 510, passes 32767. In the last case a
// skip covers 32767 * 255 = 8355585 lines; 257 fit below 2^31 and the 258th does not.
std::vector<Malformed> malformedCases() {
    const Bytes h = hex(kHeader2);
    return {
        {"command before any page", hex(kSelectK), 0, 0, -1,
         "expected a page header (1B 28 49 01 00 01), found the plane selection"},
        {"form feed before any page", hex("0C"), 0, 0, -1, "expected a page header"},
        {"stray byte", h + hex("00"), 12, 1, 0, "expected a command (1B 28) or the form feed byte, found 0x00"},
        {"wrong frame byte", h + hex("1B 29 00 00 00"), 12, 1, 0, "found 0x1B 0x29"},
        {"frame cut short", h + hex("1B 28 65"), 12, 1, 0, "ends inside a command frame"},
        {"page start parameter", hex("1B 28 49 01 00 02 1B 28 4A 01 00 02"), 0, 0, -1,
         "page header: expected 1B 28 49 01 00 01"},
        {"page start alone", hex("1B 28 49 01 00 01 1B 28 65 02 00 00 01"), 6, 0, -1, "band height command"},
        {"band height outside header", h + hex("1B 28 4A 01 00 08"), 12, 1, 0,
         "band height command outside a page header"},
        {"unknown command", h + hex("1B 28 58 00 00"), 12, 1, 0, "unknown command letter 0x58"},
        {"parameters past the end", h + hex("1B 28 65 02 00 00"), 12, 1, 0,
         "declares 2 parameter bytes, 1 remain"},
        {"skip length", h + hex("1B 28 65 03 00 00 01 00"), 12, 1, 0, "expected parameter length 2, found 3"},
        {"skip of zero bands", h + hex("1B 28 65 02 00 00 00"), 12, 1, 0, "count from 1 to 32767, found 0"},
        {"skip count high bit", h + hex("1B 28 65 02 00 80 00"), 12, 1, 0, "found 32768"},
        {"selection of no mode", h + hex("1B 28 4C 02 00 43 4B"), 12, 1, 0,
         "planes of one print mode, found 2 letters 'CK'"},
        {"selection of no plane", h + hex("1B 28 4C 00 00"), 12, 1, 0,
         "planes of one print mode, found 0 letters"},
        {"selections of two modes", h + hex(kSelectK + kBlockK + "1B 28 4C 04 00 43 4D 59 6B"), 27, 1, 1,
         "plane selection for modes 4 in a page whose earlier selections allow modes 1, 3, 5"},
        {"block before selection", h + hex("1B 28 46 00 00"), 12, 1, 0,
         "plane block before the page's first plane selection"},
        {"band cut short", h + hex(kSelectCMY + "1B 28 46 00 00"), 25, 1, 0,
         "stream ends inside a band: expected plane block for plane M (2 of 3)"},
        {"skip inside a band", h + hex(kSelectCMY + "1B 28 46 00 00 1B 28 65 02 00 00 01"), 25, 1, 0,
         "expected plane block for plane M (2 of 3), found the band skip command"},
        {"form feed inside a band", h + hex(kSelectCMY + "0C"), 20, 1, 0,
         "plane C (1 of 3), found the form feed byte"},
        {"block of too few lines", h + hex(kSelectK + "1B 28 46 01 00 80"), 24, 1, 0, "ends inside line 1 of 2"},
        {"block of too many lines", h + hex(kSelectK + "1B 28 46 03 00 80 80 80"), 25, 1, 0,
         "holds 1 bytes after its 2 lines"},
        {"literal past the block", h + hex(kSelectK + "1B 28 46 03 00 05 11 22"), 23, 1, 0,
         "literal of 6 bytes runs past the end of the plane block (2 bytes left)"},
        {"repeat without its byte", h + hex(kSelectK + "1B 28 46 01 00 FE"), 23, 1, 0,
         "repeat of 3 bytes runs past"},
        {"block past the end", h + hex(kSelectK + "1B 28 46 10 00 80 80"), 18, 1, 0,
         "plane block declares 16 parameter bytes, 2 remain"},
        {"band number after skips", h + hex("1B 28 65 02 00 00 05" + kSelectK + "1B 28 46 01 00 80"), 31, 1, 5,
         "ends inside line 1 of 2"},
        {"bands at band height 0", hex("1B 28 49 01 00 01 1B 28 4A 01 00 00" + kSelectK), 12, 1, 0,
         "band height 0 admits no bands"},
        {"anything after a form feed", h + hex("0C" + kSelectK), 13, 1, -1, "expected a page header"},
        {"second page names its number", h + h + hex("1B 28 58 00 00"), 24, 2, 0, "unknown command"},
        {"line of 32768 bytes",
         hex("1B 28 49 01 00 01 1B 28 4A 01 00 01" + kSelectK + "1B 28 46 01 02") + repeat(hex("81 55"), 256) +
             hex("80"),
         23 + 255 * 2, 1, 0, "decodes to more than 32767 bytes"},
        {"page past 2^31 lines",
         hex("1B 28 49 01 00 01 1B 28 4A 01 00 FF") + repeat(hex("1B 28 65 02 00 7F FF"), 258), 12 + 257 * 7, 1,
         257 * 32767, "the page runs past raster line 2147483647"},
    };
}

TEST(DecodeReader, MalformedStreamsNameWhereAndWhat) {
    for (const Malformed &c : malformedCases()) {
        const ReadResult r = readStream(c.stream.data(), c.stream.size());
        // Stops the whole test, since the error fields checked next mean something only after a
        // failed read.
        ASSERT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.error.offset, c.offset) << c.name << ": " << describe(r.error);
        EXPECT_EQ(r.error.page, c.page) << c.name << ": " << describe(r.error);
        EXPECT_EQ(r.error.band, c.band) << c.name << ": " << describe(r.error);
        EXPECT_NE(r.error.message.find(c.message), std::string::npos) << c.name << ": " << describe(r.error);
    }
}

TEST(DecodeReader, ErrorTextNamesOffsetPageAndBand) {
    // Page 0 and band -1 stand for no page and no band, and the second expectation shows both left
    // out of the text.
    EXPECT_EQ(describe({31, 1, 5, "what"}), "byte 31, page 1, band 5: what");
    EXPECT_EQ(describe({0, 0, -1, "what"}), "byte 0: what");
}

TEST(DecodeReader, WellFormedCornerCases) {
    // A null pointer with size 0 is accepted and gives no pages. Rejecting an empty file is left
    // to the decode program, whose own test expects exit status 1 for it.
    const ReadResult empty = readStream(nullptr, 0);
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.pages.empty());

    // Three bands skipped, then a band whose K plane holds lines 6 and 7,
    // then a band sent under the same selection with nothing in it.
    const Bytes stream = hex(kHeader2 + "1B 28 65 02 00 00 03" + kSelectK + "1B 28 46 06 00 00 55 80 FE 66 80 " +
                             "1B 28 46 02 00 80 80 " + kHeader2 + "0C");
    // K alone fits modes 1, 3 and 5. With no preference the reader settles on mode 1, where K is
    // plane 0; with bit 3 set in the preferred modes it takes mode 3, where K is plane 3.
    for (const auto &[preferred, mode, plane] : {std::tuple{0, 1, 0}, std::tuple{1 << 3, 3, 3}}) {
        ReadOptions options;
        options.preferredModes = static_cast<uint8_t>(preferred);
        const ReadResult r = readStream(stream.data(), stream.size(), options);
        ASSERT_TRUE(r.ok) << describe(r.error);
        // The second header closes the first page without a form feed.
        ASSERT_EQ(r.pages.size(), 2u);
        const Page &page = r.pages[0];
        EXPECT_EQ(page.mode, mode);
        EXPECT_EQ(page.modeCandidates, (1 << 1) | (1 << 3) | (1 << 5));
        EXPECT_EQ(page.bandCount, 5);
        EXPECT_EQ(page.bandsSkipped, 3);
        // Skipped bands count in bandCount, 3 + 2 = 5, but only the two sent ones get an entry
        // here.
        ASSERT_EQ(page.bands.size(), 2u);
        EXPECT_EQ(page.bands[0].band, 3);
        EXPECT_EQ(page.bands[0].dataMask, 1 << plane);
        EXPECT_EQ(page.bands[1].band, 4);
        // The block was sent but both its lines are empty, so the plane's bit is in sentMask and
        // not in dataMask.
        EXPECT_EQ(page.bands[1].dataMask, 0);
        EXPECT_EQ(page.bands[1].sentMask, 1 << plane);
        ASSERT_EQ(page.planes.size(), static_cast<std::size_t>(plane + 1));
        const PlaneData &k = page.planes[plane];
        EXPECT_EQ(k.letter, 'K');
        // Lines are numbered from the top of the page, skipped bands included: 3 bands of 2 lines
        // put the first sent line at 6.
        EXPECT_EQ(Bytes(k.line(6).begin(), k.line(6).end()), hex("55"));
        // FE repeats 66 for 257 - 254 = 3 bytes.
        EXPECT_EQ(Bytes(k.line(7).begin(), k.line(7).end()), hex("66 66 66"));
        EXPECT_TRUE(k.line(8).empty());
        // Each block counts with its 5-byte frame: 5 + 6 and 5 + 2.
        EXPECT_EQ(k.encodedBytes, 11u + 7u);
        // This page has a header and a form feed but no plane selection, so its mode stays 0.
        EXPECT_EQ(r.pages[1].mode, 0);
        EXPECT_TRUE(r.pages[1].formFeed);
    }
}

// Whatever a stream claims, the reader holds no more than a fixed multiple
// of its size: skipped bands and empty lines store nothing.
TEST(DecodeReader, MemoryStaysAFixedMultipleOfTheInput) {
    // Length FF 01 is 511: 255 pairs of two bytes and the end of line. It decodes to 255 * 128 =
    // 32640 bytes, the most whole 128-byte repeats that fit under the 32767 limit.
    const Bytes wideLine = hex("1B 28 46 FF 01") + repeat(hex("81 55"), 255) + hex("80");
    // All of these are well formed, each growing something different in the result. The longest
    // page uses 257 full skips, one fewer than the malformed case, so its last band still ends
    // below the line limit.
    const std::vector<std::pair<const char *, Bytes>> hostile = {
        {"longest page", hex("1B 28 49 01 00 01 1B 28 4A 01 00 FF") + repeat(hex("1B 28 65 02 00 7F FF"), 257) +
                             hex(kSelectK) + hex("1B 28 46 FF 00") + repeat(hex("80"), 255)},
        {"widest lines", hex("1B 28 49 01 00 01 1B 28 4A 01 00 01" + kSelectK) + repeat(wideLine, 200)},
        {"tiny lines",
         hex("1B 28 49 01 00 01 1B 28 4A 01 00 FF" + kSelectK + "1B 28 46 FD 02") + repeat(hex("00 01 80"), 255)},
        {"empty bands", hex(kHeader2 + kSelectK) + repeat(hex("1B 28 46 00 00"), 20000)},
        {"empty pages", repeat(hex(kHeader2), 5000)},
    };
    for (const auto &[name, stream] : hostile) {
        // The input was allocated before this point and stays out of the count. Counting covers
        // only the readStream call, so the test framework's own allocations do not blur the peak.
        liveBytes = peakBytes = 0;
        counting = true;
        const ReadResult r = readStream(stream.data(), stream.size());
        counting = false;
        EXPECT_TRUE(r.ok) << name << ": " << describe(r.error);
        // The 4096 leaves room for small allocations that do not depend on the input size.
        EXPECT_LE(peakBytes, 200 * stream.size() + 4096) << name << ": " << stream.size() << " input bytes";
    }
}

// Damaged copies of a library stream: flipped, dropped and cut bytes. Each
// must read as a stream or as an error inside the input, never a crash.
TEST(DecodeReader, DamagedStreamsNeverCrash) {
    // Two pages of 20 lines each, at y = 0, 3, ... 57, with the same span in all four planes.
    std::vector<std::vector<HostLine>> pages(2);
    for (auto &page : pages)
        for (int32_t y = 0; y < 60; y += 3) {
            HostSpan span;
            span.bytes = Bytes(240, 0);  // 480 pixels at up to 4 bits
            for (std::size_t i = 0; i < span.bytes.size(); ++i)
                span.bytes[i] = static_cast<uint8_t>((i * 37 + y) & 0xAA);
            span.endPixel = 480;
            page.push_back({y, {span, span, span, span}});
        }
    Bytes clean;
    // Must succeed before the loop: with an empty stream, `damaged.size() - 1` would wrap around.
    ASSERT_TRUE(printJob({5, 0, 0, 0, 0, 600, 600}, pages, clean));
    // The fixed seed repeats the same damage on each run with the same standard library, so a
    // failing trial can be reproduced.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 1200; ++trial) {
        Bytes damaged = clean;
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, damaged.size() - 1)(rng);
        // 400 trials of each kind. The first may draw the value already there, and the last keeps
        // only the bytes before `at`, down to none at all when `at` is 0.
        switch (trial % 3) {
        case 0: damaged[at] = static_cast<uint8_t>(rng()); break;
        case 1: damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(at)); break;
        default: damaged.resize(at); break;
        }
        const ReadResult r = readStream(damaged.data(), damaged.size());
        // Damaged copies may still be well formed, so success is accepted too. An error may sit at
        // the very end of the input, as when a block is cut short, hence less or equal.
        if (!r.ok) {
            ASSERT_LE(r.error.offset, damaged.size()) << describe(r.error);
        }
    }
}

}  // namespace
}  // namespace decode_test
