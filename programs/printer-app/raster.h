// raster.h -- PAPPL's raster uploads: the cut-upload bookkeeping
// and the application's error reporter.
#pragma once

#include <string>

#include "app.h"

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

}  // namespace inkband::printer_app
