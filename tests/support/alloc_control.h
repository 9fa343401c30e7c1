// alloc_control.h -- a counting window over the library's allocations that
// can fail one chosen allocation: test hooks or an interposed allocator.
#pragma once

namespace alloctest {

// What the library allocated since the window opened.
struct WindowCounts {
    long calls;  // allocations attempted, the failed one included
    long live;   // blocks allocated in the window and not yet released
};

// Opens a window: allocations are numbered from 1, and number failAt fails
// (0: none fails).
void beginWindow(long failAt);
WindowCounts windowCounts();
// Closes the window; later allocations neither fail nor count.
void endWindow();

}  // namespace alloctest
