// chunk_chain.cpp -- building, rewinding, storing and releasing chunk chains.
#include "frame/chunk_chain.h"

#include <cstring>

#include "platform/memory.h"

namespace inkband {

Chunk *appendChunk(Chunk *chunk, int32_t size) {
    Chunk *added = allocRecord<Chunk>();
    if (!added) return nullptr;
    if (size > 0) {
        added->buffer = static_cast<uint8_t *>(allocZeroed(static_cast<std::size_t>(size)));
        if (!added->buffer) {
            release(added);
            return nullptr;
        }
    }
    added->start = added->buffer;
    added->cursor = added->buffer;
    added->capacity = size;
    chunk->nextAllocated = added;
    chunk->next = added;
    return added;
}

// Links a command chunk after chunk: a kept one, its buffer cleared as if
// new, when spare holds any, otherwise a newly allocated one.
static Chunk *appendCommandChunk(Chunk *chunk, Chunk **spare) {
    if (!spare || !*spare) return appendChunk(chunk, kCommandChunkSize);
    Chunk *kept = *spare;
    *spare = kept->nextAllocated;
    std::memset(kept->buffer, 0, static_cast<std::size_t>(kept->capacity));
    kept->start = kept->buffer;
    kept->cursor = kept->buffer;
    kept->next = nullptr;
    kept->nextAllocated = nullptr;
    kept->used = 0;
    chunk->nextAllocated = kept;
    chunk->next = kept;
    return kept;
}

Chunk *firstEmptyChunk(Chunk *head, Chunk **spare) {
    for (Chunk *chunk = head;; chunk = chunk->next) {
        if (chunk->cursor == chunk->start) return chunk;
        if (!chunk->nextAllocated) return appendCommandChunk(chunk, spare);
    }
}

bool reserveEmptyChunks(Chunk *head, int count, Chunk **spare) {
    Chunk *chunk = head;
    Chunk *last = head;
    // Skip the chunks in use, then count the empty ones that follow.
    while (chunk && chunk->cursor != chunk->start) {
        last = chunk;
        chunk = chunk->nextAllocated;
    }
    for (; chunk && count > 0; chunk = chunk->nextAllocated) {
        last = chunk;
        --count;
    }
    for (; count > 0; --count) {
        last = appendCommandChunk(last, spare);
        if (!last) return false;
    }
    return true;
}

// Releases every chunk appended after the head, buffer first, then record.
static void releaseAppended(Chunk *head) {
    Chunk *chunk = head->nextAllocated;
    while (chunk) {
        Chunk *following = chunk->nextAllocated;
        release(chunk->buffer);
        release(chunk);
        chunk = following;
    }
    head->next = nullptr;
    head->nextAllocated = nullptr;
}

void freeChain(Chunk *head) {
    release(head->buffer);
    head->start = nullptr;
    head->cursor = nullptr;
    releaseAppended(head);
}

void emptyCommandChain(Chunk *head, Chunk **spare) {
    if (spare) {
        // The appended chunks go in front of the kept ones, in chain order.
        Chunk *last = head->nextAllocated;
        if (last) {
            while (last->nextAllocated) last = last->nextAllocated;
            last->nextAllocated = *spare;
            *spare = head->nextAllocated;
        }
        head->next = nullptr;
        head->nextAllocated = nullptr;
    } else {
        releaseAppended(head);
    }
    head->used = 0;
    head->cursor = head->start;
}

void releaseSpareChunks(Chunk **spare) {
    while (*spare) {
        Chunk *chunk = *spare;
        *spare = chunk->nextAllocated;
        release(chunk->buffer);
        release(chunk);
    }
}

void addItem(OutputContext *context, const Chunk *chunk) {
    OutputList *list = context->currentList;
    if (list->count >= kItemCapacity) return;  // callers check their item counts first
    OutputItem &item = list->itemBase[list->count];
    item.data = chunk->buffer;
    item.length = static_cast<uint16_t>(chunkFill(chunk));
    ++list->count;
}

}  // namespace inkband
