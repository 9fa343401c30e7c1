// quality_bench.cpp -- how well the host halftones: tone error, visual noise
// and ramp banding of every preset's depths and every dither method, against
// Ghostscript's own screens and a plain Floyd-Steinberg, as CSV on stdout.
//
//   quality_bench WORKDIR          (bench/quality/report.py turns the CSV into tables and plots)
//
// Each case prints one page through PrintJob and reads the halftoned planes
// back through its plane-dump hook. The page holds 128 x 128 patches, 17 ink
// amounts per row: a row of RGB greys, then a row per ink alone, then one
// horizontal ramp per ink. Ghostscript paints the same ink amounts in
// DeviceCMYK with its default screens (bitcmyk at 2, 4 or 16 levels, the
// most it has that do not exceed the plane's levels).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/color.h"
#include "host/print_job.h"

using namespace inkband::host;

namespace {

constexpr int kPatch = 128;              // patch edge in pixels
constexpr int kMargin = 16;              // measured area starts this far inside a patch
constexpr int kSteps = 17;               // ink amounts per row: 0, 16, ... 255
constexpr int kWidth = kPatch * kSteps;  // page width
constexpr int kInks = 4;                 // C M Y K
constexpr int kPatchRows = 1 + kInks;    // greys, then each ink
constexpr int kHeight = kPatch * (kPatchRows + kInks);
constexpr const char *kInkLetters = "CMYK";

int stepValue(int i) { return (i * 255 + 8) / 16; }

// One page of ink amounts, CMYK per pixel, and the grey each grey patch stands for.
struct InkPage {
    std::vector<uint8_t> cmyk = std::vector<uint8_t>(static_cast<std::size_t>(kWidth) * kHeight * 4);
    uint8_t at(int x, int y, int ink) const { return cmyk[(static_cast<std::size_t>(y) * kWidth + x) * 4 + ink]; }
};

// The page for one preset: its greys through that preset's default colour conversion.
bool makePage(const std::string &preset, InkPage &page) {
    ColorConverter colour;
    std::string error;
    if (!colour.open({}, preset, true, error) || !colour.prepare(PixelFormat::Rgb8, error)) {
        std::fprintf(stderr, "quality_bench: %s\n", error.c_str());
        return false;
    }
    InkRow conv;
    initInkRow(conv, 1, true);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t *p = &page.cmyk[(static_cast<std::size_t>(y) * kWidth + x) * 4];
            const int band = y / kPatch, v = stepValue(x / kPatch);
            if (band == 0) {  // greys through the host's own RGB conversion
                const uint8_t g = static_cast<uint8_t>(255 - v), rgb[3] = {g, g, g};
                colour.convertRow(PixelFormat::Rgb8, rgb, 0, 1, conv);
                p[0] = conv.cyan[0], p[1] = conv.magenta[0], p[2] = conv.yellow[0], p[3] = conv.black[0];
            } else if (band <= kInks) {
                p[band - 1] = static_cast<uint8_t>(v);
            } else {
                p[band - 1 - kInks] = static_cast<uint8_t>((x * 255 + (kWidth - 1) / 2) / (kWidth - 1));
            }
        }
    return true;
}

// Coverage 0..1 per pixel of one plane.
using Plane = std::vector<float>;

// A plane of a case: which ink feeds it, its levels, its coverage map.
struct PlaneResult {
    char letter;  // plane letter as the plan gives it
    int ink;      // 0..3: C M Y K
    int levels;
    int bits;
    Plane cover;
};

int inkIndex(char letter) { return letter == 'k' ? 3 : static_cast<int>(std::string(kInkLetters).find(letter)); }

// The page through PrintJob with one dither method; false on failure.
bool hostPlanes(const InkPage &page, const std::string &preset, int dpi, DitherKind kind,
                std::vector<PlaneResult> &planes) {
    PrintJob job;
    HostJobOptions options;
    options.preset = preset;
    options.resolution = dpi;
    options.dither = kind;
    if (!job.start(options, [](const uint8_t *, std::size_t) { return true; })) {
        std::fprintf(stderr, "quality_bench: %s\n", job.error().c_str());
        return false;
    }
    const ModePlan &plan = job.plan();
    planes.clear();
    for (int i = 0; i < plan.inputPlanes; ++i) {
        const InputPlane &f = plan.planes[i];
        planes.push_back({f.letter, inkIndex(f.letter), f.levels, f.bits,
                          Plane(static_cast<std::size_t>(kWidth) * kHeight, 0.0f)});
    }
    job.setPlaneDump([&](const PlaneLine &line) {
        PlaneResult &p = planes[static_cast<std::size_t>(line.plane)];
        if (!line.bytes) return;
        const int perByte = 8 / p.bits, mask = (1 << p.bits) - 1;
        float *row = &p.cover[static_cast<std::size_t>(line.y) * kWidth];
        for (int x = 0; x < kWidth; ++x) {
            const int level = (line.bytes[x / perByte] >> (8 - p.bits * (x % perByte + 1))) & mask;
            row[x] = static_cast<float>(level) / static_cast<float>(p.levels - 1);
        }
    });
    bool ok = job.startPage(kWidth, kHeight, PixelFormat::Cmyk8);
    for (int y = 0; ok && y < kHeight; ++y)
        ok = job.writeLine(y, &page.cmyk[static_cast<std::size_t>(y) * kWidth * 4]);
    ok = ok && job.endPage() && job.finish();
    if (!ok) std::fprintf(stderr, "quality_bench: %s\n", job.error().c_str());
    return ok;
}

// Plain Floyd-Steinberg in raster order, floating point, nearest level.
void floydSteinberg(const InkPage &page, std::vector<PlaneResult> &planes) {
    for (PlaneResult &p : planes) {
        const float top = static_cast<float>(p.levels - 1);
        std::vector<float> err(static_cast<std::size_t>(kWidth + 2) * 2, 0.0f);
        float *cur = err.data() + 1, *next = err.data() + kWidth + 3;
        for (int y = 0; y < kHeight; ++y) {
            std::fill(next - 1, next + kWidth + 1, 0.0f);
            for (int x = 0; x < kWidth; ++x) {
                const float want = page.at(x, y, p.ink) / 255.0f * top + cur[x];
                const float level = std::clamp(std::round(want), 0.0f, top);
                const float e = want - level;
                p.cover[static_cast<std::size_t>(y) * kWidth + x] = level / top;
                cur[x + 1] += e * 7 / 16;
                next[x - 1] += e * 3 / 16;
                next[x] += e * 5 / 16;
                next[x + 1] += e / 16;
            }
            std::swap(cur, next);
        }
    }
}

// Ghostscript's levels per plane: the most bitcmyk offers that a plane can hold.
int gsLevels(int levels) { return levels >= 16 ? 16 : levels >= 4 ? 4 : 2; }

// The page painted by Ghostscript in DeviceCMYK at gsLevelCount levels; fills
// the planes whose levels call for that count. False when gs fails.
bool ghostscriptPlanes(const InkPage &page, const std::string &work, int dpi, int gsLevelCount,
                       std::vector<PlaneResult> &planes) {
    const std::string ps = work + "/page.ps", raw = work + "/page.raw";
    {
        std::ofstream out(ps);
        out << "%!PS\n<< /PageSize [" << kWidth * 72.0 / dpi << " " << kHeight * 72.0 / dpi
            << "] >> setpagedevice\n72 " << dpi << " div dup scale\n"
            << "/r { setcmykcolor 4 2 roll " << kHeight << " exch sub 4 -2 roll rectfill } bind def\n";
        // x ybottom w h c m y k r, y counted from the top as in the raster
        for (int band = 0; band < kPatchRows; ++band)
            for (int s = 0; s < kSteps; ++s) {
                const int x = s * kPatch, y = band * kPatch;
                out << x << " " << y + kPatch << " " << kPatch << " " << kPatch;
                for (int i = 0; i < 4; ++i) out << " " << page.at(x, y, i) / 255.0;
                out << " r\n";
            }
        for (int ink = 0; ink < kInks; ++ink)
            for (int x = 0; x < kWidth; ++x) {
                const int y = (kPatchRows + ink) * kPatch;
                out << x << " " << y + kPatch << " 1 " << kPatch;
                for (int i = 0; i < 4; ++i) out << " " << page.at(x, y, i) / 255.0;
                out << " r\n";
            }
        out << "showpage\n";
        if (!out) return false;
    }
    const std::string cmd =
        "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=bitcmyk -dGrayValues=" + std::to_string(gsLevelCount) + " -r" +
        std::to_string(dpi) + " -sOutputFile=" + raw + " " + ps;
    if (std::system(cmd.c_str()) != 0) return false;
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int bits = gsLevelCount == 2 ? 1 : gsLevelCount == 4 ? 2 : 4;  // per component
    const std::size_t rowBytes = (static_cast<std::size_t>(kWidth) * 4 * bits + 7) / 8;
    if (bytes.size() < rowBytes * kHeight) return false;
    for (PlaneResult &p : planes) {
        if (gsLevels(p.levels) != gsLevelCount) continue;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const std::size_t bit = (static_cast<std::size_t>(x) * 4 + static_cast<std::size_t>(p.ink)) * bits;
                const int v = (bytes[y * rowBytes + bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
                p.cover[static_cast<std::size_t>(y) * kWidth + x] = static_cast<float>(v) / (gsLevelCount - 1);
            }
    }
    return true;
}

// Normalised Gaussian taps, index 0 at -radius.
std::vector<float> gaussian(double sigma) {
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<float> k(static_cast<std::size_t>(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += k[static_cast<std::size_t>(i + radius)] =
            static_cast<float>(std::exp(-i * i / (2 * sigma * sigma)));
    for (float &v : k) v = static_cast<float>(v / sum);
    return k;
}

// Gaussian low-pass (separable, edges clamped) of a whole plane.
Plane lowPass(const Plane &in, double sigma) {
    const std::vector<float> k = gaussian(sigma);
    const int radius = static_cast<int>(k.size() / 2);
    Plane tmp(in.size()), out(in.size());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            float a = 0;
            for (int i = -radius; i <= radius; ++i)
                a += k[static_cast<std::size_t>(i + radius)] *
                     in[static_cast<std::size_t>(y) * kWidth + std::clamp(x + i, 0, kWidth - 1)];
            tmp[static_cast<std::size_t>(y) * kWidth + x] = a;
        }
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            float a = 0;
            for (int i = -radius; i <= radius; ++i)
                a += k[static_cast<std::size_t>(i + radius)] *
                     tmp[static_cast<std::size_t>(std::clamp(y + i, 0, kHeight - 1)) * kWidth + x];
            out[static_cast<std::size_t>(y) * kWidth + x] = a;
        }
    return out;
}

struct Stats {
    double mean = 0, rms = 0;  // mean, and RMS about the mean
};

// Mean and RMS of a map over the measured area of patch (column s, band).
Stats patchStats(const Plane &map, int s, int band) {
    double sum = 0, sq = 0;
    int n = 0;
    for (int y = band * kPatch + kMargin; y < (band + 1) * kPatch - kMargin; ++y)
        for (int x = s * kPatch + kMargin; x < (s + 1) * kPatch - kMargin; ++x) {
            const double v = map[static_cast<std::size_t>(y) * kWidth + x];
            sum += v, sq += v * v, ++n;
        }
    Stats st;
    st.mean = sum / n;
    st.rms = std::sqrt(std::max(0.0, sq / n - st.mean * st.mean));
    return st;
}

// Writes the CSV rows of one method's planes.
void report(const std::string &preset, int dpi, const char *method, const InkPage &page,
            const std::vector<PlaneResult> &planes) {
    const double sigma = 1.5 * dpi / 600.0;
    std::vector<Plane> smooth;
    for (const PlaneResult &p : planes) smooth.push_back(lowPass(p.cover, sigma));
    for (std::size_t i = 0; i < planes.size(); ++i) {
        const PlaneResult &p = planes[i];
        // Flat patches of this plane's ink alone: tone error and noise.
        for (int s = 0; s < kSteps; ++s) {
            const int band = 1 + p.ink, x = s * kPatch;
            const double want = page.at(x, band * kPatch, p.ink) / 255.0;
            const double got = patchStats(p.cover, s, band).mean;
            std::printf("%s,%d,%c,%d,%d,%s,patch,%d,%.5f,%.5f,,\n", preset.c_str(), dpi, p.letter, p.levels,
                        p.bits, method, stepValue(s), got - want, patchStats(smooth[i], s, band).rms);
        }
        // The ramp: the largest step between neighbouring columns of the
        // low-passed coverage, beyond the ramp's own slope, against the
        // noise of the columns around it.
        const int y0 = (kPatchRows + p.ink) * kPatch + kMargin, y1 = y0 + kPatch - 2 * kMargin;
        std::vector<double> column(kWidth, 0), noise(kWidth, 0);
        for (int x = 0; x < kWidth; ++x) {
            double sum = 0, sq = 0;
            for (int y = y0; y < y1; ++y) {
                const double v = smooth[i][static_cast<std::size_t>(y) * kWidth + x];
                sum += v, sq += v * v;
            }
            column[static_cast<std::size_t>(x)] = sum / (y1 - y0);
            noise[static_cast<std::size_t>(x)] = std::sqrt(std::max(
                0.0, sq / (y1 - y0) - column[static_cast<std::size_t>(x)] * column[static_cast<std::size_t>(x)]));
        }
        // The ramp's own slope is that of its ink amounts through the same
        // low-pass: the amounts rise in whole units, and a unit's sharp step
        // taken unfiltered would count as banding.
        const std::vector<float> k = gaussian(sigma);
        const int radius = static_cast<int>(k.size() / 2);
        std::vector<double> ideal(kWidth, 0);
        for (int x = 0; x < kWidth; ++x)
            for (int t = -radius; t <= radius; ++t)
                ideal[static_cast<std::size_t>(x)] +=
                    k[static_cast<std::size_t>(t + radius)] * page.at(std::clamp(x + t, 0, kWidth - 1), y0, p.ink) / 255.0;
        for (int s = 0; s < kSteps - 1; ++s) {  // per stretch of the ramp between two patch values
            double step = 0, localNoise = 0;
            const int xa = std::max(kMargin, s * kPatch), xb = std::min(kWidth - kMargin, (s + 1) * kPatch);
            for (int x = xa; x < xb; ++x) {
                const double slope = ideal[static_cast<std::size_t>(x + 1)] - ideal[static_cast<std::size_t>(x)];
                step = std::max(step, std::abs(column[static_cast<std::size_t>(x + 1)] -
                                               column[static_cast<std::size_t>(x)] - slope));
                localNoise += noise[static_cast<std::size_t>(x)];
            }
            std::printf("%s,%d,%c,%d,%d,%s,ramp,%d,,,%.5f,%.5f\n", preset.c_str(), dpi, p.letter, p.levels, p.bits,
                        method, (stepValue(s) + stepValue(s + 1)) / 2, step, localNoise / (xb - xa));
        }
    }
    // Grey patches: each plane's tone error, and the noise of the darkness
    // all inks make together, 1 - prod(1 - coverage), where stacked dots count once.
    Plane dark(static_cast<std::size_t>(kWidth) * kHeight, 0.0f);
    for (int y = 0; y < kPatch; ++y)
        for (int x = 0; x < kWidth; ++x) {
            float clear = 1;
            for (const PlaneResult &p : planes) clear *= 1 - p.cover[static_cast<std::size_t>(y) * kWidth + x];
            dark[static_cast<std::size_t>(y) * kWidth + x] = 1 - clear;
        }
    const Plane darkSmooth = lowPass(dark, sigma);
    for (int s = 0; s < kSteps; ++s) {
        double worstTone = 0;
        for (const PlaneResult &p : planes) {
            const double e = patchStats(p.cover, s, 0).mean - page.at(s * kPatch, 0, p.ink) / 255.0;
            if (std::abs(e) > std::abs(worstTone)) worstTone = e;
        }
        std::printf("%s,%d,all,0,0,%s,grey,%d,%.5f,%.5f,,\n", preset.c_str(), dpi, method, stepValue(s), worstTone,
                    patchStats(darkSmooth, s, 0).rms);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quality_bench WORKDIR > quality.csv\n");
        return 2;
    }
    const std::string work = argv[1];
    struct Case {
        const char *preset;
        int dpi;
    };
    const Case cases[] = {
        {"color-draft", 300}, {"color-draft", 600}, {"color-normal", 600}, {"color-high", 600}, {"photo", 600}};
    const struct {
        DitherKind kind;
        const char *name;
    } methods[] = {{DitherKind::BlueNoise, "blue-noise"},
                   {DitherKind::Ordered, "ordered"},
                   {DitherKind::Error, "error-diffusion"}};
    std::printf("preset,dpi,plane,levels,bits,method,kind,value,tone_error,noise,band_step,band_noise\n");
    for (const Case &c : cases) {
        InkPage page;
        if (!makePage(c.preset, page)) return 1;
        std::vector<PlaneResult> planes;
        for (const auto &m : methods) {
            if (!hostPlanes(page, c.preset, c.dpi, m.kind, planes)) return 1;
            report(c.preset, c.dpi, m.name, page, planes);
        }
        floydSteinberg(page, planes);
        report(c.preset, c.dpi, "floyd-steinberg", page, planes);
        // Ghostscript once per level count its planes need; each plane from its own render.
        std::vector<int> counts;
        for (const PlaneResult &p : planes) counts.push_back(gsLevels(p.levels));
        std::sort(counts.begin(), counts.end());
        counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
        for (int count : counts)
            if (!ghostscriptPlanes(page, work, c.dpi, count, planes)) {
                std::fprintf(stderr, "quality_bench: Ghostscript failed for %s at %d levels\n", c.preset, count);
                return 1;
            }
        report(c.preset, c.dpi, "ghostscript", page, planes);
    }
    return 0;
}
