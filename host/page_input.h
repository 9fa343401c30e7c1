// page_input.h -- the print command's inputs as a stream of pages: PNG, JPEG
// and PNM images (one page each), TIFF (a page per image) and PDF or
// PostScript rendered page by page by MuPDF or Ghostscript.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/cancel.h"
#include "host/print_job.h"

namespace inkband::host {

// What kind of file an input is, from its first bytes.
enum class InputKind { Png, Jpeg, Tiff, Pnm, Document, CupsRaster, Unknown };

// One page's geometry and row layout.
struct PageInfo {
    int width = 0;                            // pixels per row
    int height = 0;                           // rows
    PixelFormat format = PixelFormat::Gray8;  // layout of each row
    std::vector<uint8_t> iccProfile;          // the source's embedded ICC profile; empty: none
    std::string iccError;                     // why an embedded profile could not be read; empty: none
    int orientation = 1;  // how the stored rows stand: Exif/TIFF orientation 1 to 8 (1 upright)
    double xDpi = 0;      // the image's stored pixels per inch across; 0: none stored
    double yDpi = 0;      // and down
    int left = 0;  // device-pixel pages: dots of the printable area left of the page (a raster's imaging box)
    int top = 0;   // and lines above it
};

// Pages of one input, read row by row in order. Documents are held a band
// at a time; interlaced PNGs and TIFF pages are read whole.
class PageSource {
public:
    virtual ~PageSource() = default;
    // Opens the next page: true with info filled, false at the end of the input
    // (error() empty) or on failure (error() says what went wrong).
    virtual bool nextPage(PageInfo &info) = 0;
    // Reads the page's next row (rowBytes(format, width) bytes) into row.
    virtual bool readRow(uint8_t *row) = 0;
    // Instead of readRow: the page drawn straight into the rows of a sheet
    // pageWidth x pageHeight pixels, its own size, its top left pixel at
    // (left, top) (negative: cut), white around. False when the source
    // cannot; else placedRow(y) gives sheet row y (y rising), null on failure.
    virtual bool drawPlaced(int pageWidth, int pageHeight, int left, int top) {
        (void)pageWidth, (void)pageHeight, (void)left, (void)top;
        return false;
    }
    virtual const uint8_t *placedRow(int y) {
        (void)y;
        return nullptr;
    }
    const std::string &error() const { return error_; }
    // The job was cancelled: nextPage and readRow fail, and error() says so.
    bool cancelled() const { return cancelled_; }
    // Pages the source will give, when known without rendering them; 0: unknown.
    virtual int pageCount() const { return 0; }
    // Warnings the decoder gave about damaged data it read on (corrupt JPEG
    // data, a PNG chunk with a bad checksum): how many, and the first's text.
    virtual int damageWarnings() const { return 0; }
    virtual std::string firstDamageWarning() const { return {}; }
    // Whether openPage takes any page in any order; else only the first of a fresh source.
    virtual bool seekable() const { return false; }
    // Opens the index-th page the source gives (from 1) as nextPage would
    // after index - 1 calls; false as nextPage fails, and for a page a
    // source that is not seekable cannot reach.
    virtual bool openPage(int index, PageInfo &info) { return index == 1 && nextPage(info); }

protected:
    // True once token (may be null) is cancelled, with error_ saying so for name.
    bool stopped(const CancelToken *token, const std::string &name) {
        if (!cancelled_ && token && token->cancelled()) {
            cancelled_ = true;
            error_ = name + ": the job was cancelled";
        }
        return cancelled_;
    }

    std::string error_;       // the first failure, naming the file
    bool cancelled_ = false;  // see cancelled()
};

// Reads the first bytes of path; Unknown (with a message) when it cannot be
// read or is a directory.
InputKind detectInput(const std::string &path, std::string &error);

// Page sources; null with a message naming the file when it cannot be opened.
// A cancelled token (null: never cancelled) fails the next row read. Pages
// come upright, turned by their stored orientation, with their stored resolution.
std::unique_ptr<PageSource> openImage(const std::string &path, InputKind kind, std::string &error,
                                      CancelToken *cancel = nullptr);

// Who renders PDF and PostScript documents.
enum class Renderer {
    Auto,       // chosen by chooseRenderer
    GsProgram,  // the gs program, its pages on a pipe
    Libgs,      // Ghostscript in process (libgs), waiting while another document uses it
    Mupdf,      // MuPDF in process
};

// The rendering of a document at resolution dpi, gray when gray is set, RGB otherwise.
struct RenderOptions {
    int resolution = 0;  // dots per inch, one host/device.h offers; the caller's
    std::string pages;   // pages to render as Ghostscript's page list ("1,3,5-7"); empty for all
    bool gray = false;   // render gray for black-only modes
    Renderer renderer = Renderer::Auto;
    // Fit each page into this size, centred (PDFFitPage); 0: each page at its own size.
    double mediaWidthPoints = 0, mediaHeightPoints = 0;
    // Stops the rendering, inside a page too (libgs: at its next band); null: never.
    CancelToken *cancel = nullptr;
};

// The renderer for a document, the one rule every front end follows:
// options.renderer unless Auto; else MuPDF for PDF when built in; else
// Ghostscript: in process for PostScript when built in and the job has no
// cancel token (in Debian's libgs nothing stops the interpreter inside a
// page), the gs program otherwise. Auto with a message naming the file when
// the renderer it needs is missing: not built in, or no gs program for the
// gs program.
Renderer chooseRenderer(const std::string &path, const RenderOptions &options, std::string &error);

// Pages of a document, rendered band by band by chooseRenderer's choice (Auto
// in process falls back to the gs program while another document holds the
// interpreter); null with a message naming the file when no renderer can
// start. A document that fails to render fails in nextPage(), naming the
// file and the page.
std::unique_ptr<PageSource> openDocument(const std::string &path, const RenderOptions &options,
                                         std::string &error);
// The renderers behind openDocument; each refuses with a message when not built in.
std::unique_ptr<PageSource> openGhostscriptDocument(const std::string &path, const RenderOptions &options,
                                                    std::string &error);
std::unique_ptr<PageSource> openLibgsDocument(const std::string &path, const RenderOptions &options,
                                              std::string &error);
#if INKBAND_HAVE_MUPDF
std::unique_ptr<PageSource> openMupdfDocument(const std::string &path, const RenderOptions &options,
                                              std::string &error);
// Pages of the PDF at path; 0 when it cannot be opened.
int mupdfPageCount(const std::string &path);
#endif

// Whether Ghostscript in process is built in.
bool haveLibgs();

// Pages of a CUPS raster file; each must be at the job's resolution.
std::unique_ptr<PageSource> openCupsRaster(const std::string &path, int resolution, std::string &error,
                                           CancelToken *cancel = nullptr);

// Pages of a PDF as MuPDF counts them, without rendering any; 0 for
// PostScript (it cannot be counted short of running it) and without MuPDF.
int countDocumentPages(const std::string &path);

}  // namespace inkband::host
