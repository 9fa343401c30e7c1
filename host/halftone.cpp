// halftone.cpp -- threshold halftoning 32 samples at a time (AVX2 when the
// processor has it, else 16 with SSE2 or one by one), serpentine error
// diffusion (modulated or plain), and packing levels into bytes.
#include "host/halftone.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "blue_noise_tile.h"
#include "host/cpu_dispatch.h"
#include "host/halftone_tables.h"

#if INKBAND_HOST_AVX2
#include <immintrin.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace inkband::host {

namespace {

constexpr int kTile = kThresholdTile;  // threshold tile edge
static_assert(sizeof kBlueNoiseTile == kTile * kTile);

// The 16 x 16 Bayer matrix repeated over the tile, its 256 cells on
// thresholds 0-254. The coordinates' low bits go into the index's high bits,
// so neighbouring pixels get far-apart thresholds and any 2 x 2 window holds
// one from each quarter of the range; the other way round a mid-grey turns
// into 8 x 8 blocks. Cell i lights at the first ink v whose due share of the
// 256, v * 256 / 255 rounded, exceeds 255 - i: every ink step lights one more
// cell but the middle one, which lights two.
constexpr std::array<uint8_t, kTile * kTile> makeBayerTile() {
    std::array<uint8_t, kTile * kTile> tile{};
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x) {
            int v = 0;  // bit-interleaved index of (x, y) within 16 x 16
            for (int bit = 0; bit < 4; ++bit) {
                const int xb = (x >> bit) & 1, yb = (y >> bit) & 1;
                v = (v << 2) | ((xb ^ yb) << 1) | yb;
            }
            const int lightsAt = (255 * (511 - 2 * v) + 511) / 512;  // ceil(255 * (2 * rank + 1) / 512)
            tile[y * kTile + x] = static_cast<uint8_t>(255 - lightsAt);
        }
    return tile;
}
// Filled at load: its 65536 cells are more than clang evaluates as a constant.
const auto kBayerTile = makeBayerTile();

// Bit order reversal of a byte: movemask puts pixel 0 in bit 0, planes want it in bit 7.
constexpr std::array<uint8_t, 256> makeReversal() {
    std::array<uint8_t, 256> r{};
    for (int i = 0; i < 256; ++i) {
        int v = 0;
        for (int b = 0; b < 8; ++b) v |= ((i >> b) & 1) << (7 - b);
        r[i] = static_cast<uint8_t>(v);
    }
    return r;
}
constexpr auto kReverse = makeReversal();

// Per-plane tile offsets: columns stay multiples of 16 so a 16-sample load
// never wraps inside the tile. Planes go in pairs (C M, Y K, then the fifth
// and sixth) half a tile apart on both axes, where the blue-noise tile holds
// the complement thresholds: a pair's dots do not stack until their amounts
// add up to more than full. The pairs sit at unrelated offsets; rows modulo
// 16 place the planes within the Bayer matrix.
constexpr int kOffsetX[] = {0, 128, 80, 208, 176, 48};
constexpr int kOffsetY[] = {0, 128, 41, 169, 85, 213};
constexpr bool pairsHalfATileApart() {
    for (std::size_t i = 0; i + 1 < std::size(kOffsetX); i += 2)
        if (((kOffsetX[i + 1] - kOffsetX[i]) & (kTile - 1)) != kTile / 2 ||
            ((kOffsetY[i + 1] - kOffsetY[i]) & (kTile - 1)) != kTile / 2 || kOffsetX[i] % 16 ||
            kOffsetX[i + 1] % 16)
            return false;
    return true;
}
static_assert(pairsHalfATileApart());

// Packs one level per pixel into bytes at 2 or 4 bits per pixel.
void packLevels(const uint8_t *levels, int width, int bits, uint8_t *out) {
    const int perByte = 8 / bits;
    const int full = width / perByte;
    if (bits == 4) {
        for (int i = 0; i < full; ++i) out[i] = static_cast<uint8_t>(levels[2 * i] << 4 | levels[2 * i + 1]);
    } else if (bits == 2) {
        for (int i = 0; i < full; ++i) {
            const uint8_t *l = levels + 4 * i;
            out[i] = static_cast<uint8_t>(l[0] << 6 | l[1] << 4 | l[2] << 2 | l[3]);
        }
    } else if constexpr (std::endian::native == std::endian::little) {
        // Eight 0/1 bytes at once: the multiply moves byte b's bit to bit
        // 63 - b and no two partial products meet, so nothing carries.
        for (int i = 0; i < full; ++i) {
            uint64_t v;
            std::memcpy(&v, levels + 8 * i, 8);
            out[i] = static_cast<uint8_t>((v * 0x8040201008040201u) >> 56);
        }
    } else {
        for (int i = 0; i < full; ++i) {
            const uint8_t *l = levels + 8 * i;
            int v = 0;
            for (int b = 0; b < 8; ++b) v = v << 1 | l[b];
            out[i] = static_cast<uint8_t>(v);
        }
    }
    if (full * perByte < width) {  // last, partly filled byte
        int v = 0;
        for (int p = 0; p < perByte; ++p) {
            const int x = full * perByte + p;
            v = v << bits | (x < width ? levels[x] : 0);
        }
        out[full] = static_cast<uint8_t>(v);
    }
}

// 1-bit threshold row: a pixel prints when ink + threshold reaches 255.
void thresholdRow1(const uint8_t *ink, const uint8_t *trow, int offsetX, int width, uint8_t *out) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i full = _mm_set1_epi8(static_cast<char>(0xFF));
    for (; x + 16 <= width; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ink + x));
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(trow + ((x + offsetX) & (kTile - 1))));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_adds_epu8(v, t), full));
        out[x / 8] = kReverse[mask & 0xFF];
        out[x / 8 + 1] = kReverse[(mask >> 8) & 0xFF];
    }
#endif
    for (; x < width; x += 8) {
        int v = 0;
        for (int b = 0; b < 8; ++b) {
            const int px = x + b;
            const int on = px < width && ink[px] + trow[(px + offsetX) & (kTile - 1)] >= 255;
            v = v << 1 | on;
        }
        out[x / 8] = static_cast<uint8_t>(v);
    }
}

// Multi-level threshold row into one level per pixel.
void thresholdLevels(const uint8_t *ink, const uint8_t *trow, int offsetX, int width, int levels, uint8_t *out) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i mul = _mm_set1_epi16(static_cast<int16_t>(levels - 1));
    const __m128i one = _mm_set1_epi16(1);
    for (; x + 16 <= width; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ink + x));
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(trow + ((x + offsetX) & (kTile - 1))));
        __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), mul), _mm_unpacklo_epi8(t, zero));
        __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), mul), _mm_unpackhi_epi8(t, zero));
        // x / 255 == (x + 1 + (x >> 8)) >> 8 for every x this can reach (below 4080)
        lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo, one), _mm_srli_epi16(lo, 8)), 8);
        hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi, one), _mm_srli_epi16(hi, 8)), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x < width; ++x)
        out[x] = static_cast<uint8_t>(quantize(ink[x], levels, trow[(x + offsetX) & (kTile - 1)]));
}

#if INKBAND_HOST_AVX2
// 32 thresholds of a tile row from column (a multiple of 16) on, in two
// halves: the second wraps to the row's start when the first ends it.
INKBAND_TARGET_AVX2 inline __m256i thresholds32(const uint8_t *trow, int column) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(trow + (column & (kTile - 1))));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(trow + ((column + 16) & (kTile - 1))));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// thresholdRow1 32 pixels a step; returns the pixels done, a multiple of 32.
INKBAND_TARGET_AVX2 int thresholdRow1Avx2(const uint8_t *ink, const uint8_t *trow, int offsetX, int width,
                                          uint8_t *out) {
    const __m256i full = _mm256_set1_epi8(static_cast<char>(0xFF));
    // Each byte's eight pixels reversed, so movemask puts pixel 0 in bit 7.
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3,
                                             2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ink + x));
        const __m256i t = thresholds32(trow, x + offsetX);
        const __m256i on = _mm256_cmpeq_epi8(_mm256_adds_epu8(v, t), full);
        const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(on, reverse)));
        std::memcpy(out + x / 8, &mask, 4);  // little-endian: pixel 0 in the first byte
    }
    return x;
}

// Sixteen pixels' levels, one per 16-bit lane: thresholdLevels' arithmetic.
INKBAND_TARGET_AVX2 inline __m256i levels16(__m128i ink, __m128i threshold, __m256i mul) {
    const __m256i x =
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(ink), mul), _mm256_cvtepu8_epi16(threshold));
    // x / 255 == (x + 1 + (x >> 8)) >> 8 below 4080
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(1)), _mm256_srli_epi16(x, 8)),
                             8);
}

// thresholdLevels and packLevels at 2 or 4 bits, 32 pixels a step in
// registers; returns the pixels done, a multiple of 32.
INKBAND_TARGET_AVX2 int thresholdPackAvx2(const uint8_t *ink, const uint8_t *trow, int offsetX, int width,
                                          int levels, int bits, uint8_t *out) {
    const __m256i mul = _mm256_set1_epi16(static_cast<int16_t>(levels - 1));
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ink + x));
        const __m256i t = thresholds32(trow, x + offsetX);
        const __m256i lo = levels16(_mm256_castsi256_si128(v), _mm256_castsi256_si128(t), mul);
        const __m256i hi = levels16(_mm256_extracti128_si256(v, 1), _mm256_extracti128_si256(t, 1), mul);
        const __m256i levels8 = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);  // pixel order
        if (bits == 4) {
            const __m256i pairs = _mm256_maddubs_epi16(levels8, _mm256_set1_epi16(0x0110));  // l0 * 16 + l1
            const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(pairs, pairs), 0xD8);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x / 2), _mm256_castsi256_si128(bytes));
        } else {
            const __m256i pairs = _mm256_maddubs_epi16(levels8, _mm256_set1_epi16(0x0104));  // l0 * 4 + l1
            const __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010010));   // pair0 * 16 + pair1
            const __m256i words = _mm256_packus_epi32(quads, quads);
            const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words),
                                                              _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + x / 4), _mm256_castsi256_si128(bytes));
        }
    }
    return x;
}
#endif

// Error diffusion works in 1/16 ink steps: a value is ink * 16 plus carried
// error. The error a pixel leaves stays within half a level step (2040) or,
// when the value leaves 0..4080, within what it received, at most one such
// error; so values stay within -2040 .. 6120. The tables cover kValueMin ..
// kValueMax: a value is its base (ink and the error from the row above,
// clamped to kBaseMin .. kBaseMax) plus the 7/16 share from the left, which
// comes from the table and so stays within 7/16 of its largest error. The
// clamp keeps every index inside the tables and never acts on a real row.
constexpr int kValueMin = -4096, kValueMax = 8191;  // values the table covers
constexpr int kValueSpan = kValueMax - kValueMin + 1;
constexpr int kBaseMin = kValueMin - kValueMin * 7 / 16;               // -2304
constexpr int kBaseMax = kValueMax - (kValueMax - 255 * 16) * 7 / 16;  // 6393
static_assert(kBaseMin <= -2040 && kBaseMax >= 6120);

// Serpentine error diffusion (Floyd-Steinberg weights) of one row in the
// direction Step (+1 or -1). The tables turn a value into its level and its
// error's four shares, so the chain from one pixel to the next is an add and
// a load; the row below collects its three shares in registers and is
// written once per pixel.
template <int Step>
void diffuseLine(const uint8_t *ink, const int32_t *cur, int32_t *next, uint8_t *out, int w,
                 const DiffusionShares *shares, const uint8_t *levels) {
    shares -= kValueMin;  // indexed by value
    levels -= kValueMin;
    int x = Step > 0 ? 0 : w - 1;
    std::ptrdiff_t right = 0;      // 7/16 of the last error, for this pixel
    int32_t behind = 0, here = 0;  // the row below at x - Step and at x, so far
    for (int i = 0; i < w; ++i, x += Step) {
        const std::ptrdiff_t value = std::clamp(ink[x] * 16 + cur[x], kBaseMin, kBaseMax) + right;
        const DiffusionShares &e = shares[value];
        out[x] = levels[value];
        right = e.right;
        next[x - Step] = behind + e.belowBack;
        behind = here + e.below;
        here = e.belowAhead;
    }
    next[x - Step] = behind;  // the row's last pixel
    next[x] = here;           // past the row's end: never read
}

void diffuseRow(PlaneDither &d, const uint8_t *ink, int32_t y, uint8_t *out) {
    const int w = d.width;
    if (y != d.lastY + 1) std::fill(d.errors.begin(), d.errors.end(), 0);
    // The two halves of errors take turns: row y's carried error is in half
    // y & 1 (index -1 .. w), and the row writes the next row's into the other.
    const std::size_t half = static_cast<std::size_t>(w) + 2;
    const int32_t *cur = d.errors.data() + (y & 1) * half + 1;
    int32_t *next = d.errors.data() + ((y + 1) & 1) * half + 1;
    if ((y & 1) == 0)
        diffuseLine<1>(ink, cur, next, out, w, d.shares.data(), d.shareLevels.data());
    else
        diffuseLine<-1>(ink, cur, next, out, w, d.shares.data(), d.shareLevels.data());
    d.lastY = y;
}

// The value tables of error diffusion at d.levels levels: the nearest level
// and the error's shares, 7/16 ahead, 3/16, 5/16 and the rest below.
void makeDiffusionTables(PlaneDither &d) {
    const int top = d.levels - 1;
    d.shares.resize(kValueSpan);
    d.shareLevels.resize(kValueSpan);
    for (int i = 0; i < kValueSpan; ++i) {
        const int32_t value = i + kValueMin;
        const int level = std::clamp((value * top + 255 * 8) / (255 * 16), 0, top);
        const int32_t err = value - level * 255 * 16 / top;
        const int32_t e7 = err * 7 / 16, e3 = err * 3 / 16, e5 = err * 5 / 16;
        d.shares[static_cast<std::size_t>(i)] = {static_cast<int16_t>(e7), static_cast<int16_t>(e3),
                                                 static_cast<int16_t>(e5),
                                                 static_cast<int16_t>(err - e7 - e3 - e5)};
        d.shareLevels[static_cast<std::size_t>(i)] = static_cast<uint8_t>(level);
    }
}

// Modulated diffusion: white noise, one table shared by all planes, read at
// per-pair offsets; a pair's second plane reads it negated, so where one
// plane's threshold drops the other's rises and their dots keep apart.
constexpr int kNoise = 256;  // noise table edge
using NoiseTable = std::array<int8_t, kNoise * kNoise>;

const NoiseTable &noiseTable() {
    static const NoiseTable table = [] {
        NoiseTable t{};
        uint32_t state = 0x9E3779B9u;
        for (int8_t &n : t) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            n = static_cast<int8_t>(static_cast<int>(state >> 24) - 128);
        }
        return t;
    }();
    return table;
}

// The table's row for image row y of a plane, its columns from offset noiseX.
const int8_t *noiseRow(const PlaneDither &d, int32_t y) {
    return noiseTable().data() + ((y + d.noiseY) & (kNoise - 1)) * kNoise;
}

// Values (1/16 ink steps) outside which a modulated pixel's value is held:
// far beyond any a real row reaches, so products of errors never overflow.
constexpr int kModClampMin = -16384, kModClampMax = 20479;

// The carried error of a pixel nothing came to from above (the page's first
// row, or under no ink or full ink): far below any real error, so the pixel
// can tell and start from the error its ink settles at instead.
constexpr int32_t kFresh = -(1 << 24);
constexpr int32_t kFreshBelow = kFresh / 2;  // a carried error under this is fresh plus shares

// One row of modulated serpentine diffusion in the direction Step. Each
// pixel's ink picks its weights and threshold swing (its place between two
// levels); the quantiser compares the value plus noise times that swing, and
// the error (of the value without noise) goes right, below-back and below.
// No ink and full ink print their level exactly and pass no error on; the
// pixels under them start fresh. Eight blank pixels go at once. Shares that
// would leave the row stay in its edge pixels.
template <int Step, bool First, bool Second>
void modulatedLine(PlaneDither &d, const uint8_t *ink, const int32_t *cur, int32_t *next, uint8_t *out,
                   const int8_t *noise) {
    const int w = d.width, top = d.levels - 1, sign = d.noiseSign, nx = d.noiseX;
    const DiffusionStep *steps = d.steps.data();
    uint8_t *roundedUp = d.roundedUp.data();
    const uint8_t *partnerUp = Second ? d.partner->roundedUp.data() : nullptr;
    const int32_t lean = d.levelValues[1] / 4;  // a second plane's pull away from its partner's dots
    const int first = Step > 0 ? 0 : w - 1;
    int x = first;
    int32_t right = 0;   // the last pixel's share for this one
    int32_t behind = 0;  // the row below at x - Step, so far
    for (int i = 0; i < w;) {
        const int v = ink[x];
        if (v == 0 || v == 255) {
            uint64_t eight = 1;
            if (v == 0 && i + 8 <= w) std::memcpy(&eight, ink + (Step > 0 ? x : x - 7), 8);
            if (eight == 0) {
                next[x - Step] = behind;
                for (int k = 0; k < 7; ++k) next[x + k * Step] = kFresh;
                std::memset(out + (Step > 0 ? x : x - 7), 0, 8);
                if (First) std::memset(roundedUp + (Step > 0 ? x : x - 7), 0, 8);
                behind = kFresh;
                right = 0;
                x += 8 * Step;
                i += 8;
                continue;
            }
            out[x] = static_cast<uint8_t>(v ? top : 0);
            if (First) roundedUp[x] = 0;
            next[x - Step] = behind;
            behind = kFresh;
            right = 0;
        } else {
            const DiffusionStep &e = steps[v];
            const int32_t carried = cur[x] < kFreshBelow ? cur[x] - kFresh + e.settle : cur[x];
            int32_t shift = sign * noise[(x + nx) & (kNoise - 1)] * e.swing >> 8;
            if (Second) shift += partnerUp[x] ? -lean : lean;
            const int32_t value = std::clamp(v * 16 + carried + right, kModClampMin, kModClampMax);
            const bool up = value + shift >= e.middle;  // the level above the ink, else the one below
            const int32_t err = value - (up ? e.high : e.low);
            if (First) roundedUp[x] = up;
            const int32_t toRight = err * e.right >> 12, toBack = err * e.belowBack >> 12;
            out[x] = static_cast<uint8_t>(e.level + up);
            right = toRight;
            next[x - Step] = behind + toBack;
            behind = err - toRight - toBack;
        }
        x += Step;
        ++i;
    }
    next[x - Step] = behind + right;    // the last pixel: its right share stays in the row
    next[first] += next[first - Step];  // the first pixel's share behind the row's start
    next[first - Step] = 0;
}

void modulatedRow(PlaneDither &d, const uint8_t *ink, int32_t y, uint8_t *out) {
    const int w = d.width;
    const std::size_t half = static_cast<std::size_t>(w) + 2;
    int32_t *cur = d.errors.data() + (y & 1) * half + 1;
    int32_t *next = d.errors.data() + ((y + 1) & 1) * half + 1;
    if (y != d.lastY + 1) std::fill_n(cur, w, kFresh);  // a new start
    const int8_t *noise = noiseRow(d, y);
    // A pair's second plane leans on its first only when that has just done this row.
    const bool second = d.partner && d.partner->lastY == y && d.partner->width == w;
    const bool first = !d.roundedUp.empty();
    const bool forward = (y & 1) == 0;
    if (second)
        forward ? modulatedLine<1, false, true>(d, ink, cur, next, out, noise)
                : modulatedLine<-1, false, true>(d, ink, cur, next, out, noise);
    else if (first)
        forward ? modulatedLine<1, true, false>(d, ink, cur, next, out, noise)
                : modulatedLine<-1, true, false>(d, ink, cur, next, out, noise);
    else
        forward ? modulatedLine<1, false, false>(d, ink, cur, next, out, noise)
                : modulatedLine<-1, false, false>(d, ink, cur, next, out, noise);
    d.lastY = y;
}

// Modulated diffusion's table at d.levels levels: each ink amount's rule
// from its place between the two levels around it, which are the only
// levels it prints (so neighbours differ by one level, and the quantiser
// is a compare).
void makeModulatedTables(PlaneDither &d) {
    const int top = d.levels - 1;
    const int32_t step = 255 * 16 / top;
    d.levelValues.resize(static_cast<std::size_t>(d.levels));
    for (int l = 0; l <= top; ++l) d.levelValues[static_cast<std::size_t>(l)] = l * 255 * 16 / top;
    const auto &weights = diffusionWeights();
    d.steps.resize(256);
    for (int v = 0; v < 256; ++v) {
        const int place = v * top % 255;  // 0 on a level .. 254 just below the next
        const int below = std::min(v * top / 255, top - 1);
        const bool upper = place > 127;
        const DiffusionWeights &w = weights[static_cast<std::size_t>(upper ? 255 - place : place)];
        DiffusionStep &e = d.steps[static_cast<std::size_t>(v)];
        e.right = static_cast<int16_t>(w.right);
        e.belowBack = static_cast<int16_t>(w.belowBack);
        // The swing spans half a level step at full strength, as the noise
        // runs over its whole range; the settled error mirrors about halfway.
        e.swing = w.strength * step / 2 / 100;
        e.settle = (upper ? -w.settle : w.settle) * step / 1000;
        e.low = d.levelValues[static_cast<std::size_t>(below)];
        e.high = d.levelValues[static_cast<std::size_t>(below) + 1];
        e.middle = (e.low + e.high + 1) / 2;
        e.level = static_cast<uint8_t>(below);
    }
}

}  // namespace

const uint8_t *thresholdTile(DitherKind kind) {
    return kind == DitherKind::Ordered ? kBayerTile.data() : kBlueNoiseTile;
}

void initPlaneDither(PlaneDither &d, DitherKind kind, int levels, int bits, int plane, int width) {
    d.kind = kind;
    d.levels = levels;
    d.bits = bits;
    const int slot = plane % static_cast<int>(std::size(kOffsetX));
    d.offsetX = kOffsetX[slot];
    d.offsetY = kOffsetY[slot];
    d.width = width;
    d.lastY = -2;
    d.levelRow.assign(static_cast<std::size_t>(width), 0);
    d.errors.assign(diffusesError(kind) ? 2 * (static_cast<std::size_t>(width) + 2) : 0, 0);
    d.shares.clear();
    d.shareLevels.clear();
    d.steps.clear();
    d.levelValues.clear();
    d.roundedUp.clear();
    d.partner = nullptr;
    // Pairs share their noise, the second negated; pairs read it far apart.
    d.noiseSign = plane % 2 == 0 ? 1 : -1;
    d.noiseX = plane / 2 * 89 % kNoise;
    d.noiseY = plane / 2 * 151 % kNoise;
    if (kind == DitherKind::FloydSteinberg) makeDiffusionTables(d);
    if (kind == DitherKind::Error) makeModulatedTables(d);
}

void pairPlanes(PlaneDither *planes, int count) {
    for (int i = 0; i + 1 < count; i += 2) {
        PlaneDither &a = planes[i], &b = planes[i + 1];
        if (a.kind != DitherKind::Error || b.kind != DitherKind::Error) continue;
        a.roundedUp.assign(static_cast<std::size_t>(a.width), 0);
        b.partner = &a;
    }
}

void ditherRow(PlaneDither &d, const uint8_t *ink, int32_t y, uint8_t *out) {
    if (diffusesError(d.kind)) {
        if (d.kind == DitherKind::Error)
            modulatedRow(d, ink, y, d.levelRow.data());
        else
            diffuseRow(d, ink, y, d.levelRow.data());
        packLevels(d.levelRow.data(), d.width, d.bits, out);
        return;
    }
    ditherRange(d, ink, y, 0, d.width, out);
}

void ditherRange(PlaneDither &d, const uint8_t *ink, int32_t y, int x0, int x1, uint8_t *out) {
    // x0 is a multiple of 64: the tile column of pixel x0 stays a multiple
    // of 16, and x0 starts a whole byte at every depth.
    const uint8_t *trow = thresholdTile(d.kind) + ((y + d.offsetY) & (kTile - 1)) * kTile;
    int n = x1 - x0;
    int offsetX = (d.offsetX + x0) & (kTile - 1);
    ink += x0;
    out += static_cast<std::size_t>(x0) * static_cast<std::size_t>(d.bits) / 8;
    const bool oneBit = d.levels == 2 && d.bits == 1;
#if INKBAND_HOST_AVX2
    if (useAvx2() && (oneBit || d.bits == 2 || d.bits == 4)) {
        const int done = oneBit ? thresholdRow1Avx2(ink, trow, offsetX, n, out)
                                : thresholdPackAvx2(ink, trow, offsetX, n, d.levels, d.bits, out);
        // The rest, fewer than 32 pixels, starts on a whole byte.
        ink += done;
        out += done * d.bits / 8;
        offsetX += done;
        n -= done;
    }
#endif
    if (oneBit) {
        thresholdRow1(ink, trow, offsetX, n, out);
        return;
    }
    thresholdLevels(ink, trow, offsetX, n, d.levels, d.levelRow.data());
    packLevels(d.levelRow.data(), n, d.bits, out);
}

}  // namespace inkband::host
