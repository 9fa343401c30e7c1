// quality_bench.cpp -- how well the host halftones, as the eye sees it: tone
// error, eye-weighted and low-passed noise, spectra and ramp residuals of
// every preset's depths and every dither method, against references, as CSV.
//
//   quality_bench WORKDIR > quality.csv   (also WORKDIR/spectra.csv and the ramps' residual PNGs;
//                                          bench/quality/report.py turns them into tables and plots)
//
// Each case prints one page through PrintJob and reads the halftoned planes
// back through its plane-dump hook. The page holds 288 x 288 patches, 17 ink
// amounts per row: a row of RGB greys, then a row per ink alone, then one
// horizontal ramp per ink. The references see the same ink amounts: a plain
// Floyd-Steinberg, a 256 x 256 void-and-cluster mask made here (planes at
// unrelated offsets), the 64 x 64 paired tile the host used before, and
// Ghostscript's default screens in DeviceCMYK (bitcmyk at 2, 4 or 16 levels,
// the most it has that do not exceed the plane's levels).
//
// Noise is measured on the 256 x 256 window inside each patch: eye-weighted
// (Nasanen's exponential contrast sensitivity at 11 cd/m2 and 300 mm, applied
// to the window's Hann-windowed spectrum at the plane's resolution) and, for
// comparison, the RMS after a Gaussian low-pass of sigma 1.5 px at 600 dpi.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include <lcms2.h>

#include "host/color.h"
#include "host/gen/void_and_cluster.h"
#include "host/halftone.h"
#include "host/print_job.h"
#include "reader/png_writer.h"

using namespace inkband::host;

namespace {

constexpr int kWindow = 256;                   // measured window edge, a power of two for the FFT
constexpr int kMargin = 16;                    // the window starts this far inside a patch
constexpr int kPatch = kWindow + 2 * kMargin;  // patch edge in pixels
constexpr int kSteps = 17;                     // ink amounts per row: 0, 16, ... 255
constexpr int kWidth = kPatch * kSteps;        // page width
constexpr int kInks = 4;                       // C M Y K
constexpr int kPatchRows = 1 + kInks;          // greys, then each ink
constexpr int kHeight = kPatch * (kPatchRows + kInks);
constexpr const char *kInkLetters = "CMYK";
constexpr double kViewingMm = 300;  // viewing distance
constexpr double kLuminance = 11;   // cd/m2, of the paper as it is read
constexpr int kAnnulus = 2;         // spectrum annulus width in frequency bins

int stepValue(int i) { return (i * 255 + 8) / 16; }
std::size_t at(int x, int y) { return static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x); }

// One page of ink amounts, CMYK per pixel.
struct InkPage {
    std::vector<uint8_t> cmyk = std::vector<uint8_t>(static_cast<std::size_t>(kWidth) * kHeight * 4);
    uint8_t at(int x, int y, int ink) const { return cmyk[::at(x, y) * 4 + static_cast<std::size_t>(ink)]; }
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
            uint8_t *p = &page.cmyk[at(x, y) * 4];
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

// Each ink's darkness through the preset's printer profile: 1 - Y of the
// ink alone over Y of the paper. Greys weigh each plane's coverage by it.
bool inkDarkness(const std::string &preset, double (&dark)[kInks]) {
    const std::string path = defaultProfilePath(preset);
    cmsHPROFILE printer = path.empty() ? nullptr : cmsOpenProfileFromFile(path.c_str(), "r");
    if (!printer) {
        std::fprintf(stderr, "quality_bench: no printer profile for %s\n", preset.c_str());
        return false;
    }
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHTRANSFORM t = cmsCreateTransform(printer, TYPE_CMYK_8, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    if (t) {
        uint8_t cmyk[kInks + 1][4] = {};
        for (int i = 0; i < kInks; ++i) cmyk[i + 1][i] = 255;
        cmsCIEXYZ out[kInks + 1];
        cmsDoTransform(t, cmyk, out, kInks + 1);
        for (int i = 0; i < kInks; ++i) dark[i] = std::clamp(1 - out[i + 1].Y / out[0].Y, 0.0, 1.0);
        cmsDeleteTransform(t);
    }
    cmsCloseProfile(xyz);
    cmsCloseProfile(printer);
    return t != nullptr;
}

// Coverage 0..1 per pixel of one plane.
using Plane = std::vector<float>;

// A plane of a case: which ink feeds it, its levels, its coverage map.
struct PlaneResult {
    char letter;  // plane letter as the plan gives it
    int ink;      // 0..3: C M Y K
    int levels;   // output levels
    int bits;     // bits per pixel
    Plane cover;  // coverage per pixel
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
    options.lineWidth = kWidth;  // wider than a sheet: 17 patches in a row
    options.color.rawInk = true;  // the patches are ink amounts: no curves or limit between them and the halftone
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
        float *row = &p.cover[at(0, line.y)];
        for (int x = 0; x < kWidth; ++x) {
            const int level = (line.bytes[x / perByte] >> (8 - p.bits * (x % perByte + 1))) & mask;
            row[x] = static_cast<float>(level) / static_cast<float>(p.levels - 1);
        }
    });
    bool ok = job.startPage(kWidth, kHeight, PixelFormat::Cmyk8);
    for (int y = 0; ok && y < kHeight; ++y) ok = job.writeLine(y, &page.cmyk[at(0, y) * 4]);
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
                p.cover[at(x, y)] = level / top;
                cur[x + 1] += e * 7 / 16;
                next[x - 1] += e * 3 / 16;
                next[x] += e * 5 / 16;
                next[x + 1] += e / 16;
            }
            std::swap(cur, next);
        }
    }
}

// A threshold mask of the bench's own: size x size thresholds 0 .. 254.
struct Mask {
    int size;                        // edge
    bool paired;                     // planes in pairs half a mask apart, as the host pairs them
    std::vector<uint8_t> threshold;  // row by row
};

Mask makeMask(int size, double sigma, inkband::gen::Pairing pairing) {
    const std::vector<int> rank = inkband::gen::voidAndClusterRanks(size, sigma, pairing, 12345);
    Mask m{size, pairing != inkband::gen::Pairing::None, std::vector<uint8_t>(rank.size())};
    for (std::size_t i = 0; i < rank.size(); ++i)
        m.threshold[i] = static_cast<uint8_t>(inkband::gen::rankThreshold(rank[i], size * size));
    return m;
}

// The page through a mask with the host's quantiser: paired masks put a
// pair's second plane half a mask on, other planes sit at unrelated offsets.
void maskPlanes(const InkPage &page, const Mask &m, std::vector<PlaneResult> &planes) {
    const int wrap = m.size - 1;
    for (std::size_t i = 0; i < planes.size(); ++i) {
        PlaneResult &p = planes[i];
        const int pair = static_cast<int>(m.paired ? i / 2 : i);
        const int second = m.paired && (i % 2) ? m.size / 2 : 0;
        const int ox = (pair * 80 + second) & wrap, oy = (pair * 167 + second) & wrap;
        for (int y = 0; y < kHeight; ++y) {
            const uint8_t *trow = &m.threshold[static_cast<std::size_t>((y + oy) & wrap) * m.size];
            for (int x = 0; x < kWidth; ++x)
                p.cover[at(x, y)] =
                    static_cast<float>(quantize(page.at(x, y, p.ink), p.levels, trow[(x + ox) & wrap])) /
                    static_cast<float>(p.levels - 1);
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
                p.cover[at(x, y)] = static_cast<float>(v) / (gsLevelCount - 1);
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

// Gaussian low-pass (separable, edges clamped) of a width x height map.
Plane lowPass(const Plane &in, double sigma, int width = kWidth, int height = kHeight) {
    const std::vector<float> k = gaussian(sigma);
    const int radius = static_cast<int>(k.size() / 2);
    auto index = [width](int x, int y) {
        return static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
    };
    Plane tmp(in.size()), out(in.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float a = 0;
            for (int i = -radius; i <= radius; ++i)
                a += k[static_cast<std::size_t>(i + radius)] * in[index(std::clamp(x + i, 0, width - 1), y)];
            tmp[index(x, y)] = a;
        }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float a = 0;
            for (int i = -radius; i <= radius; ++i)
                a += k[static_cast<std::size_t>(i + radius)] * tmp[index(x, std::clamp(y + i, 0, height - 1))];
            out[index(x, y)] = a;
        }
    return out;
}

// In-place radix-2 FFT of n = 2^k complex values spaced stride apart.
void fft(std::complex<double> *v, int n, int stride) {
    for (int i = 1, j = 0; i < n; ++i) {  // bit-reversed order
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(v[i * stride], v[j * stride]);
    }
    for (int len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi / len);
        for (int i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (int j = 0; j < len / 2; ++j, w *= step) {
                std::complex<double> &a = v[(i + j) * stride], &b = v[(i + j + len / 2) * stride];
                const std::complex<double> t = b * w;
                b = a - t;
                a += t;
            }
        }
    }
}

// What one window's spectrum says.
struct Spectrum {
    double mean = 0;                // mean coverage
    double eye = 0;                 // RMS as the eye weighs it
    double structure = 0;           // largest peak over its annulus' mean (0 on a flat window)
    double anisotropy = 0;          // mean anisotropy over the annuli, dB (0 on a flat window)
    std::vector<double> raps;       // radially averaged power per annulus, over the window's variance
    std::vector<double> annulusDb;  // anisotropy per annulus, dB
};

// The eye's contrast sensitivity relative to its peak at 0 (Nasanen 1984:
// exp(-f / (c ln L + d)) with c = 0.525, d = 3.91, f in cycles per degree).
double eyeResponse(double cyclesPerPixel, int dpi) {
    const double mmPerDegree = kViewingMm * std::numbers::pi / 180;
    const double cpd = cyclesPerPixel * dpi / 25.4 * mmPerDegree;
    return std::exp(-cpd / (0.525 * std::log(kLuminance) + 3.91));
}

// The kWindow x kWindow window at (x0, y0) of a map: mean, eye-weighted RMS,
// radially averaged power spectrum and anisotropy (Ulichney), and the
// structure score. The window is Hann-tapered so that its edges do not leak
// into the low frequencies the eye sees best.
Spectrum spectrum(const Plane &map, int x0, int y0, int dpi) {
    constexpr int n = kWindow;
    Spectrum s;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) s.mean += map[at(x0 + x, y0 + y)];
    s.mean /= n * n;
    std::vector<double> hann(n);
    double hannPower = 0;
    for (int i = 0; i < n; ++i) hann[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i + 0.5) / n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) hannPower += hann[x] * hann[x] * hann[y] * hann[y];
    hannPower /= n * n;
    std::vector<std::complex<double>> v(static_cast<std::size_t>(n) * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            v[static_cast<std::size_t>(y) * n + x] = (map[at(x0 + x, y0 + y)] - s.mean) * hann[x] * hann[y];
    for (int y = 0; y < n; ++y) fft(&v[static_cast<std::size_t>(y) * n], n, 1);
    for (int x = 0; x < n; ++x) fft(&v[static_cast<std::size_t>(x)], n, n);
    // Power per bin such that the bins sum to the window's variance.
    const int annuli = n / 2 / kAnnulus;
    std::vector<double> sum(annuli, 0), sq(annuli, 0), peak(annuli, 0);
    std::vector<int> count(annuli, 0);
    double variance = 0, eye = 0;
    for (int ky = 0; ky < n; ++ky)
        for (int kx = 0; kx < n; ++kx) {
            const double fy = (ky < n / 2 ? ky : ky - n), fx = (kx < n / 2 ? kx : kx - n);
            const double p =
                std::norm(v[static_cast<std::size_t>(ky) * n + kx]) / (double(n) * n * n * n) / hannPower;
            const double r = std::hypot(fx, fy);
            const double h = eyeResponse(r / n, dpi);
            variance += p, eye += p * h * h;
            const int a = static_cast<int>(std::lround(r)) / kAnnulus;
            if (a < annuli && (kx || ky)) {
                sum[a] += p, sq[a] += p * p, ++count[a];
                peak[a] = std::max(peak[a], p);
            }
        }
    s.eye = std::sqrt(eye);
    s.raps.assign(annuli, 0);
    s.annulusDb.assign(annuli, 0);
    if (variance < 1e-12) return s;
    int measured = 0;
    for (int a = 0; a < annuli; ++a) {
        if (!count[a]) continue;
        const double m = sum[a] / count[a];
        s.raps[a] = m * n * n / variance;  // white noise: 1 in every annulus
        if (m <= 0) continue;
        const double aniso = std::max(1e-6, (sq[a] / count[a] - m * m) / (m * m));
        s.annulusDb[a] = 10 * std::log10(aniso);
        if (a >= 1) {  // the DC annulus holds a handful of bins only
            s.structure = std::max(s.structure, peak[a] / m);
            s.anisotropy += s.annulusDb[a], ++measured;
        }
    }
    if (measured) s.anisotropy /= measured;
    return s;
}

// The Gaussian that falls to half where the eye's sensitivity does, in pixels.
double eyeSigma(int dpi) {
    const double halfCpd = std::log(2.0) * (0.525 * std::log(kLuminance) + 3.91);
    const double cyclesPerPixel = halfCpd / (kViewingMm * std::numbers::pi / 180) * 25.4 / dpi;
    return std::sqrt(std::log(2.0) / 2) / (std::numbers::pi * cyclesPerPixel);
}

// The ramp's residual, coverage minus its ink amounts, through that eye-sized
// low-pass, as a grey PNG of the measured rows: mid-grey none, black 2 %
// coverage too much, white 2 % too little.
bool writeResidual(const std::string &path, const PlaneResult &p, const InkPage &page, int band, int dpi) {
    Plane residual(static_cast<std::size_t>(kWidth) * kPatch);
    for (int y = 0; y < kPatch; ++y)
        for (int x = 0; x < kWidth; ++x)
            residual[static_cast<std::size_t>(y) * kWidth + x] =
                p.cover[at(x, band * kPatch + y)] - page.at(x, band * kPatch + y, p.ink) / 255.0f;
    const Plane smooth = lowPass(residual, eyeSigma(dpi), kWidth, kPatch);
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    inkband::reader::PngWriter png;
    bool ok = png.start(file, kWidth, kWindow, 1);
    std::vector<uint8_t> row(kWidth);
    for (int y = kMargin; ok && y < kMargin + kWindow; ++y) {
        for (int x = 0; x < kWidth; ++x)
            row[static_cast<std::size_t>(x)] = static_cast<uint8_t>(
                std::clamp(128 - smooth[static_cast<std::size_t>(y) * kWidth + x] / 0.02 * 127, 0.0, 255.0));
        ok = png.row(row.data());
    }
    ok = png.finish() && ok;
    return std::fclose(file) == 0 && ok;
}

// Where one case's rows go.
struct Output {
    std::string work;    // folder of the spectra CSV and the residual images
    std::FILE *spectra;  // spectra.csv
};

// One window's row of the main CSV and its spectrum's rows.
void windowRows(const Output &out, const std::string &key, const char *kind, int value, double tone,
                double lowPassRms, const Spectrum &s) {
    std::printf("%s,%s,%d,%.5f,%.5f,%.5f,%.2f,%.2f,,,,\n", key.c_str(), kind, value, tone, lowPassRms, s.eye,
                s.structure, s.anisotropy);
    for (std::size_t a = 1; a < s.raps.size(); ++a)
        std::fprintf(out.spectra, "%s,%d,%.4f,%.4f,%.2f\n", key.c_str(), value,
                     (static_cast<double>(a) + 0.5) * kAnnulus / kWindow, s.raps[a], s.annulusDb[a]);
}

// Mean and RMS of a map over the window of patch (column s, band).
void windowStats(const Plane &map, int s, int band, double &mean, double &rms) {
    double sum = 0, sq = 0;
    const int x0 = s * kPatch + kMargin, y0 = band * kPatch + kMargin;
    for (int y = y0; y < y0 + kWindow; ++y)
        for (int x = x0; x < x0 + kWindow; ++x) {
            const double v = map[at(x, y)];
            sum += v, sq += v * v;
        }
    mean = sum / (kWindow * kWindow);
    rms = std::sqrt(std::max(0.0, sq / (kWindow * kWindow) - mean * mean));
}

// Writes the rows of one method's planes.
void report(const Output &out, const std::string &preset, int dpi, const char *method, const InkPage &page,
            const double (&darkness)[kInks], const std::vector<PlaneResult> &planes) {
    const double sigma = 1.5 * dpi / 600.0;
    const std::vector<float> k = gaussian(sigma);
    const int radius = static_cast<int>(k.size() / 2);
    for (const PlaneResult &p : planes) {
        const Plane smooth = lowPass(p.cover, sigma);
        char key[96];
        std::snprintf(key, sizeof key, "%s,%d,%c,%d,%d,%s", preset.c_str(), dpi, p.letter, p.levels, p.bits,
                      method);
        // Flat patches of this plane's ink alone.
        for (int s = 0; s < kSteps; ++s) {
            const int band = 1 + p.ink;
            double mean = 0, rms = 0, unused = 0;
            windowStats(p.cover, s, band, mean, unused);
            windowStats(smooth, s, band, unused, rms);
            const Spectrum sp = spectrum(p.cover, s * kPatch + kMargin, band * kPatch + kMargin, dpi);
            windowRows(out, key, "patch", stepValue(s), mean - page.at(s * kPatch, band * kPatch, p.ink) / 255.0,
                       rms, sp);
        }
        // The ramp: the largest step between neighbouring columns of the
        // low-passed coverage, beyond the ramp's own slope, against the
        // noise of the columns around it; and the column residual, each
        // column's mean coverage down the window against its ink amount.
        const int y0 = (kPatchRows + p.ink) * kPatch + kMargin, y1 = y0 + kWindow;
        std::vector<double> column(kWidth, 0), noise(kWidth, 0), raw(kWidth, 0);
        for (int x = 0; x < kWidth; ++x) {
            double sum = 0, sq = 0, rawSum = 0;
            for (int y = y0; y < y1; ++y) {
                const double v = smooth[at(x, y)];
                sum += v, sq += v * v, rawSum += p.cover[at(x, y)];
            }
            const std::size_t i = static_cast<std::size_t>(x);
            column[i] = sum / kWindow;
            noise[i] = std::sqrt(std::max(0.0, sq / kWindow - column[i] * column[i]));
            raw[i] = rawSum / kWindow - page.at(x, y0, p.ink) / 255.0;
        }
        // The ramp's own slope is that of its ink amounts through the same
        // low-pass: the amounts rise in whole units, and a unit's sharp step
        // taken unfiltered would count as banding.
        std::vector<double> ideal(kWidth, 0);
        for (int x = 0; x < kWidth; ++x)
            for (int t = -radius; t <= radius; ++t)
                ideal[static_cast<std::size_t>(x)] += k[static_cast<std::size_t>(t + radius)] *
                                                      page.at(std::clamp(x + t, 0, kWidth - 1), y0, p.ink) / 255.0;
        for (int s = 0; s < kSteps - 1; ++s) {  // per stretch of the ramp between two patch values
            double step = 0, localNoise = 0;
            const int xa = std::max(kMargin, s * kPatch), xb = std::min(kWidth - kMargin, (s + 1) * kPatch);
            for (int x = xa; x < xb; ++x) {
                const std::size_t i = static_cast<std::size_t>(x);
                step = std::max(step, std::abs(column[i + 1] - column[i] - (ideal[i + 1] - ideal[i])));
                localNoise += noise[i];
            }
            std::printf("%s,ramp,%d,,,,,,%.5f,%.5f,,\n", key, (stepValue(s) + stepValue(s + 1)) / 2, step,
                        localNoise / (xb - xa));
        }
        // Column residual: RMS over the columns; seam: the largest mean
        // residual over 16 neighbouring columns.
        constexpr int kSeam = 16;
        double sq = 0, seam = 0, run = 0;
        for (int x = kMargin; x < kWidth - kMargin; ++x) {
            const std::size_t i = static_cast<std::size_t>(x);
            sq += raw[i] * raw[i];
            run += raw[i] - (x - kSeam >= kMargin ? raw[i - kSeam] : 0);
            if (x - kSeam + 1 >= kMargin) seam = std::max(seam, std::abs(run) / kSeam);
        }
        std::printf("%s,column,0,,,,,,,,%.5f,%.5f\n", key, std::sqrt(sq / (kWidth - 2 * kMargin)), seam);
        const std::string png =
            out.work + "/ramp-" + preset + "-" + std::to_string(dpi) + "-" + p.letter + "-" + method + ".png";
        if (!writeResidual(png, p, page, kPatchRows + p.ink, dpi))
            std::fprintf(stderr, "quality_bench: cannot write %s\n", png.c_str());
    }
    // Grey patches: each plane's worst tone error, and the noise of the
    // darkness all inks make together, 1 - prod(1 - darkness * coverage)
    // over the planes, each ink as dark as the profile prints it.
    Plane dark(static_cast<std::size_t>(kWidth) * kHeight, 0.0f);
    for (int y = 0; y < kPatch; ++y)
        for (int x = 0; x < kWidth; ++x) {
            double clear = 1;
            for (const PlaneResult &p : planes) clear *= 1 - darkness[p.ink] * p.cover[at(x, y)];
            dark[at(x, y)] = static_cast<float>(1 - clear);
        }
    const Plane darkSmooth = lowPass(dark, sigma);
    char key[96];
    std::snprintf(key, sizeof key, "%s,%d,all,0,0,%s", preset.c_str(), dpi, method);
    for (int s = 0; s < kSteps; ++s) {
        double worstTone = 0, mean = 0, rms = 0;
        for (const PlaneResult &p : planes) {
            windowStats(p.cover, s, 0, mean, rms);
            const double e = mean - page.at(s * kPatch, 0, p.ink) / 255.0;
            if (std::abs(e) > std::abs(worstTone)) worstTone = e;
        }
        windowStats(darkSmooth, s, 0, mean, rms);
        windowRows(out, key, "grey", stepValue(s), worstTone, rms,
                   spectrum(dark, s * kPatch + kMargin, kMargin, dpi));
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quality_bench WORKDIR > quality.csv\n");
        return 2;
    }
    Output out{argv[1], std::fopen((std::string(argv[1]) + "/spectra.csv").c_str(), "w")};
    if (!out.spectra) {
        std::perror("quality_bench: spectra.csv");
        return 1;
    }
    struct Case {
        const char *preset;
        int dpi;
    };
    const Case cases[] = {{"color-draft", 300},  {"color-draft", 600}, {"color-normal", 300},
                          {"color-normal", 600}, {"color-high", 600},  {"photo", 600}};
    const struct {
        DitherKind kind;
        const char *name;
    } methods[] = {{DitherKind::BlueNoise, "blue-noise"},
                   {DitherKind::Ordered, "ordered"},
                   {DitherKind::Error, "error-diffusion"}};
    // The references: an ideal 256 x 256 mask, and the 64 x 64 paired tile
    // the host halftoned with before its 256 x 256 one.
    const Mask ideal = makeMask(256, 1.5, inkband::gen::Pairing::None),
               tile64 = makeMask(64, 1.4, inkband::gen::Pairing::Greedy);
    std::printf("preset,dpi,plane,levels,bits,method,kind,value,tone_error,noise,eye,structure,anisotropy,"
                "band_step,band_noise,column_residual,seam\n");
    std::fprintf(out.spectra, "preset,dpi,plane,levels,bits,method,value,frequency,raps,anisotropy\n");
    for (const Case &c : cases) {
        InkPage page;
        double darkness[kInks];
        if (!makePage(c.preset, page) || !inkDarkness(c.preset, darkness)) return 1;
        std::vector<PlaneResult> planes;
        for (const auto &m : methods) {
            if (!hostPlanes(page, c.preset, c.dpi, m.kind, planes)) return 1;
            report(out, c.preset, c.dpi, m.name, page, darkness, planes);
        }
        floydSteinberg(page, planes);
        report(out, c.preset, c.dpi, "floyd-steinberg", page, darkness, planes);
        maskPlanes(page, ideal, planes);
        report(out, c.preset, c.dpi, "mask-256", page, darkness, planes);
        maskPlanes(page, tile64, planes);
        report(out, c.preset, c.dpi, "tile-64", page, darkness, planes);
        // Ghostscript once per level count its planes need; each plane from its own render.
        std::vector<int> counts;
        for (const PlaneResult &p : planes) counts.push_back(gsLevels(p.levels));
        std::sort(counts.begin(), counts.end());
        counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
        for (int count : counts)
            if (!ghostscriptPlanes(page, out.work, c.dpi, count, planes)) {
                std::fprintf(stderr, "quality_bench: Ghostscript failed for %s at %d levels\n", c.preset, count);
                return 1;
            }
        report(out, c.preset, c.dpi, "ghostscript", page, darkness, planes);
        std::fflush(stdout);
    }
    return std::fclose(out.spectra) == 0 ? 0 : 1;
}
