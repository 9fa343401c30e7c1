// Command composition (page header, skip, selection, empty block, block
// length) and the test-only stream reader that later tests rely on.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "stream/commands.h"
#include "support/chunk_fixture.h"
#include "support/stream_reader.h"

using namespace inkband;
using namespace inkband::test;

// The height parameter is a single byte, so just the low eight bits of bandHeight reach the
// stream. The fourth case shows it: 0x0110 (272) must end in 0x10, the same byte that 16 gives.
TEST(Commands, PageHeaderEndsInBandHeightLowByte) {
    for (const int16_t bandHeight : {int16_t{1}, int16_t{8}, int16_t{16}, int16_t{0x0110}}) {
        TestChunk out;
        composePageHeader(&out.chunk, bandHeight);
        const uint8_t low = static_cast<uint8_t>(bandHeight & 0xFF);
        EXPECT_EQ(out.content(), (Bytes{0x1B, 0x28, 0x49, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x4A, 0x01, 0x00, low}))
            << "bandHeight " << bandHeight;
    }
}

// Two byte orders meet in this frame: the length field after the command letter has its low byte
// first (02 00 for two bytes), while the count that follows has its high byte first, so 256 goes
// out as 01 00.
TEST(Commands, SkipCommandCarriesBigEndianCount) {
    const struct {
        int32_t count;
        uint8_t high, low;
    } cases[] = {
        {1, 0x00, 0x01},
        {256, 0x01, 0x00},
        {0x1234, 0x12, 0x34},
        {32767, 0x7F, 0xFF},
    };
    for (const auto &c : cases) {
        TestChunk out;
        EXPECT_EQ(composeSkipCommand(&out.chunk, c.count), 7);
        EXPECT_EQ(out.content(), (Bytes{0x1B, 0x28, 0x65, 0x02, 0x00, c.high, c.low})) << "count " << c.count;
    }
}

// Counts from 1 to 32767 are accepted. Outside that range the composer reports 0 bytes and leaves
// the chunk alone; the case 32768 relies on the 32-bit parameter, as it would turn negative in 16
// bits.
TEST(Commands, SkipCommandOutsideItsRangeWritesNothing) {
    for (const int32_t count : {0, -1, -32768, 32768}) {
        TestChunk out;
        EXPECT_EQ(composeSkipCommand(&out.chunk, count), 0) << "count " << count;
        EXPECT_EQ(out.chunk.cursor, out.chunk.start);
        // An unmoved cursor would not reveal a byte stored without advancing, so the first storage
        // byte must also still hold the fill value.
        EXPECT_EQ(out.storage[0], kUntouched);
    }
}

// Codes 1 to 3 give K, k or both, whichever of the listed modes is set. Code 4 names the whole
// plane set, so its letters depend on the mode. Mode 7 has eight planes and marks the second four
// by the top bit: 0x43 becomes 0xC3 and 0x6B becomes 0xEB.
TEST(Commands, SelectionCommandVariants) {
    const struct {
        int16_t code, mode;
        Bytes letters;
    } cases[] = {
        {1, 1, {0x4B}},
        {1, 3, {0x4B}},
        {1, 5, {0x4B}},
        {2, 4, {0x6B}},
        {2, 7, {0x6B}},
        {3, 5, {0x4B, 0x6B}},
        {4, 2, {0x43, 0x4D, 0x59}},
        {4, 3, {0x43, 0x4D, 0x59, 0x4B}},
        {4, 4, {0x43, 0x4D, 0x59, 0x6B}},
        {4, 5, {0x43, 0x4D, 0x59, 0x4B, 0x6B}},
        {4, 6, {0x43, 0x4D, 0x59, 0x63, 0x6D, 0x6B}},
        {4, 7, {0x43, 0x4D, 0x59, 0x6B, 0xC3, 0xCD, 0xD9, 0xEB}},
    };
    for (const auto &c : cases) {
        TestChunk out;
        composeSelectionCommand(&out.chunk, c.code, c.mode);
        const Bytes expected = cat({{0x1B, 0x28, 0x4C, static_cast<uint8_t>(c.letters.size()), 0x00}, c.letters});
        EXPECT_EQ(out.content(), expected) << "code " << c.code << " mode " << c.mode;
    }
}

TEST(Commands, SelectionNamingNoPlaneWritesNothing) {
    const struct { int16_t code, mode; } cases[] = {{0, 3}, {5, 3}, {-1, 3}, {4, 0}};
    for (const auto &c : cases) {
        TestChunk out;
        composeSelectionCommand(&out.chunk, c.code, c.mode);
        EXPECT_EQ(out.chunk.cursor, out.chunk.start) << "code " << c.code << " mode " << c.mode;
    }
}

// Each composer starts where the previous one left the cursor, so one chunk can hold several
// commands: 12 bytes of page header, 7 of skip and 6 for a selection of one letter.
TEST(Commands, ComposersAppendAtTheCursor) {
    TestChunk out;
    composePageHeader(&out.chunk, 8);
    composeSkipCommand(&out.chunk, 3);
    composeSelectionCommand(&out.chunk, 2, 4);
    EXPECT_EQ(out.chunk.cursor - out.chunk.start, 12 + 7 + 6);

    const readback::ParsedStream parsed = readback::parseStream(out.content());
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    ASSERT_EQ(parsed.commands.size(), 3u);
    EXPECT_EQ(parsed.commands[0].bandHeight, 8);
    EXPECT_EQ(parsed.commands[1].count, 3);
    EXPECT_EQ(parsed.commands[2].letters, Bytes{'k'});
}

// Unlike the composers that append, resetPlaneBlock goes back to the start of the chunk and writes
// a block header of length 0, so whatever the block held is dropped.
TEST(Commands, ResetPlaneBlockDropsTheBlockContent) {
    TestChunk out(300);
    resetPlaneBlock(&out.chunk);
    out.chunk.cursor += 200;
    addBlockLength(&out.chunk, 200);

    resetPlaneBlock(&out.chunk);
    EXPECT_EQ(out.content(), (Bytes{0x1B, 0x28, 0x46, 0x00, 0x00}));
    EXPECT_EQ(blockLength(&out.chunk), 0);
}

// storage[3] and storage[4] are the length field, low byte first. 0xFF + 1 has to carry into the
// second byte and give 00 01. Adding 0xF334 gives 0xF434, above 0x7FFF, so blockLength must return
// the field without treating its top bit as a sign.
TEST(Commands, BlockLengthIsLittleEndianAndCarries) {
    TestChunk out;
    resetPlaneBlock(&out.chunk);
    addBlockLength(&out.chunk, 0xFF);
    addBlockLength(&out.chunk, 1);
    EXPECT_EQ(out.storage[3], 0x00);
    EXPECT_EQ(out.storage[4], 0x01);
    addBlockLength(&out.chunk, 0xF334);
    EXPECT_EQ(blockLength(&out.chunk), 0xF434);
    EXPECT_EQ(out.storage[3], 0x34);
    EXPECT_EQ(out.storage[4], 0xF4);
}

// The reader is the oracle of the stream tests, so its own errors matter.

TEST(StreamReader, ParsesEveryCommandKind) {
    const Bytes stream = {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x4A, 0x01, 0x00, 0x10, 0x1B, 0x28,
                          0x65, 0x02, 0x00, 0x01, 0x02, 0x1B, 0x28, 0x4C, 0x02, 0x00, 0x4B, 0xEB, 0x1B, 0x28,
                          0x46, 0x03, 0x00, 0x00, 0x80, 0x80, 0x1B, 0x28, 0x46, 0x00, 0x00, 0x0C};
    const readback::ParsedStream parsed = readback::parseStream(stream);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    using Kind = readback::Command::Kind;
    ASSERT_EQ(parsed.commands.size(), 6u);
    EXPECT_EQ(parsed.commands[0].kind, Kind::PageHeader);
    EXPECT_EQ(parsed.commands[0].bandHeight, 16);
    EXPECT_EQ(parsed.commands[1].kind, Kind::Skip);
    EXPECT_EQ(parsed.commands[1].count, 0x0102);
    EXPECT_EQ(parsed.commands[2].kind, Kind::Select);
    EXPECT_EQ(parsed.commands[2].letters, (Bytes{0x4B, 0xEB}));
    EXPECT_EQ(parsed.commands[3].kind, Kind::PlaneBlock);
    // Block data comes back as it was sent, still packed: parseStream splits the commands and
    // leaves the unpacking to decodeBlock.
    EXPECT_EQ(parsed.commands[3].data, (Bytes{0x00, 0x80, 0x80}));
    EXPECT_EQ(parsed.commands[4].data, Bytes{});
    EXPECT_EQ(parsed.commands[5].kind, Kind::FormFeed);
}

// errorOffset names the start of the command that failed, not the byte at fault. A page start and
// its band height count as one command, so a bad second frame at byte 6 is still reported at 0.
TEST(StreamReader, RejectsMalformedStreams) {
    const Bytes header = {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x4A, 0x01, 0x00, 0x08};
    // The streams aim at one rule at a time. "nine letters", for example, lists known letters that
    // all differ, so just their number can be the reason for the error.
    const struct {
        const char *what;
        Bytes stream;
        std::size_t offset;
    } cases[] = {
        {"unknown command letter", cat({header, {0x1B, 0x28, 0x5A, 0x00, 0x00}}), 12},
        {"stray byte", cat({header, {0x00}}), 12},
        {"wrong frame opener", {0x1B, 0x29, 0x65, 0x02, 0x00, 0x00, 0x01}, 0},
        {"header cut short", cat({header, {0x1B, 0x28, 0x65, 0x02}}), 12},
        {"parameters cut short", cat({header, {0x1B, 0x28, 0x65, 0x02, 0x00, 0x01}}), 12},
        {"block cut short", cat({header, {0x1B, 0x28, 0x46, 0x03, 0x01, 0x80}}), 12},
        {"skip with three bytes", {0x1B, 0x28, 0x65, 0x03, 0x00, 0x00, 0x00, 0x01}, 0},
        {"skip count 0", {0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, 0x00}, 0},
        {"skip count 32768", {0x1B, 0x28, 0x65, 0x02, 0x00, 0x80, 0x00}, 0},
        {"page start alone", {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01}, 0},
        {"page start parameter 2", {0x1B, 0x28, 0x49, 0x01, 0x00, 0x02, 0x1B, 0x28, 0x4A, 0x01, 0x00, 0x08}, 0},
        {"page start with two bytes", {0x1B, 0x28, 0x49, 0x02, 0x00, 0x01, 0x00}, 0},
        {"page start then skip",
         {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, 0x01},
         0},
        {"band height with two bytes",
         {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x4A, 0x02, 0x00, 0x08, 0x00},
         0},
        {"band height alone", {0x1B, 0x28, 0x4A, 0x01, 0x00, 0x08}, 0},
        {"empty selection", {0x1B, 0x28, 0x4C, 0x00, 0x00}, 0},
        {"nine letters", {0x1B, 0x28, 0x4C, 0x09, 0x00, 'C', 'M', 'Y', 'K', 'c', 'm', 'k', 0xC3, 0xCD}, 0},
        {"unknown plane letter", {0x1B, 0x28, 0x4C, 0x02, 0x00, 'C', 'X'}, 0},
        {"unknown top-bit letter", {0x1B, 0x28, 0x4C, 0x01, 0x00, 0xCB}, 0},
        {"letter twice", {0x1B, 0x28, 0x4C, 0x02, 0x00, 'k', 'k'}, 0},
    };
    for (const auto &c : cases) {
        const readback::ParsedStream parsed = readback::parseStream(c.stream);
        EXPECT_FALSE(parsed.ok()) << c.what;
        EXPECT_EQ(parsed.errorOffset, c.offset) << c.what;
    }
}

// A control byte up to 0x7F announces its value plus one literal bytes; one above 0x80 repeats the
// next byte 257 minus its value times, so 0x81 gives 128 zeros and 0xFF two more. 0x80 ends a
// line, but inside a literal stretch it is plain data, as in 02 80 11 80.
TEST(StreamReader, DecodesPackBitsLines) {
    const Bytes data = {0x81, 0x00, 0xFF, 0x00, 0x02, 0x80, 0x11, 0x80, 0x80,  // 130 zeros, 80 11 80
                        0x80,                                                  // an empty line
                        0xFD, 0x44, 0x00, 0x80, 0x80};                         // 44 x4, 80
    const readback::DecodedLines decoded = readback::decodeBlock(data);
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    ASSERT_EQ(decoded.lines.size(), 3u);
    Bytes first(130, 0x00);
    first.insert(first.end(), {0x80, 0x11, 0x80});
    EXPECT_EQ(decoded.lines[0], first);
    EXPECT_EQ(decoded.lines[1], Bytes{});
    EXPECT_EQ(decoded.lines[2], (Bytes{0x44, 0x44, 0x44, 0x44, 0x80}));
}

// 0x02 promises three bytes and gets two, 0xFE has nothing to repeat, and the last line lacks its
// 0x80. A complete empty line in front does not make a block valid.
TEST(StreamReader, RejectsMalformedBlockData) {
    const struct {
        const char *what;
        Bytes data;
    } cases[] = {
        {"literal cut short", {0x02, 0x11, 0x22}},
        {"repeat without its byte", {0x80, 0xFE}},
        {"no end marker", {0x80, 0x00, 0x11}},
    };
    for (const auto &c : cases) EXPECT_FALSE(readback::decodeBlock(c.data).ok()) << c.what;
}

namespace {

Bytes pageHeader(uint8_t bandHeight) {
    return {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x4A, 0x01, 0x00, bandHeight};
}
Bytes skip(uint8_t count) { return {0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, count}; }
Bytes select(Bytes letters) {
    return cat({{0x1B, 0x28, 0x4C, static_cast<uint8_t>(letters.size()), 0x00}, letters});
}
// The size goes into the low length byte alone, so the data must stay within 255 bytes; a longer
// vector would announce a wrong length.
Bytes block(Bytes data) { return cat({{0x1B, 0x28, 0x46, static_cast<uint8_t>(data.size()), 0x00}, data}); }

}  // namespace

// The stream carries no band numbers: the reader counts a band as finished once each selected
// plane has had its block. With two lines a band, band 3 covers y 6 and 7. A selection stays in
// force, so band 5 has none of its own, and the second page header ends the first page.
TEST(StreamReader, RebuildsPagesBandByBand) {
    const Bytes stream = cat({
        pageHeader(2),
        skip(2),  // bands 0 and 1
        select({'K'}),
        block({0x00, 0x42, 0x80, 0x80}),  // band 2: y 4 and 5
        select({'C', 'K'}),
        block({0x80, 0xFF, 0x00, 0x00, 0x07, 0x80}),  // band 3, C: y 7 = 00 00 07
        block({}),                                    // band 3, K: nothing
        skip(1),                                      // band 4
        block({0x01, 0x05, 0x06, 0x80, 0x80}),        // band 5, C: y 10
        block({0x80, 0x00, 0x09, 0x80}),              // band 5, K: y 11
        pageHeader(16),
        {0x0C},
    });
    const readback::JobImage job = readback::reconstructJob(stream);
    ASSERT_TRUE(job.ok()) << job.error;
    ASSERT_EQ(job.pages.size(), 2u);

    const readback::PageImage &page = job.pages[0];
    EXPECT_EQ(page.bandHeight, 2);
    EXPECT_EQ(page.sentBands, (std::vector<int32_t>{2, 3, 5}));
    EXPECT_EQ(page.bandsCovered, 6);
    EXPECT_FALSE(page.formFeed);
    // row takes a plane letter, a line and a least width. A shorter line is filled up with zeros,
    // and a plane or line without data gives zeros alone.
    EXPECT_EQ(page.row('K', 4, 2), (Bytes{0x42, 0x00}));
    EXPECT_EQ(page.row('K', 5, 2), (Bytes{0x00, 0x00}));
    EXPECT_EQ(page.row('C', 7, 4), (Bytes{0x00, 0x00, 0x07, 0x00}));
    EXPECT_EQ(page.row('C', 10, 2), (Bytes{0x05, 0x06}));
    EXPECT_EQ(page.row('K', 11, 1), (Bytes{0x09}));
    EXPECT_EQ(page.row('K', 6, 3), (Bytes{0, 0, 0}));
    EXPECT_EQ(page.row('M', 4, 1), (Bytes{0}));
    EXPECT_EQ(page.row('C', 10, 1), (Bytes{0x05, 0x06})) << "a longer row comes back whole";

    EXPECT_EQ(job.pages[1].bandHeight, 16);
    EXPECT_TRUE(job.pages[1].formFeed);
    EXPECT_TRUE(job.pages[1].planes.empty());
}

TEST(StreamReader, RejectsStreamsThatBreakTheBandOrder) {
    // Two end markers are two empty lines, exactly what a page of band height 2 asks for, so
    // blocks made from this do not add a second reason to fail.
    const Bytes emptyLines = {0x80, 0x80};
    const struct {
        const char *what;
        Bytes stream;
    } cases[] = {
        {"command before any page header", cat({skip(1), pageHeader(2)})},
        {"block without selection", cat({pageHeader(2), block(emptyLines)})},
        {"selection is per page",
         cat({pageHeader(2), select({'K'}), block(emptyLines), pageHeader(2), block(emptyLines)})},
        {"block with too few lines", cat({pageHeader(2), select({'K'}), block({0x80})})},
        {"block with too many lines", cat({pageHeader(2), select({'K'}), block({0x80, 0x80, 0x80})})},
        {"skip inside a band", cat({pageHeader(2), select({'C', 'K'}), block(emptyLines), skip(1)})},
        {"stream ends inside a band", cat({pageHeader(2), select({'C', 'K'}), block(emptyLines)})},
        {"lines in a page of band height 0", cat({pageHeader(0), select({'K'}), block(emptyLines)})},
        {"command after the form feed", cat({pageHeader(2), {0x0C}, skip(1)})},
        {"bad block data", cat({pageHeader(2), select({'K'}), block({0x80, 0x05, 0x80})})},
        {"malformed command", cat({pageHeader(2), {0x1B, 0x28}})},
    };
    for (const auto &c : cases) EXPECT_FALSE(readback::reconstructJob(c.stream).ok()) << c.what;
}
