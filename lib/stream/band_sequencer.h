// band_sequencer.h -- turning raster lines into bands: the steps behind
// OutputProduceTwo, shared with the page end.
#pragma once

#include <cstdint>

#include "frame/context.h"
#include "stream/commands.h"

namespace inkband {

// Band skip commands needed for count bands.
constexpr int32_t skipCommandCount(int64_t count) {
    return count <= 0 ? 0 : static_cast<int32_t>((count + kMaxSkipCount - 1) / kMaxSkipCount);
}

// Commands (not plane blocks) that one emitBand may queue: skip commands
// for the pending bands and a plane selection command.
inline int32_t emitCommandCount(const OutputContext *context) {
    return skipCommandCount(context->pendingSkipBands) + 1;
}

// What admission decided for one raster line; production carries out exactly
// this and decides nothing again, so the two cannot drift apart.
struct LinePlan {
    int16_t action;  // LastAction the line takes
    int32_t band;    // the line's band
    bool header;     // the page header is queued first
    int32_t emits;   // finished bands emitBand judges (action 3): 0 or 1
    int64_t skips;   // bands passed over after them, sent as band skip commands
};

// The next command chunk of a call whose chunks were reserved before it
// changed anything: a missing one is a bug, which checked builds stop at;
// release builds then get null and write nothing.
Chunk *reservedCommandChunk(OutputContext *context);

// Appends count line end markers to a plane block.
void appendLineEnds(Chunk *chunk, int32_t count);

void sameBandStep(OutputContext *context);
// Needs an admitted line (its chunks reserved) and its plan.
void bandChangeStep(OutputContext *context, const LinePlan &plan);
void completeBand(OutputContext *context);
void emitBand(OutputContext *context);
void writeSkipCommands(OutputContext *context, int64_t count);

// Stores the fill of every output plane's band chain.
void saveBandLevels(OutputContext *context);

// The body of OutputProduceTwo (lib/exports.cpp); its contract is in inkband.h.
int16_t produceLine(OutputContext **handle, RasterLine *line, OutputList **listOut);

}  // namespace inkband
