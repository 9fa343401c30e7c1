// device.h -- the printer as every front end describes it: resolutions, the
// printable line, media with their margins, the page bound, and what the
// library decides for a settings record (read from its own mode tables).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "inkband.h"

namespace inkband::host {

// ---- Resolutions: the same across and down.

// The resolutions the printer takes, in dots per inch, lowest first.
std::span<const int> resolutions();

// The resolution a job gets when nothing asks for another.
int defaultResolution();

bool isSupportedResolution(int resolution);

// The resolutions as text for messages and help: "300 or 600".
std::string resolutionList();

// ---- The printable line.

// The widest line the head prints, in hundredths of an inch (8.5 inches).
int lineWidthHundredthsOfInch();

// Pixels of that line at a resolution.
int lineWidthPixels(int resolution);

// ---- Media.

// One medium the printer offers. Sizes are portrait: width across the line.
struct Medium {
    const char *pwgName;  // PWG self-describing name, e.g. "na_letter_8.5x11in"
    const char *ppdName;  // PPD page size keyword, e.g. "Letter"
    const char *label;    // what a person reads in a dialog
    int width;            // across, in hundredths of a millimetre (IPP's unit)
    int length;           // down, in hundredths of a millimetre
};

// The media, the default first; none is wider than the printable line.
std::span<const Medium> media();

// The medium with that PWG name, or null.
const Medium *findMedium(std::string_view pwgName);

// The margin on each of the four sides, in hundredths of a millimetre; see
// device.cpp for why it is the same everywhere.
int marginHundredthsOfMm();

// Hundredths of a millimetre in PostScript points, rounded to the nearest
// point as PPD sizes are.
int pointsOf(int hundredthsOfMm);

// ---- The page bound.

// The most rows a page may have at a resolution: raster paths refuse a
// taller page before sizing any buffer from it.
int maxPageRows(int resolution);

// The most rows at any resolution the printer takes.
int maxPageRows();

// ---- Inks.

// An ink's colour, for each front end to name in its own terms (PAPPL's
// supply colours, CUPS's marker colours).
enum class InkColor { Cyan, Magenta, Yellow, Black };

// One ink the presets print.
struct Ink {
    char letter;                           // its plane letter in the library's mode tables
    const char *keyword;                   // marker-names value and the PPD's cupsMarkerName key
    const char *name;                      // what a person reads: supplies, the PPD's marker text
    InkColor color;                        // its colour
    const char *rgb;                       // "#RRGGBB" as it looks on paper (CUPS's marker-colors)
    std::span<const char *const> presets;  // the presets (presets.h) whose planes print it
};

// The inks, in the order supplies and markers are listed.
std::span<const Ink> inks();

// The ink of a plane letter, or null.
const Ink *findInk(char letter);

// Whether the preset called preset prints ink.
bool printsWith(const Ink &ink, std::string_view preset);

// ---- Ink amounts: applied after the colour profile, before halftoning.

// The amount to print, 0 .. 1, for a requested amount of an ink, 0 .. 1,
// through the ink's linearisation: it takes out what the printer's heads add
// on top of the profile's ink model (a darker mid tone on one ink), so the
// profile stays valid as the heads drift. The second black 'k' follows 'K',
// an unknown letter prints as requested.
double linearised(char letter, double amount);

// The most ink one pixel may carry after linearisation: C + M + Y + K in
// percent of one full ink (300: three full inks), both blacks counted where
// a mode prints black as K and k. The colour inks give way.
int totalInkLimitPercent();

// ---- What the library decides for a settings record.

// Raster lines per band the library uses for a page with these settings.
int bandHeightFor(const PrintSettings &settings);

// Input levels of input plane 0 to 3 in the eight-plane split mode.
int splitInputLevels(int plane);

}  // namespace inkband::host
