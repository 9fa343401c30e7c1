// raster.h -- PAPPL's raster uploads: the cut-upload bookkeeping
// and the application's error reporter.
#pragma once

#include <string>

#include "app.h"

namespace inkband::printer_app {

// The printer application's one error reporter: the job's log line (with
// the application's name), its job-state-message and, unless NONE, its reason.
void reportJobError(pappl_job_t *job, pappl_jreason_t reason, const std::string &message);


}  // namespace inkband::printer_app
