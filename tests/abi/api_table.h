/* api_table.h -- the ten exports as a table of function pointers, so that one
 * job driver runs against the Linux shared library (addresses taken
 * directly) and against inkband.dll (addresses from GetProcAddress). */
#ifndef INKBAND_ABI_API_TABLE_H
#define INKBAND_ABI_API_TABLE_H

#include "inkband.h"

/* X(ordinal, name, result, parameters): the DLL's export table, written out
 * by hand; lib/inkband.def must give every name this ordinal. */
#define INKBAND_EXPORTS(X)                                                           \
    X(1, OutputClose, void, (OutputContext **))                                      \
    X(2, OutputComplete, int16_t, (OutputContext **))                                \
    X(3, OutputFlush, int16_t, (OutputContext **, OutputList **))                    \
    X(4, OutputFormFeed, int16_t, (OutputContext **, OutputList **, int32_t))        \
    X(5, OutputInit, int16_t, (void))                                                \
    X(6, OutputInitPart, int16_t, (OutputContext **, const PrintSettings *))         \
    X(7, OutputInitTwo, int16_t, (OutputContext **, const PrintSettings *, int16_t)) \
    X(8, OutputOpen, int32_t, (OutputContext **))                                    \
    X(9, OutputProduce, int16_t, (OutputContext **))                                 \
    X(10, OutputProduceTwo, int16_t, (OutputContext **, RasterLine *, OutputList **))

#define INKBAND_API_FIELD(ordinal, name, result, parameters) result(*name) parameters;
typedef struct InkbandApi {
    INKBAND_EXPORTS(INKBAND_API_FIELD)
    /* Optional: non-zero when block, of at least size bytes, comes from the
     * platform's global allocator. Null where the host cannot tell. */
    int (*fromGlobalHeap)(const void *block, size_t size);
} InkbandApi;
#undef INKBAND_API_FIELD

/* The checks of single calls: refusals on a fresh and on a missing context,
 * the fixed results of OutputInit and OutputOpen(NULL), repeated close.
 * Returns the number of failures. */
int runApiChecks(const InkbandApi *api);

/* One multi-page job per print mode and one in the alternate mode, from a
 * fixed seed. Writes every listed buffer, in order, to streamPath and one
 * line per job (name, offset, length, checksum) to streamPath.jobs.
 * Returns the number of failures. */
int runJobs(const InkbandApi *api, const char *streamPath);

#endif /* INKBAND_ABI_API_TABLE_H */
