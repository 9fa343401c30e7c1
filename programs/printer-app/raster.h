// raster.h -- PAPPL's raster path: the callbacks that hand each page's
// lines to the host library, the raw-file copy, and how an upload ended.
#pragma once

#include <pappl/pappl.h>

namespace inkband::printer_app {

// Raster callbacks: PAPPL calls them per job, page and line.
bool rasterStartJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);
bool rasterStartPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page);
bool rasterWriteLine(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned y,
                     const unsigned char *line);
bool rasterEndPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page);
bool rasterEndJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

// Copies a document already in the printer's own format to the device.
bool printRawFile(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

// How the raster upload a job prints as PAPPL reads it ended, once the rest
// of its request body is read and dropped: Whole, Cut (the client closed the
// connection or stopped sending: PAPPL takes a cut at a page boundary for
// the document's end), or Trailing (data was left that the reader did not
// take, as after a raster page: no page header). None for a spooled job.
enum class UploadEnd { None, Whole, Cut, Trailing };
UploadEnd finishUpload(pappl_job_t *job);

}  // namespace inkband::printer_app
