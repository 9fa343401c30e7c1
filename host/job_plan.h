// job_plan.h -- a print request resolved once into what every stage of the
// job takes as given: preset, resolution, line, settings record, mode, inks.
#pragma once

#include <string>
#include <vector>

#include "host/policy.h"
#include "host/presets.h"

namespace inkband::host {

// What a front end asks for, in its own terms.
struct PlanRequest {
    std::string preset;                 // a preset by name; empty: the policy's choice for `policy`
    JobRequest policy;                  // colour, quality, paper and printer, when no preset is named
    int resolution = 0;                 // dots per inch, one of device.h's; 0: the preset's own
    int lineWidth = 0;                  // pixels per line; 0: the printable line at the resolution
    std::vector<std::string> settings;  // "field=value" overrides of the record, applied in order
    bool feed = false;                  // the alternate mode's one-page feed job, which selects no print mode
};

// The job as resolved: front ends, the print job and the renderers read it
// and decide none of it again.
struct JobPlan {
    const Preset *preset = nullptr;       // the preset the record starts from
    int resolution = 0;                   // dots per inch of every page, across and down
    int lineWidth = 0;                    // pixels of every line the job takes (1 to 32767)
    PrintSettings settings{};             // the job and page record, overrides applied
    ModePlan mode;                        // what the record selects; empty for a feed job
    bool colour = false;                  // it prints colour inks; false: black only, so documents render gray
    const char *profilePreset = nullptr;  // the preset whose default printer profile the job takes
};

// Resolves a request. False with a message, plan left empty, for an unknown
// preset, a resolution the device lacks, a bad override or settings that
// select no print mode. Messages are the same for every front end.
bool planJob(const PlanRequest &request, JobPlan &plan, std::string &error);

// The one wording of the two refusals every front end meets first.
std::string unknownPresetMessage(const std::string &name);
std::string badResolutionMessage(int resolution);

}  // namespace inkband::host
