/* sheet.h -- the sheet under a decoded page: the paper, the printable area
 * whose corner is the page's first pixel, and where the ink lies in it. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/plane_render.h"
#include "reader/stream_reader.h"

namespace inkband::reader {

// A paper the printer takes, as the caller's device description names it.
struct Paper {
    std::string name;  // e.g. "A4"
    int width = 0;     // across, in hundredths of a millimetre
    int length = 0;    // down
};

// The ink's bounding box on a page, in page pixels.
struct InkBox {
    int64_t left = 0, top = 0;      // first inked column and line
    int64_t width = 0, height = 0;  // to the last inked column and line; 0: no ink
};

// Every pixel of a level above 0 in any plane counts.
InkBox inkBox(const Page &page, const std::vector<PlaneFormat> &formats);

// A page's sheet in device pixels. The stream holds no paper size: it comes
// from the caller (--paper) or from inferSheet.
struct Sheet {
    std::string paper;                        // the paper's name; empty: none known
    bool inferred = false;                    // chosen by inferSheet, not given
    int resolution = 0;                       // dots per inch
    int64_t paperWidth = 0, paperLength = 0;  // the paper
    int64_t margin = 0;                       // paper left of and above the printable area
    int64_t areaWidth = 0, areaLength = 0;    // the printable area
};

// The sheet of a paper at a resolution, with marginHundredthsOfMm of paper
// on every side of the printable area.
Sheet sheetOf(const Paper &paper, int resolution, int marginHundredthsOfMm);

// The sheet that best explains ink, among papers at resolutions: its
// printable area must hold the ink; then, since printing centres what it
// places, the area's width nearest the ink's left plus right edge (within a
// tenth of an inch), then its length nearest the top plus bottom edge; then
// the first listed. No ink, or no area holds it: a sheet with no paper.
Sheet inferSheet(const InkBox &ink, const std::vector<Paper> &papers, const std::vector<int> &resolutions,
                 int marginHundredthsOfMm);

// "A4 (inferred from the ink's extent among the printer's media; give --paper
// to set it), 300 dpi: printable area 2405 x 3433 dots at 38,38 of 2480 x 3508";
// "ink 600 x 400 dots (2.00 x 1.33 in) at 902,1516, centred across and down".
std::string describeSheet(const Sheet &sheet);
std::string describeInk(const InkBox &ink, const Sheet &sheet);

}  // namespace inkband::reader
