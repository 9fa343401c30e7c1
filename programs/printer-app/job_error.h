// job_error.h -- the printer application's one error reporter for jobs:
// the log, the job-state-message and the job's reason.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace inkband::printer_app {

// The printer application's one error reporter: the job's log line (with
// the application's name), its job-state-message and, unless NONE, its reason.
void reportJobError(pappl_job_t *job, pappl_jreason_t reason, const std::string &message);

}  // namespace inkband::printer_app
