/* sheet.cpp -- the paper under a page: given, or inferred from where the ink
 * lies; and the words the summary says about it. */
#include "reader/sheet.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace inkband::reader {

namespace {

// Hundredths of a millimetre to the nearest dot.
int64_t dots(int hundredthsOfMm, int resolution) { return (int64_t{hundredthsOfMm} * resolution + 1270) / 2540; }

// A resolution of 0 gives "0.00" instead of a division by zero; 600 dots at 300 dpi give "2.00".
std::string inches(int64_t dotCount, int resolution) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", resolution ? static_cast<double>(dotCount) / resolution : 0.0);
    return text;
}

}  // namespace

// Each length is rounded from hundredths of a millimetre on its own, so the parts need not add up
// to the paper: with a margin of 320, A4 at 300 dpi gets an area 2405 wide and margins of 38, 2481
// dots together, on a paper of 2480.
Sheet sheetOf(const Paper &paper, int resolution, int marginHundredthsOfMm) {
    Sheet sheet;
    sheet.paper = paper.name;
    sheet.resolution = resolution;
    sheet.paperWidth = dots(paper.width, resolution);
    sheet.paperLength = dots(paper.length, resolution);
    sheet.margin = dots(marginHundredthsOfMm, resolution);
    sheet.areaWidth = dots(paper.width - 2 * marginHundredthsOfMm, resolution);
    sheet.areaLength = dots(paper.length - 2 * marginHundredthsOfMm, resolution);
    return sheet;
}

Sheet inferSheet(const InkBox &ink, const std::vector<Paper> &papers, const std::vector<int> &resolutions,
                 int marginHundredthsOfMm) {
    Sheet best;
    // With no ink there is no centre to compare; the default sheet's empty paper name marks it as
    // unknown to describeSheet and describeInk.
    if (ink.width == 0) return best;
    // Infinity minus 0.1 is still infinity, so the first sheet that holds the ink is accepted
    // whatever its distances.
    double bestAcross = std::numeric_limits<double>::infinity(), bestDown = bestAcross;
    for (const int resolution : resolutions)
        for (const Paper &paper : papers) {
            const Sheet sheet = sheetOf(paper, resolution, marginHundredthsOfMm);
            if (ink.left + ink.width > sheet.areaWidth || ink.top + ink.height > sheet.areaLength) continue;
            // In inches, so resolutions compare.
            const double across =
                std::abs(static_cast<double>(sheet.areaWidth - (2 * ink.left + ink.width))) / resolution;
            // Zero means equal room above and below. With top 1516, height 400 and an area 3433
            // long, 3433 - 3432 leaves 1 dot, 0.003 in at 300 dpi.
            const double down =
                std::abs(static_cast<double>(sheet.areaLength - (2 * ink.top + ink.height))) / resolution;
            // From a best of 0.30 across, 0.15 wins outright, 0.35 wins only with a smaller down,
            // and 0.45 loses. An equal candidate is not nearer, which keeps the first listed.
            const bool nearer = across < bestAcross - 0.1 || (across < bestAcross + 0.1 && down < bestDown);
            if (!nearer) continue;
            best = sheet;
            bestAcross = across;
            bestDown = down;
        }
    best.inferred = !best.paper.empty();
    return best;
}

std::string describeSheet(const Sheet &sheet) {
    if (sheet.paper.empty()) return "paper unknown (no ink to infer it from, or none of the printer's media holds it; give --paper)";
    return sheet.paper +
           (sheet.inferred ? " (inferred from where the ink lies among the printer's media; give --paper to set it)"
                           : "") +
           ", " + std::to_string(sheet.resolution) + " dpi: printable area " + std::to_string(sheet.areaWidth) +
           " x " + std::to_string(sheet.areaLength) + " dots at " + std::to_string(sheet.margin) + "," +
           std::to_string(sheet.margin) + " of " + std::to_string(sheet.paperWidth) + " x " +
           std::to_string(sheet.paperLength);
}

std::string describeInk(const InkBox &ink, const Sheet &sheet) {
    if (ink.width == 0) return "no ink";
    std::string text = "ink " + std::to_string(ink.width) + " x " + std::to_string(ink.height) + " dots";
    if (sheet.resolution)
        text += " (" + inches(ink.width, sheet.resolution) + " x " + inches(ink.height, sheet.resolution) + " in)";
    text += " at " + std::to_string(ink.left) + "," + std::to_string(ink.top) + " of the printable area";
    // An unknown sheet has an area of 0 x 0, against which centring means nothing.
    if (sheet.paper.empty()) return text;
    // Centred to within the host's rounding and a byte of a line.
    const auto centred = [](int64_t before, int64_t after) { return std::abs(before - after) <= 8; };
    // Compares the room on both sides of the ink: 902 on the left and 2405 - 902 - 600 = 903 on
    // the right differ by 1, within the 8 allowed.
    const bool across = centred(ink.left, sheet.areaWidth - ink.left - ink.width);
    const bool down = centred(ink.top, sheet.areaLength - ink.top - ink.height);
    if (across && down) return text + ", centred";
    if (across) return text + ", centred across";
    if (down) return text + ", centred down";
    return text;
}

}  // namespace inkband::reader
