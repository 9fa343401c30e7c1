// chunk_chain.h -- chains of zero-filled chunks that hold every output byte,
// and the appending of list entries.
#pragma once

#include <cstdint>

#include "frame/context.h"

namespace inkband {

// Links a new chunk with a size-byte buffer after chunk (the chain's last);
// null on allocation failure, leaving the chain as it was.
Chunk *appendChunk(Chunk *chunk, int32_t size);

// First chunk with nothing written since the last rewind, appending an
// 80-byte chunk when all hold something (one of spare's, cleared, when spare
// is given and holds any); null when that allocation fails.
Chunk *firstEmptyChunk(Chunk *head, Chunk **spare = nullptr);

// Makes sure the chain holds at least count empty chunks from its first empty
// one on, so that count commands can later be placed without allocating.
bool reserveEmptyChunks(Chunk *head, int count, Chunk **spare = nullptr);

// Bytes written into a chunk.
inline int32_t chunkFill(const Chunk *chunk) { return static_cast<int32_t>(chunk->cursor - chunk->start); }

// Rebuilds start, cursor and next from buffer, used and nextAllocated. Inline:
// every line rewinds each plane's chain, most of them one chunk long.
inline void rewindChain(Chunk *head) {
    for (Chunk *chunk = head; chunk; chunk = chunk->nextAllocated) {
        chunk->start = chunk->buffer;
        chunk->cursor = chunk->buffer ? chunk->buffer + chunk->used : nullptr;
        chunk->next = chunk->nextAllocated;
    }
}

// Stores each chunk's fill in used; a released chain is left alone.
inline void saveChainLevels(Chunk *head) {
    for (Chunk *chunk = head; chunk; chunk = chunk->next) {
        if (chunk->start) chunk->used = chunkFill(chunk);
    }
}

// Releases the head's buffer and every appended chunk with its buffer.
void freeChain(Chunk *head);

// Releases the appended command chunks (or, when spare is given, keeps them
// there for later calls) and leaves the head empty.
void emptyCommandChain(Chunk *head, Chunk **spare = nullptr);

// Releases every chunk kept in spare.
void releaseSpareChunks(Chunk **spare);

// Appends the chunk's content as the next entry of the running call's list.
void addItem(OutputContext *context, const Chunk *chunk);

}  // namespace inkband
