// page_input.h -- the print command's inputs as a stream of pages: PNG, JPEG
// and PNM images (one page each), TIFF (a page per image) and PDF or
// PostScript rendered page by page by Ghostscript.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/print_job.h"

namespace inkband::tools {

// What kind of file an input is, from its first bytes.
enum class InputKind { Png, Jpeg, Tiff, Pnm, Document, CupsRaster, Unknown };

// One page's geometry and row layout.
struct PageInfo {
    int width = 0;                                        // pixels per row
    int height = 0;                                       // rows
    host::PixelFormat format = host::PixelFormat::Gray8;  // layout of each row
    std::vector<uint8_t> iccProfile;                      // the source's embedded ICC profile; empty: none
    std::string iccError;                                 // why an embedded profile could not be read; empty: none
};

// Pages of one input, read row by row in order; never the whole page at once
// (interlaced PNGs excepted).
class PageSource {
public:
    virtual ~PageSource() = default;
    // Opens the next page: true with info filled, false at the end of the input
    // (error() empty) or on failure (error() says what went wrong).
    virtual bool nextPage(PageInfo &info) = 0;
    // Reads the page's next row (rowBytes(format, width) bytes) into row.
    virtual bool readRow(uint8_t *row) = 0;
    const std::string &error() const { return error_; }

protected:
    std::string error_;  // the first failure, naming the file
};

// Reads the first bytes of path; Unknown (with a message) when it cannot be
// read or is a directory.
InputKind detectInput(const std::string &path, std::string &error);

// Page sources; null with a message naming the file when it cannot be opened.
std::unique_ptr<PageSource> openImage(const std::string &path, InputKind kind, std::string &error);

// Ghostscript rendering of a document at resolution dpi, each page at its
// own size, gray when gray is set, RGB otherwise.
struct RenderOptions {
    int resolution = 0;  // dots per inch, one host/device.h offers; the caller's
    std::string pages;   // pages to render as Ghostscript's page list ("1,3,5-7"); empty for all
    bool gray = false;   // render gray for black-only modes
    enum class Renderer { Auto, GsProgram, Libgs, Mupdf } renderer = Renderer::Auto;
    double mediaWidthPoints = 0, mediaHeightPoints = 0; // fit each page into this size, centred (PDFFitPage); 0: each page at its own size
};
std::unique_ptr<PageSource> openDocument(const std::string &path, const RenderOptions &options,
                                         std::string &error);
std::unique_ptr<PageSource> openMupdfDocument(const std::string &path, const RenderOptions &options, std::string &error);

// Pages of a CUPS raster file; each must be at the job's resolution.
std::unique_ptr<PageSource> openCupsRaster(const std::string &path, int resolution, std::string &error);

// Pages of a document as Ghostscript counts them; 0 when it cannot tell.
int countDocumentPages(const std::string &path);

}  // namespace inkband::tools
