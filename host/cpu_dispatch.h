// cpu_dispatch.h -- which vector code the host's per-pixel loops take: AVX2 when the
// processor has it (chosen at run time; the build stays x86-64 baseline).
#pragma once

#include <atomic>

#if defined(__x86_64__)
#define INKBAND_HOST_AVX2   1
#define INKBAND_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define INKBAND_HOST_AVX2 0
#endif

namespace inkband::host {

// Best: the widest code the processor runs. Portable: the baseline code
// every build has, for tests and benches that hold the two side by side.
enum class SimdLevel { Best, Portable };

inline std::atomic<SimdLevel> simdLevelChoice{SimdLevel::Best};  // process-wide

inline void setSimdLevel(SimdLevel level) { simdLevelChoice.store(level, std::memory_order_relaxed); }

// Whether the AVX2 loops run now.
inline bool useAvx2() {
#if INKBAND_HOST_AVX2
    static const bool has = __builtin_cpu_supports("avx2");
    return has && simdLevelChoice.load(std::memory_order_relaxed) == SimdLevel::Best;
#else
    return false;
#endif
}

}  // namespace inkband::host
