/* plane_render.h -- turns a decoded page's plane bytes back into pixel levels,
 * ink coverage and images: a colour composite and one gray image per plane. */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/soft_proof.h"
#include "reader/stream_reader.h"

namespace inkband::reader {

// How the host laid out one input plane's pixels.
struct Depth {
    uint8_t bits;  // bits per pixel: 1, 2 or 4
    bool packed;   // 2-bit pixels of levels 0 to 2 packed five to a byte
};

// How one output plane's bytes hold pixels.
struct PlaneFormat {
    uint8_t bits;      // bits per pixel: 1, 2 or 4
    bool packed;       // five base-3 digits per byte, first pixel most significant
    uint8_t maxLevel;  // the level that means full coverage
};

// Parses "2p,2p,1,1" (one entry per input plane, p marks a packed plane).
bool parseDepths(std::string_view text, std::vector<Depth> &depths, std::string &error);

// Depths to assume for a mode when none are given.
std::vector<Depth> defaultDepths(int mode);

// The depth sets a page was most likely printed with, among those its mode
// takes, best first; more than one when the page's lines fit the others as
// well as the first and they read some plane with data differently. A
// packed plane never holds a byte above 242; no line is wider than
// lineWidthPixels (0: no bound); at the right depths the planes that reach
// the page's edge come to one width, and the host's halftoning leaves
// neighbouring pixels at most one level apart away from edges.
std::vector<std::vector<Depth>> inferDepths(const Page &page, int64_t lineWidthPixels);

// True when the two depth sets read every plane that carries data alike.
bool readsAlike(const Page &page, const std::vector<Depth> &a, const std::vector<Depth> &b);

// The first of inferDepths with no line width bound.
std::vector<Depth> guessDepths(const Page &page);

// "2p,2p,1,1".
std::string formatDepths(const std::vector<Depth> &depths);

// The output planes' formats of a mode from its input planes' depths; false
// with an error when the depths do not fit the mode.
bool planeFormats(int mode, const std::vector<Depth> &depths, std::vector<PlaneFormat> &formats,
                  std::string &error);

// Pixels that `bytes` bytes of a plane line hold.
int64_t pixelsOf(int64_t bytes, const PlaneFormat &format);

// Image size of a page at a scale: each image pixel averages scale x scale
// page pixels.
// On a sheet the image is the paper, the page at the printable area's corner.
struct Geometry {
    int64_t pageWidth = 0;   // page pixels across: the widest plane line (on a sheet, at least the printable area)
    int64_t pageHeight = 0;  // raster lines of the page's bands (on a sheet, at least the printable area)
    int scale = 1;           // page pixels per image pixel in each direction
    int width = 0;           // image pixels across
    int height = 0;          // image rows
    bool sheet = false;      // the image is the paper, with the printable area outlined
    int left = 0;            // on a sheet: image pixels of paper left of the printable area
    int top = 0;             // and rows above it
};

// The smallest integer scale that fits the page into maxWidth x maxHeight.
Geometry fitPage(const Page &page, const std::vector<PlaneFormat> &formats, int maxWidth, int maxHeight);

struct Sheet;
// The same for the page on its sheet (sheet.h); fitPage when the sheet names no paper.
Geometry fitSheet(const Page &page, const std::vector<PlaneFormat> &formats, const Sheet &sheet, int maxWidth,
                  int maxHeight);

// Receives image row y: the composite as RGB bytes and each plane as gray
// bytes (white = no ink), every row `width` pixels.
using RowSink = std::function<bool(int y, const uint8_t *rgb, const std::vector<std::vector<uint8_t>> &planes)>;

// Renders the page row by row, top first (on a sheet: the paper's rows,
// the printable area's edge dashed); stops early when the sink returns
// false. Work grows with the decoded bytes and the image size only: rows
// without data cost nothing but their image row. With a proof the composite
// is the colour its profile predicts for the ink (soft_proof.h); without,
// the inks' colours mixed.
bool renderPage(const Page &page, const std::vector<PlaneFormat> &formats, const Geometry &geometry,
                const RowSink &sink, const SoftProof *proof = nullptr);

// One ink of the composite and the planes that carry it: one plane, or in
// the eight-plane mode the pair of planes that share the ink.
struct InkCoverage {
    std::vector<uint8_t> planes;  // output planes feeding the ink
    uint8_t letter;               // the ink's plane letter
};
std::vector<InkCoverage> inksOf(int mode, int planeCount);

// Coverage of one pixel of the eight-plane mode from the levels of the two
// planes of ink `ink` (0 to 3).
double splitCoverage(int ink, int levelA, int levelB);

}  // namespace inkband::reader
