// memory.cpp -- global memory: GlobalAlloc/GlobalFree on Windows, the C
// runtime elsewhere. Test builds route every call through a counter that can
// fail a chosen allocation.
#include "platform/memory.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace inkband {

#if defined(INKBAND_ALLOC_HOOKS)
// Test-only state; release builds have none.
static AllocStats stats;

AllocStats &allocStats() { return stats; }

void resetAllocStats(long failAt) {
    stats.failAt = failAt;
    stats.calls = 0;
}
#endif

void *allocZeroed(std::size_t size) {
#if defined(INKBAND_ALLOC_HOOKS)
    if (++stats.calls == stats.failAt) return nullptr;
#endif
#if defined(_WIN32)
    void *block = GlobalAlloc(GMEM_ZEROINIT, size);
#else
    void *block = std::calloc(1, size == 0 ? 1 : size);
#endif
#if defined(INKBAND_ALLOC_HOOKS)
    if (block) ++stats.live;
#endif
    return block;
}

void releaseBlock(void *block) {
    if (!block) return;
#if defined(INKBAND_ALLOC_HOOKS)
    --stats.live;
#endif
#if defined(_WIN32)
    GlobalFree(block);
#else
    std::free(block);
#endif
}

}  // namespace inkband
