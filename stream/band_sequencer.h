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

// Appends count line end markers to a plane block.
void appendLineEnds(Chunk *chunk, int32_t count);

void sameBandStep(OutputContext *context);
void bandChangeStep(OutputContext *context);
void completeBand(OutputContext *context);
void emitBand(OutputContext *context);
void writeSkipCommands(OutputContext *context, int64_t count);

// Stores the fill of every output plane's band chain.
void saveBandLevels(OutputContext *context);

} // namespace inkband
