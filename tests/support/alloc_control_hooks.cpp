// alloc_control_hooks.cpp -- the allocation window over the test build's
// allocator hooks (inkband_testable).
#include "alloc_control.h"

#include "platform/memory.h"

namespace alloctest {

namespace {
long liveAtBegin = 0;  // the hooks' live count when the window opened
}  // namespace

void beginWindow(long failAt) {
    inkband::resetAllocStats(0);
    liveAtBegin = inkband::allocStats().live;
    inkband::resetAllocStats(failAt);
}

WindowCounts windowCounts() {
    const inkband::AllocStats &stats = inkband::allocStats();
    return {stats.calls, stats.live - liveAtBegin};
}

void endWindow() { inkband::resetAllocStats(0); }

}  // namespace alloctest
