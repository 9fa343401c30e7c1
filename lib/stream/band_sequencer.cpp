// band_sequencer.cpp -- OutputProduceTwo: admits a raster line, prepares it,
// and builds, queues or skips bands as the line's band requires.
#include "stream/band_sequencer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "config/print_mode.h"
#include "frame/chunk_chain.h"
#include "frame/lifecycle.h"
#include "frame/state_machine.h"
#include "raster/intake.h"
#include "raster/line_check.h"
#include "raster/split.h"
#include "stream/commands.h"
#include "stream/line_encoder.h"

namespace inkband {

namespace {

// Selection code after a plane with data joins: K plane, k plane, other.
enum PlaneRole { kRoleK = 0, kRoleLowerK = 1, kRoleOther = 2 };
constexpr int16_t kNextSelection[3][5] = {
    {1, 1, 3, 3, 4},  // the K plane
    {2, 3, 2, 3, 4},  // the k plane
    {4, 4, 4, 4, 4},  // any other plane
};

PlaneRole roleOf(const ModeInfo &mode, int plane) {
    if (plane == mode.kPlane) return kRoleK;
    if (plane == mode.kLowerPlane) return kRoleLowerK;
    return kRoleOther;
}

int16_t actionOf(const OutputContext *context, int32_t band) {
    const LineRecord &previous = context->planes[0].previous;
    if (band == previous.band) return kActionSameBand;
    return previous.bandLine == -1 ? kActionFirstLine : kActionNewBand;
}

// For a line in a later band: the finished bands to judge and the bands
// passed over after them. With one band chunk per chain the finished band is
// queued once, when the line lies beyond it; the bands between are skipped.
void bandsAround(const OutputContext *context, int32_t band, int32_t *emits, int64_t *skips) {
    const int64_t previousBand = context->planes[0].previous.band;
    const int64_t target = std::min<int64_t>(band, previousBand + context->bandsPerChain);
    *emits = static_cast<int32_t>(std::max<int64_t>(0, target - previousBand));
    *skips = band - target;
}

// Checks everything that could make the line fail before anything changes:
// the arguments, the line's spans and order, the room in every plane block
// for the worst case of the line and the rest of its band, the list's item
// count, and the command chunks the call will write into (reserved here).
// On OUT_OK plan holds what production carries out.
int16_t admitLine(OutputContext *context, const RasterLine *line, OutputList **listOut, LinePlan *plan) {
    if (!line || !listOut || context->bandHeight <= 0) return OUT_E_INVALID;
    if (line->y < 0 || line->y <= context->lastLineY) return OUT_E_INVALID;
    if (checkRasterLine(context, line) != OUT_OK) return OUT_E_INVALID;

    const int32_t height = context->bandHeight;
    LineRecord position{};
    setLinePosition(&position, line->y, context->bandHeight);
    int32_t band = position.band;
    const int32_t bandLine = position.bandLine;
    int16_t action = actionOf(context, band);
    const int planes = context->outputPlaneCount;

    for (int j = 0; j < planes; ++j) {
        const PlaneState &plane = context->planes[j];
        const int32_t lineBound = encodedLineBound(preparedByteBound(context, line, j));
        const int32_t restOfBand = height - 1 - bandLine;  // markers a later completion adds
        if (action == kActionNewBand) {
            const int32_t completion = height - 1 - plane.previous.bandLine;
            const int32_t staged = kBlockHeaderSize + bandLine + lineBound + restOfBand;
            if (plane.bandChain.used + completion > kChunkCapacity || staged > kChunkCapacity) return OUT_E_LIMIT;
        } else {
            const int32_t written = action == kActionFirstLine ? -1 : plane.previous.bandLine;
            const int32_t gap = std::max(0, bandLine - 1 - written);
            if (plane.bandChain.used + gap + lineBound + restOfBand > kChunkCapacity) return OUT_E_LIMIT;
        }
    }

    const int32_t header = context->headerState != kHeaderQueued ? 1 : 0;
    int32_t commands = 0;
    int64_t pendingAfter = context->pendingSkipBands;
    int32_t emits = 0;
    int64_t skips = 0;
    if (action == kActionNewBand) {
        bandsAround(context, band, &emits, &skips);
        if (emits > 0) commands += emits * emitCommandCount(context);
        commands += skipCommandCount(skips);
        pendingAfter += 1;
    } else if (action == kActionFirstLine) {
        pendingAfter = band;
    }
    // This call's list, and the list of the call that later sends the
    // pending bands, both have to fit the item array.
    if (header + commands + planes > kItemCapacity) return OUT_E_LIMIT;
    if (1 + skipCommandCount(pendingAfter) + 1 + planes > kItemCapacity) return OUT_E_LIMIT;

    if (!reserveEmptyChunks(&context->commandChain, header + commands, &context->spares.commandChunks))
        return OUT_E_NOMEM;
    if (planes == 0) {
        // A page without output planes records no line: its lines are placed
        // by plane 0's record as the page left it, as they always have been.
        band = context->planes[0].current.band;
        action = actionOf(context, band);
        emits = 0;
        skips = 0;
        if (action == kActionNewBand) bandsAround(context, band, &emits, &skips);
        // Its skip commands follow that record, not the line's y: reserve for them too.
        if (!reserveEmptyChunks(&context->commandChain, header + skipCommandCount(skips),
                                &context->spares.commandChunks))
            return OUT_E_NOMEM;
    }
    *plan = LinePlan{action, band, header != 0, emits, skips};
    return OUT_OK;
}

// Carries out an admitted line's plan; decides nothing again.
void produceLine(OutputContext *context, const RasterLine *line, const LinePlan &plan) {
    OutputList *list = context->list;
    list->count = 0;
    if (plan.header) {
        composePageHeader(&context->commandChain, context->bandHeight);
        addItem(context, &context->commandChain);
        list->items = context->itemArray;
        context->headerState = kHeaderQueued;
    }
    for (int j = 0; j < context->outputPlaneCount; ++j) {
        context->lineSpan[j].data = context->planeLine[j];
        rewindChain(&context->planes[j].bandChain);
    }
    if (context->printMode == kSplitMode) {
        splitPlanes(context, line);
    } else {
        intakeLine(context, line);
    }

    assert(context->planes[0].current.band == plan.band);
    context->lastAction = plan.action;
    switch (plan.action) {
    case kActionSameBand: sameBandStep(context); break;
    case kActionFirstLine:
        context->pendingSkipBands = plan.band;
        for (int j = 0; j < context->outputPlaneCount; ++j) {
            PlaneState &plane = context->planes[j];
            plane.previous = plane.current;
            plane.previous.bandLine = -1;
        }
        sameBandStep(context);
        break;
    default: bandChangeStep(context, plan); break;
    }
    list->items = context->itemArray;
    context->lastLineY = line->y;
}

}  // namespace

Chunk *reservedCommandChunk(OutputContext *context) {
    Chunk *chunk = firstEmptyChunk(&context->commandChain, &context->spares.commandChunks);
    assert(chunk != nullptr && "every command chunk is reserved before the call changes anything");
    return chunk;
}

void appendLineEnds(Chunk *chunk, int32_t count) {
    if (count <= 0) return;
    std::memset(chunk->cursor, kLineEnd, static_cast<std::size_t>(count));
    chunk->cursor += count;
    addBlockLength(chunk, count);
}

void sameBandStep(OutputContext *context) {
    for (int j = 0; j < context->outputPlaneCount; ++j) {
        PlaneState &plane = context->planes[j];
        const int32_t skipped = plane.current.bandLine - 1 - plane.previous.bandLine;
        if (skipped > 0) {
            appendLineEnds(&plane.bandChain, skipped);
            plane.previous.bandLine = static_cast<int16_t>(plane.current.bandLine - 1);
        }
        encodeLine(plane.current, &plane.bandChain, context->lineSpan[j].data);
    }
}

void completeBand(OutputContext *context) {
    for (int j = 0; j < context->outputPlaneCount; ++j) {
        PlaneState &plane = context->planes[j];
        appendLineEnds(&plane.bandChain, context->bandHeight - 1 - plane.previous.bandLine);
        plane.previous.bandLine = static_cast<int16_t>(context->bandHeight - 1);
    }
}

void bandChangeStep(OutputContext *context, const LinePlan &plan) {
    const int planes = context->outputPlaneCount;
    completeBand(context);
    for (int j = 0; j < planes; ++j) {
        PlaneState &plane = context->planes[j];
        Chunk &staging = context->stagingChunk[j];
        staging.start = staging.buffer;
        staging.cursor = staging.buffer + staging.used;
        appendLineEnds(&staging, plane.current.bandLine);
        encodeLine(plane.current, &staging, context->lineSpan[j].data);
        staging.used = chunkFill(&staging);
    }
    context->bandStaged = 1;
    for (int32_t b = 0; b < plan.emits; ++b) emitBand(context);
    writeSkipCommands(context, plan.skips);
}

void emitBand(OutputContext *context) {
    const ModeInfo &mode = modeInfo(context->printMode);
    int16_t code = 0;
    for (int j = 0; j < context->outputPlaneCount; ++j) {
        Chunk *chunk = &context->planes[j].bandChain;
        const int32_t length = blockLength(chunk);
        if (length == 0 || length == context->bandHeight) {
            resetPlaneBlock(chunk);
        } else {
            code = kNextSelection[roleOf(mode, j)][code];
        }
    }
    if (code == 0) {
        ++context->pendingSkipBands;
        return;
    }
    if (context->pendingSkipBands > 0) {
        writeSkipCommands(context, context->pendingSkipBands);
        context->pendingSkipBands = 0;
    }
    if (code != context->activeSelection) {
        if (Chunk *chunk = reservedCommandChunk(context)) {
            composeSelectionCommand(chunk, code, context->printMode);
            addItem(context, chunk);
        }
    }
    context->activeSelection = code;
    for (int j = 0; j < context->outputPlaneCount; ++j) {
        const PlaneRole role = roleOf(mode, j);
        const bool queued = code == kSelectAll || (role == kRoleK && (code == kSelectK || code == kSelectBothK)) ||
                            (role == kRoleLowerK && (code == kSelectLowerK || code == kSelectBothK));
        if (queued) addItem(context, &context->planes[j].bandChain);
    }
}

void writeSkipCommands(OutputContext *context, int64_t count) {
    while (count > 0) {
        const int32_t part = static_cast<int32_t>(std::min<int64_t>(count, kMaxSkipCount));
        Chunk *chunk = reservedCommandChunk(context);
        if (!chunk) return;
        composeSkipCommand(chunk, part);
        addItem(context, chunk);
        count -= part;
    }
}

void saveBandLevels(OutputContext *context) {
    for (int j = 0; j < context->outputPlaneCount; ++j) saveChainLevels(&context->planes[j].bandChain);
}

}  // namespace inkband

using namespace inkband;

int16_t inkband::produceLine(OutputContext **handle, RasterLine *line, OutputList **listOut) {
    OutputContext *context = contextOf(handle);
    if (!context) return OUT_E_INVALID;
    context->currentList = context->list;
    rewindChain(&context->commandChain);
    context->list->itemBase = context->itemArray;

    LinePlan plan{};
    int16_t status = checkOperation(context->opState, kOpProduce);
    if (status == OUT_OK) status = admitLine(context, line, listOut, &plan);
    if (status == OUT_OK) {
        produceLine(context, line, plan);
        *listOut = context->list;
        advanceOperation(context->opState, kOpProduce);
        saveBandLevels(context);  // a refused line touches no band chain
    }
    saveChainLevels(&context->commandChain);
    return status;
}
