/* plane_render.cpp -- pixel levels from plane bytes, levels to ink coverage,
 * coverage to a colour composite and gray plane images, box-downscaled. */
#include "reader/plane_render.h"

#include "reader/sheet.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace inkband::reader {

namespace {

// The eight-plane mode carries each of its four inks in two planes, ink i in
// planes i and i + 4: the host's level v (0 to the ink's top level) is sent
// as level tableA[v] in the first plane and tableB[v] in the second.
struct SplitInk {
    uint8_t top;         // the host's highest level for the ink
    uint8_t tableA[10];  // level in plane i for host level v
    uint8_t tableB[10];  // level in plane i + 4 for host level v
};

constexpr SplitInk kSplitInks[4] = {
    {9, {0, 0, 1, 3, 3, 6, 6, 4, 9, 9}, {0, 1, 1, 1, 3, 3, 6, 9, 8, 11}},
    {9, {0, 1, 1, 1, 3, 3, 6, 9, 8, 11}, {0, 0, 1, 3, 3, 6, 6, 4, 9, 9}},
    {7, {0, 1, 2, 2, 2, 3, 3, 3}, {0, 0, 0, 1, 2, 1, 2, 3}},
    {4, {0, 1, 2, 2, 2}, {0, 0, 0, 1, 2}},
};

// Top level of each of the eight planes: the largest entry of its table.
constexpr uint8_t kSplitMaxLevel[8] = {9, 11, 3, 2, 11, 9, 3, 2};
constexpr uint8_t kSplitBits[8] = {4, 4, 2, 2, 4, 4, 2, 2};

// Host level for each pair of plane levels, -1 where no host level sends it.
struct SplitInverse {
    int8_t level[4][16][16];  // [ink][level in plane i][level in plane i + 4]
};

constexpr SplitInverse makeSplitInverse() {
    SplitInverse inverse{};
    for (auto &ink : inverse.level)
        for (auto &row : ink)
            for (auto &cell : row) cell = -1;
    for (int ink = 0; ink < 4; ++ink)
        for (int v = 0; v <= kSplitInks[ink].top; ++v)
            inverse.level[ink][kSplitInks[ink].tableA[v]][kSplitInks[ink].tableB[v]] = static_cast<int8_t>(v);
    return inverse;
}

constexpr SplitInverse kSplitInverse = makeSplitInverse();

// Ink colours as the fraction of red, green and blue light each lets through
// at full coverage.
struct InkColour {
    uint8_t letter;  // plane letter, top bit cleared
    float rgb[3];    // light let through per channel
};

constexpr InkColour kInkColours[] = {
    {'C', {0.00f, 0.66f, 0.93f}}, {'M', {0.93f, 0.00f, 0.55f}}, {'Y', {1.00f, 0.95f, 0.00f}},
    {'K', {0.10f, 0.10f, 0.10f}}, {'k', {0.16f, 0.16f, 0.16f}}, {'c', {0.60f, 0.87f, 0.98f}},
    {'m', {0.98f, 0.62f, 0.82f}},
};

const float *inkColour(uint8_t letter) {
    for (const InkColour &ink : kInkColours)
        if (ink.letter == (letter & 0x7F)) return ink.rgb;
    return kInkColours[3].rgb;
}

// Levels of one line's pixels 0 to count - 1 into out.
void expandLevels(std::span<const uint8_t> bytes, const PlaneFormat &format, int64_t count, uint8_t *out) {
    if (format.packed) {
        static constexpr int kDigitWeight[5] = {81, 27, 9, 3, 1};  // first pixel is the top digit
        for (int64_t x = 0; x < count; ++x) {
            const int digit = static_cast<int>(x % 5);
            int value = bytes[x / 5] / kDigitWeight[digit];
            if (digit > 0) value %= 3;
            out[x] = static_cast<uint8_t>(std::min(value, 2));  // bytes above 242 carry no valid top digit
        }
        return;
    }
    const int bits = format.bits;
    const int perByte = 8 / bits;
    const int mask = (1 << bits) - 1;
    for (int64_t x = 0; x < count; ++x) {
        const int shift = 8 - bits * (1 + static_cast<int>(x % perByte));
        out[x] = static_cast<uint8_t>((bytes[x / perByte] >> shift) & mask);
    }
}

uint8_t toByte(double light) { return static_cast<uint8_t>(std::lround(std::clamp(light, 0.0, 1.0) * 255.0)); }

}  // namespace

bool parseDepths(std::string_view text, std::vector<Depth> &depths, std::string &error) {
    depths.clear();
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        Depth depth{0, false};
        if (item == "1" || item == "2" || item == "4")
            depth.bits = static_cast<uint8_t>(item[0] - '0');
        else if (item == "2p")
            depth = {2, true};
        if (depth.bits == 0) {
            error = "depth '" + std::string(item) + "' is none of 1, 2, 2p, 4";
            return false;
        }
        depths.push_back(depth);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (depths.empty() || depths.size() > 6) {
        error = "expected 1 to 6 comma-separated depths such as 2p,2p,1,1";
        return false;
    }
    return true;
}

std::vector<Depth> defaultDepths(int mode) {
    switch (mode) {
    case 1: return {{1, false}};
    case 2: return {{2, false}, {2, false}, {2, false}};
    case 3: return {{4, false}, {4, false}, {2, false}, {1, false}};
    case 4: return {{4, false}, {4, false}, {2, false}, {2, false}};
    case 5: return {{2, true}, {2, true}, {1, false}, {1, false}, {2, true}};
    case 6: return std::vector<Depth>(6, {2, false});
    case 7: return std::vector<Depth>(4, {4, false});
    default: return {};
    }
}

namespace {

// How well one depth set explains a page's lines.
struct DepthFit {
    std::vector<Depth> depths;  // the candidate
    int agreeing = 0;           // planes with data whose widest line reaches the page's width
    double spread = 0;          // widest over narrowest plane width, planes with data
    uint64_t pairs = 0;         // neighbouring pixels with ink, in planes of more than two levels
    uint64_t jumps = 0;         // those pairs whose levels differ by more than one
};

// Bytes of each plane the level test reads: enough for a steady rate.
constexpr std::size_t kSampleBytes = 1 << 18;

// Counts neighbouring inked pixels and the level jumps between them. The
// host's halftoning puts each pixel on one of the two levels nearest its
// ink, so a plane read at its true depth seldom jumps by more than a level
// except at edges; read at a wrong depth, its bytes scatter across levels.
void countJumps(const PlaneData &plane, const PlaneFormat &format, DepthFit &fit) {
    std::vector<uint8_t> levels;
    std::size_t read = 0;
    for (const DecodedLine &line : plane.lines) {
        if (read >= kSampleBytes) break;
        read += line.length;
        const int64_t count = pixelsOf(line.length, format);
        levels.resize(static_cast<std::size_t>(count));
        expandLevels({plane.pool.data() + line.offset, line.length}, format, count, levels.data());
        for (int64_t x = 1; x < count; ++x) {
            const int a = levels[x - 1], b = levels[x];
            if (a == 0 && b == 0) continue;
            ++fit.pairs;
            if (a > b + 1 || b > a + 1) ++fit.jumps;
        }
    }
}

// False when the page's bytes rule the candidate out: a byte above 242 in
// a packed plane, or a line wider than the printer's.
bool measureFit(const Page &page, int64_t lineWidthPixels, DepthFit &fit) {
    std::vector<int64_t> widths;
    for (std::size_t p = 0; p < page.planes.size() && p < fit.depths.size(); ++p) {
        const PlaneData &plane = page.planes[p];
        const Depth depth = fit.depths[p];
        if (plane.widthBytes == 0) continue;
        if (depth.packed && std::any_of(plane.pool.begin(), plane.pool.end(), [](uint8_t b) { return b > 242; }))
            return false;
        const PlaneFormat format{depth.bits, depth.packed,
                                 static_cast<uint8_t>(depth.packed ? 2 : (1 << depth.bits) - 1)};
        const int64_t pixels = pixelsOf(plane.widthBytes, format);
        if (lineWidthPixels > 0 && pixels - pixelsOf(1, format) >= lineWidthPixels) return false;
        widths.push_back(pixels);
        if (format.maxLevel > 1) countJumps(plane, format, fit);
    }
    if (widths.empty()) return true;
    const int64_t widest = *std::max_element(widths.begin(), widths.end());
    const int64_t narrowest = *std::min_element(widths.begin(), widths.end());
    // Planes ending at one edge differ by their byte rounding only; a wrong
    // depth moves a plane by a fifth of the width or more (5 against 4
    // pixels a byte at the closest), so 2% tells them apart.
    fit.agreeing = static_cast<int>(
        std::count_if(widths.begin(), widths.end(), [&](int64_t w) { return (widest - w) * 50 <= widest; }));
    fit.spread = static_cast<double>(widest) / static_cast<double>(narrowest);
    return true;
}

// A plane read at its true depth jumps at edges only: under one pair in
// twenty on the streams we print, against over half at a wrong depth; one in
// seven lies well between.
bool readsSmoothly(const DepthFit &fit) {
    constexpr uint64_t kMinPairs = 64;  // fewer say nothing
    return fit.pairs >= kMinPairs && fit.jumps * 7 <= fit.pairs;
}

// Negative when a explains the page better than b, positive when b does, 0
// when the lines cannot tell them apart. Smooth levels are the strong sign;
// rough ones are not held against a candidate, since text and noise jump at
// any depth.
int compareFits(const DepthFit &a, const DepthFit &b) {
    if (readsSmoothly(a) != readsSmoothly(b)) return readsSmoothly(a) ? -1 : 1;
    if (a.agreeing != b.agreeing) return a.agreeing > b.agreeing ? -1 : 1;
    return 0;
}

}  // namespace

bool readsAlike(const Page &page, const std::vector<Depth> &a, const std::vector<Depth> &b) {
    for (std::size_t p = 0; p < page.planes.size() && p < a.size() && p < b.size(); ++p)
        if (page.planes[p].widthBytes && (a[p].bits != b[p].bits || a[p].packed != b[p].packed)) return false;
    return true;
}

std::vector<std::vector<Depth>> inferDepths(const Page &page, int64_t lineWidthPixels) {
    constexpr Depth one{1, false}, two{2, false}, packed{2, true}, four{4, false};
    std::vector<std::vector<Depth>> choices;
    switch (page.mode) {
    case 3: choices = {{four, four, two, one}, {packed, packed, one, one}, {one, one, one, one}}; break;
    case 4: choices = {{four, four, two, two}, {packed, packed, one, packed}}; break;
    default: return {defaultDepths(page.mode)};
    }
    std::vector<DepthFit> fits;
    for (const std::vector<Depth> &choice : choices) {
        DepthFit fit{choice};
        if (measureFit(page, lineWidthPixels, fit)) fits.push_back(std::move(fit));
    }
    if (fits.empty()) return {choices.front()};
    // What the lines leave open, the spread and then the listing order settle.
    const DepthFit *best = &fits.front();
    for (const DepthFit &fit : fits) {
        const int order = compareFits(fit, *best);
        if (order < 0 || (order == 0 && fit.spread < best->spread)) best = &fit;
    }
    std::vector<std::vector<Depth>> ranked{best->depths};
    for (const DepthFit &fit : fits)
        if (&fit != best && compareFits(fit, *best) == 0 && !readsAlike(page, best->depths, fit.depths))
            ranked.push_back(fit.depths);
    return ranked;
}

std::vector<Depth> guessDepths(const Page &page) { return inferDepths(page, 0).front(); }

std::string formatDepths(const std::vector<Depth> &depths) {
    std::string text;
    for (const Depth &d : depths)
        text += (text.empty() ? "" : ",") + std::to_string(d.bits) + (d.packed ? "p" : "");
    return text;
}

bool planeFormats(int mode, const std::vector<Depth> &depths, std::vector<PlaneFormat> &formats,
                  std::string &error) {
    formats.clear();
    const int inputs = mode == 7 ? 4 : modeLetters(mode).count;
    if (static_cast<int>(depths.size()) != inputs) {
        error = "mode " + std::to_string(mode) + " has " + std::to_string(inputs) +
                " input planes, the depths name " + std::to_string(depths.size());
        return false;
    }
    if (mode == 7) {
        for (const Depth &d : depths)
            if (d.bits != 4 || d.packed) {
                error = "mode 7 takes 4-bit input planes (4,4,4,4)";
                return false;
            }
        for (int p = 0; p < 8; ++p) formats.push_back({kSplitBits[p], false, kSplitMaxLevel[p]});
        return true;
    }
    for (const Depth &d : depths)
        formats.push_back({d.bits, d.packed, static_cast<uint8_t>(d.packed ? 2 : (1 << d.bits) - 1)});
    return true;
}

int64_t pixelsOf(int64_t bytes, const PlaneFormat &format) {
    return format.packed ? bytes * 5 : bytes * (8 / format.bits);
}

Geometry fitPage(const Page &page, const std::vector<PlaneFormat> &formats, int maxWidth, int maxHeight) {
    Geometry g;
    for (std::size_t p = 0; p < page.planes.size() && p < formats.size(); ++p)
        g.pageWidth = std::max(g.pageWidth, pixelsOf(page.planes[p].widthBytes, formats[p]));
    g.pageHeight = page.lineCount();
    if (g.pageWidth == 0 || g.pageHeight == 0) return g;
    const int64_t across = (g.pageWidth + maxWidth - 1) / maxWidth;
    const int64_t down = (g.pageHeight + maxHeight - 1) / maxHeight;
    g.scale = static_cast<int>(std::max<int64_t>({1, across, down}));
    g.width = static_cast<int>((g.pageWidth + g.scale - 1) / g.scale);
    g.height = static_cast<int>((g.pageHeight + g.scale - 1) / g.scale);
    return g;
}

Geometry fitSheet(const Page &page, const std::vector<PlaneFormat> &formats, const Sheet &sheet, int maxWidth,
                  int maxHeight) {
    Geometry g = fitPage(page, formats, 1, 1);
    if (sheet.paper.empty() || g.pageWidth == 0 || g.pageHeight == 0)
        return fitPage(page, formats, maxWidth, maxHeight);
    g.pageWidth = std::max(g.pageWidth, sheet.areaWidth);
    g.pageHeight = std::max(g.pageHeight, sheet.areaLength);
    // The paper, grown where the page runs past it, and a pixel for the area's edge.
    const int64_t paperWidth = std::max(sheet.paperWidth, sheet.margin + g.pageWidth + 1);
    const int64_t paperLength = std::max(sheet.paperLength, sheet.margin + g.pageHeight + 1);
    g.scale = static_cast<int>(
        std::max<int64_t>({1, (paperWidth + maxWidth - 1) / maxWidth, (paperLength + maxHeight - 1) / maxHeight}));
    g.sheet = true;
    g.left = static_cast<int>(std::max<int64_t>(1, sheet.margin / g.scale));
    g.top = g.left;
    g.width = static_cast<int>(std::max<int64_t>((paperWidth + g.scale - 1) / g.scale,
                                                 g.left + (g.pageWidth + g.scale - 1) / g.scale + 1));
    g.height = static_cast<int>(std::max<int64_t>((paperLength + g.scale - 1) / g.scale,
                                                  g.top + (g.pageHeight + g.scale - 1) / g.scale + 1));
    return g;
}

InkBox inkBox(const Page &page, const std::vector<PlaneFormat> &formats) {
    int64_t left = INT64_MAX, right = -1, top = INT64_MAX, bottom = -1;
    std::vector<uint8_t> levels;
    for (std::size_t p = 0; p < page.planes.size() && p < formats.size(); ++p)
        for (const DecodedLine &line : page.planes[p].lines) {
            const int64_t count = pixelsOf(line.length, formats[p]);
            levels.resize(static_cast<std::size_t>(count));
            expandLevels({page.planes[p].pool.data() + line.offset, line.length}, formats[p], count,
                         levels.data());
            int64_t first = 0, last = count - 1;
            while (first < count && !levels[first]) ++first;
            if (first == count) continue;
            while (!levels[last]) --last;
            left = std::min(left, first);
            right = std::max(right, last);
            top = std::min<int64_t>(top, line.y);
            bottom = std::max<int64_t>(bottom, line.y);
        }
    if (right < 0) return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

std::vector<InkCoverage> inksOf(int mode, int planeCount) {
    std::vector<InkCoverage> inks;
    const ModeLetters &letters = modeLetters(mode);
    if (mode == 7) {
        for (uint8_t i = 0; i < 4; ++i) inks.push_back({{i, static_cast<uint8_t>(i + 4)}, letters.letters[i]});
        return inks;
    }
    for (int p = 0; p < planeCount && p < letters.count; ++p)
        inks.push_back({{static_cast<uint8_t>(p)}, letters.letters[p]});
    return inks;
}

double splitCoverage(int ink, int levelA, int levelB) {
    const int v = kSplitInverse.level[ink & 3][levelA & 15][levelB & 15];
    if (v >= 0) return static_cast<double>(v) / kSplitInks[ink & 3].top;
    // A pair no host level sends: the heavier plane's share.
    return std::min(1.0, std::max(static_cast<double>(levelA) / kSplitMaxLevel[ink & 3],
                                  static_cast<double>(levelB) / kSplitMaxLevel[(ink & 3) + 4]));
}

namespace {

// Coverage summed over the page pixels of one image row: per plane for the
// gray images, per ink for the composite; and the scratch the sums are made from.
struct RowSums {
    RowSums(int planeCount, std::size_t inkCount, int width)
        : plane(planeCount, std::vector<double>(width)), ink(inkCount, std::vector<double>(width)),
          levels(planeCount), levelCount(planeCount), cursor(planeCount, 0) {}
    std::vector<std::vector<double>> plane;    // per plane, per image pixel
    std::vector<std::vector<double>> ink;      // per ink, per image pixel
    std::vector<std::vector<uint8_t>> levels;  // per plane, the levels of the line being summed
    std::vector<int64_t> levelCount;           // per plane, the pixels levels holds for that line; 0: none
    std::vector<std::size_t> cursor;           // per plane, its first line not yet summed
};

// Sums the page's rows y0 to y1 into sums; only the lines with data inside
// them are visited.
void sumRows(const Page &page, const std::vector<PlaneFormat> &formats, const Geometry &g,
             const std::vector<InkCoverage> &inks, int64_t y0, int64_t y1, RowSums &sums) {
    const int planeCount = static_cast<int>(sums.plane.size());
    const int s = g.scale;
    for (auto &row : sums.plane) std::fill(row.begin(), row.end(), 0.0);
    for (auto &row : sums.ink) std::fill(row.begin(), row.end(), 0.0);
    for (int p = 0; p < planeCount; ++p) {
        const auto &lines = page.planes[p].lines;
        while (sums.cursor[p] < lines.size() && lines[sums.cursor[p]].y < y0) ++sums.cursor[p];
    }
    for (;;) {
        int64_t y = y1;
        for (int p = 0; p < planeCount; ++p) {
            const auto &lines = page.planes[p].lines;
            if (sums.cursor[p] < lines.size()) y = std::min<int64_t>(y, lines[sums.cursor[p]].y);
        }
        if (y >= y1) break;
        for (int p = 0; p < planeCount; ++p) {
            const PlaneData &plane = page.planes[p];
            sums.levelCount[p] = 0;
            if (sums.cursor[p] < plane.lines.size() && plane.lines[sums.cursor[p]].y == y) {
                const DecodedLine &line = plane.lines[sums.cursor[p]++];
                sums.levelCount[p] = std::min(pixelsOf(line.length, formats[p]), g.pageWidth);
                if (sums.levels[p].size() < static_cast<std::size_t>(sums.levelCount[p]))
                    sums.levels[p].resize(sums.levelCount[p]);
                expandLevels({plane.pool.data() + line.offset, line.length}, formats[p], sums.levelCount[p],
                             sums.levels[p].data());
                for (int64_t x = 0; x < sums.levelCount[p]; ++x)
                    sums.plane[p][x / s] += static_cast<double>(sums.levels[p][x]) / formats[p].maxLevel;
            }
        }
        for (std::size_t i = 0; i < inks.size(); ++i) {
            const InkCoverage &ink = inks[i];
            const std::vector<int64_t> &count = sums.levelCount;
            if (ink.planes.size() == 1) {
                const int p = ink.planes[0];
                for (int64_t x = 0; x < count[p]; ++x)
                    sums.ink[i][x / s] += static_cast<double>(sums.levels[p][x]) / formats[p].maxLevel;
                continue;
            }
            const int a = ink.planes[0], b = ink.planes[1];
            const int64_t pair = std::max(count[a], count[b]);
            for (int64_t x = 0; x < pair; ++x) {
                const int la = x < count[a] ? sums.levels[a][x] : 0;
                const int lb = x < count[b] ? sums.levels[b][x] : 0;
                if (la | lb) sums.ink[i][x / s] += splitCoverage(static_cast<int>(i), la, lb);
            }
        }
    }
}

// Turns one image row's sums over rows y0 to y1 into its gray planes and,
// without folds (no proof), its composite in rgb; with folds, into each
// proof channel's coverage instead.
void shadeRow(const RowSums &sums, const Geometry &g, const std::vector<InkCoverage> &inks,
              const std::vector<InkFold> &folds, int64_t y0, int64_t y1, std::vector<std::vector<uint8_t>> &gray,
              std::vector<float> &proofCoverage, std::vector<uint8_t> &rgb) {
    const int s = g.scale;
    const bool proof = !proofCoverage.empty();
    for (int tx = 0; tx < g.width; ++tx) {
        const int64_t x0 = static_cast<int64_t>(tx) * s;
        const double area = static_cast<double>((y1 - y0) * (std::min<int64_t>(x0 + s, g.pageWidth) - x0));
        for (std::size_t p = 0; p < sums.plane.size(); ++p)
            gray[p][tx] = toByte(1.0 - std::min(1.0, sums.plane[p][tx] / area));
        if (proof) {
            for (int c = 0; c < kProofChannels; ++c) proofCoverage[c * g.width + tx] = 0;
            for (std::size_t i = 0; i < inks.size(); ++i)
                proofCoverage[folds[i].channel * g.width + tx] +=
                    static_cast<float>(folds[i].weight * std::min(1.0, sums.ink[i][tx] / area));
            continue;
        }
        double light[3] = {1.0, 1.0, 1.0};
        for (std::size_t i = 0; i < inks.size(); ++i) {
            const double coverage = std::min(1.0, sums.ink[i][tx] / area);
            const float *colour = inkColour(inks[i].letter);
            for (int c = 0; c < 3; ++c) light[c] *= 1.0 - coverage * (1.0 - colour[c]);
        }
        for (int c = 0; c < 3; ++c) rgb[tx * 3 + c] = toByte(light[c]);
    }
}

}  // namespace

namespace {

// Colours of the sheet: the printable area's dashed edge and the paper's
// edge, light enough to read as lines rather than ink.
constexpr uint8_t kAreaEdge[3] = {120, 170, 230};
constexpr uint8_t kPaperEdge[3] = {190, 190, 190};
constexpr uint8_t kAreaEdgeGray = 190, kPaperEdgeGray = 215;

// The page's image rows handed on as rows of the paper: paper around them,
// the printable area's edge dashed one pixel outside it, the paper's edge
// at the image's border.
class SheetRows {
public:
    SheetRows(const Geometry &sheet, const Geometry &area, int planes, const RowSink &sink)
        : g_(sheet), areaWidth_(area.width), areaHeight_(area.height), sink_(sink),
          rgb_(static_cast<std::size_t>(sheet.width) * 3), gray_(planes, std::vector<uint8_t>(sheet.width)) {}

    // Image row y of the paper, with the area's row (null: none) in it.
    bool row(int y, const uint8_t *rgb, const std::vector<std::vector<uint8_t>> *gray) {
        std::fill(rgb_.begin(), rgb_.end(), 255);
        for (auto &plane : gray_) std::fill(plane.begin(), plane.end(), 255);
        if (rgb) {
            std::copy_n(rgb, static_cast<std::size_t>(areaWidth_) * 3, rgb_.begin() + g_.left * 3);
            for (std::size_t p = 0; p < gray_.size(); ++p)
                std::copy_n((*gray)[p].begin(), areaWidth_, gray_[p].begin() + g_.left);
        }
        const int ay = y - g_.top;
        const auto dash = [](int at) { return (at / 4) % 2 == 0; };
        if (ay == -1 || ay == areaHeight_) {
            for (int x = g_.left - 1; x <= g_.left + areaWidth_; ++x)
                if (dash(x)) mark(x, kAreaEdge, kAreaEdgeGray);
        } else if (ay >= 0 && ay < areaHeight_ && dash(y)) {
            mark(g_.left - 1, kAreaEdge, kAreaEdgeGray);
            mark(g_.left + areaWidth_, kAreaEdge, kAreaEdgeGray);
        }
        if (y == 0 || y == g_.height - 1) {
            for (int x = 0; x < g_.width; ++x) mark(x, kPaperEdge, kPaperEdgeGray);
        } else {
            mark(0, kPaperEdge, kPaperEdgeGray);
            mark(g_.width - 1, kPaperEdge, kPaperEdgeGray);
        }
        return sink_(y, rgb_.data(), gray_);
    }

    // The paper's rows from y to the image's end.
    bool paperFrom(int y) {
        for (; y < g_.height; ++y)
            if (!row(y, nullptr, nullptr)) return false;
        return true;
    }

private:
    void mark(int x, const uint8_t *rgb, uint8_t gray) {
        if (x < 0 || x >= g_.width) return;
        std::copy_n(rgb, 3, rgb_.begin() + x * 3);
        for (auto &plane : gray_) plane[x] = gray;
    }

    const Geometry &g_;                       // the paper's image
    int areaWidth_, areaHeight_;              // the page's image inside it
    const RowSink &sink_;                     // where paper rows go
    std::vector<uint8_t> rgb_;                // one composite row of the paper
    std::vector<std::vector<uint8_t>> gray_;  // one row per plane
};

}  // namespace

bool renderPage(const Page &page, const std::vector<PlaneFormat> &formats, const Geometry &g, const RowSink &sink,
                const SoftProof *proof) {
    if (g.sheet) {
        // The page alone at the sheet's scale, each row placed on the paper.
        Geometry area = g;
        area.sheet = false;
        area.width = static_cast<int>((g.pageWidth + g.scale - 1) / g.scale);
        area.height = static_cast<int>((g.pageHeight + g.scale - 1) / g.scale);
        const int planeCount = static_cast<int>(std::min(page.planes.size(), formats.size()));
        SheetRows paper(g, area, planeCount, sink);
        for (int y = 0; y < g.top; ++y)
            if (!paper.row(y, nullptr, nullptr)) return false;
        return renderPage(
                   page, formats, area,
                   [&](int y, const uint8_t *rgb, const std::vector<std::vector<uint8_t>> &gray) {
            return paper.row(g.top + y, rgb, &gray);
                   },
                   proof) &&
            paper.paperFrom(g.top + area.height);
    }
    const int planeCount = static_cast<int>(std::min(page.planes.size(), formats.size()));
    const std::vector<InkCoverage> inks = inksOf(page.mode, planeCount);
    RowSums sums(planeCount, inks.size(), g.width);
    std::vector<std::vector<uint8_t>> gray(planeCount, std::vector<uint8_t>(g.width));
    std::vector<uint8_t> rgb(static_cast<std::size_t>(g.width) * 3);
    // Soft proof: ink coverage per channel, and the plane rows held back
    // while the proof's blur waits for the rows below.
    const std::vector<InkFold> folds = proof ? foldInks(page.mode, planeCount) : std::vector<InkFold>{};
    std::optional<ProofRows> proofRows;
    if (proof) proofRows.emplace(*proof, g.width, g.scale);
    std::vector<float> proofCoverage(proof ? static_cast<std::size_t>(kProofChannels) * g.width : 0);
    std::vector<std::vector<std::vector<uint8_t>>> delayed(proof ? proofRows->delay() + 1 : 0, gray);
    int proofOut = 0;  // the next proof row to hand over

    for (int ty = 0; ty < g.height; ++ty) {
        const int64_t y0 = static_cast<int64_t>(ty) * g.scale;
        const int64_t y1 = std::min<int64_t>(y0 + g.scale, g.pageHeight);
        sumRows(page, formats, g, inks, y0, y1, sums);
        std::vector<std::vector<uint8_t>> &grayOut = proof ? delayed[ty % delayed.size()] : gray;
        shadeRow(sums, g, inks, folds, y0, y1, grayOut, proofCoverage, rgb);
        if (!proof) {
            if (!sink(ty, rgb.data(), gray)) return false;
        } else if (proofRows->push(proofCoverage.data(), rgb.data())) {
            if (!sink(proofOut, rgb.data(), delayed[proofOut % delayed.size()])) return false;
            ++proofOut;
        }
    }
    while (proof && proofOut < g.height)  // the proof's last rows wait for the paper below the page
        if (proofRows->push(nullptr, rgb.data())) {
            if (!sink(proofOut, rgb.data(), delayed[proofOut % delayed.size()])) return false;
            ++proofOut;
        }
    return true;
}

}  // namespace inkband::reader
