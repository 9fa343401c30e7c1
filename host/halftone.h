// halftone.h -- halftoning of one plane's ink amounts into its level set and
// bit depth: blue-noise or Bayer thresholds, or serpentine error diffusion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/print_job.h"

namespace inkband::host {

// Floyd-Steinberg's split of one quantiser error, in 1/16 ink steps.
struct DiffusionShares {
    int16_t right;       // 7/16: the next pixel in the row
    int16_t belowBack;   // 3/16: the row below, one pixel back
    int16_t below;       // 5/16: the row below, same pixel
    int16_t belowAhead;  // the rest: the row below, one pixel ahead
};

// Modulated error diffusion's rule for one ink amount: where its error goes
// and how far its threshold moves, picked by its place between two levels.
struct DiffusionStep {
    int16_t right;      // share to the next pixel, in 1/4096
    int16_t belowBack;  // share to the row below, one pixel back, in 1/4096 (the rest: straight below)
    int32_t swing;      // threshold modulation at full noise, in 1/16 ink steps
    int32_t settle;     // carried error this ink settles at, in 1/16 ink steps: a fresh start's
    int32_t low;        // value of the level at or below the ink, in 1/16 ink steps
    int32_t high;       // value of the level above it
    int32_t middle;     // where the quantiser turns from one to the other, before modulation
    uint8_t level;      // the level at or below the ink
};

// The dither state of one plane for one page.
struct PlaneDither {
    DitherKind kind = DitherKind::BlueNoise;  // method
    int levels = 2;                           // output levels 0 .. levels - 1 (2 to 16)
    int bits = 1;                             // bits per pixel of the packed output: 1, 2 or 4
    int offsetX = 0;                          // threshold tile column offset, a multiple of 16
    int offsetY = 0;                          // threshold tile row offset
    int width = 0;                            // pixels per row
    int32_t lastY = -2;                       // row of the previous call, for error diffusion
    std::vector<uint8_t> levelRow;            // one level per pixel, scratch
    std::vector<int32_t> errors;              // error diffusion: carried error per pixel, two rows
    std::vector<DiffusionShares> shares;      // error diffusion: where each value's error goes
    std::vector<uint8_t> shareLevels;         // error diffusion: each value's level
    std::vector<DiffusionStep> steps;         // modulated diffusion: the rule of each ink amount
    std::vector<int32_t> levelValues;         // modulated diffusion: each level's value in 1/16 ink steps
    int noiseSign = 1;                        // modulated diffusion: +1, or -1 for a pair's second plane
    int noiseX = 0;                           // modulated diffusion: noise table column offset
    int noiseY = 0;                           // modulated diffusion: noise table row offset
    std::vector<uint8_t> roundedUp;           // modulated diffusion: 1 where the last row printed the upper level
    const PlaneDither *partner = nullptr;     // modulated diffusion: the pair's first plane, for its second
};

// Bytes a row of width pixels takes at bits per pixel.
inline std::size_t planeBytes(int width, int bits) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 7) / 8;
}

// Prepares plane number `plane` (which picks its threshold offsets) for rows
// of width pixels with `levels` levels packed at `bits` bits per pixel.
void initPlaneDither(PlaneDither &dither, DitherKind kind, int levels, int bits, int plane, int width);

// Pairs planes 0 and 1, 2 and 3, 4 and 5 of an array of count planes for
// modulated diffusion: each pair's second plane, halftoned after the first
// for the same row, leans away from where the first printed above its value,
// so that the pair's dots do not stack until their amounts must. The array
// must stay where it is while it halftones.
void pairPlanes(PlaneDither *planes, int count);

// Halftones row y of ink amounts (0 none .. 255 full) into out: planeBytes(width,
// bits) bytes, first pixel in the top bits. A full amount always gives the top
// level and 0 always gives level 0; a flat amount v averages v / 255 of the top level.
// Error diffusion wants rows in order; any other row starts afresh.
void ditherRow(PlaneDither &dither, const uint8_t *ink, int32_t y, uint8_t *out);

// The same for pixels x0 to x1 - 1 only, x0 a multiple of 64: writes the
// bytes that hold them (a last, partly covered byte gets level 0 after x1)
// and nothing else. Threshold kinds only; error diffusion needs whole rows.
void ditherRange(PlaneDither &dither, const uint8_t *ink, int32_t y, int x0, int x1, uint8_t *out);

// The threshold kinds' quantiser for one pixel: (ink * (levels - 1) + t) / 255
// with a threshold t of 0 to 254.
inline int quantize(int ink, int levels, int threshold) { return (ink * (levels - 1) + threshold) / 255; }

// Whether a kind diffuses error (and so halftones whole rows only).
inline bool diffusesError(DitherKind kind) {
    return kind == DitherKind::Error || kind == DitherKind::FloydSteinberg;
}

// Edge of the threshold tiles; planes' offsets wrap at it.
inline constexpr int kThresholdTile = 256;

// The kThresholdTile x kThresholdTile threshold tile of a threshold kind,
// row by row, values 0 to 254.
const uint8_t *thresholdTile(DitherKind kind);

}  // namespace inkband::host
