// memory.h -- the platform's global allocator: zero-filled blocks and the
// single release routine every owner uses, failing and teardown paths alike.
#pragma once

#include <cstddef>

namespace inkband {

// A zero-filled block of size bytes, or null when the allocator fails.
void *allocZeroed(std::size_t size);

// Gives a block back; null is ignored.
void releaseBlock(void *block);

// The release routine: null-safe, and clears the pointer it released so a
// second release of the same field does nothing.
template <class T>
inline void release(T *&block) {
    releaseBlock(block);
    block = nullptr;
}

template <class T>
inline T *allocRecord() {
    return static_cast<T *>(allocZeroed(sizeof(T)));
}

#if defined(INKBAND_ALLOC_HOOKS)
// Test builds only: fail the Nth allocation from now on (1 = the next one,
// 0 = never) and count the blocks that are live.
struct AllocStats {
    long failAt;  // allocation number that fails, 0 for none
    long calls;   // allocations attempted since the last reset
    long live;    // blocks allocated and not yet released
};
AllocStats &allocStats();
void resetAllocStats(long failAt);
#endif

}  // namespace inkband
