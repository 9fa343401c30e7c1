// color.cpp -- contone rows to ink amounts: gray and RGB to CMYK with black
// generation and under-colour removal, 1-bit black passed through.
#include "host/color.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace inkband::host {

namespace {

// Black generation: black grows with the square of the ink the three colours
// share, min(C, M, Y)^2 / 255, indexed by max(R, G, B) = 255 - min(C, M, Y).
constexpr auto kBlackOf = [] {
    std::array<uint8_t, 256> t{};
    for (int most = 0; most < 256; ++most) t[most] = static_cast<uint8_t>((255 - most) * (255 - most) / 255);
    return t;
}();

// Darkness of an RGB pixel (Rec. 601 weights, sum 256).
inline uint8_t darkness(int r, int g, int b) {
    return static_cast<uint8_t>(255 - ((77 * r + 150 * g + 29 * b) >> 8));
}

// Black-only input prints no colour ink.
void clearColour(InkRow &ink, int x0, int x1) {
    if (!ink.colour) return;
    std::fill(ink.cyan.begin() + x0, ink.cyan.begin() + x1, 0);
    std::fill(ink.magenta.begin() + x0, ink.magenta.begin() + x1, 0);
    std::fill(ink.yellow.begin() + x0, ink.yellow.begin() + x1, 0);
}

} // namespace

void initInkRow(InkRow &ink, int width, bool colour) {
    const auto n = static_cast<std::size_t>(width);
    ink.colour = colour;
    ink.black.assign(n, 0);
    ink.scratch.assign(n, 0);
    ink.cyan.assign(colour ? n : 0, 0);
    ink.magenta.assign(colour ? n : 0, 0);
    ink.yellow.assign(colour ? n : 0, 0);
}

void convertRow(PixelFormat format, const uint8_t *row, int x0, int x1, InkRow &ink) {
    // Plain pointers: byte stores may alias anything, so the compiler would
    // reload every vector's data pointer after each store.
    uint8_t *__restrict k = ink.black.data();
    uint8_t *__restrict cyan = ink.cyan.data();
    uint8_t *__restrict magenta = ink.magenta.data();
    uint8_t *__restrict yellow = ink.yellow.data();
    switch (format) {
    case PixelFormat::Gray8:
        for (int x = x0; x < x1; ++x) k[x] = static_cast<uint8_t>(255 - row[x]);
        clearColour(ink, x0, x1);
        return;
    case PixelFormat::K1:
        for (int x = x0; x < x1; ++x) k[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
        clearColour(ink, x0, x1);
        return;
    case PixelFormat::Rgb8:
        if (!ink.colour) {
            for (int x = x0; x < x1; ++x) k[x] = darkness(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
            return;
        }
        for (int x = x0; x < x1; ++x) {
            const uint8_t r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
            const uint8_t black = kBlackOf[std::max({r, g, b})];  // from the least colour ink
            cyan[x] = static_cast<uint8_t>(255 - r - black);     // under-colour removal
            magenta[x] = static_cast<uint8_t>(255 - g - black);
            yellow[x] = static_cast<uint8_t>(255 - b - black);
            k[x] = black;
        }
        return;
    case PixelFormat::Cmyk8:
        if (!ink.colour) {
            for (int x = x0; x < x1; ++x) {
                const int cmy = (row[4 * x] + row[4 * x + 1] + row[4 * x + 2]) / 3;
                k[x] = static_cast<uint8_t>(std::min(255, row[4 * x + 3] + cmy));
            }
            return;
        }
        for (int x = x0; x < x1; ++x) {
            cyan[x] = row[4 * x];
            magenta[x] = row[4 * x + 1];
            yellow[x] = row[4 * x + 2];
            k[x] = row[4 * x + 3];
        }
        return;
    }
}

bool inkedRange(PixelFormat format, const uint8_t *row, int width, int &x0, int &x1) {
    const int bpp = format == PixelFormat::Rgb8 ? 3 : format == PixelFormat::Cmyk8 ? 4 : 1;
    const std::size_t size = rowBytes(format, width);
    const uint8_t blank = format == PixelFormat::Gray8 || format == PixelFormat::Rgb8 ? 0xFF : 0x00;
    uint64_t blankWord;
    std::memset(&blankWord, blank, sizeof blankWord);
    auto word = [&](std::size_t at) {
        uint64_t w;
        std::memcpy(&w, row + at, sizeof w);
        return w;
    };
    std::size_t a = 0;  // first byte that is not blank; whole words first
    while (a + 8 <= size && word(a) == blankWord) a += 8;
    while (a < size && row[a] == blank) ++a;
    if (a == size) return false;
    std::size_t b = size;  // one past the last byte that is not blank
    while (b >= a + 8 && word(b - 8) == blankWord) b -= 8;
    while (row[b - 1] == blank) --b;
    if (format == PixelFormat::K1) {
        x0 = static_cast<int>(a) * 8;
        x1 = std::min(width, static_cast<int>(b) * 8);
    } else {
        x0 = static_cast<int>(a) / bpp;
        x1 = static_cast<int>((b + bpp - 1) / bpp);
    }
    return true;
}

uint8_t darkBlack(uint8_t black) { return static_cast<uint8_t>(std::max(0, 2 * black - 255)); }
uint8_t lightBlack(uint8_t black) { return static_cast<uint8_t>(std::min(255, 2 * black)); }

} // namespace inkband::host
