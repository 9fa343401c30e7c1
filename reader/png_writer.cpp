/* png_writer.cpp -- libpng behind a small row writer; libpng errors come
 * back through setjmp in each call and mark the writer failed. */
#include "reader/png_writer.h"

#include <csetjmp>
#include <png.h>

namespace inkband::reader {

namespace {

// Wraps libpng so a caller starts an image, passes its rows from the top down and finishes it,
// with libpng's errors turned into a false return. Each start creates the write structure, chooses
// a file or a vector as output and hands over to begin, which writes the header. Once a call has
// failed, row and finish refuse to go on.
png_structp asPng(void *p) { return static_cast<png_structp>(p); }
png_infop asInfo(void *p) { return static_cast<png_infop>(p); }

// libpng keeps the vector's address as its io pointer, so the vector must stay alive and in place
// until the last write.
void writeToMemory(png_structp png, png_bytep data, std::size_t length) {
    auto *memory = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    try {
        memory->insert(memory->end(), data, data + length);
    } catch (...) {
        png_error(png, "out of memory");
    }
}

void flushNothing(png_structp) {}

}  // namespace

PngWriter::~PngWriter() {
    if (png_) {
        png_structp png = asPng(png_);
        png_infop info = asInfo(info_);
        // info is still null when start ended before begin made it. The stream or vector stays
        // with the caller.
        png_destroy_write_struct(&png, info ? &info : nullptr);
    }
}

bool PngWriter::start(std::FILE *file, int width, int height, int channels) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png_) return false;
    // The assignment yields true and the negation false, so one expression marks the writer failed
    // and reports it.
    if (setjmp(png_jmpbuf(asPng(png_)))) return !(failed_ = true);
    png_init_io(asPng(png_), file);
    return begin(width, height, channels);
}

bool PngWriter::start(std::vector<uint8_t> *memory, int width, int height, int channels) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png_) return false;
    if (setjmp(png_jmpbuf(asPng(png_)))) return !(failed_ = true);
    png_set_write_fn(asPng(png_), memory, writeToMemory, flushNothing);
    return begin(width, height, channels);
}

bool PngWriter::begin(int width, int height, int channels) {
    png_structp png = asPng(png_);
    info_ = png_create_info_struct(png);
    if (!info_ || width <= 0 || height <= 0) return !(failed_ = true);
    // A jump may only land in a function that is still running, so each call into libpng sets its
    // own target.
    if (setjmp(png_jmpbuf(png))) return !(failed_ = true);
    // Any channel count but 3 gives gray.
    png_set_IHDR(png, asInfo(info_), static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, asInfo(info_));
    return true;
}

bool PngWriter::row(const uint8_t *pixels) {
    if (!png_ || failed_) return false;
    if (setjmp(png_jmpbuf(asPng(png_)))) return !(failed_ = true);
    png_write_row(asPng(png_), pixels);
    return true;
}

bool PngWriter::finish() {
    if (!png_ || failed_ || !info_) return false;
    if (setjmp(png_jmpbuf(asPng(png_)))) return !(failed_ = true);
    png_write_end(asPng(png_), asInfo(info_));
    return true;
}

}  // namespace inkband::reader
