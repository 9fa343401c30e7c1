// raster.h -- the raster path for a whole raster stream (the PDF filter's
// Ghostscript output): the host page loop with the raster callbacks' page checks.
#pragma once

#include <string>

#include "app.h"
#include "host/print_raster.h"

namespace inkband::printer_app {

// Prints every page reader holds through the job that rasterStartJob set up,
// counting pages in pageNumber. JobFailed when the job's reason and message
// are set; RasterFailed with error when the raster broke off.
cupsraster::RasterOutcome rasterPrintPages(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
                                           cupsraster::RasterReader &reader, unsigned &pageNumber, std::string &error);

}  // namespace inkband::printer_app
