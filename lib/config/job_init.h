// job_init.h -- job and page initialisation: the bodies of OutputInitTwo and
// OutputInitPart (lib/exports.cpp); their contracts are in inkband.h.
#pragma once

#include "frame/context.h"

namespace inkband {

int16_t initJob(OutputContext **handle, const PrintSettings *job, int16_t version);
int16_t initPage(OutputContext **handle, const PrintSettings *page);

}  // namespace inkband
