/* host_win.c -- the Windows test host: loads inkband.dll with LoadLibrary,
 * resolves every export by name and by ordinal and checks that both give
 * the same address, then runs the job driver through those addresses.
 *   inkband_host.exe STREAM [DLL] */
#include "api_table.h"

#include <stdio.h>
#include <windows.h>

static HMODULE library;
static int failures;

/* The export's address by name, after checking that its ordinal gives the
 * same one. */
static FARPROC resolve(const char *name, WORD ordinal) {
    FARPROC byName = GetProcAddress(library, name);
    FARPROC byOrdinal = GetProcAddress(library, MAKEINTRESOURCEA(ordinal));
    if (!byName || byName != byOrdinal) {
        ++failures;
        printf("FAIL export %s: by name %p, by ordinal %u %p\n", name, (void *)(INT_PTR)byName, ordinal,
               (void *)(INT_PTR)byOrdinal);
    }
    return byName;
}

/* A GMEM_FIXED block is its own handle, and the global heap knows its
 * size. (Under wine a block from the C runtime's malloc fails this.) */
static int fromGlobalHeap(const void *block, size_t size) {
    if (!block) return 0;
    HGLOBAL handle = GlobalHandle(block);
    return handle == (HGLOBAL)block && GlobalSize(handle) >= size;
}

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s STREAM [DLL]\n", argv[0]);
        return 2;
    }
    const char *path = argc == 3 ? argv[2] : "inkband.dll";
    library = LoadLibraryA(path);
    if (!library) {
        printf("FAIL LoadLibrary(%s): error %lu\n", path, (unsigned long)GetLastError());
        return 1;
    }

    InkbandApi api = {0};
#define INKBAND_RESOLVE(ordinal, name, result, parameters) \
    api.name = (result(*) parameters)(void (*)(void))resolve(#name, ordinal);
    INKBAND_EXPORTS(INKBAND_RESOLVE)
#undef INKBAND_RESOLVE
    api.fromGlobalHeap = fromGlobalHeap;
    if (GetProcAddress(library, MAKEINTRESOURCEA(11))) {
        ++failures;
        printf("FAIL ordinal 11 resolves\n");
    }
    if (failures) {
        printf("exports: %d failures; no calls made\n", failures);
        return 1;
    }
    printf("exports: all ten resolve, by name and by ordinal alike\n");

    failures += runApiChecks(&api);
    failures += runJobs(&api, argv[1]);
    if (!FreeLibrary(library)) {
        ++failures;
        printf("FAIL FreeLibrary: error %lu\n", (unsigned long)GetLastError());
    }
    return failures == 0 ? 0 : 1;
}
