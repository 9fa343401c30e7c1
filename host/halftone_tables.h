// halftone_tables.h -- the data of threshold-modulated error diffusion: its
// diffusion weights and modulation strength by position between two levels.
#pragma once

#include <array>
#include <cstdint>

namespace inkband::host {

// How one pixel's error spreads and how far its threshold moves, for one
// position between two adjacent levels (0 on a level, 127 halfway).
struct DiffusionWeights {
    uint16_t right;      // share to the next pixel in the row, in 1/4096
    uint16_t belowBack;  // share to the row below, one pixel back, in 1/4096
    uint8_t strength;    // threshold modulation, percent of its widest swing
    int16_t settle;      // mean carried error a flat ink settles at, in 1/1000 of a level step
};

// Positions 0 to 127; a position above 127 reads the table at 255 minus it
// (and settles at minus that one's error).
// Interpolated linearly between the key levels of Zhou and Fang's
// variable-coefficient diffusion; the rest of each error goes straight down.
const std::array<DiffusionWeights, 128> &diffusionWeights();

}  // namespace inkband::host
