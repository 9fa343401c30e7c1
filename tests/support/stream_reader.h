// stream_reader.h -- test-only reader of the printer command stream: parses
// commands, decodes plane blocks and rebuilds each page's plane images.
//
// It is written from the stream format alone and shares no code with the
// library, so tests can use it as an oracle for what the library sends.
//
//   std::vector<uint8_t> stream;
//   appendList(stream, list);                 // after every producing call
//   const JobImage job = reconstructJob(stream);
//   ASSERT_TRUE(job.ok()) << job.error;
//   EXPECT_EQ(job.pages[0].row('K', y, widthBytes), expectedBytes);
//
// Every function reports malformed input through an error text (empty when
// the input is well formed) and never reads outside what it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "inkband.h"

namespace readback {

// One command of the stream. The page header's two framed commands are read
// as one PageHeader.
struct Command {
    enum class Kind { PageHeader, Skip, Select, PlaneBlock, FormFeed };
    Kind kind;
    std::size_t offset = 0;        // stream index of the command's first byte
    int bandHeight = 0;            // PageHeader: the band height byte
    int count = 0;                 // Skip: bands passed over, 1 to 32767
    std::vector<uint8_t> letters;  // Select: plane letters in the order sent
    std::vector<uint8_t> data;     // PlaneBlock: the data bytes behind the header
};

struct ParsedStream {
    std::vector<Command> commands;  // the commands read before any error
    std::string error;              // empty when the whole stream is well formed
    std::size_t errorOffset = 0;    // stream index where the error was found
    bool ok() const { return error.empty(); }
};

// Splits a stream into commands. Errors: a byte that starts no command, a
// frame cut short, an unknown command letter, a parameter length a command
// does not take, a page start parameter other than 1, a page start not
// followed by the band height command (or one without it), a skip count
// outside 1 to 32767, a selection of 0 or more than 8 letters, an unknown
// plane letter or a letter named twice.
ParsedStream parseStream(const uint8_t *bytes, std::size_t size);
ParsedStream parseStream(const std::vector<uint8_t> &bytes);

struct DecodedLines {
    std::vector<std::vector<uint8_t>> lines;  // each line's bytes, prefix zeros included
    std::string error;                        // empty when the data is well formed
    bool ok() const { return error.empty(); }
};

// Decodes a plane block's data: count byte 0 to 127 copies count + 1 bytes,
// 0x81 to 0xFF repeats the next byte 257 - count times, 0x80 ends a line.
// Errors: a code cut short by the end of data, bytes after the last 0x80.
DecodedLines decodeBlock(const uint8_t *data, std::size_t size);
DecodedLines decodeBlock(const std::vector<uint8_t> &data);

// One page: from a page header to the next one (or the end of the stream).
struct PageImage {
    int bandHeight = 0;  // the page header's band height, 0 to 255
    // Decoded rows per plane letter, indexed by raster line y; a row that no
    // line reached, or a plane that only had empty blocks there, is empty.
    std::map<uint8_t, std::vector<std::vector<uint8_t>>> planes;
    std::vector<int32_t> sentBands;  // bands that carried plane blocks, in order
    int32_t bandsCovered = 0;        // bands accounted for by skips and sent bands
    bool formFeed = false;           // the page ended with the form feed byte

    // Row y of a plane as width bytes, zero-filled behind the decoded bytes.
    // A decoded row longer than width is returned whole, so it shows up in
    // a comparison with width bytes.
    std::vector<uint8_t> row(uint8_t letter, std::size_t y, std::size_t width) const;
};

struct JobImage {
    std::vector<PageImage> pages;
    std::string error;  // empty when the stream is well formed
    bool ok() const { return error.empty(); }
};

// Rebuilds every page of a job's stream. Bands start at 0 with each page
// header; a skip passes over its count of bands; a selection names the
// planes whose blocks follow; once one block per selected plane has arrived
// the band is complete and the next band begins. Line i of a block lands at
// y = band * bandHeight + i. Errors (besides those of parseStream and
// decodeBlock): a command before the first page header, a block with no
// selection in the page, a block whose line count is neither 0 nor the band
// height, a skip, selection, form feed or page header while a band still
// waits for blocks, anything but a page header after a form feed. A page
// header with band height 0 (the alternate mode's) is accepted: such a page
// can only hold empty plane blocks.
JobImage reconstructJob(const std::vector<uint8_t> &stream);

// Appends the bytes of every item of a list, in list order.
void appendList(std::vector<uint8_t> &stream, const OutputList *list);

}  // namespace readback
