// job_error.cpp -- a job's error: its log line, its job-state-message with
// the document's name in place of the spool file's, and its reason.
#include "job_error.h"

#include <cstring>

#include "app.h"

namespace inkband::printer_app {

void reportJobError(pappl_job_t *job, pappl_jreason_t reason, const std::string &message) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s: %s", kAppName, message.c_str());
    // Renderers name the file they read: the client knows its document by name.
    std::string shown = message;
    const char *spool = papplJobGetFilename(job);
    const char *name = papplJobGetName(job);
    const std::string document = std::string("'") + (name && *name ? name : "untitled") + "'";
    for (std::size_t at = 0; spool && *spool && (at = shown.find(spool, at)) != std::string::npos;
         at += document.size())
        shown.replace(at, std::strlen(spool), document);
    papplJobSetMessage(job, "%s", shown.c_str());
    if (reason != PAPPL_JREASON_NONE) papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
}

}  // namespace inkband::printer_app
