// The PackBits coder's exact output, encodeLine's framing and block length,
// round trips through the stream reader and the worst-case size bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "stream/commands.h"
#include "stream/line_encoder.h"
#include "support/chunk_fixture.h"
#include "support/stream_reader.h"

using namespace inkband;
using namespace inkband::test;

namespace {

// A test chunk holding an empty plane block.
struct BlockChunk : TestChunk {
    // The size counts the block header too, because resetPlaneBlock puts the header in the same
    // storage. A block for n encoded bytes therefore needs kBlockHeaderSize + n.
    explicit BlockChunk(std::size_t size) : TestChunk(size) { resetPlaneBlock(&chunk); }
    // Returns what was appended between the header and the cursor. The length field in the header
    // is not part of it and has to be compared separately through blockLength.
    Bytes data() const { return Bytes(chunk.start + kBlockHeaderSize, chunk.cursor); }
};

Bytes repeat(std::size_t count, uint8_t value) { return Bytes(count, value); }

// count bytes with no two neighbours equal, none of them 0xEE.
Bytes distinct(std::size_t count, uint8_t first = 1) {
    Bytes bytes(count);
    // Values run from first to first + 199 and then wrap back to first, so neighbours differ at
    // the wrap too. For counts of 200 or more, first must stay at 38 or below, or the range
    // reaches 0xEE and a byte could merge with a following kPair.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i % 200);
    return bytes;
}

// Uses the one value distinct() leaves out, so a pair placed beside distinct bytes stays a run of
// exactly two.
const Bytes kPair = {0xEE, 0xEE};

// packBits on exact-size source and destination buffers, so that reading
// past the input or writing past the bound is caught under the sanitizers.
Bytes pack(const Bytes &input) {
    const std::size_t count = input.size();
    // Both buffers are heap blocks without slack, so one byte too far already leaves the
    // allocation. A count of 0 still gives a valid pointer that must not be read.
    std::unique_ptr<uint8_t[]> source(new uint8_t[count]);
    std::copy(input.begin(), input.end(), source.get());
    const std::size_t room = static_cast<std::size_t>(packBitsBound(static_cast<int32_t>(count)));
    std::unique_ptr<uint8_t[]> destination(new uint8_t[room]);
    // The count is narrowed to 16 bits here, so inputs must stay below 65536 bytes; the longest
    // used in these tests has 32767.
    const uint16_t written = packBits(destination.get(), source.get(), static_cast<uint16_t>(count));
    EXPECT_LE(written, room);
    // EXPECT_LE does not stop the function, so the copy is clamped to room. A coder that reports
    // too many bytes then fails the comparison instead of making this line read past the buffer.
    return Bytes(destination.get(), destination.get() + std::min<std::size_t>(written, room));
}

// The coding rules applied byte by byte: the model the word-wise coder must
// match exactly.
Bytes modelPackBits(const Bytes &input) {
    Bytes out;
    // Index in out of the open literal's count byte, or -1 when none is open. It is an index and
    // not a pointer because out reallocates as it grows. A count byte of n stands for n + 1
    // literal bytes.
    std::ptrdiff_t literal = -1;
    for (std::size_t i = 0; i < input.size();) {
        const uint8_t value = input[i];
        // Measures the whole run before anything is coded, since a single byte, a pair and a
        // longer run are treated differently.
        std::size_t run = 1;
        while (i + run < input.size() && input[i + run] == value) ++run;
        i += run;
        if (literal >= 0) {
            // A single byte joins the open literal. At count 127 the literal holds 128 bytes and
            // is full, so it closes and the next byte starts afresh.
            if (run == 1) {
                ++out[literal];
                out.push_back(value);
                if (out[literal] == 127) literal = -1;
                continue;
            }
            if (run == 2) {
                // A pair joins only while the result stays at 127 bytes or fewer. With 125 bytes
                // open the count goes from 124 to 126 (0x7E); with 126 open the count is already
                // 125, so the pair starts a literal of its own with count 1, and that one stays
                // open for what follows.
                if (out[literal] >= 125) {
                    literal = static_cast<std::ptrdiff_t>(out.size());
                    out.push_back(1);
                } else {
                    out[literal] = static_cast<uint8_t>(out[literal] + 2);
                }
                out.insert(out.end(), {value, value});
                continue;
            }
            // A run of three or more ends the literal, so whatever comes after it cannot join the
            // earlier bytes.
            literal = -1;
        }
        // Splits off full repeats of 128 while more than 128 remain, leaving 1 to 128. A run of
        // 257 gives two 0x81 pairs and one leftover byte, which opens a literal below.
        for (; run > 128; run -= 128) out.insert(out.end(), {0x81, value});
        if (run >= 2) {
            // The count byte is 257 - run: 2 gives 0xFF, 3 gives 0xFE and 128 gives 0x81. With run
            // between 2 and 128 the value 0x80 cannot occur, which leaves it free as the line end.
            out.insert(out.end(), {static_cast<uint8_t>(257 - run), value});
        } else {
            // The index is taken before the insert, so it points at the new count byte 0x00 and
            // not at the data byte.
            literal = static_cast<std::ptrdiff_t>(out.size());
            out.insert(out.end(), {0x00, value});
        }
    }
    return out;
}

// Decodes run-length data through the reader (one line, marker added).
Bytes unpack(const Bytes &packed) {
    // The added 0x80 ends the one line. If the coder ever wrote 0x80 as a count byte, the reader
    // would see a line end there and return more than one line.
    const readback::DecodedLines decoded = readback::decodeBlock(cat({packed, {0x80}}));
    EXPECT_TRUE(decoded.ok()) << decoded.error;
    EXPECT_EQ(decoded.lines.size(), 1u) << "a count byte 0x80 inside the data";
    // A failed decode may hold no line at all, so the empty case is answered here and the caller's
    // comparison reports the mismatch.
    return decoded.lines.empty() ? Bytes{} : decoded.lines[0];
}

// [126 bytes][pair][124 bytes][pair][124 bytes]...: every pair meets a literal
// of 126 bytes and opens the next one, so each literal ends at 126 bytes.
Bytes worstCase(std::size_t count) {
    Bytes bytes = distinct(std::min<std::size_t>(count, 126));
    while (bytes.size() < count) {
        const Bytes next = cat({kPair, distinct(124, 3)});
        // Adds blocks of 126 bytes and cuts the last one to reach count exactly. For 254 bytes the
        // shape is 126, pair + 124, pair, which packs to 127 + 127 + 3 = 257 bytes.
        bytes.insert(bytes.end(), next.begin(), next.begin() + std::min(next.size(), count - bytes.size()));
    }
    return bytes;
}

}  // namespace

// The expected bytes are written out by hand, so they do not depend on modelPackBits. The rows sit
// on both sides of each limit: 125 bytes before a pair take it in (0x7E), 126 do not (0x7D, then
// 0x01), and after 128 no literal is open, so the pair becomes the repeat 0xFF 0xEE.
TEST(PackBits, ReferenceResults) {
    const Bytes d129 = distinct(129);
    // Prefixes of one shared array, so count must not exceed 129.
    auto d = [&](std::size_t count) { return Bytes(d129.begin(), d129.begin() + count); };
    // clang-format off
    const struct { const char *what; Bytes input, expected; } cases[] = {
        {"1 x 55", repeat(1, 0x55), {0x00, 0x55}},
        {"2 x 55", repeat(2, 0x55), {0xFF, 0x55}},
        {"3 x 55", repeat(3, 0x55), {0xFE, 0x55}},
        {"128 x 55", repeat(128, 0x55), {0x81, 0x55}},
        {"129 x 55", repeat(129, 0x55), {0x81, 0x55, 0x00, 0x55}},
        {"130 x 55", repeat(130, 0x55), {0x81, 0x55, 0xFF, 0x55}},
        {"257 x 55", repeat(257, 0x55), {0x81, 0x55, 0x81, 0x55, 0x00, 0x55}},
        {"d1..d127", d(127), cat({{0x7E}, d(127)})},
        {"d1..d128", d(128), cat({{0x7F}, d(128)})},
        {"d1..d129", d(129), cat({{0x7F}, d(128), {0x00, d129[128]}})},
        {"d1..d124 pair", cat({d(124), kPair}), cat({{0x7D}, d(124), kPair})},
        {"d1..d125 pair", cat({d(125), kPair}), cat({{0x7E}, d(125), kPair})},
        {"d1..d126 pair", cat({d(126), kPair}), cat({{0x7D}, d(126), {0x01}, kPair})},
        {"d1..d127 pair", cat({d(127), kPair}), cat({{0x7E}, d(127), {0x01}, kPair})},
        {"d1..d128 pair: no literal open", cat({d(128), kPair}), cat({{0x7F}, d(128), {0xFF, 0xEE}})},
        {"literal opened by a pair stays open", cat({d(126), kPair, {0x01, 0x02}}),
         cat({{0x7D}, d(126), {0x03, 0xEE, 0xEE, 0x01, 0x02}})},
        {"worked example", {0x11, 0x22, 0x22, 0x33, 0x44, 0x44, 0x44, 0x44},
         {0x03, 0x11, 0x22, 0x22, 0x33, 0xFD, 0x44}},
        {"pair with no literal open", {0x22, 0x22, 0x11}, {0xFF, 0x22, 0x00, 0x11}},
        {"two pairs join a literal", {0x11, 0x22, 0x22, 0x33, 0x33}, {0x04, 0x11, 0x22, 0x22, 0x33, 0x33}},
        {"run of 3 closes a literal", {0x11, 0x22, 0x33, 0x33, 0x33, 0x44},
         {0x01, 0x11, 0x22, 0xFE, 0x33, 0x00, 0x44}},
        {"pair after a run", {0x44, 0x44, 0x44, 0x22, 0x22}, {0xFE, 0x44, 0xFF, 0x22}},
        {"leftover byte opens a literal", cat({repeat(129, 0x55), {0x11, 0x22, 0x22}}),
         {0x81, 0x55, 0x03, 0x55, 0x11, 0x22, 0x22}},
        {"leftover byte closed by a run", cat({repeat(257, 0x55), repeat(3, 0x66)}),
         {0x81, 0x55, 0x81, 0x55, 0x00, 0x55, 0xFE, 0x66}},
        {"data bytes 0x80", {0x80, 0x80, 0x80, 0x11, 0x80}, {0xFE, 0x80, 0x01, 0x11, 0x80}},
    };
    // clang-format on
    for (const auto &c : cases) EXPECT_EQ(pack(c.input), c.expected) << c.what;
}

// pack() hands over a zero-size buffer and would only show a stray write under the sanitizers.
// Here the destination has room and a known fill, so a write to its first byte shows in an
// ordinary build.
TEST(PackBits, EmptyInputWritesNothing) {
    uint8_t destination[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    const uint8_t source[1] = {0x55};
    EXPECT_EQ(packBits(destination, source, 0), 0);
    EXPECT_EQ(destination[0], kUntouched);
}

// Every run length from 1 to 300 behind literals of 0 to 12 bytes and before
// a tail, so runs start and end at every position within a word.
TEST(PackBits, MatchesTheRulesForEveryRunPosition) {
    // The sweep makes 13 x 300 x 4 = 15600 inputs. Runs of 1 and 2 join the literal in front of
    // them, longer ones close it, and the tail shows whether the state left behind is right, for
    // example after the leftover byte of a run of 129.
    for (std::size_t lead = 0; lead <= 12; ++lead)
        for (std::size_t run = 1; run <= 300; ++run)
            for (const Bytes &tail : {Bytes{}, Bytes{0x01}, Bytes{0x01, 0x01}, distinct(9)}) {
                const Bytes input = cat({distinct(lead, 2), repeat(run, 0xEE), tail});
                const Bytes packed = pack(input);
                // ASSERT stops at the first mismatch; otherwise one broken rule would print
                // thousands of failures.
                ASSERT_EQ(packed, modelPackBits(input))
                    << "lead " << lead << " run " << run << " tail " << tail.size();
                // The model and the coder could share a mistake in the rules. Decoding with the
                // stream reader does not go through either of them.
                ASSERT_EQ(unpack(packed), input);
            }
}

// The coder decides each literal from where its 126th to 128th bytes fall
// and reads the mask a word at a time: shapes that put pairs and runs at
// those places, each behind a repeat of 2 to 65 bytes (every position
// within a word, no literal open), and every length from 0 to 300 of one
// mixed input (the mask's partial last blocks).
TEST(PackBits, MatchesTheRulesAtLiteralEndsAndWordPositions) {
    const auto pairs = [](std::size_t count) {
        Bytes bytes;
        // Values cycle through 0x10 to 0x73, so neighbouring pairs differ and each stays a run of
        // exactly two.
        for (std::size_t k = 0; k < count; ++k) bytes.insert(bytes.end(), 2, static_cast<uint8_t>(0x10 + k % 100));
        return bytes;
    };
    std::vector<Bytes> shapes;
    // Literals of 120 to 130 bytes lie around the limits for taking in a pair. What follows them
    // is one pair, two pairs, a run of three, or a single byte that moves the pair on by one
    // place.
    for (std::size_t singles = 120; singles <= 130; ++singles)
        for (const Bytes &after : {kPair, cat({kPair, distinct(5, 7)}), cat({kPair, {0x03, 0x03}, distinct(3, 9)}),
                                   repeat(3, 0xEE), cat({{0x05}, kPair, distinct(200, 9)})})
            shapes.push_back(cat({distinct(singles), after, distinct(3, 40)}));
    // The number of leading singles decides how pairs fill a literal. With 1 or 3 it grows through
    // odd sizes and ends at 127 bytes, with 2 through even sizes and ends at 126, and with 0 no
    // literal opens, so the pairs are coded as repeats.
    for (std::size_t singles = 0; singles <= 3; ++singles) shapes.push_back(cat({distinct(singles), pairs(140)}));
    // With 127 bytes open, one more byte fills the literal, two open a new one and three or more
    // end it. Runs of 129 and 130 also leave one or two bytes over after a full repeat.
    for (std::size_t run = 1; run <= 130; ++run)
        shapes.push_back(cat({distinct(127), repeat(run, 0xEE), distinct(2)}));
    for (const Bytes &shape : shapes)
        for (std::size_t lead = 2; lead <= 65; ++lead) {
            const Bytes input = cat({repeat(lead, 0xF5), shape});
            ASSERT_EQ(pack(input), modelPackBits(input)) << "shape of " << shape.size() << " lead " << lead;
        }
    const Bytes mixed = cat({distinct(37), kPair, repeat(5, 0x00), distinct(130, 3), pairs(20), repeat(70, 0x21), distinct(20, 50)});
    // The upper limit is inclusive, so the empty prefix and the whole input are both coded. A cut
    // may fall inside a pair or a run, which turns it into a shorter one.
    for (std::size_t count = 0; count <= mixed.size(); ++count) {
        const Bytes input(mixed.begin(), mixed.begin() + static_cast<std::ptrdiff_t>(count));
        ASSERT_EQ(pack(input), modelPackBits(input)) << "length " << count;
    }
}

TEST(PackBits, RandomInputsMatchTheRulesAndRoundTrip) {
    // A fixed seed lets a failing round be repeated with the same build.
    std::mt19937 random(20240611);
    // Byte sources from noise to long runs, and a mix of singles, pairs and
    // runs that keeps meeting literals at every fill level.
    auto generate = [&](int kind, std::size_t count) {
        Bytes bytes;
        std::uniform_int_distribution<int> anyByte(0, 255), small(0, 1), piece(1, 6), longPiece(1, 400);
        while (bytes.size() < count) {
            switch (kind) {
            case 0: bytes.push_back(static_cast<uint8_t>(anyByte(random))); break;
            case 1: bytes.push_back(static_cast<uint8_t>(small(random))); break;
            case 2:
                // Only 0x00 and 0xFF are drawn, so neighbouring pieces often have the same value
                // and merge into runs longer than the 400 bytes of one piece.
                bytes.insert(bytes.end(), longPiece(random), static_cast<uint8_t>(small(random) * 0xFF));
                break;
            default:
                // Two draws: a first result of 1 to 4 gives a single byte, otherwise a second draw
                // sets a length of 1 to 6. Singles dominate, so literals grow long before a run
                // ends them.
                bytes.insert(bytes.end(), piece(random) <= 4 ? 1 : piece(random),
                             static_cast<uint8_t>(anyByte(random)));
                break;
            }
        }
        // The last piece may overshoot, so the excess is cut to give exactly count bytes.
        bytes.resize(count);
        return bytes;
    };
    std::uniform_int_distribution<std::size_t> length(0, 1200);
    for (int round = 0; round < 2000; ++round) {
        // Eight long rounds over four kinds run each kind twice at 32767 bytes; the later rounds
        // stay short to keep the total time down.
        const std::size_t count = round < 8 ? 32767 : length(random);
        const Bytes input = generate(round % 4, count);
        const Bytes packed = pack(input);
        ASSERT_EQ(packed, modelPackBits(input)) << "round " << round;
        ASSERT_EQ(unpack(packed), input) << "round " << round;
    }
}

TEST(PackBitsBound, ReachedByLiteralsEndedAt126Bytes) {
    // These counts include partial last blocks, where the bound need not be met exactly, so only
    // the upper limit and the round trip are required.
    for (const std::size_t count : {100u, 126u, 127u, 128u, 254u, 1000u, 32767u}) {
        const Bytes packed = pack(worstCase(count));
        EXPECT_EQ(unpack(packed), worstCase(count));
        EXPECT_LE(packed.size(), static_cast<std::size_t>(packBitsBound(static_cast<int32_t>(count)))) << count;
    }
    // Exactly at the bound for whole literals and for a trailing pair.
    for (const std::size_t count : {126u, 128u, 252u, 254u, 126u * 260, 126u * 260 + 2}) {
        const int32_t n = static_cast<int32_t>(count);
        EXPECT_EQ(pack(worstCase(count)).size(), static_cast<std::size_t>(packBitsBound(n))) << count;
    }
    // The usual PackBits bound is too small for this coder.
    EXPECT_EQ(pack(worstCase(128)).size(), 130u);
    // 32762 is 260 blocks of 126 plus a pair, so there are 260 + 1 count bytes.
    EXPECT_EQ(pack(worstCase(32762)).size(), 32762u + 261);
}

// The sizes follow from the rules. 32767 alternating bytes make 255 literals of 128 and one of
// 127, hence 256 count bytes; a run of that length makes 255 repeats of 128 and one of 127, at two
// bytes each. Each run of three also takes two bytes.
TEST(PackBitsBound, ExactSizesOfExtremeInputs) {
    Bytes alternating(32767);
    for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? 0xAA : 0x55;
    // clang-format off
    const struct { const char *what; Bytes input; std::size_t size; } cases[] = {
        {"one byte", {0x42}, 2},
        {"alternating bytes", alternating, 32767 + 256},   // literals of 128
        {"longest run", repeat(32767, 0x00), 2 * 256},     // 0x81 pairs and FF 00
        {"runs of 3", [] { Bytes b; for (int i = 0; i < 100; ++i) b.insert(b.end(), 3, uint8_t(i)); return b; }(), 200},
    };
    // clang-format on
    for (const auto &c : cases) {
        const Bytes packed = pack(c.input);
        EXPECT_EQ(packed.size(), c.size) << c.what;
        EXPECT_LE(packed.size(), static_cast<std::size_t>(packBitsBound(static_cast<int32_t>(c.input.size()))));
    }
    // Empty input produces no bytes, so its bound must not reserve any.
    EXPECT_EQ(packBitsBound(0), 0);
}

namespace {

// firstByte and lastByte are both inclusive positions in line. expected holds everything
// encodeLine appends, from the zero prefix to the closing 0x80.
struct LineCase {
    const char *what;
    Bytes line;
    int32_t firstByte, lastByte;
    int16_t emptyFlag;
    Bytes expected;
};

LineRecord recordOf(int32_t firstByte, int32_t lastByte, int16_t emptyFlag) {
    // Value-initialised, so fields of the record that are not set below are zero and not stack
    // leftovers.
    LineRecord record{};
    record.firstByte = firstByte;
    record.lastByte = lastByte;
    record.emptyFlag = emptyFlag;
    return record;
}

// The line with the byte 0x42 at position at, junk 0x99 before it.
Bytes junkThen42(std::size_t at) { return cat({repeat(at, 0x99), {0x42}}); }

}  // namespace

// The prefix is coded apart from the data. For firstByte 1 it is the literal 00 00, and the byte
// 0x42 still opens its own literal 00 42 instead of joining it. A prefix of 129 is split like any
// run: 81 00, then 00 00.
TEST(EncodeLine, Framing) {
    const Bytes example = {0x00, 0x00, 0x00, 0x12, 0x34, 0x34, 0x56, 0x78, 0x78, 0x00, 0x00};
    // clang-format off
    const LineCase cases[] = {
        {"worked example", example, 3, 8, kLineHasData,
         {0xFE, 0x00, 0x05, 0x12, 0x34, 0x34, 0x56, 0x78, 0x78, 0x80}},
        {"empty line", example, 3, 8, kEmptyLine, {0x80}},
        {"any flag but 1 means data", {0x42}, 0, 0, 0, {0x00, 0x42, 0x80}},
        {"only byte 0", {0x42, 0x00}, 0, 0, kLineHasData, {0x00, 0x42, 0x80}},
        {"prefix for 1", junkThen42(1), 1, 1, kLineHasData, {0x00, 0x00, 0x00, 0x42, 0x80}},
        {"prefix for 2", junkThen42(2), 2, 2, kLineHasData, {0xFF, 0x00, 0x00, 0x42, 0x80}},
        {"prefix for 128", junkThen42(128), 128, 128, kLineHasData, {0x81, 0x00, 0x00, 0x42, 0x80}},
        {"prefix for 129", junkThen42(129), 129, 129, kLineHasData,
         {0x81, 0x00, 0x00, 0x00, 0x00, 0x42, 0x80}},
        {"prefix for 256", junkThen42(256), 256, 256, kLineHasData,
         {0x81, 0x00, 0x81, 0x00, 0x00, 0x42, 0x80}},
    };
    // clang-format on
    for (const LineCase &c : cases) {
        // A new block for each case, so the cursor and the length start from an empty block.
        BlockChunk block(64);
        encodeLine(recordOf(c.firstByte, c.lastByte, c.emptyFlag), &block.chunk, c.line.data());
        EXPECT_EQ(block.data(), c.expected) << c.what;
        EXPECT_EQ(blockLength(&block.chunk), c.expected.size()) << c.what;
        // The byte behind the expected output still has its fill value, so nothing was written
        // past the end mark.
        EXPECT_EQ(block.storage[kBlockHeaderSize + c.expected.size()], kUntouched) << c.what;
    }
}

TEST(EncodeLine, AppendsBehindEarlierLinesAndCarriesTheLength) {
    BlockChunk block(400);
    // 250 line-end bytes stand for 250 empty lines and bring the length close to the top of its
    // low byte, so the next append must carry.
    const Bytes earlier = repeat(250, kLineEnd);
    std::copy(earlier.begin(), earlier.end(), block.chunk.cursor);
    // The cursor and the length field are separate state. Both are moved by hand here, as
    // encodeLine appends at one and adds to the other.
    block.chunk.cursor += earlier.size();
    addBlockLength(&block.chunk, static_cast<int32_t>(earlier.size()));

    const Bytes line = {0x00, 0x00, 0x00, 0x12, 0x34, 0x34, 0x56, 0x78, 0x78};
    encodeLine(recordOf(3, 8, kLineHasData), &block.chunk, line.data());
    EXPECT_EQ(block.data(), cat({earlier, {0xFE, 0x00, 0x05, 0x12, 0x34, 0x34, 0x56, 0x78, 0x78, 0x80}}));
    // 250 + 10 = 260 = 0x0104. Adding to the low byte alone would leave 0x04 here and 0x00 in the
    // next byte.
    EXPECT_EQ(block.storage[3], 0x04);  // 260, little-endian
    EXPECT_EQ(block.storage[4], 0x01);
}

// Whole bands of random lines decode, line by line, to the bytes from
// firstByte to lastByte behind firstByte zeros; each line stays within
// encodedLineBound and the block length follows every append.
TEST(EncodeLine, RandomBandsRoundTripThroughTheReader) {
    std::mt19937 random(7);
    constexpr int kLines = 16;
    std::uniform_int_distribution<int> width(1, 3000), anyByte(0, 255), flavour(0, 3);
    for (int band = 0; band < 60; ++band) {
        const int32_t lineBytes = band == 0 ? 32767 : width(random);
        // Room for all lines at their worst size, so the block cannot run out whatever the random
        // lines hold.
        BlockChunk block(kBlockHeaderSize + kLines * static_cast<std::size_t>(encodedLineBound(lineBytes)));
        std::vector<Bytes> expected;
        for (int i = 0; i < kLines; ++i) {
            std::uniform_int_distribution<int32_t> position(0, lineBytes - 1);
            int32_t firstByte = position(random), lastByte = position(random);
            if (firstByte > lastByte) std::swap(firstByte, lastByte);
            const bool empty = flavour(random) == 0;
            // Exactly lastByte + 1 bytes: reading past lastByte is caught.
            std::unique_ptr<uint8_t[]> line(new uint8_t[lastByte + 1]);
            // About half the lines repeat the previous byte in 200 of 256 draws, which gives runs
            // and pairs; the others are noise and mostly literals.
            const bool runs = flavour(random) < 2;
            for (int32_t x = 0; x <= lastByte; ++x)
                line[x] =
                    static_cast<uint8_t>(runs && x > 0 && anyByte(random) < 200 ? line[x - 1] : anyByte(random));

            const uint8_t *before = block.chunk.cursor;
            const uint16_t lengthBefore = blockLength(&block.chunk);
            encodeLine(recordOf(firstByte, lastByte, empty ? kEmptyLine : kLineHasData), &block.chunk, line.get());
            const std::ptrdiff_t appended = block.chunk.cursor - before;
            // The bound is taken for lastByte + 1 and not for the full width, because bytes after
            // lastByte add nothing to the output.
            EXPECT_LE(appended, encodedLineBound(lastByte + 1));
            // The length field has 16 bits and a band of wide lines can exceed 65535, so the sum
            // is cut to the same width before comparing.
            EXPECT_EQ(blockLength(&block.chunk), static_cast<uint16_t>(lengthBefore + appended));

            Bytes decoded;
            if (!empty) {
                // Positions before firstByte decode to zero whatever the line held there, since
                // the encoder writes a zero prefix for them.
                decoded.assign(firstByte, 0x00);
                decoded.insert(decoded.end(), line.get() + firstByte, line.get() + lastByte + 1);
            }
            // An empty line is recorded as an empty entry, which keeps the list in step with the
            // reader's lines.
            expected.push_back(decoded);
        }
        const readback::DecodedLines lines = readback::decodeBlock(block.data());
        ASSERT_TRUE(lines.ok()) << lines.error;
        ASSERT_EQ(lines.lines, expected) << "band " << band << ", line width " << lineBytes;
    }
}

TEST(EncodedLineBound, ReachedWithFirstByteOneAndWorstCaseData) {
    // No bytes still need the end mark; one byte needs a count byte, itself and the end mark.
    EXPECT_EQ(encodedLineBound(0), 1);
    EXPECT_EQ(encodedLineBound(1), 3);
    for (const int32_t lineBytes : {2, 127, 128, 253, 1000, 32767}) {
        // With firstByte 1 the prefix spends two bytes on a single zero and the rest is worst-case
        // data. For 127 bytes this gives 2 + 127 + 1 = 130, one more than coding from byte 0.
        const Bytes line = cat({{0x99}, worstCase(static_cast<std::size_t>(lineBytes - 1))});
        int32_t largest = 0;
        // Every firstByte that can matter: the prefix's first pairs and 0.
        for (const int32_t firstByte : {0, 1, 2, 127, 128, 129, 130}) {
            // Such a record would start after its own last byte.
            if (firstByte >= lineBytes) continue;
            BlockChunk block(kBlockHeaderSize + static_cast<std::size_t>(encodedLineBound(lineBytes)));
            encodeLine(recordOf(firstByte, lineBytes - 1, kLineHasData), &block.chunk, line.data());
            largest = std::max(largest, static_cast<int32_t>(block.data().size()));
        }
        EXPECT_LE(largest, encodedLineBound(lineBytes)) << lineBytes;
        // The bound is met exactly only when the data after byte 0 is whole blocks of 126 or ends
        // in an extra pair. Of the widths listed, that holds for 127 and 253.
        if ((lineBytes - 1) % 126 == 0 || (lineBytes - 1) % 126 == 2) {
            EXPECT_EQ(largest, encodedLineBound(lineBytes)) << lineBytes;
        }
    }
}
