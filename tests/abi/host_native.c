/* host_native.c -- runs the job driver against the Linux shared library and
 * writes the reference command stream for the Windows DLL's run.
 *   inkband_native_host STREAM */
#include "api_table.h"

#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s STREAM\n", argv[0]);
        return 2;
    }
    InkbandApi api = {0};
#define INKBAND_TAKE(ordinal, name, result, parameters) api.name = name;
    INKBAND_EXPORTS(INKBAND_TAKE)
#undef INKBAND_TAKE
    int failures = runApiChecks(&api);
    failures += runJobs(&api, argv[1]);
    return failures == 0 ? 0 : 1;
}
