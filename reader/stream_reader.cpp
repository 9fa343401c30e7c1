/* stream_reader.cpp -- the command stream's grammar: page headers, band
 * skips, plane selections and plane blocks of run-length coded lines. */
#include "reader/stream_reader.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace inkband::reader {

namespace {

constexpr uint8_t kEscape = 0x1B;    // first byte of every framed command
constexpr uint8_t kFrame = 0x28;     // second byte of every framed command
constexpr uint8_t kFormFeed = 0x0C;  // ends a page, no frame
constexpr uint8_t kLineEnd = 0x80;   // in place of a count byte: the line is complete
constexpr int kFrameBytes = 5;       // escape, frame, letter, 16-bit length
constexpr int kHeaderBytes = 12;     // the page header's two commands
constexpr int kMaxSkip = 32767;      // largest count of one band skip command

// Indexed by mode number, with the plane letters in plane order. The last two numbers are the
// indexes of K and k in that order, -1 where the mode lacks one: mode 5 has K at 3 and k at 4. A
// letter with the top bit set is a second plane of the same base letter, so 0xC3 is 'C' | 0x80.
// Row 0 stands for a page whose mode is unknown and has no planes.
constexpr ModeLetters kModes[kModeCount] = {
    {0, {}, -1, -1},
    {1, {'K'}, 0, -1},
    {3, {'C', 'M', 'Y'}, -1, -1},
    {4, {'C', 'M', 'Y', 'K'}, 3, -1},
    {4, {'C', 'M', 'Y', 'k'}, -1, 3},
    {5, {'C', 'M', 'Y', 'K', 'k'}, 3, 4},
    {6, {'C', 'M', 'Y', 'c', 'm', 'k'}, -1, 5},
    {8, {'C', 'M', 'Y', 'k', 0xC3, 0xCD, 0xD9, 0xEB}, -1, 3},
};

// One form of the plane selection command and the modes that send it.
struct Selection {
    uint8_t code;        // 1 K, 2 k, 3 K and k, 4 all planes
    uint8_t count;       // letters
    uint8_t letters[8];  // in the order sent
    uint8_t modes;       // bit m: mode m sends this form
};

// Bit 0 stays clear because modes start at 1, so the mask 0xFE means modes 1 to 7.
constexpr uint8_t modeBit(int mode) { return static_cast<uint8_t>(1u << mode); }

// The letter strings differ in every row, so a command matches at most one of them. The code does
// not identify a row, as all the full selections share 4. A new row needs letters that belong to
// every mode in its mask, because slot use and plane ordering rely on that.
constexpr Selection kSelections[] = {
    {1, 1, {'K'}, modeBit(1) | modeBit(3) | modeBit(5)},
    {2, 1, {'k'}, modeBit(4) | modeBit(5) | modeBit(6) | modeBit(7)},
    {3, 2, {'K', 'k'}, modeBit(5)},
    {4, 3, {'C', 'M', 'Y'}, modeBit(2)},
    {4, 4, {'C', 'M', 'Y', 'K'}, modeBit(3)},
    {4, 4, {'C', 'M', 'Y', 'k'}, modeBit(4)},
    {4, 5, {'C', 'M', 'Y', 'K', 'k'}, modeBit(5)},
    {4, 6, {'C', 'M', 'Y', 'c', 'm', 'k'}, modeBit(6)},
    {4, 8, {'C', 'M', 'Y', 'k', 0xC3, 0xCD, 0xD9, 0xEB}, modeBit(7)},
};

std::string hexByte(uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

std::string commandName(uint8_t letter) {
    switch (letter) {
    case 'I': return "page header";
    case 'J': return "band height command";
    case 'e': return "band skip command";
    case 'L': return "plane selection";
    case 'F': return "plane block";
    default: return "command " + hexByte(letter);
    }
}

// For messages: the mask 0x2A has bits 1, 3 and 5 set and reads "1, 3, 5".
std::string modeList(uint8_t mask) {
    std::string text;
    for (int m = 1; m < kModeCount; ++m)
        if (mask & modeBit(m)) text += (text.empty() ? "" : ", ") + std::to_string(m);
    return text;
}

// The page being read, with its planes held by letter until the mode is known.
struct PageBuilder {
    Page page;                                // counts and bands so far
    std::array<PlaneData, kMaxPlanes> slots;  // planes in the order their letters appeared
    int slotCount = 0;                        // slots in use
    std::array<int, kMaxPlanes> active{};     // slots of the active selection, in order
    int activeCount = 0;                      // 0 until the page's first selection
    bool inBand = false;                      // a band waits for plane blocks
    int blocksDone = 0;                       // plane blocks of the band read so far
    SentBand band{};                          // the band being read, masks by slot

    // Finds the letter's slot or takes the next free one, without a bounds check. The caller must
    // first have checked that the selection shares a mode with the page's earlier ones: the
    // letters seen then all belong to one mode, which has at most eight.
    int slotOf(uint8_t letter) {
        for (int s = 0; s < slotCount; ++s)
            if (slots[s].letter == letter) return s;
        slots[slotCount].letter = letter;
        return slotCount++;
    }
};

// Walks the stream one command at a time: step() checks the frame and the state, then hands over
// to one method per command. Pages collect in page_ and move to result_ when they close, while
// their planes go to pending_ under the same index for readStream to order once the modes are
// known.
class Reader {
public:
    Reader(const uint8_t *data, std::size_t size, ReadResult &result)
        : data_(data), size_(size), result_(result) {}

    void run() {
        while (pos_ < size_ && step()) {
        }
        // A last page without a form feed is accepted and ends with the stream, but not in the
        // middle of a band. After an error the open page is dropped, and the pages closed before
        // it stay in the result.
        if (result_.ok && open_) {
            if (page_.inBand) {
                fail(size_, "stream ends inside a band: expected " + expectedBlock());
                return;
            }
            closePage(size_);
        }
    }

private:
    const uint8_t *data_;
    std::size_t size_;
    ReadResult &result_;
    // Each handler advances it only once its command is accepted, so fail(pos_, ...) names the
    // command's first byte.
    std::size_t pos_ = 0;  // next byte to read
    bool open_ = false;    // a page header has been read and its page goes on
    PageBuilder page_;     // the open page

    // Records where reading stopped and returns false, so callers can write return fail(...).
    // Pages count from 1 and include the open one; bands count from 0, with -1 when no page is
    // open.
    bool fail(uint64_t at, std::string message) {
        result_.ok = false;
        result_.error.offset = at;
        result_.error.page = static_cast<int32_t>(result_.pages.size()) + (open_ ? 1 : 0);
        result_.error.band = open_ ? page_.page.bandCount : -1;
        result_.error.message = std::move(message);
        return false;
    }

    std::size_t left() const { return size_ - pos_; }

    // Valid only inside a band. Plane blocks carry no letter of their own, so their place in the
    // active selection alone tells which plane they belong to.
    std::string expectedBlock() const {
        const int slot = page_.active[page_.blocksDone];
        return "plane block for plane " + letterName(page_.slots[slot].letter) + " (" +
               std::to_string(page_.blocksDone + 1) + " of " + std::to_string(page_.activeCount) + ")";
    }

    // Reads one command at pos_; false when the stream is malformed.
    bool step() {
        const uint8_t first = data_[pos_];
        // Tested before the frame size because a form feed is a single byte and may be the last
        // one of the stream.
        if (first == kFormFeed) return formFeed();
        const std::string expected =
            std::string("expected a command (1B 28)") + (open_ ? " or the form feed byte" : "");
        if (first != kEscape) return fail(pos_, expected + ", found " + hexByte(first));
        if (left() < kFrameBytes)
            return fail(pos_, "stream ends inside a command frame: " + std::to_string(left()) +
                                  " bytes left, a frame has 5");
        if (data_[pos_ + 1] != kFrame) return fail(pos_, expected + ", found 0x1B " + hexByte(data_[pos_ + 1]));
        const uint8_t letter = data_[pos_ + 2];
        // The length is low byte first and counts the parameters without the frame: 2C 01 gives
        // 0x2C + 0x100 = 300.
        const std::size_t length = data_[pos_ + 3] | (data_[pos_ + 4] << 8);
        // The frame check above guarantees at least 5 bytes left, so this subtraction cannot wrap.
        // From here on handlers may read all length parameter bytes without another check.
        if (length > left() - kFrameBytes)
            return fail(pos_, commandName(letter) + " declares " + std::to_string(length) + " parameter bytes, " +
                                  std::to_string(left() - kFrameBytes) + " remain");
        if (!open_ && letter != 'I')
            return fail(pos_, "expected a page header (1B 28 49 01 00 01), found the " + commandName(letter));
        // Once a band has begun, only its remaining plane blocks may follow. This keeps skips,
        // selections and new pages from cutting a band short.
        if (page_.inBand && letter != 'F')
            return fail(pos_, "expected " + expectedBlock() + ", found the " + commandName(letter));
        switch (letter) {
        case 'I': return pageHeader(length);
        case 'e': return bandSkip(length);
        case 'L': return selection(length);
        case 'F': return planeBlock(length);
        case 'J': return fail(pos_, "band height command outside a page header");
        default: return fail(pos_, "unknown command letter " + hexByte(letter));
        }
    }

    bool formFeed() {
        if (!open_) return fail(pos_, "expected a page header (1B 28 49 01 00 01), found the form feed byte");
        if (page_.inBand) return fail(pos_, "expected " + expectedBlock() + ", found the form feed byte");
        page_.page.formFeed = true;
        // Stepping over the byte first makes it count towards the page's streamBytes.
        ++pos_;
        closePage(pos_);
        return true;
    }

    bool pageHeader(std::size_t length) {
        // The length is tested first, so the parameter byte is read only when the frame is known
        // to hold it.
        if (length != 1 || data_[pos_ + 5] != 0x01) return fail(pos_, "page header: expected 1B 28 49 01 00 01");
        const std::size_t second = pos_ + 6;
        static constexpr uint8_t kBandHeightFrame[] = {kEscape, kFrame, 'J', 0x01, 0x00};
        // step() checked only the first command's length, so the 6 bytes of the second one need
        // their own check. The band height is the last of them.
        if (size_ - second < 6 || std::memcmp(data_ + second, kBandHeightFrame, sizeof kBandHeightFrame) != 0)
            return fail(second, "page header: expected the band height command 1B 28 4A 01 00 h");
        // A new header also ends a page that had no form feed. This must come before page_ is
        // reset, since closePage takes the bands and planes from it and clears open_.
        if (open_) closePage(pos_);
        open_ = true;
        page_ = PageBuilder{};
        page_.page.offset = pos_;
        page_.page.bandHeight = data_[second + 5];
        pos_ += kHeaderBytes;
        return true;
    }

    // A page with band height 0 may exist but cannot hold bands. Call this before roomForBands,
    // which divides by the height.
    bool needBands() {
        if (page_.page.bandHeight == 0) return fail(pos_, "the page header's band height 0 admits no bands");
        return true;
    }

    // The page may take `bands` more without a raster line number past int32.
    bool roomForBands(int64_t bands) {
        // With height 128 the limit is 2147483647 / 128 = 16777215 bands, so the last raster line
        // is 2147483519. Comparing against the remaining room avoids adding past the limit.
        const int64_t limit = std::numeric_limits<int32_t>::max() / page_.page.bandHeight;
        if (bands > limit - page_.page.bandCount)
            return fail(pos_, "the page runs past raster line 2147483647 (band " +
                                  std::to_string(page_.page.bandCount) + " + " + std::to_string(bands) + ")");
        return true;
    }

    bool bandSkip(std::size_t length) {
        if (!needBands()) return false;
        if (length != 2)
            return fail(pos_, "band skip command: expected parameter length 2, found " + std::to_string(length));
        // Unlike the frame's length, the count is high byte first: 01 2C is 300 bands.
        const int count = (data_[pos_ + 5] << 8) | data_[pos_ + 6];
        if (count < 1 || count > kMaxSkip)
            return fail(pos_,
                        "band skip command: expected a count from 1 to 32767, found " + std::to_string(count));
        if (!roomForBands(count)) return false;
        // Skipped bands get no entry in bands, only a gap in the numbers: after 3 bands and a skip
        // of 5, the next band sent is number 8.
        page_.page.bandCount += count;
        page_.page.bandsSkipped += count;
        ++page_.page.skipCommands;
        pos_ += kFrameBytes + length;
        return true;
    }

    bool selection(std::size_t length) {
        if (!needBands()) return false;
        const uint8_t *letters = data_ + pos_ + kFrameBytes;
        const Selection *found = nullptr;
        for (const Selection &s : kSelections)
            if (s.count == length && std::memcmp(s.letters, letters, length) == 0) found = &s;
        if (!found) {
            std::string named;
            for (std::size_t i = 0; i < length && i < kMaxPlanes; ++i) named += letterName(letters[i]);
            if (length > kMaxPlanes) named += "...";
            return fail(pos_, "plane selection: expected the planes of one print mode, found " +
                                  std::to_string(length) + " letters '" + named + "'");
        }
        // Each selection narrows the modes the page can have. K alone leaves 1, 3 and 5, and a
        // following CMYK leaves only 3; a lone k would then be refused. The mask therefore never
        // drops to 0 after the first selection.
        const uint8_t allowed = page_.page.selectionCommands ? page_.page.modeCandidates : 0xFE;
        if ((allowed & found->modes) == 0)
            return fail(pos_, "plane selection for modes " + modeList(found->modes) +
                                  " in a page whose earlier selections allow modes " + modeList(allowed));
        page_.page.modeCandidates = allowed & found->modes;
        ++page_.page.selectionCommands;
        page_.activeCount = found->count;
        for (int i = 0; i < found->count; ++i) page_.active[i] = page_.slotOf(found->letters[i]);
        // A selection opens a band itself, so its plane blocks must follow at once. This runs
        // before pos_ moves, because the band's offset is that of the selection.
        if (!startBand(found->code, static_cast<uint32_t>(kFrameBytes + length))) return false;
        pos_ += kFrameBytes + length;
        return true;
    }

    bool startBand(uint8_t code, uint32_t commandBytes) {
        if (!roomForBands(1)) return false;
        page_.inBand = true;
        page_.blocksDone = 0;
        page_.band = SentBand{};
        // bandCount rises only when the band's last block is read, so until then it is this band's
        // own number, also in error messages.
        page_.band.band = page_.page.bandCount;
        page_.band.offset = pos_;
        page_.band.selection = code;
        page_.band.commandBytes = commandBytes;
        return true;
    }

    bool planeBlock(std::size_t length) {
        if (!page_.inBand) {
            if (!needBands()) return false;
            if (page_.activeCount == 0) return fail(pos_, "plane block before the page's first plane selection");
            // A block outside a band opens the next one with the selection still in force. After a
            // K, k selection the first two blocks fill one band, and a third block starts another
            // without a new command. The finished band is still in page_.band, so its code can be
            // taken from there; commandBytes is 0 as no selection was sent.
            const uint8_t code = page_.band.selection;  // the active selection is the last band's
            if (!startBand(code, 0)) return false;
        }
        const int slot = page_.active[page_.blocksDone];
        PlaneData &plane = page_.slots[slot];
        bool hasData = false;
        if (!decodeBlock(plane, pos_ + kFrameBytes, length, hasData)) return false;
        plane.encodedBytes += kFrameBytes + length;
        ++plane.blocksSent;
        page_.band.blockBytes[slot] = static_cast<uint32_t>(kFrameBytes + length);
        // An empty block, or one with only line ends, still counts as sent; dataMask is set only
        // when some line decoded to at least one byte.
        page_.band.sentMask |= static_cast<uint8_t>(1u << slot);
        if (hasData) page_.band.dataMask |= static_cast<uint8_t>(1u << slot);
        pos_ += kFrameBytes + length;
        if (++page_.blocksDone == page_.activeCount) {
            page_.page.bands.push_back(page_.band);
            page_.inBand = false;
            ++page_.page.bandCount;
        }
        return true;
    }

    // Decodes the lines of one block into the plane: exactly bandHeight lines,
    // or none at all for the empty block.
    bool decodeBlock(PlaneData &plane, std::size_t start, std::size_t length, bool &hasData) {
        if (length == 0) return true;
        const std::size_t end = start + length;
        const int height = page_.page.bandHeight;
        // startBand made sure that this band's last line fits in int32, which the cast of firstY +
        // line below relies on.
        const int64_t firstY = page_.band.band * height;
        std::size_t at = start;
        for (int line = 0; line < height; ++line) {
            const std::size_t lineStart = plane.pool.size();
            for (;;) {
                if (at >= end)
                    return fail(at, "plane block for plane " + letterName(plane.letter) + " ends inside line " +
                                        std::to_string(line) + " of " + std::to_string(height) +
                                        ": expected a count byte or the line end 0x80");
                const uint8_t code = data_[at];
                if (code == kLineEnd) {
                    ++at;
                    break;
                }
                // Codes 0x00 to 0x7F copy the next 1 to 128 bytes; 0x81 to 0xFF repeat the next
                // byte 128 down to 2 times. So 02 11 22 33 FE 00 80 is three literal bytes, then
                // 257 - 254 = 3 zeros, then the line end: 6 bytes.
                const std::size_t run = code < 0x80 ? code + 1u : 257u - code;
                const std::size_t operand = code < 0x80 ? run : 1;
                if (operand > end - at - 1)
                    return fail(at, std::string(code < 0x80 ? "literal of " : "repeat of ") + std::to_string(run) +
                                        " bytes runs past the end of the plane block (" +
                                        std::to_string(end - at - 1) + " bytes left)");
                // Checked before the bytes are stored, so a line never grows past the limit.
                if (plane.pool.size() - lineStart + run > static_cast<std::size_t>(kMaxLineBytes))
                    return fail(at, "line " + std::to_string(line) + " of plane " + letterName(plane.letter) +
                                        " decodes to more than 32767 bytes");
                if (code < 0x80)
                    plane.pool.insert(plane.pool.end(), data_ + at + 1, data_ + at + 1 + run);
                else
                    plane.pool.insert(plane.pool.end(), run, data_[at + 1]);
                at += 1 + operand;
            }
            const auto decoded = static_cast<uint32_t>(plane.pool.size() - lineStart);
            // Empty lines leave no entry. Since bands and their lines are read top down, the
            // entries stay in ascending y, which the binary search in PlaneData::line needs.
            if (decoded > 0) {
                plane.lines.push_back(
                    {static_cast<int32_t>(firstY + line), static_cast<uint32_t>(lineStart), decoded});
                plane.widthBytes = std::max(plane.widthBytes, decoded);
                hasData = true;
            }
        }
        // The block must end exactly with its last line. Leftover bytes are refused, as are
        // missing lines above.
        if (at != end)
            return fail(at, "plane block for plane " + letterName(plane.letter) + " holds " +
                                std::to_string(end - at) + " bytes after its " + std::to_string(height) +
                                " lines (band height " + std::to_string(height) + ")");
        return true;
    }

    void closePage(std::size_t end) {
        page_.page.streamBytes = end - page_.page.offset;
        result_.pages.push_back(std::move(page_.page));
        // The planes stay in the slots until the job's mode is resolved.
        pending_.emplace_back();
        // Exactly one entry is added per page, even for a page without planes, so that pending_
        // and result_.pages keep the same indexes.
        for (int s = 0; s < page_.slotCount; ++s) pending_.back().push_back(std::move(page_.slots[s]));
        open_ = false;
        page_ = PageBuilder{};
    }

public:
    std::vector<std::vector<PlaneData>> pending_;  // per page: its planes in slot order
};

// Picks the mode among a page's candidates: a preferred one, else one every
// page of the job agrees with, else the lowest.
int resolveMode(uint8_t candidates, uint8_t jobCandidates, uint8_t preferred) {
    if (candidates == 0) return 0;
    // The lowest bit of the first non-empty mask wins. A page that sent only K has candidates 1, 3
    // and 5; if the other pages allow only 3 and nothing is preferred, it becomes mode 3, and on
    // its own it becomes mode 1. Pages that share no mode make jobCandidates 0, and each then
    // falls back on its own candidates.
    for (const uint8_t choice : {static_cast<uint8_t>(candidates & preferred),
                                 static_cast<uint8_t>(candidates & jobCandidates), candidates})
        if (choice) return std::countr_zero(static_cast<unsigned>(choice));
    return 0;
}

// Puts a page's planes into the plane order of its mode; bands' masks and
// byte counts move from slot order to plane order with them.
void orderPlanes(Page &page, std::vector<PlaneData> &slots) {
    const ModeLetters &mode = kModes[page.mode];
    // In mode 5, a page that sent K, k first and then C, M, Y, K, k has its slots in the order K,
    // k, C, M, Y, so this map is 3, 4, 0, 1, 2. A sentMask of 0x03 then becomes 0x18.
    std::array<int, kMaxPlanes> planeOfSlot{};
    // Planes the page never sent still get their place and letter, but hold no lines.
    page.planes.resize(mode.count);
    for (int p = 0; p < mode.count; ++p) page.planes[p].letter = mode.letters[p];
    for (std::size_t s = 0; s < slots.size(); ++s) {
        for (int p = 0; p < mode.count; ++p)
            if (mode.letters[p] == slots[s].letter) {
                planeOfSlot[s] = p;
                page.planes[p] = std::move(slots[s]);
            }
    }
    for (SentBand &band : page.bands) {
        // Built in a copy because slots and planes are permuted: writing in place would overwrite
        // counts not yet moved.
        SentBand moved = band;
        moved.dataMask = moved.sentMask = 0;
        moved.blockBytes = {};
        for (std::size_t s = 0; s < slots.size(); ++s) {
            const auto bit = static_cast<uint8_t>(1u << planeOfSlot[s]);
            if (band.sentMask & (1u << s)) moved.sentMask |= bit;
            if (band.dataMask & (1u << s)) moved.dataMask |= bit;
            moved.blockBytes[planeOfSlot[s]] = band.blockBytes[s];
        }
        band = moved;
    }
}

}  // namespace

// Numbers out of range get the empty mode 0, so callers may loop over count without checking the
// mode.
const ModeLetters &modeLetters(int mode) { return kModes[mode >= 0 && mode < kModeCount ? mode : 0]; }

// Returns an empty span for a line without data. The span points into pool, so it holds only as
// long as the pool is unchanged.
std::span<const uint8_t> PlaneData::line(int32_t y) const {
    const auto it = std::lower_bound(lines.begin(), lines.end(), y,
                                     [](const DecodedLine &l, int32_t value) { return l.y < value; });
    if (it == lines.end() || it->y != y) return {};
    return {pool.data() + it->offset, it->length};
}

// Reads all pages first and settles modes afterwards, because an ambiguous page is decided with
// the help of the others. A malformed stream still returns the pages closed before the error, with
// modes and planes in order. Null data reads as an empty stream.
ReadResult readStream(const uint8_t *data, std::size_t size, const ReadOptions &options) noexcept {
    ReadResult result;
    result.streamBytes = size;
    try {
        Reader reader(data, data ? size : 0, result);
        reader.run();
        // The modes that every page with a selection allows. Pages without one have no candidates
        // and are passed over, as they would clear the mask.
        uint8_t jobCandidates = 0xFE;
        for (const Page &page : result.pages)
            if (page.modeCandidates) jobCandidates &= page.modeCandidates;
        for (std::size_t i = 0; i < result.pages.size(); ++i) {
            Page &page = result.pages[i];
            page.mode = resolveMode(page.modeCandidates, jobCandidates, options.preferredModes);
            orderPlanes(page, reader.pending_[i]);
        }
    } catch (const std::bad_alloc &) {
        // Pages may be left without their mode or planes at this point, so none are returned.
        result.pages.clear();
        result.ok = false;
        result.error = {0, 0, -1, "out of memory"};
    } catch (...) {
        result.pages.clear();
        result.ok = false;
        result.error = {0, 0, -1, "internal error"};
    }
    return result;
}

// Gives text such as "byte 120, page 2, band 0: ...", leaving out the page when it is 0 and the
// band when it is -1.
std::string describe(const ReadError &error) {
    std::string text = "byte " + std::to_string(error.offset);
    if (error.page > 0) text += ", page " + std::to_string(error.page);
    if (error.band >= 0) text += ", band " + std::to_string(error.band);
    return text + ": " + error.message;
}

// 0xC3 reads "C+". A byte whose low seven bits are not a visible character is shown in hex, so
// 0x85 reads "0x05+" and messages stay printable whatever the stream holds.
std::string letterName(uint8_t letter) {
    const auto base = static_cast<uint8_t>(letter & 0x7F);
    std::string text = base >= 0x21 && base < 0x7F ? std::string(1, static_cast<char>(base)) : hexByte(base);
    return letter & 0x80 ? text + "+" : text;
}

}  // namespace inkband::reader
