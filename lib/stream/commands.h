// commands.h -- composing the framed printer commands into chunks, and the
// plane block header with its little-endian length field.
#pragma once

#include <cstdint>

#include "frame/context.h"

namespace inkband {

constexpr uint8_t kFormFeed = 0x0C;       // sent as one unframed byte
constexpr int32_t kMaxSkipCount = 32767;  // most bands one skip command passes over

// Selection codes of the plane selection command.
constexpr int16_t kSelectK = 1;       // the K plane only
constexpr int16_t kSelectLowerK = 2;  // the k plane only
constexpr int16_t kSelectBothK = 3;   // the K and the k plane
constexpr int16_t kSelectAll = 4;     // every plane of the mode

// Two-byte writers, named by byte order. Every length in the stream is
// little-endian; only the skip command's band count is big-endian.
inline void putLe16(uint8_t *at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline void putBe16(uint8_t *at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// The data length of the plane block held from the chunk's start.
inline uint16_t blockLength(const Chunk *chunk) {
    return static_cast<uint16_t>(chunk->start[3] | chunk->start[4] << 8);
}

// Adds bytes appended behind the block to its length field.
inline void addBlockLength(Chunk *chunk, int32_t added) {
    putLe16(chunk->start + 3, static_cast<uint16_t>(blockLength(chunk) + added));
}

// The composers append at the cursor and move it; none checks room (the
// longest command is 13 bytes, a command chunk holds 80).

// The two page header commands, 12 bytes; the last is bandHeight's low byte.
void composePageHeader(Chunk *chunk, int16_t bandHeight);

// One skip command for 1 to 32767 bands; returns 7, or 0 having written
// nothing for any other count.
int32_t composeSkipCommand(Chunk *chunk, int32_t count);

// The plane selection command for a selection code (1 to 4) and the page's
// print mode; writes nothing for a code or mode that names no plane.
void composeSelectionCommand(Chunk *chunk, int16_t selectionCode, int16_t printMode);

// Makes the chunk hold the empty plane block, cursor directly behind it.
void resetPlaneBlock(Chunk *chunk);

}  // namespace inkband
