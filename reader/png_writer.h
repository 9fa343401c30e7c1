/* png_writer.h -- 8-bit gray or RGB PNG images written row by row, to a
 * stdio stream or to memory, so no whole image is ever held. */
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace inkband::reader {

class PngWriter {
public:
    PngWriter() = default;
    ~PngWriter();
    PngWriter(const PngWriter &) = delete;
    PngWriter &operator=(const PngWriter &) = delete;

    // Starts an image of width x height pixels with 1 (gray) or 3 (RGB)
    // channels, written to file or appended to memory.
    bool start(std::FILE *file, int width, int height, int channels);
    bool start(std::vector<uint8_t> *memory, int width, int height, int channels);
    // The next row: width * channels bytes.
    bool row(const uint8_t *pixels);
    // Ends the image; false if any step failed.
    bool finish();

private:
    bool begin(int width, int height, int channels);

    void *png_ = nullptr;   // libpng write structure
    void *info_ = nullptr;  // libpng info structure
    bool failed_ = false;   // libpng reported an error
};

}  // namespace inkband::reader
