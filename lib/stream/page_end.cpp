// page_end.cpp -- OutputFlush, OutputFormFeed and OutputComplete: finishing
// a page's last band, and recycling buffers once the host has sent a list.
#include "stream/page_end.h"

#include <algorithm>
#include <cstring>

#include "frame/chunk_chain.h"
#include "frame/lifecycle.h"
#include "frame/state_machine.h"
#include "stream/band_sequencer.h"
#include "stream/commands.h"

namespace inkband {

namespace {

// Band chains exist only on pages that built them; the second state table
// never does, and then neither bandsPerChain nor bandHeight may be used.
bool hasBandChains(const OutputContext *context) { return context->bandsPerChain > 0 && context->bandHeight > 0; }

// Entry shared by the two page-end producers: the list to fill, the
// command chain rebuilt, then the state check.
int16_t enterProducer(OutputContext *context, int16_t operation) {
    context->currentList = context->list;
    rewindChain(&context->commandChain);
    context->list->itemBase = context->itemArray;
    return checkOperation(context->opState, operation);
}

void queuePageHeader(OutputContext *context) {
    Chunk *chunk = reservedCommandChunk(context);
    if (!chunk) return;
    composePageHeader(chunk, context->bandHeight);
    addItem(context, chunk);
    context->list->items = context->itemArray;
}

void rewindBandChains(OutputContext *context) {
    for (int j = 0; j < context->outputPlaneCount; ++j) rewindChain(&context->planes[j].bandChain);
}

// Completes the band being built in every plane and queues up to stop bands
// from plane 0's previous band on; returns how many were queued.
int64_t finishBands(OutputContext *context, int64_t stop) {
    rewindBandChains(context);
    completeBand(context);
    int64_t queued = 0;
    for (int64_t band = context->planes[0].previous.band; band < stop; ++band, ++queued) emitBand(context);
    return queued;
}

void advancePreviousBands(OutputContext *context, int64_t bands) {
    for (int j = 0; j < context->outputPlaneCount; ++j)
        context->planes[j].previous.band = static_cast<int32_t>(context->planes[j].previous.band + bands);
}

// Resets the band chunk of every band queued since plane 0's previous band,
// up to stop, and moves previous past them.
void resetQueuedBands(OutputContext *context, int64_t stop) {
    const int64_t from = context->planes[0].previous.band;
    if (from >= stop) return;
    for (int j = 0; j < context->outputPlaneCount; ++j) resetPlaneBlock(&context->planes[j].bandChain);
    advancePreviousBands(context, stop - from);
}

// Moves the staged start of the new band into every band chunk; once per
// band change, so a repeated completion cannot overwrite the new band.
void transferStagedBand(OutputContext *context) {
    if (!context->bandStaged) return;
    for (int j = 0; j < context->outputPlaneCount; ++j) {
        Chunk &staging = context->stagingChunk[j];
        Chunk &band = context->planes[j].bandChain;
        staging.start = staging.buffer;
        staging.cursor = staging.buffer + staging.used;
        const int32_t length = chunkFill(&staging);
        std::memcpy(band.start, staging.start, static_cast<std::size_t>(length));
        band.cursor = band.start + length;
        resetPlaneBlock(&staging);
        staging.used = chunkFill(&staging);
    }
    context->bandStaged = 0;
}

void recordLines(OutputContext *context) {
    for (int j = 0; j < context->outputPlaneCount; ++j) context->planes[j].previous = context->planes[j].current;
}

int64_t feedStop(const OutputContext *context) {
    const int64_t previousBand = context->planes[0].previous.band;
    if (context->bandHeight <= 0) return previousBand;
    return std::min<int64_t>(context->feedLine / context->bandHeight, previousBand + context->bandsPerChain);
}

}  // namespace

}  // namespace inkband

using namespace inkband;

int16_t inkband::flushPage(OutputContext **handle, OutputList **listOut) {
    OutputContext *context = contextOf(handle);
    if (!context || !listOut) return OUT_E_INVALID;
    int16_t status = enterProducer(context, kOpFlush);
    if (status < 0) {
        saveChainLevels(&context->commandChain);
        return status;
    }
    OutputList *list = context->list;
    if (context->bandsPerChain == 1 && context->alternateMode == 1) {
        // A page started in the alternate mode on the first table: nothing to
        // send, and the page stays open with its buffers.
        list->count = 0;
        *listOut = list;
        saveChainLevels(&context->commandChain);
        return OUT_OK;
    }

    const bool header = (context->bandsPerChain != 1 && context->alternateMode == 1) ||
                        (context->headerState != kHeaderQueued && context->bandHeight == 8);
    const bool formFeed = context->bandsPerChain != 1 && context->alternateMode == 1;
    const int32_t commands =
        (header ? 1 : 0) + (formFeed ? 1 : 0) + (hasBandChains(context) ? emitCommandCount(context) : 0);
    if (!reserveEmptyChunks(&context->commandChain, commands, &context->spares.commandChunks)) {
        saveChainLevels(&context->commandChain);
        return OUT_E_NOMEM;
    }

    list->count = 0;
    context->lastAction = kActionFlushed;
    if (header) queuePageHeader(context);
    if (hasBandChains(context)) {
        const int64_t stop = int64_t{context->planes[0].previous.band} + context->bandsPerChain;
        advancePreviousBands(context, finishBands(context, stop));
    }
    if (formFeed) {
        if (Chunk *chunk = reservedCommandChunk(context)) {
            *chunk->cursor++ = kFormFeed;
            addItem(context, chunk);
        }
    }
    saveBandLevels(context);
    *listOut = list;
    advanceOperation(context->opState, kOpFlush);
    saveChainLevels(&context->commandChain);
    return OUT_OK;
}

int16_t inkband::feedBands(OutputContext **handle, OutputList **listOut, int32_t feedLine) {
    OutputContext *context = contextOf(handle);
    if (!context || !listOut) return OUT_E_INVALID;
    int16_t status = enterProducer(context, kOpFormFeed);
    if (status == OUT_OK && context->alternateMode != 1) status = OUT_E_INVALID;
    const int32_t commands = 1 + (hasBandChains(context) ? emitCommandCount(context) : 0);
    if (status == OUT_OK && !reserveEmptyChunks(&context->commandChain, commands, &context->spares.commandChunks))
        status = OUT_E_NOMEM;
    if (status < 0) {
        saveChainLevels(&context->commandChain);
        return status;
    }

    context->list->count = 0;
    queuePageHeader(context);
    context->lastAction = kActionFormFeed;
    context->feedLine = feedLine;
    if (hasBandChains(context)) finishBands(context, feedStop(context));
    saveBandLevels(context);
    *listOut = context->list;
    advanceOperation(context->opState, kOpFormFeed);
    saveChainLevels(&context->commandChain);
    return OUT_OK;
}

int16_t inkband::completeList(OutputContext **handle) {
    OutputContext *context = contextOf(handle);
    if (!context) return OUT_E_INVALID;
    const int16_t refusal = checkOperation(context->opState, kOpComplete);
    if (refusal < 0) return refusal;

    rewindChain(&context->commandChain);
    // Only the clean-ups that move or reset band chunks rebuild and store
    // the band chains; after a line in the same band they stay as stored.
    switch (context->lastAction) {
    case kActionSameBand:
    case kActionFirstLine: recordLines(context); break;
    case kActionNewBand:
        rewindBandChains(context);
        resetQueuedBands(context,
                         std::min<int64_t>(context->planes[0].current.band,
                                           int64_t{context->planes[0].previous.band} + context->bandsPerChain));
        transferStagedBand(context);
        recordLines(context);
        saveBandLevels(context);
        break;
    case kActionFlushed:
        parkPlaneBuffers(context);  // the next page of the same geometry takes them again
        break;
    case kActionFormFeed:
        rewindBandChains(context);
        if (hasBandChains(context)) resetQueuedBands(context, feedStop(context));
        saveBandLevels(context);
        break;
    default: break;
    }
    emptyCommandChain(&context->commandChain, &context->spares.commandChunks);
    advanceOperation(context->opState, kOpComplete);
    return OUT_OK;
}
