/* print_raster.h -- the one page loop: a page's rows into a started host print
 * job, the page ended even when its rows fail; and every page of a CUPS raster
 * through it. */
#pragma once

#include <functional>
#include <string>

#include "host/raster_reader.h"
#include "host/print_job.h"

namespace inkband::cupsraster {

// How a page or the page loop ended.
enum class RasterOutcome {
    Done,          // every page printed
    Canceled,      // canceled; the page in progress was ended
    RasterFailed,  // the input failed or a page was refused; the page in progress was ended, the job can still finish
    JobFailed,     // the print job failed; only abort() is left
};

// Gives row y of the page, or null when the input fails (its reader keeps the message).
using RowSource = std::function<const uint8_t *(int y)>;

// Prints one page of height rows of width pixels in format through job:
// startPage, writeLine per row, endPage. A failed or canceled row ends the
// page with the rows so far, so the stream stays whole. error names the job's
// failure; the caller words an input failure.
RasterOutcome printPage(host::PrintJob &job, int width, int height, host::PixelFormat format,
                        const RowSource &rows, const std::function<bool()> &canceled, std::string &error);

// What the raster loop tells its caller, and when it stops.
struct RasterHooks {
    // Before a page starts: false with a message refuses it (RasterFailed).
    std::function<bool(const RasterPage &, std::string &error)> admitPage;
    std::function<void(const RasterPage &)> pageStarted;  // before a page's first row
    std::function<void(const RasterPage &)> pageEnded;    // after a page has gone out complete
    std::function<bool()> canceled;                       // true: end the page at the next row and stop
};

// Prints every page reader still holds through job, which must be started,
// at the resolution of the raster. error names the page and problem.
RasterOutcome printRasterPages(RasterReader &reader, host::PrintJob &job, const RasterHooks &hooks,
                               std::string &error);

}  // namespace inkband::cupsraster
