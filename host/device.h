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

// The most bytes one page's raster may take at a resolution with
// bytesPerPixel bytes per pixel: the longest page at the widest line.
int64_t maxPageBytes(int resolution, int bytesPerPixel);

// ---- What the library decides for a settings record.

// Raster lines per band the library uses for a page with these settings.
int bandHeightFor(const PrintSettings &settings);

// Input levels of input plane 0 to 3 in the eight-plane split mode.
int splitInputLevels(int plane);

} // namespace inkband::host
