// job_init.cpp -- OutputInitTwo and OutputInitPart: the job's settings, and
// each page's mode, plane depths, buffers and band height.
#include "config/job_init.h"

#include <cstring>

#include "config/print_mode.h"
#include "frame/chunk_chain.h"
#include "frame/lifecycle.h"
#include "frame/state_machine.h"
#include "platform/memory.h"

namespace inkband {

namespace {

// Prepares an output context in two steps. initJob checks and stores the settings that hold for a
// whole job; initPage then combines them with one page's settings, picks the print mode and gives
// each output plane a line buffer, a band chunk and a staging chunk. Both ask checkOperation
// before storing any settings and call advanceOperation only after everything has succeeded, so
// the order of calls is kept in opState. Buffers of an earlier page pass through the context's
// spares and are taken from there again before new ones are needed.
constexpr int16_t kInterfaceVersion = INKBAND_INTERFACE_VERSION;
// Bits per pixel of the eight output planes of the split mode, as shifts.
constexpr int16_t kSplitOutShift[8] = {1, 1, 2, 2, 1, 1, 2, 2};
constexpr uint8_t kEmptyPlaneBlock[kBlockHeaderSize] = {0x1B, 0x28, 0x46, 0x00, 0x00};

// No line of band 0 written yet, and an empty line.
constexpr LineRecord kResetRecord{0, 0, -1, 0, 0, kEmptyLine};

void resetLineRecords(PlaneState &plane) {
    plane.previous = kResetRecord;
    plane.current = plane.previous;
}

// Gives the chunk a zero-filled buffer (the kept one when there is one)
// holding the empty plane block.
bool startPlaneBlock(Chunk &chunk, uint8_t *&kept) {
    chunk.capacity = kChunkCapacity;
    chunk.buffer = takeBuffer(kept, kChunkCapacity, kChunkCapacity);
    if (!chunk.buffer) return false;
    chunk.start = chunk.buffer;
    chunk.next = nullptr;
    // Stays 0 although the cursor already stands behind the header; initPage calls saveChainLevels
    // later to record the fill.
    chunk.used = 0;
    std::memcpy(chunk.buffer, kEmptyPlaneBlock, kBlockHeaderSize);
    chunk.cursor = chunk.buffer + kBlockHeaderSize;
    return true;
}

// Inverse of the 8 >> shift in initPage: a depth of 4 gives shift 1, and 8 >> 1 is 4 again. Any
// other depth, including the 0 of an empty table entry, gives 0, which initPage refuses.
int16_t shiftOfDepth(int16_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1: return 3;
    case 2: return 2;
    case 4: return 1;
    default: return 0;
    }
}

}  // namespace

}  // namespace inkband

using namespace inkband;

int16_t inkband::initJob(OutputContext **handle, const PrintSettings *job, int16_t version) {
    OutputContext *context = contextOf(handle);
    if (!context || !job) return OUT_E_INVALID;
    OperationState *opState = context->opState;
    if (!opState || opState->state != 1) return OUT_E_REFUSED;
    // The alternate mode switches table and state before checkOperation, so that both the check
    // and the later advance work on the switched values.
    if (job->alternateMode == 1) {
        opState->table = 1;
        opState->state = 9;
    }
    const int16_t refusal = checkOperation(opState, kOpInitTwo);
    if (refusal < 0) return refusal;
    if (version != kInterfaceVersion) return OUT_E_INVALID;

    context->levelCode = job->levelCode;
    context->typeCode = job->typeCode;
    context->extraCode = job->extraCode;
    context->lineWidth = job->lineWidth;
    context->resolution = job->resolution;
    context->alternateMode = job->alternateMode == 1 ? 1 : 0;
    // Only tests that the job's codes lead to a mode; the result is not stored, because initPage
    // selects again with the page's own variants.
    const int16_t mode =
        selectPrintMode(job->levelCode, job->typeCode, job->blackVariant, job->monoRequest, job->levelVariant);
    if (mode == 0) return OUT_E_INVALID;
    advanceOperation(opState, kOpInitTwo);
    return OUT_OK;
}

int16_t inkband::initPage(OutputContext **handle, const PrintSettings *page) {
    OutputContext *context = contextOf(handle);
    if (!context || !page) return OUT_E_INVALID;
    const int16_t refusal = checkOperation(context->opState, kOpInitPart);
    if (refusal < 0) return refusal;

    // Level and type come from the job, the other three codes from the page, so pages of one job
    // can differ in mode and plane count.
    const int16_t mode = selectPrintMode(context->levelCode, context->typeCode, page->blackVariant,
                                         page->monoRequest, page->levelVariant);
    const ModeInfo &info = modeInfo(mode);
    context->printMode = mode;
    context->outputPlaneCount = info.outputPlanes;
    context->inputPlaneCount = info.inputPlanes;

    // Tests the flag stored earlier, not the one in page, which is copied only at the end of the
    // normal path.
    if (context->alternateMode == 1) {
        // Alternate mode: nothing is allocated and the state stays.
        if (context->bandsPerChain == 1) {
            for (int j = 0; j < context->outputPlaneCount; ++j) resetLineRecords(context->planes[j]);
        }
        context->pendingSkipBands = 0;
        return OUT_OK;
    }

    // Whatever an earlier failed attempt left is kept like a finished page's
    // buffers, so a retry leaks nothing and allocates only what is missing.
    parkPlaneBuffers(context);
    SpareBuffers &spares = context->spares;

    for (int16_t i = 0; i < context->inputPlaneCount; ++i) {
        PlaneState &plane = context->planes[i];
        plane.packed = planePackedOf(context->levelCode, context->typeCode, i, page->monoRequest,
                                     page->blackVariant, page->levelVariant)
                           ? 1
                           : 0;
        const int16_t shift = shiftOfDepth(planeDepthOf(
            context->levelCode, context->typeCode, i, page->monoRequest, page->blackVariant, page->levelVariant));
        // A mode and its depths come from separate tables, so each input plane must have a depth
        // here before any buffer is sized from it.
        if (shift == 0) return OUT_E_INVALID;
        plane.shift = shift;
    }

    for (int j = 0; j < context->outputPlaneCount; ++j) {
        PlaneState &plane = context->planes[j];
        int16_t shift = plane.shift;
        // Split planes 4 to 7 have no input plane, so the loop above sets no shift for them; all
        // eight take their output depth from the table instead.
        if (mode == kSplitMode) {
            plane.outShift = kSplitOutShift[j];
            shift = plane.outShift;
        }
        const int32_t bits = 8 >> shift;
        // Rounds the line up to whole bytes: 2401 pixels at 2 bits are 4802 bits, (4802 + 7) / 8
        // gives 601, and 602 bytes are requested with the extra one.
        const int32_t size = (bits * context->lineWidth + 7) / 8;
        if (size + 1 > 0) {
            context->planeLine[j] = takeBuffer(spares.planeLine[j], spares.planeLineBytes[j], size + 1);
            if (!context->planeLine[j]) return OUT_E_NOMEM;
            context->planeLineBytes[j] = size + 1;
        }
    }

    context->bandsPerChain = 1;
    for (int j = 0; j < context->outputPlaneCount; ++j) {
        if (!startPlaneBlock(context->planes[j].bandChain, spares.band[j])) return OUT_E_NOMEM;
        resetLineRecords(context->planes[j]);
        if (!startPlaneBlock(context->stagingChunk[j], spares.staging[j])) return OUT_E_NOMEM;
    }
    // Kept buffers this page's geometry has no use for go now.
    for (int j = 0; j < kPlaneSlots; ++j) {
        // For example, when a five-plane page is followed by a four-plane one, slot 4 still holds
        // its parked buffers here. This must come after the loops above, which draw on the same
        // slots.
        release(spares.band[j]);
        release(spares.staging[j]);
        release(spares.planeLine[j]);
    }
    for (int j = 0; j < context->outputPlaneCount; ++j) {
        // rewindChain sets each cursor to buffer + used, so the level saved now makes a rewound
        // chain start behind its empty block rather than on top of it.
        saveChainLevels(&context->planes[j].bandChain);
        saveChainLevels(&context->stagingChunk[j]);
    }

    context->bandHeight =
        bandHeightOf(page->resolution, page->alternateMode, context->levelCode, context->typeCode);
    context->lastAction = kActionNone;
    context->headerState = 0;
    context->activeSelection = 0;
    context->alternateMode = page->alternateMode == 1 ? 1 : 0;
    context->pendingSkipBands = 0;
    context->lastLineY = -1;
    context->bandStaged = 0;
    advanceOperation(context->opState, kOpInitPart);
    return OUT_OK;
}
