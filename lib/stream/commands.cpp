// commands.cpp -- the bytes of the page header, skip, plane selection and
// empty plane block commands.
#include "stream/commands.h"

#include <cstring>

#include "config/print_mode.h"

namespace inkband {

namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kFrameOpen = 0x28;
constexpr uint8_t kPageStartLetter = 0x49;
constexpr uint8_t kBandHeightLetter = 0x4A;
constexpr uint8_t kSkipLetter = 0x65;
constexpr uint8_t kSelectLetter = 0x4C;
constexpr uint8_t kBlockLetter = 0x46;
// Escape, opening byte, letter and a two-byte length; blockLength and addBlockLength rely on that
// length sitting at offsets 3 and 4.
constexpr uint8_t kFrameSize = 5;

constexpr uint8_t kUpperKLetter = 'K';
constexpr uint8_t kLowerKLetter = 'k';

// Writes a command frame for parameterLength bytes; returns where they go.
uint8_t *putFrame(uint8_t *at, uint8_t letter, uint16_t parameterLength) {
    at[0] = kEscape;
    at[1] = kFrameOpen;
    at[2] = letter;
    putLe16(at + 3, parameterLength);
    return at + kFrameSize;
}

}  // namespace

void composePageHeader(Chunk *chunk, int16_t bandHeight) {
    uint8_t *at = putFrame(chunk->cursor, kPageStartLetter, 1);
    *at++ = 0x01;
    // The second frame starts at offset 6, right behind the first one's single parameter, so the
    // height byte lands at offset 11.
    at = putFrame(at, kBandHeightLetter, 1);
    *at++ = static_cast<uint8_t>(bandHeight);
    chunk->cursor = at;
}

int32_t composeSkipCommand(Chunk *chunk, int32_t count) {
    if (count <= 0 || count > kMaxSkipCount) return 0;
    uint8_t *at = putFrame(chunk->cursor, kSkipLetter, 2);
    // High byte first, unlike the frame's own length: 300 bands give 02 00 for the length, then 01
    // 2C.
    putBe16(at, static_cast<uint16_t>(count));
    chunk->cursor = at + 2;
    return kFrameSize + 2;
}

void composeSelectionCommand(Chunk *chunk, int16_t selectionCode, int16_t printMode) {
    const uint8_t *letters = nullptr;
    uint16_t count = 0;
    // One array serves three codes: K alone points at entry 0, k alone at entry 1, both take the
    // two in order.
    constexpr uint8_t kBothK[] = {kUpperKLetter, kLowerKLetter};
    switch (selectionCode) {
    case kSelectK:
        letters = &kBothK[0];
        count = 1;
        break;
    case kSelectLowerK:
        letters = &kBothK[1];
        count = 1;
        break;
    case kSelectBothK:
        letters = kBothK;
        count = 2;
        break;
    case kSelectAll: {
        const ModeInfo &mode = modeInfo(printMode);
        letters = mode.letters;
        count = static_cast<uint16_t>(mode.outputPlanes);
        break;
    }
    default: break;
    }
    // Leaves before the frame is written, so no selection without letters goes out and memcpy
    // never sees the null pointer.
    if (count == 0) return;
    uint8_t *at = putFrame(chunk->cursor, kSelectLetter, count);
    std::memcpy(at, letters, count);
    chunk->cursor = at + count;
}

// Writes at start, not at the cursor, so earlier block data is dropped; the zero length is what
// addBlockLength then counts up from.
void resetPlaneBlock(Chunk *chunk) { chunk->cursor = putFrame(chunk->start, kBlockLetter, 0); }

}  // namespace inkband
