// device.cpp -- the device facts every front end reads: the only place that
// types a resolution, the line width, a medium or a margin.
#include "host/device.h"

#include <algorithm>
#include <iterator>

#include "config/print_mode.h"

namespace inkband::host {

namespace {

constexpr int kResolutions[] = {300, 600};
constexpr int kDefaultResolution = 600;     // the finer one, which all but the draft presets use
constexpr int kLineHundredthsOfInch = 850;  // the head spans 8.5 inches, the widest medium

// Portrait sizes in hundredths of a millimetre, as CUPS's PWG table gives
// them for each name (the #10 envelope's 4.125 inches is 10477.5, rounded down).
constexpr Medium kMedia[] = {
    {"na_letter_8.5x11in", "Letter", "US Letter", 21590, 27940},
    {"na_legal_8.5x14in", "Legal", "US Legal", 21590, 35560},
    {"na_executive_7.25x10.5in", "Executive", "Executive", 18415, 26670},
    {"iso_a4_210x297mm", "A4", "A4", 21000, 29700},
    {"iso_a5_148x210mm", "A5", "A5", 14800, 21000},
    {"iso_a6_105x148mm", "A6", "A6", 10500, 14800},
    {"iso_b5_176x250mm", "ISOB5", "B5 (ISO)", 17600, 25000},
    {"na_index-4x6_4x6in", "4x6", "Photo 4x6 in", 10160, 15240},
    {"na_5x7_5x7in", "5x7", "Photo 5x7 in", 12700, 17780},
    {"na_number-10_4.125x9.5in", "Env10", "Envelope #10", 10477, 24130},
    {"iso_dl_110x220mm", "EnvDL", "Envelope DL", 11000, 22000},
};

// 1/8 inch on every side, in the PPD and over IPP alike. One value for all
// four sides: PAPPL's driver data has a single top/bottom margin, so a
// wider bottom margin could not be told to IPP clients, and a page turned
// to landscape keeps the same printable area. An eighth of an inch
// leaves the 8.5-inch head nearly the whole sheet. 9 points exactly in the
// PPD; 3.175 mm, rounded to 318 hundredths, in IPP.
constexpr int kMarginHundredthsOfMm = 318;

// Which presets print which ink, as their modes' planes do (the test of the
// device description reads them back from the library's mode tables). The
// second black 'k' is all of black alone and the light half of black beside
// K; no preset prints the light cyan and magenta of mode 6.
constexpr const char *kKPresets[] = {"color-normal", "mono-draft", "mono-fine",
                                     "color-draft",  "color-high", "color-dual-black"};
constexpr const char *kSecondBlackPresets[] = {"color-soft", "color-dual-black", "photo"};
constexpr const char *kColourPresets[] = {"color-normal", "color-draft",      "color-high",
                                          "color-soft",   "color-dual-black", "photo"};

constexpr Ink kInks[] = {
    {'C', "cyan", "Cyan Ink", InkColor::Cyan, "#00FFFF", kColourPresets},
    {'M', "magenta", "Magenta Ink", InkColor::Magenta, "#FF00FF", kColourPresets},
    {'Y', "yellow", "Yellow Ink", InkColor::Yellow, "#FFFF00", kColourPresets},
    {'K', "black", "Black Ink", InkColor::Black, "#000000", kKPresets},
    {'k', "second-black", "Second Black Ink", InkColor::Black, "#000000", kSecondBlackPresets},
};

// Pages up to 100 inches long: far past the longest medium (14 inches), for
// banners and custom sizes, yet small enough that a corrupt page header
// cannot make a raster path size an absurd buffer.
constexpr int kMaxPageInches = 100;

}  // namespace

std::span<const int> resolutions() { return kResolutions; }

int defaultResolution() { return kDefaultResolution; }

bool isSupportedResolution(int resolution) {
    for (int dpi : kResolutions)
        if (dpi == resolution) return true;
    return false;
}

std::string resolutionList() {
    std::string text;
    for (std::size_t i = 0; i < std::size(kResolutions); ++i)
        text += (i == 0 ? "" : i + 1 == std::size(kResolutions) ? " or " : ", ") + std::to_string(kResolutions[i]);
    return text;
}

int lineWidthHundredthsOfInch() { return kLineHundredthsOfInch; }

int lineWidthPixels(int resolution) { return resolution * kLineHundredthsOfInch / 100; }

std::span<const Medium> media() { return kMedia; }

std::span<const Ink> inks() { return kInks; }

const Ink *findInk(char letter) {
    for (const Ink &ink : kInks)
        if (ink.letter == letter) return &ink;
    return nullptr;
}

bool printsWith(const Ink &ink, std::string_view preset) {
    for (const char *name : ink.presets)
        if (preset == name) return true;
    return false;
}

const Medium *findMedium(std::string_view pwgName) {
    for (const Medium &m : kMedia)
        if (pwgName == m.pwgName) return &m;
    return nullptr;
}

int marginHundredthsOfMm() { return kMarginHundredthsOfMm; }

int pointsOf(int hundredthsOfMm) { return (hundredthsOfMm * 72 + 1270) / 2540; }

int maxPageRows(int resolution) { return kMaxPageInches * resolution; }

int maxPageRows() { return maxPageRows(kResolutions[std::size(kResolutions) - 1]); }

namespace {

// One ink's linearisation: the amount to print (0 .. 255) for a requested
// amount of 0, 1/8, 2/8 .. 8/8, joined by straight lines.
struct InkCurve {
    char letter;        // 'C', 'M', 'Y' or 'K' (the second black follows K)
    uint8_t points[9];  // output at the nine inputs, rising, 0 first and 255 last
};

// Measured on plain paper: cyan and magenta print a little heavy in the
// mid tones, black heavier still; yellow is linear.
constexpr InkCurve kInkCurves[] = {
    {'C', {0, 29, 60, 91, 122, 154, 187, 221, 255}},
    {'M', {0, 29, 60, 91, 122, 154, 187, 221, 255}},
    {'Y', {0, 32, 64, 96, 128, 159, 191, 223, 255}},
    {'K', {0, 27, 56, 86, 117, 149, 183, 218, 255}},
};
constexpr int kTotalInkLimitPercent = 280;  // above this, plain paper cockles and ink bleeds

}  // namespace

double linearised(char letter, double amount) {
    const uint8_t *points = nullptr;
    for (const InkCurve &c : kInkCurves)
        if (c.letter == letter || (letter == 'k' && c.letter == 'K')) points = c.points;
    amount = std::clamp(amount, 0.0, 1.0);
    if (!points) return amount;
    const double at = amount * 8;
    const int i = std::min(7, static_cast<int>(at));
    return (points[i] + (at - i) * (points[i + 1] - points[i])) / 255.0;
}

int totalInkLimitPercent() { return kTotalInkLimitPercent; }

int bandHeightFor(const PrintSettings &s) {
    return inkband::bandHeightOf(s.resolution, s.alternateMode, s.levelCode, s.typeCode);
}

int splitInputLevels(int plane) { return inkband::splitInputLevels(plane); }

}  // namespace inkband::host
