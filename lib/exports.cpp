// exports.cpp -- the library's ten exported entry points, in ordinal order.
// Each hands the call to the subsystem that does the work; the contracts are
// in inkband.h, the export lists in inkband.map and inkband.def.
#include "config/job_init.h"
#include "frame/lifecycle.h"
#include "stream/band_sequencer.h"
#include "stream/page_end.h"

extern "C" {

INKBAND_API void OutputClose(OutputContext **handle) { inkband::closeContext(handle); }

INKBAND_API int16_t OutputComplete(OutputContext **handle) { return inkband::completeList(handle); }

INKBAND_API int16_t OutputFlush(OutputContext **handle, OutputList **listOut) {
    return inkband::flushPage(handle, listOut);
}

INKBAND_API int16_t OutputFormFeed(OutputContext **handle, OutputList **listOut, int32_t feedLine) {
    return inkband::feedBands(handle, listOut, feedLine);
}

INKBAND_API int16_t OutputInit(void) { return inkband::obsoleteInit(); }

INKBAND_API int16_t OutputInitPart(OutputContext **handle, const PrintSettings *page) {
    return inkband::initPage(handle, page);
}

INKBAND_API int16_t OutputInitTwo(OutputContext **handle, const PrintSettings *job, int16_t version) {
    return inkband::initJob(handle, job, version);
}

INKBAND_API int32_t OutputOpen(OutputContext **handle) { return inkband::openContext(handle); }

INKBAND_API int16_t OutputProduce(OutputContext **handle) { return inkband::produceNothing(handle); }

INKBAND_API int16_t OutputProduceTwo(OutputContext **handle, RasterLine *line, OutputList **listOut) {
    return inkband::produceLine(handle, line, listOut);
}

}  // extern "C"
