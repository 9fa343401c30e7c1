// page_end.h -- the end of a page, the alternate mode's form feed and the
// host's hand-back of a list: the bodies of OutputFlush, OutputFormFeed and
// OutputComplete (lib/exports.cpp); their contracts are in inkband.h.
#pragma once

#include "frame/context.h"

namespace inkband {

int16_t flushPage(OutputContext **handle, OutputList **listOut);
int16_t feedBands(OutputContext **handle, OutputList **listOut, int32_t feedLine);
int16_t completeList(OutputContext **handle);

}  // namespace inkband
