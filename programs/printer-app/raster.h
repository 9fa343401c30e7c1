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

// How the raster upload a job prints as PAPPL reads it ended, once the rest
// of its request body is read and dropped: Whole, Cut (the client closed the
// connection or stopped sending: PAPPL takes a cut at a page boundary for
// the document's end), or Trailing (data was left that the reader did not
// take, as after a raster page: no page header). None for a spooled job.
enum class UploadEnd { None, Whole, Cut, Trailing };
UploadEnd finishUpload(pappl_job_t *job);

// Prints every page reader holds through the job that rasterStartJob set up,
// counting pages in pageNumber. JobFailed when the job's reason and message
// are set; RasterFailed with error when the raster broke off.
cupsraster::RasterOutcome rasterPrintPages(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
                                           cupsraster::RasterReader &reader, unsigned &pageNumber,
                                           std::string &error);

}  // namespace inkband::printer_app
