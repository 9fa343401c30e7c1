// raster.h -- the raster path for a whole raster stream (the PDF filter's
// Ghostscript output) and the application's error reporter.
#pragma once

#include <string>

#include "app.h"
#include "host/print_raster.h"

namespace inkband::printer_app {

// The printer application's one error reporter: the job's log line (with
// the application's name), its job-state-message and, unless NONE, its reason.
void reportJobError(pappl_job_t *job, pappl_jreason_t reason, const std::string &message);

// Prints every page reader holds through the job that rasterStartJob set up,
// counting pages in pageNumber. JobFailed when the job's reason and message
// are set; RasterFailed with error when the raster broke off.
cupsraster::RasterOutcome rasterPrintPages(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
                                           cupsraster::RasterReader &reader, unsigned &pageNumber,
                                           std::string &error);

}  // namespace inkband::printer_app
