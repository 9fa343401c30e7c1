// sample_stream.cpp -- writes a small multi-page job's stream through the
// library for the decode command's tests: ink gradients, fine lines, a
// photo-like disc, a page that starts low on the sheet and a blank page.
//   decode_sample_stream OUT.prn mono|cmyk|packed|five|photo
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "library_job.h"

namespace {

using namespace decode_test;

struct Preset {
    const char *name;  // command-line name
    JobCodes codes;    // settings codes
    int bits[6];       // input plane depths, 0 past the last plane
    bool packed[6];    // packed 2-bit planes
};

constexpr int kWidth = 1200;  // pixels per line
constexpr int kHeight = 960;  // lines per page

const Preset kPresets[] = {
    {"mono", {15, 0, 0, 1, 0, 600, kWidth}, {1}, {}},
    {"cmyk", {5, 0, 0, 0, 0, 600, kWidth}, {4, 4, 2, 1}, {}},
    {"packed", {10, 0, 0, 0, 0, 300, kWidth}, {2, 2, 1, 1}, {true, true}},
    {"five", {10, 7, 0, 0, 0, 600, kWidth}, {2, 2, 1, 1, 2}, {true, true, false, false, true}},
    {"photo", {0, 52, 0, 0, 0, 600, kWidth}, {4, 4, 4, 4}, {}},
};

constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Ink amount 0 to 1 of ink i (0 C, 1 M, 2 Y, 3 and up black) at a pixel.
double inkAt(int ink, int planes, int x, int y, bool shifted) {
    if (shifted) y -= 320;
    if (y < 0) return 0.0;
    const int black = planes == 1 ? 0 : 3;
    if (y < 400) {  // one gradient bar per ink
        const int bar = y / 100;
        const int barInk = planes == 1 ? 0 : bar;
        return barInk == ink && y % 100 < 80 ? static_cast<double>(x) / kWidth : 0.0;
    }
    if (y < 520)  // fine vertical and horizontal lines
        return ink == black && (x % 12 == 0 || y % 10 == 0) && x < kWidth * 3 / 4 ? 1.0 : 0.0;
    const double dx = x - 850.0, dy = y - 740.0, r = std::sqrt(dx * dx + dy * dy);
    if (r < 200) {  // a disc mixing the colour inks
        if (planes == 1) return 1.0 - r / 200;
        const double angle = std::atan2(dy, dx);
        return ink < 3 ? 0.5 + 0.5 * std::cos(angle + ink * 2.1) * (r / 200) : 0.0;
    }
    if (y >= 560 && y < 900 && x >= 40 && x < 560)  // text-like blocks of black
        return ink == black && (y % 34) < 24 && ((x / 7) * 31 + (y / 34) * 17) % 11 > 2 && (x % 7) < 5 ? 1.0 : 0.0;
    return 0.0;
}

Bytes planeBytes(const Preset &preset, int plane, int planes, int y, bool shifted) {
    const int bits = preset.bits[plane];
    const bool split = preset.codes.typeCode == 52;
    static constexpr int kSplitTop[4] = {9, 9, 7, 4};  // highest level each split ink prints
    const int top = split ? kSplitTop[plane] : preset.packed[plane] ? 2 : (1 << bits) - 1;
    Bytes bytes((kWidth * bits + 7) / 8 + 1, 0);
    const int perByte = 8 / bits;
    for (int x = 0; x < kWidth; ++x) {
        const double amount = inkAt(plane, planes, x, y, shifted);
        int level = static_cast<int>(amount * top + (kBayer[y & 3][x & 3] + 0.5) / 16.0);
        level = level > top ? top : level;
        bytes[x / perByte] = static_cast<uint8_t>(bytes[x / perByte] | level << (8 - bits * (x % perByte + 1)));
    }
    return bytes;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUT.prn mono|cmyk|packed|five|photo\n", argv[0]);
        return 2;
    }
    const Preset *preset = nullptr;
    for (const Preset &p : kPresets)
        if (std::strcmp(p.name, argv[2]) == 0) preset = &p;
    if (!preset) {
        std::fprintf(stderr, "unknown preset %s\n", argv[2]);
        return 2;
    }
    int planes = 0;
    while (planes < 6 && preset->bits[planes]) ++planes;
    std::vector<std::vector<HostLine>> pages(3);
    for (int page = 0; page < 2; ++page)
        for (int y = 0; y < kHeight; ++y) {
            HostLine line{y, {}};
            for (int p = 0; p < planes; ++p) {
                HostSpan span;
                span.bytes = planeBytes(*preset, p, planes, y, page == 1);
                span.endPixel = kWidth;
                line.spans.push_back(std::move(span));
            }
            pages[page].push_back(std::move(line));
        }
    for (int y = 0; y < 40; ++y) pages[2].push_back({y, std::vector<HostSpan>(planes)});  // a blank page
    Bytes stream;
    if (!printJob(preset->codes, pages, stream)) {
        std::fprintf(stderr, "the library refused a call\n");
        return 1;
    }
    std::FILE *out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(stream.data(), 1, stream.size(), out) != stream.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
