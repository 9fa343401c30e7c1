// lifecycle.h -- context entry and teardown shared by every export.
#pragma once

#include "frame/context.h"

namespace inkband {

// The context behind a handle; null for a null handle or context.
inline OutputContext *contextOf(OutputContext **handle) {
    return handle ? *handle : nullptr;
}

// Releases every plane slot's band chain, staging buffer and line buffer,
// whatever the current plane count; slots already released are skipped.
void releasePlaneBuffers(OutputContext *context);

} // namespace inkband
