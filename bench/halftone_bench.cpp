// halftone_bench.cpp -- time per sample of the host's halftoning: each method
// on a page-wide row of varied ink, at the depths the presets use; the
// threshold kinds with the vector loops (simd 0) and the portable code (1);
// error diffusion on inked rows and on rows with blank runs (blank 1).
//
//   halftone_bench [benchmark flags]     (ns_per_sample is the figure to read)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/halftone.h"
#include "host/cpu_dispatch.h"

using namespace inkband::host;

namespace {

constexpr int kWidth = 4800;  // a page-wide row at 600 dpi
constexpr int kRows = 64;     // rows per pass, so serpentine and tile rows both turn

// A smooth ramp with a little texture, so no branch settles on one outcome,
// and no pixel blank; with blank, every other 256 pixels are blank, as
// between columns of text.
std::vector<uint8_t> makeInk(bool blank) {
    std::vector<uint8_t> ink(static_cast<std::size_t>(kWidth) * kRows);
    uint32_t seed = 1;
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int v = x * 255 / (kWidth - 1) + static_cast<int>(seed >> 29) - 4;
            const bool white = blank && (x / 256) % 2 == 1;
            ink[static_cast<std::size_t>(y) * kWidth + x] =
                white ? 0 : static_cast<uint8_t>(std::clamp(v, 1, 255));
        }
    return ink;
}

void halftone(benchmark::State &state) {
    const auto kind = static_cast<DitherKind>(state.range(0));
    const int levels = static_cast<int>(state.range(1));
    const int bits = levels == 2 ? 1 : levels <= 4 ? 2 : 4;
    setSimdLevel(static_cast<SimdLevel>(state.range(2)));
    const std::vector<uint8_t> ink = makeInk(state.range(3) != 0);
    std::vector<uint8_t> out(planeBytes(kWidth, bits));
    PlaneDither d;
    initPlaneDither(d, kind, levels, bits, 1, kWidth);
    int32_t y = 0;
    for (auto _ : state) {
        for (int r = 0; r < kRows; ++r, ++y) {
            ditherRow(d, &ink[static_cast<std::size_t>(r) * kWidth], y, out.data());
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kRows,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    setSimdLevel(SimdLevel::Best);
}

}  // namespace

// Methods: 0 blue noise, 1 modulated error diffusion, 2 ordered, 3 plain
// Floyd-Steinberg (DitherKind's order); levels 2, 3, 16; SimdLevel: 0 best,
// 1 portable (error diffusion has no vector loop); blank: 0 inked rows, 1
// half the row in blank runs (ns_per_sample still counts every pixel).
BENCHMARK(halftone)
    ->ArgNames({"kind", "levels", "simd", "blank"})
    ->ArgsProduct({{static_cast<int>(DitherKind::BlueNoise), static_cast<int>(DitherKind::Ordered)},
                   {2, 3, 16},
                   {static_cast<int>(SimdLevel::Best), static_cast<int>(SimdLevel::Portable)},
                   {0}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(halftone)
    ->ArgNames({"kind", "levels", "simd", "blank"})
    ->ArgsProduct({{static_cast<int>(DitherKind::Error), static_cast<int>(DitherKind::FloydSteinberg)},
                   {2, 3, 16},
                   {static_cast<int>(SimdLevel::Best)},
                   {0, 1}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
