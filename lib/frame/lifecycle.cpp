// lifecycle.cpp -- OutputOpen, OutputClose, OutputInit and OutputProduce:
// creating and releasing a context, and the two exports with no work.
#include "frame/lifecycle.h"

#include <cstring>

#include "frame/chunk_chain.h"
#include "frame/state_machine.h"
#include "platform/memory.h"

namespace inkband {

// Builds a job's context from zero-filled blocks and takes it apart again, with one teardown
// serving both a close and a failed open. Between pages, plane buffers move from their slots into
// the context's spares, and takeBuffer hands them back cleared. Pointers are nulled as blocks are
// released or moved, so teardown can run over slots that are empty, parked or never filled.
void releasePlaneBuffers(OutputContext *context) {
    for (PlaneState &plane : context->planes) freeChain(&plane.bandChain);
    SpareBuffers &spares = context->spares;
    for (int j = 0; j < kPlaneSlots; ++j) {
        Chunk &staging = context->stagingChunk[j];
        release(staging.buffer);
        staging.start = nullptr;
        staging.cursor = nullptr;
        release(context->planeLine[j]);
        release(spares.band[j]);
        release(spares.staging[j]);
        release(spares.planeLine[j]);
    }
    releaseSpareChunks(&spares.commandChunks);
}

// Moves an owned buffer into its spare slot; the slot's old buffer goes.
static void keep(uint8_t *&spare, uint8_t *&buffer) {
    // An empty slot leaves its spare alone, so parking twice in a row keeps what the first call
    // saved.
    if (!buffer) return;
    release(spare);
    spare = buffer;
    buffer = nullptr;
}

void parkPlaneBuffers(OutputContext *context) {
    SpareBuffers &spares = context->spares;
    for (int j = 0; j < kPlaneSlots; ++j) {
        Chunk &band = context->planes[j].bandChain;
        keep(spares.band[j], band.buffer);
        freeChain(&band);  // the head's buffer is kept; appended chunks go
        Chunk &staging = context->stagingChunk[j];
        keep(spares.staging[j], staging.buffer);
        staging.start = nullptr;
        staging.cursor = nullptr;
        // Runs before keep, which nulls planeLine, and only when a buffer really moves, so the
        // size stays that of the spare.
        if (context->planeLine[j]) spares.planeLineBytes[j] = context->planeLineBytes[j];
        keep(spares.planeLine[j], context->planeLine[j]);
    }
}

uint8_t *takeBuffer(uint8_t *&kept, int32_t keptBytes, int32_t bytes) {
    if (kept && keptBytes == bytes) {
        uint8_t *buffer = kept;
        kept = nullptr;
        std::memset(buffer, 0, static_cast<std::size_t>(bytes));  // reads as freshly allocated
        return buffer;
    }
    // The old block goes before the new one is requested, so a failed allocation leaves the caller
    // with neither.
    release(kept);
    return static_cast<uint8_t *>(allocZeroed(static_cast<std::size_t>(bytes)));
}

// Releases the context and everything it owns; the teardown of OutputClose
// and the unwinding of a failed OutputOpen.
static void releaseContext(OutputContext *&context) {
    release(context->opState);
    releasePlaneBuffers(context);
    freeChain(&context->commandChain);
    release(context->itemArray);
    release(context->list);
    context->currentList = nullptr;
    // Goes last, since the lines above reach their blocks through context.
    release(context);
}

}  // namespace inkband

using namespace inkband;

int32_t inkband::openContext(OutputContext **handle) {
    if (!handle) return OUT_OPEN_FAILED;
    *handle = nullptr;
    OutputContext *context = allocRecord<OutputContext>();
    if (!context) return OUT_OPEN_FAILED;
    context->lastLineY = -1;
    context->list = allocRecord<OutputList>();
    context->currentList = context->list;
    // Each allocation is tried only if the one before succeeded, so a failure at any step leaves
    // opState null and the single test below catches it.
    if (context->list) {
        context->itemArray = static_cast<OutputItem *>(allocZeroed(sizeof(OutputItem) * kItemCapacity));
    }
    Chunk &head = context->commandChain;
    if (context->itemArray) {
        head.capacity = kCommandChunkSize;
        head.buffer = static_cast<uint8_t *>(allocZeroed(kCommandChunkSize));
        head.start = head.buffer;
        head.cursor = head.buffer;
    }
    if (head.buffer) {
        context->opState = allocRecord<OperationState>();
    }
    if (!context->opState) {
        releaseContext(context);
        return OUT_OPEN_FAILED;
    }
    // In table 0 only operation 1 leaves state 1, so OutputInitTwo has to come first.
    context->opState->state = 1;
    context->opState->table = 0;
    *handle = context;
    return OUT_OPEN_OK;
}

void inkband::closeContext(OutputContext **handle) {
    OutputContext *context = contextOf(handle);
    if (!context) return;
    // Nulls only the local copy, so the caller's handle is cleared separately; a second close then
    // returns early.
    releaseContext(context);
    *handle = nullptr;
}

int16_t inkband::obsoleteInit(void) { return OUT_E_INVALID; }

int16_t inkband::produceNothing(OutputContext **handle) {
    OutputContext *context = contextOf(handle);
    if (!context) return OUT_E_INVALID;
    // Checked before advancing so that the table's own refusal code reaches the caller.
    int16_t refusal = checkOperation(context->opState, kOpProduce);
    if (refusal < 0) return refusal;
    advanceOperation(context->opState, kOpProduce);
    return OUT_OK;
}
