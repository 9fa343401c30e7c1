/* job_options.h -- the filter's job settings from the CUPS options argument and
 * the PPD: colour or mono, print quality and media type pick a host preset. */
#pragma once

#include <string>

#include "host/raster_reader.h"
#include "host/print_job.h"

namespace inkband::filter {

// The choices that select a job's preset, as PPD choice names.
struct JobChoices {
    std::string colorModel;  // "Gray", "RGB" or "CMYK"; empty: from the raster's colour space
    std::string quality;     // "Draft", "Normal" or "High"
    std::string mediaType;   // "Plain", "Matte", "Glossy" or "Photo"
    std::string preset;      // inkband-preset=NAME, overrides the three above when set
    std::string iccProfile;  // the PPD's cupsICCProfile file for these choices; empty: the preset's default
    bool rawInk = false;     // inkband-raw-ink=true: CMYK rasters print their values untouched
};

// Reads the choices: the PPD's defaults (when ppdPath is set) with the options
// marked over them, else the options alone, else the raster's own fields.
// False with a message naming the option when a value is unknown.
bool readChoices(const char *options, const char *ppdPath, const host::RasterPage &first, JobChoices &choices,
                 std::string &error);

// The host job options for the choices at the first page's resolution and width.
// False with a message when the choices name no preset.
bool jobOptionsFor(const JobChoices &choices, const host::RasterPage &first, host::HostJobOptions &options,
                   std::string &error);

}  // namespace inkband::filter
