// color.cpp -- contone rows to ink amounts: gray and RGB to CMYK with black
// generation and under-colour removal, 1-bit black passed through.
#include "host/color.h"

#include <algorithm>

namespace inkband::host {

namespace {

// Darkness of an RGB pixel (Rec. 601 weights, sum 256).
inline uint8_t darkness(int r, int g, int b) {
    // The weights sum to 256, so white gives exactly 0 and black 255; pure red gives 255 - (77 *
    // 255 >> 8) = 179.
    return static_cast<uint8_t>(255 - ((77 * r + 150 * g + 29 * b) >> 8));
}

// Black-only input prints no colour ink.
void clearColour(InkRow &ink, int width) {
    // Without colour the three planes have length zero, so filling them would write past their
    // end.
    if (!ink.colour) return;
    std::fill_n(ink.cyan.begin(), width, 0);
    std::fill_n(ink.magenta.begin(), width, 0);
    std::fill_n(ink.yellow.begin(), width, 0);
}

} // namespace

// Must run before convertRow, with at least the same width and none below zero: convertRow writes
// by index and never resizes the planes.
void initInkRow(InkRow &ink, int width, bool colour) {
    const auto n = static_cast<std::size_t>(width);
    ink.colour = colour;
    ink.black.assign(n, 0);
    ink.scratch.assign(n, 0);
    ink.cyan.assign(colour ? n : 0, 0);
    ink.magenta.assign(colour ? n : 0, 0);
    ink.yellow.assign(colour ? n : 0, 0);
}

void convertRow(PixelFormat format, const uint8_t *row, int width, InkRow &ink) {
    uint8_t *k = ink.black.data();
    switch (format) {
    case PixelFormat::Gray8:
        for (int x = 0; x < width; ++x) k[x] = static_cast<uint8_t>(255 - row[x]);
        clearColour(ink, width);
        return;
    case PixelFormat::K1:
        // The leftmost pixel is the top bit and a set bit is full black: x = 10 reads byte 1,
        // shifted right by 5.
        for (int x = 0; x < width; ++x) k[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
        clearColour(ink, width);
        return;
    case PixelFormat::Rgb8:
        if (!ink.colour) {
            for (int x = 0; x < width; ++x) k[x] = darkness(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
            return;
        }
        for (int x = 0; x < width; ++x) {
            const int c = 255 - row[3 * x], m = 255 - row[3 * x + 1], y = 255 - row[3 * x + 2];
            const int least = std::min({c, m, y});
            // Never exceeds least, so the subtractions below cannot go negative. Inks 200, 150,
            // 128 give black 64 and leave 136, 86, 64.
            const int black = least * least / 255;  // black generation grows with darkness
            ink.cyan[x] = static_cast<uint8_t>(c - black);  // under-colour removal
            ink.magenta[x] = static_cast<uint8_t>(m - black);
            ink.yellow[x] = static_cast<uint8_t>(y - black);
            k[x] = static_cast<uint8_t>(black);
        }
        return;
    case PixelFormat::Cmyk8:
        if (!ink.colour) {
            for (int x = 0; x < width; ++x) {
                const int cmy = (row[4 * x] + row[4 * x + 1] + row[4 * x + 2]) / 3;
                // Black 200 with a colour average of 90 makes 290; without the cap the cast would
                // wrap it to 34.
                k[x] = static_cast<uint8_t>(std::min(255, row[4 * x + 3] + cmy));
            }
            return;
        }
        for (int x = 0; x < width; ++x) {
            ink.cyan[x] = row[4 * x];
            ink.magenta[x] = row[4 * x + 1];
            ink.yellow[x] = row[4 * x + 2];
            k[x] = row[4 * x + 3];
        }
        return;
    }
}

// Stays 0 up to 127, then climbs by 2 per step as lightBlack holds at 255, so both always add up
// to 2 * black: 200 splits into 145 and 255.
uint8_t darkBlack(uint8_t black) { return static_cast<uint8_t>(std::max(0, 2 * black - 255)); }
uint8_t lightBlack(uint8_t black) { return static_cast<uint8_t>(std::min(255, 2 * black)); }

} // namespace inkband::host
