// raster.h -- PAPPL's raster uploads: the cut-upload bookkeeping
// and the application's error reporter.
#pragma once

#include <string>

#include "app.h"

namespace inkband::printer_app {

// The printer application's one error reporter: the job's log line (with
// the application's name), its job-state-message and, unless NONE, its reason.
void reportJobError(pappl_job_t *job, pappl_jreason_t reason, const std::string &message);

// The connection this thread reads a job's document from, until cleared
// (null): set around PAPPL's copy of the document data, which prints a PWG
// or Apple raster upload as it reads it and spools any other.
void setUpload(http_t *connection);

// How that upload ended, once the rest of its request body is read and
// dropped: Whole, Cut (the client closed the connection or stopped sending:
// PAPPL takes a cut, at a page boundary or anywhere in a spooled file, for
// the document's end), or Trailing (data was left that the reader did not
// take, as after a raster page: no page header). None without an upload.
enum class UploadEnd { None, Whole, Cut, Trailing };
UploadEnd finishUpload();

// A spooled job whose upload was cut short: it aborts when it starts
// (takeCutUpload true, once) instead of printing what came.
void noteCutUpload(pappl_job_t *job);
bool takeCutUpload(pappl_job_t *job);

}  // namespace inkband::printer_app
