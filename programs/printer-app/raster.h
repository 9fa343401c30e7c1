// raster.h -- PAPPL's raster path: the callbacks that hand each page's
// lines to the host library, and the raw-file copy.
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

// Copies a document already in the printer's own format to the device; cut
// is set when a cancel stopped the copy before the document's end.
bool copyRawFile(pappl_job_t *job, pappl_device_t *device, bool &cut);
// PAPPL's callback for such documents: copyRawFile.
bool printRawFile(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

}  // namespace inkband::printer_app
