/* summary.h -- what a decoded stream holds, page by page: counts, bytes per
 * plane and compression, as text for people and as JSON for programs. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reader/plane_render.h"
#include "reader/sheet.h"
#include "reader/stream_reader.h"

namespace inkband::reader {

struct PlaneStats {
    std::string letter;      // plane letter as text
    std::string depth;       // "1", "2", "2p" or "4"
    uint64_t encodedBytes;   // plane block headers and data sent
    uint32_t blocks;         // plane blocks sent, empty ones included
    uint32_t bandsWithData;  // sent bands in which the plane has data
    uint64_t linesWithData;  // raster lines with data
    uint32_t widthBytes;     // longest decoded line
    uint64_t rawBytes;       // the plane's raster at the page's width, uncompressed
};

struct PageStats {
    int number;                      // from 1
    uint64_t offset;                 // stream index of the page header
    uint64_t streamBytes;            // bytes of the page in the stream
    int bandHeight;                  // lines per band
    bool formFeed;                   // ended by the form feed byte
    int mode;                        // mode taken, 0 when no plane was selected
    std::vector<int> modes;          // every mode the selections fit
    std::string letters;             // the mode's plane letters, space-separated
    int64_t bands;                   // bands accounted for
    int64_t bandsSent;               // bands that carried plane blocks
    int64_t bandsSkipped;            // bands passed over by band skip commands
    uint32_t skipCommands;           // band skip commands
    uint32_t selectionCommands;      // plane selection commands
    int64_t lines;                   // raster lines the bands cover
    int64_t widthPixels;             // widest plane line in pixels
    uint64_t rawBytes;               // all planes' raster, uncompressed
    std::vector<PlaneStats> planes;  // in plane order
    InkBox ink;                      // where the ink lies in the printable area
    Sheet sheet;                     // the paper under it; no paper when not known
};

// Where the previews' colour comes from.
struct PreviewColour {
    std::string profile;      // the printer profile's file; empty: the inks' colours mixed
    std::string description;  // the profile's description tag
    std::string intent;       // the rendering intent's name, with a profile
    std::string reason;       // how the profile was chosen, or why there is none; empty: no previews
};

// "soft proof through FILE ("DESCRIPTION"), INTENT; REASON" or "ink colours mixed; REASON".
std::string describeColour(const PreviewColour &colour);

struct StreamStats {
    std::string file;              // input path
    uint64_t streamBytes;          // input size
    std::string depthSource;       // where the depths came from
    std::vector<PageStats> pages;  // in stream order
    uint64_t rawBytes;             // sum over pages
    PreviewColour colour = {};     // how previews are coloured
};

// Raw raster over stream bytes, 0 when the stream is empty.
double compressionRatio(uint64_t rawBytes, uint64_t streamBytes);

StreamStats summarize(const std::string &file, const ReadResult &result,
                      const std::vector<std::vector<PlaneFormat>> &formats, const std::string &depthSource);
std::string summaryText(const StreamStats &stats);
nlohmann::json summaryJson(const StreamStats &stats);

}  // namespace inkband::reader
