// export_jobs.h -- whole jobs in every selectable mode driven through the
// exports alone, for the allocation sweep and the thread test.
#pragma once

#include <cstdint>
#include <vector>

#include "inkband.h"

namespace exportjobs {

using Bytes = std::vector<uint8_t>;

struct PageSpec {
    int16_t resolution;          // band height: 300 -> 8, 150 -> 1, 600 -> 16 or 8
    std::vector<int32_t> lines;  // y of each raster line, increasing
};

struct JobSpec {
    const char *name;  // for failure messages
    int16_t levelCode, typeCode, monoRequest, blackVariant, alternateMode;
    std::vector<PageSpec> pages;
};

// Every selectable mode, long skips, a page without lines, the alternate mode.
const std::vector<JobSpec> &allJobs();

struct Outcome {
    Bytes stream;         // every listed byte, in order
    bool failed = false;  // a call reported a failed allocation
};

// Runs a job from OutputOpen to OutputClose, checking every status with
// gtest. A call that reports a failed allocation (OUT_OPEN_FAILED,
// OUT_E_NOMEM) must have changed nothing the host sees; the host then
// retries it once when retry is set, else closes the job at once.
Outcome runJob(const JobSpec &job, bool retry);

}  // namespace exportjobs
