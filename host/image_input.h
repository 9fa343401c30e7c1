// image_input.h -- the PNM stream parser shared by image files and
// Ghostscript's page stream: P4 (1-bit black), P5 (gray) and P6 (RGB).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/page_input.h"

namespace inkband::host {

// Reads one PNM image after another from a stream; rows come out as K1, Gray8
// or Rgb8, samples scaled to 8 bits.
class PnmReader {
public:
    PnmReader(std::string name, FILE *file) : name_(std::move(name)), file_(file) {}
    // The next image's header; false with error empty at a clean end of the
    // stream, false with a message on a bad header.
    bool readHeader(PageInfo &info, std::string &error);
    // The next row of the current image.
    bool readRow(uint8_t *row, std::string &error);
    FILE *file() const { return file_; }
    const std::string &name() const { return name_; }

private:
    std::string name_;          // for messages
    FILE *file_;                // the stream, not owned
    int images_ = 0;            // images read so far
    int width_ = 0;             // current image's pixels per row
    int height_ = 0;            // its rows
    int y_ = 0;                 // next row
    int maxval_ = 255;          // largest sample value
    int samples_ = 1;           // samples per pixel: 1 or 3
    bool bitmap_ = false;       // P4: one bit per pixel
    std::vector<uint8_t> raw_;  // one row as stored
};

// source, failing with a cancelled() error at the first page or row after
// cancel is cancelled; source itself when cancel is null.
std::unique_ptr<PageSource> cancellable(std::unique_ptr<PageSource> source, std::string name, CancelToken *cancel);

}  // namespace inkband::host
