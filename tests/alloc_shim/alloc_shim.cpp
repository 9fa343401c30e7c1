// alloc_shim.cpp -- an interposed calloc/free for tests of the shipped
// shared library: inside a window it counts, fails and tracks calloc blocks.
//
// Linked ahead of the C library, its calloc and free take the place of the C
// library's for every object of the program, libinkband.so.1 included; the
// shipped library allocates with calloc and releases with free.
#include <cstddef>

#include "alloc_control.h"

extern "C" void *__libc_calloc(std::size_t count, std::size_t size);
extern "C" void __libc_free(void *block);

namespace {

constexpr std::size_t kTrackedMax = 4096;  // more live blocks than any test job holds

struct Window {
    bool open;                   // counting and failing
    long failAt;                 // allocation number that fails, 0 for none
    long calls;                  // allocations attempted in the window
    std::size_t trackedCount;    // entries of tracked in use
    bool overflow;               // a block could not be tracked
    void *tracked[kTrackedMax];  // calloc blocks of the window not yet freed
};

Window window;  // tests run their windows on one thread

bool untrack(void *block) {
    for (std::size_t i = 0; i < window.trackedCount; ++i) {
        if (window.tracked[i] != block) continue;
        window.tracked[i] = window.tracked[--window.trackedCount];
        return true;
    }
    return false;
}

}  // namespace

extern "C" void *calloc(std::size_t count, std::size_t size) {
    if (!window.open) return __libc_calloc(count, size);
    if (++window.calls == window.failAt) return nullptr;
    void *block = __libc_calloc(count, size);
    if (block) {
        if (window.trackedCount < kTrackedMax)
            window.tracked[window.trackedCount++] = block;
        else
            window.overflow = true;
    }
    return block;
}

extern "C" void free(void *block) {
    if (block && window.open) untrack(block);
    __libc_free(block);
}

namespace alloctest {

void beginWindow(long failAt) {
    window.trackedCount = 0;
    window.overflow = false;
    window.calls = 0;
    window.failAt = failAt;
    window.open = true;
}

WindowCounts windowCounts() {
    // An untracked block counts as live for good, so an overflow fails a check.
    return {window.calls, static_cast<long>(window.trackedCount) + (window.overflow ? 1 : 0)};
}

void endWindow() { window.open = false; }

}  // namespace alloctest
