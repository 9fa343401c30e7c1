/* raster_reader.h -- reads CUPS raster with libcups, checks every page header
 * and hands rows on as 8-bit chunky gray, RGB or CMYK, or as 1-bit black. */
#pragma once

#include <cups/raster.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "host/page_input.h"
#include "host/print_job.h"

namespace inkband::host {

// Limits of a page header we take, the same for every front end.
inline constexpr unsigned kMaxWidth = 32767;  // pixel positions are signed 16-bit

// How a page header's rows become host rows.
struct RasterLayout {
    PixelFormat format = PixelFormat::Gray8;  // layout of the rows the host takes
    int colors = 0;                           // samples per pixel
    int resolution = 0;                       // dots per inch, across and down alike
    bool direct = false;                      // the rows as stored are already in format: no unpacking
};

// Derives the host row format of a page header and checks it: colour space,
// colour order, bits, width, height, bytes per line and resolution. False
// with a message naming the field (without the page).
bool rasterLayout(const cups_page_header2_t &h, RasterLayout &layout, std::string &error);

// One checked page of the raster.
struct RasterPage {
    int number = 0;                           // page number in the raster, from 1
    int width = 0;                            // pixels per row (cupsWidth)
    int height = 0;                           // rows (cupsHeight)
    int resolution = 0;                       // dots per inch, one device.h takes, across and down alike
    PixelFormat format = PixelFormat::Gray8;  // layout of the rows readRow gives
    cups_page_header2_t header{};             // the page header as read
};

// What nextPage found.
enum class NextPage {
    Page,    // a checked page header; its rows follow
    End,     // the raster ended cleanly after the last page
    Failed,  // unreadable or unsupported; error() says which page and field
};

class RasterReader {
public:
    // Reads from fd, which stays open and owned by the caller. A read that a
    // signal interrupts fails once *cancel is set, so a blocked read ends.
    explicit RasterReader(int fd, const volatile std::sig_atomic_t *cancel = nullptr);
    ~RasterReader();
    RasterReader(const RasterReader &) = delete;
    RasterReader &operator=(const RasterReader &) = delete;

    // Reads and checks the next page header. The previous page's rows must
    // all have been read. peek gives the same page without taking it, so a
    // later nextPage returns it again.
    NextPage nextPage(RasterPage &page);
    NextPage peekPage(RasterPage &page);

    // The next row of the current page in page.format: rowBytes(format,
    // width) bytes into row. False when the raster ends early or is corrupt.
    bool readRow(uint8_t *row);

    const std::string &error() const { return error_; }
    double readSeconds() const { return readSeconds_; }  // time in reading and unpacking rows

private:
    NextPage readHeader();
    bool fail(std::string message);
    bool readPlanarPage();
    void convertChunky(const uint8_t *in, uint8_t *out) const;
    void convertBanded(const uint8_t *in, uint8_t *out) const;

    static ssize_t readInput(void *context, unsigned char *buffer, size_t bytes);

    int fd_;                                    // raster input
    const volatile std::sig_atomic_t *cancel_;  // set when the job is canceled, or null
    cups_raster_t *raster_ = nullptr;           // libcups stream, null until the sync word is read
    bool opened_ = false;                       // tried to open the stream
    bool endOfInput_ = false;                   // readInput saw the end of the input
    uint64_t inputBytes_ = 0;                   // bytes readInput has delivered
    int pagesRead_ = 0;                         // headers read so far
    bool pending_ = false;                      // page_ holds a header peekPage read
    RasterPage page_;                           // the current (or pending) page
    int rowsLeft_ = 0;                          // rows of page_ still to read
    int colors_ = 0;                            // samples per pixel of page_
    bool direct_ = false;                       // page_'s rows are stored as the host takes them
    std::vector<uint8_t> line_;                 // one raster line as stored
    std::vector<uint8_t> planar_;               // a planar page, chunky at 8 bits, when needed
    std::size_t planarRow_ = 0;                 // next row of planar_ to hand on
    cups_cspace_t firstSpace_{};                // colour space of page 1
    int firstResolution_ = 0;                   // resolution of page 1
    std::string error_;                         // what went wrong
    double readSeconds_ = 0;                    // see readSeconds()
};

// A reader's pages as a page source for the page loop (host/page_loop.h).
// Failures are the reader's messages after "NAME: " (none when name is
// empty); with a resolution, every page must be at it.
class RasterPages : public PageSource {
public:
    RasterPages(RasterReader &reader, std::string name, int resolution = 0)
        : reader_(reader), name_(std::move(name)), resolution_(resolution) {}
    bool nextPage(PageInfo &info) override;
    bool readRow(uint8_t *row) override;

private:
    bool fail(const std::string &message);

    RasterReader &reader_;  // the raster, owned by the caller
    std::string name_;      // for messages; empty: none
    int resolution_;        // dots per inch every page must have; 0: the reader's own check alone
    int pages_ = 0;         // pages handed out
};

// The name of a colour space for messages.
std::string colorSpaceName(unsigned space);

}  // namespace inkband::host
