/* print_raster.h -- prints the pages of a CUPS raster through a started host
 * print job, ending every started page even when the raster fails. */
#pragma once

#include <csignal>
#include <functional>
#include <string>

#include "host/raster_reader.h"
#include "host/print_job.h"

namespace inkband::cupsraster {

// What the page loop tells its caller, and when it stops.
struct RasterHooks {
    std::function<void(const RasterPage &)> pageStarted;  // before a page's first row
    std::function<void(const RasterPage &)> pageEnded;    // after a page has gone out complete
    const volatile std::sig_atomic_t *cancel = nullptr;   // set: end the page at the next row and stop
};

// How the page loop ended.
enum class RasterOutcome {
    Done,          // every page printed
    Canceled,      // *cancel was set; the page in progress was ended
    RasterFailed,  // the raster failed; the page in progress was ended, the job can still finish
    JobFailed,     // the print job failed; only abort() is left
};

// Prints every page reader still holds through job, which must be started,
// at the resolution of the raster. error names the page and problem.
RasterOutcome printRasterPages(RasterReader &reader, host::PrintJob &job, const RasterHooks &hooks,
                               std::string &error);

} // namespace inkband::cupsraster
