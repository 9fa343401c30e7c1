// color_bench.cpp -- RGB to ink per pixel on real pages: lcms2's own
// transform (cmsDoTransform) against the host's per-job table, with the
// vector loops and with the portable code; and the host's whole pass per
// row (conversion, thresholds, packing) per sample, as one pass in blocks
// with the vector loops against conversion then each plane over the row in
// the portable code.
//   color_bench PAGE.png|.ppm... [benchmark options]
// Each page is read whole; every side skips blank rows and margins as the
// print job does, and reports processor time per pixel of the page (or per
// pixel and plane: ns/sample). For ratios, run them interleaved:
//   --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/color.h"
#include "host/halftone.h"
#include "host/page_input.h"
#include "host/presets.h"
#include "host/cpu_dispatch.h"

namespace {

using namespace inkband;

struct Page {
    std::string name;           // file name
    int width = 0, height = 0;  // pixels
    std::vector<uint8_t> rgb;   // every row
};

bool readPage(const std::string &path, Page &page) {
    std::string error;
    const host::InputKind kind = host::detectInput(path, error);
    auto source = kind == host::InputKind::Png || kind == host::InputKind::Pnm ? host::openImage(path, kind, error)
                                                                               : nullptr;
    host::PageInfo info;
    if (!source || !source->nextPage(info) || info.format != host::PixelFormat::Rgb8) {
        std::fprintf(stderr, "color_bench: %s: %s\n", path.c_str(),
                     error.empty() ? "not an RGB image" : error.c_str());
        return false;
    }
    page.name = path.substr(path.find_last_of('/') + 1);
    page.width = info.width;
    page.height = info.height;
    const std::size_t row = host::rowBytes(info.format, info.width);
    page.rgb.resize(row * static_cast<std::size_t>(info.height));
    for (int y = 0; y < info.height; ++y)
        if (!source->readRow(page.rgb.data() + row * static_cast<std::size_t>(y))) return false;
    return true;
}

// Calls convert(row, x0, x1) for the inked span of every row, as the print job does.
template <class Convert>
void everyRow(const Page &page, Convert &&convert) {
    const std::size_t stride = 3 * static_cast<std::size_t>(page.width);
    for (int y = 0; y < page.height; ++y) {
        const uint8_t *row = page.rgb.data() + stride * static_cast<std::size_t>(y);
        int x0 = 0, x1 = 0;
        if (host::inkedRange(host::PixelFormat::Rgb8, row, page.width, x0, x1)) convert(row, x0 & ~63, x1);
    }
}

// Processor time per pixel of the page, blank ones included: giga-pixels
// inverted as a rate read as nanoseconds.
void perPixel(benchmark::State &state, const Page &page) {
    state.counters["ns/pixel"] =
        benchmark::Counter(static_cast<double>(page.width) * page.height * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void lcms(benchmark::State &state, const Page &page) {
    cmsHPROFILE in = cmsCreate_sRGBProfile();
    cmsHPROFILE out = cmsOpenProfileFromFile(host::defaultProfilePath("color-normal").c_str(), "r");
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    std::vector<uint8_t> ink(4 * static_cast<std::size_t>(page.width));
    for (auto _ : state)
        everyRow(page, [&](const uint8_t *row, int x0, int x1) {
            cmsDoTransform(t, row + 3 * x0, ink.data() + 4 * x0, static_cast<cmsUInt32Number>(x1 - x0));
            benchmark::DoNotOptimize(ink.data());
        });
    perPixel(state, page);
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
}

void table(benchmark::State &state, const Page &page, host::SimdLevel level) {
    host::setSimdLevel(level);
    host::ColorConverter colour;
    std::string error;
    if (!colour.open({}, "color-normal", true, error) || !colour.prepare(host::PixelFormat::Rgb8, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    host::InkRow ink;
    host::initInkRow(ink, page.width, true);
    for (auto _ : state)
        everyRow(page, [&](const uint8_t *row, int x0, int x1) {
            colour.convertRow(host::PixelFormat::Rgb8, row, x0, x1, ink);
            benchmark::DoNotOptimize(ink.black.data());
        });
    perPixel(state, page);
    host::setSimdLevel(host::SimdLevel::Best);
}

// The host's pass over every inked row in a preset's planes (one black):
// fused, in the print job's 256-pixel blocks, or the whole row's conversion
// and then each plane over the row.
void hostPass(benchmark::State &state, const Page &page, const char *presetName, bool fused,
              host::SimdLevel level) {
    host::setSimdLevel(level);
    const host::Preset *preset = host::findPreset(presetName);
    host::ModePlan plan;
    std::string error;
    host::ColorConverter colour;
    if (!preset || !host::planFor(host::settingsFor(*preset, 600, page.width), plan, error) ||
        !colour.open({}, presetName, true, error) || !colour.prepare(host::PixelFormat::Rgb8, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    host::InkRow ink;
    host::initInkRow(ink, page.width, true);
    std::vector<host::PlaneDither> dither(static_cast<std::size_t>(plan.inputPlanes));
    std::vector<std::vector<uint8_t>> out(dither.size());
    std::vector<const uint8_t *> source(dither.size());
    for (std::size_t i = 0; i < dither.size(); ++i) {
        const host::InputPlane &f = plan.planes[i];
        host::initPlaneDither(dither[i], host::DitherKind::BlueNoise, f.levels, f.bits, static_cast<int>(i),
                              page.width);
        out[i].resize(host::planeBytes(page.width, f.bits) + 1);
        source[i] = f.letter == 'C'   ? ink.cyan.data()
                    : f.letter == 'M' ? ink.magenta.data()
                    : f.letter == 'Y' ? ink.yellow.data()
                                      : ink.black.data();
    }
    const std::size_t stride = 3 * static_cast<std::size_t>(page.width);
    for (auto _ : state)
        for (int y = 0; y < page.height; ++y) {
            const uint8_t *row = page.rgb.data() + stride * static_cast<std::size_t>(y);
            int x0 = 0, x1 = 0;
            if (!host::inkedRange(host::PixelFormat::Rgb8, row, page.width, x0, x1)) continue;
            x0 &= ~63;
            const int block = fused ? 256 : x1 - x0;
            for (int b = x0; b < x1; b += block) {
                const int e = std::min(x1, b + block);
                colour.convertRow(host::PixelFormat::Rgb8, row, b, e, ink);
                for (std::size_t i = 0; i < dither.size(); ++i)
                    host::ditherRange(dither[i], source[i], y, b, e, out[i].data());
            }
            benchmark::DoNotOptimize(out.data());
        }
    state.counters["ns/sample"] =
        benchmark::Counter(static_cast<double>(page.width) * page.height * plan.inputPlanes * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    host::setSimdLevel(host::SimdLevel::Best);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    static std::vector<Page> pages;
    for (int i = 1; i < argc; ++i) {
        Page page;
        if (!readPage(argv[i], page)) return 2;
        pages.push_back(std::move(page));
    }
    if (pages.empty()) {
        std::fprintf(stderr, "usage: color_bench PAGE.png|.ppm... [benchmark options]\n");
        return 2;
    }
    for (const Page &page : pages) {
        benchmark::RegisterBenchmark(("lcms2/" + page.name).c_str(), [&page](benchmark::State &s) {
            lcms(s, page);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("table/" + page.name).c_str(), [&page](benchmark::State &s) {
            table(s, page, host::SimdLevel::Best);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("table-portable/" + page.name).c_str(), [&page](benchmark::State &s) {
            table(s, page, host::SimdLevel::Portable);
        })->Unit(benchmark::kMillisecond);
        for (const char *preset : {"color-normal", "color-high"}) {
            const std::string suffix = std::string(preset) + "/" + page.name;
            benchmark::RegisterBenchmark(("pass-fused/" + suffix).c_str(), [&page, preset](benchmark::State &s) {
                hostPass(s, page, preset, true, host::SimdLevel::Best);
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("pass-portable/" + suffix).c_str(),
                                         [&page, preset](benchmark::State &s) {
                hostPass(s, page, preset, false, host::SimdLevel::Portable);
            })->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
