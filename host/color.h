// color.h -- colour conversion of one contone row into ink amounts: RGB to
// CMYK with black generation and under-colour removal, gray to black.
#pragma once

#include <cstdint>
#include <vector>

#include "host/print_job.h"

namespace inkband::host {

// One row's ink amounts, 0 none .. 255 full, one array per ink.
struct InkRow {
    std::vector<uint8_t> cyan;     // C
    std::vector<uint8_t> magenta;  // M
    std::vector<uint8_t> yellow;   // Y
    std::vector<uint8_t> black;    // K before any split between two blacks
    std::vector<uint8_t> scratch;  // a derived black (K or k) when both exist
    bool colour = false;           // cyan, magenta and yellow are filled
};

// Sizes the arrays for width pixels; colour false fills black only.
void initInkRow(InkRow &ink, int width, bool colour);

// Converts pixels x0 to x1 - 1 of row (in format) into ink amounts at the
// same positions; the rest of ink stays as it was. Without colour, every
// pixel's darkness goes to black. With colour, RGB becomes CMY, black takes
// min(C, M, Y)^2 / 255 and that much is removed from C, M and Y; gray input
// prints with black alone; CMYK is taken as it is.
void convertRow(PixelFormat format, const uint8_t *row, int x0, int x1, InkRow &ink);

// The pixels of a row that may carry ink: false for a blank row (all white,
// or no ink), else x0 to x1 - 1 cover every pixel that is not blank.
bool inkedRange(PixelFormat format, const uint8_t *row, int width, int &x0, int &x1);

// The two blacks of a mode that has both: K carries the dark half of black
// (2 * black - 255), k the rest of it up to full (2 * black, capped).
uint8_t darkBlack(uint8_t black);
uint8_t lightBlack(uint8_t black);

} // namespace inkband::host
