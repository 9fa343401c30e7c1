/* stream_reader.h -- checks a printer command stream and expands it into
 * pages, bands and the plane bytes of every raster line that carries data. */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace inkband::reader {

constexpr int kMaxPlanes = 8;             // most planes a stream names in one page
constexpr int kModeCount = 8;             // print modes 0 to 7; 0 has no planes
constexpr int32_t kMaxLineBytes = 32767;  // a plane line never reaches 32768 bytes

// Plane letters of modes 1 to 7 in plane order, as the all-planes selection
// lists them (mode 1 only ever selects its one plane by itself).
struct ModeLetters {
    uint8_t count;                // planes of the mode
    uint8_t letters[kMaxPlanes];  // plane letters in plane order
    int8_t blackPlane;            // plane selected alone as 'K', -1 for none
    int8_t lowerBlackPlane;       // plane selected alone as 'k', -1 for none
};
const ModeLetters &modeLetters(int mode);

// Where a raster line's decoded bytes lie in its plane's byte pool.
struct DecodedLine {
    int32_t y;        // raster line on the page, band * bandHeight + line in band
    uint32_t offset;  // first byte in PlaneData::pool
    uint32_t length;  // bytes from byte 0 of the line to its last encoded byte
};

// One output plane of a page: its decoded lines and what it cost.
struct PlaneData {
    uint8_t letter = 0;              // the plane's letter in selections
    std::vector<uint8_t> pool;       // decoded bytes of every line, back to back
    std::vector<DecodedLine> lines;  // lines with data, increasing y
    uint64_t encodedBytes = 0;       // block headers and data sent for the plane
    uint32_t blocksSent = 0;         // plane blocks sent, empty ones included
    uint32_t widthBytes = 0;         // longest decoded line

    // Line y's bytes, or an empty span when the line carried no data.
    std::span<const uint8_t> line(int32_t y) const;
};

// A band that carried plane blocks.
struct SentBand {
    int64_t band;                                 // band number on the page
    uint64_t offset;                              // stream index of its first command
    uint8_t selection;                            // 1 K, 2 k, 3 K and k, 4 all planes
    uint8_t dataMask;                             // bit p: plane p has data in the band
    uint8_t sentMask;                             // bit p: plane p's block was sent
    uint32_t commandBytes;                        // selection command bytes before the blocks
    std::array<uint32_t, kMaxPlanes> blockBytes;  // plane p's block, header included
};

// One page: from a page header to the next one or the end of the stream.
struct Page {
    uint64_t offset = 0;             // stream index of the page header
    uint64_t streamBytes = 0;        // bytes from the header to the page's end
    uint8_t bandHeight = 0;          // raster lines per band, from the header
    bool formFeed = false;           // the page ended with the form feed byte
    uint8_t modeCandidates = 0;      // bit m: mode m agrees with every selection
    int mode = 0;                    // the mode taken for the planes, 0 when nothing was selected
    int64_t bandCount = 0;           // bands accounted for by skips and sent bands
    int64_t bandsSkipped = 0;        // bands passed over by band skip commands
    uint32_t skipCommands = 0;       // band skip commands in the page
    uint32_t selectionCommands = 0;  // plane selection commands in the page
    std::vector<SentBand> bands;     // bands sent, in stream order
    std::vector<PlaneData> planes;   // the mode's planes in plane order

    int64_t lineCount() const { return bandCount * bandHeight; }
};

// What went wrong and where.
struct ReadError {
    uint64_t offset = 0;  // stream index where the reader stopped
    int32_t page = 0;     // page number from 1, 0 before the first page header
    int64_t band = -1;    // band on the page, -1 outside any band
    std::string message;  // what was expected and what was found
};

struct ReadOptions {
    uint8_t preferredModes = 0;  // bit m: take mode m first when the selections fit several
};

struct ReadResult {
    std::vector<Page> pages;   // pages read completely
    bool ok = true;            // false when the stream is malformed
    ReadError error;           // set when ok is false
    uint64_t streamBytes = 0;  // input size
};

// Reads a whole stream. Never throws and keeps no state between calls; the
// memory it holds stays within a fixed multiple of size, since no decoded
// byte is stored for a skipped band or an empty line.
ReadResult readStream(const uint8_t *data, std::size_t size, const ReadOptions &options = {}) noexcept;

// "byte N, page P, band B: message".
std::string describe(const ReadError &error);

// The plane letter as text: "C", "k", or "C+" for a letter with the top bit set.
std::string letterName(uint8_t letter);

}  // namespace inkband::reader
