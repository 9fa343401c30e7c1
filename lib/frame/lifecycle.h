// lifecycle.h -- context entry and teardown shared by every export.
#pragma once

#include "frame/context.h"

namespace inkband {

// The context behind a handle; null for a null handle or context.
inline OutputContext *contextOf(OutputContext **handle) { return handle ? *handle : nullptr; }

// Releases every plane slot's band chain, staging buffer and line buffer,
// whatever the current plane count, and every kept buffer; slots already
// released are skipped.
void releasePlaneBuffers(OutputContext *context);

// Takes every plane slot's band, staging and line buffer off the page and
// keeps it in the context's spares for the next page (a spare it displaces
// is released); the slots read as released afterwards.
void parkPlaneBuffers(OutputContext *context);

// A zero-filled buffer of bytes: the kept one, cleared, when its size fits,
// otherwise a new one (the kept one is released). Null when allocation fails.
uint8_t *takeBuffer(uint8_t *&kept, int32_t keptBytes, int32_t bytes);

// The bodies of OutputOpen, OutputClose, OutputInit and OutputProduce
// (lib/exports.cpp); their contracts are in inkband.h.
int32_t openContext(OutputContext **handle);
void closeContext(OutputContext **handle);
int16_t obsoleteInit(void);
int16_t produceNothing(OutputContext **handle);

}  // namespace inkband
