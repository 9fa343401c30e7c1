/* consumer.c -- a program built against the installed library: one job of
 * one page with one inked line; prints the stream's size and exits 0 when every call succeeds. */
#include <inkband.h>
#include <stdio.h>
#include <string.h>

/* Sends a list's items nowhere but counts their bytes. */
static long countItems(const OutputList *list) {
    long bytes = 0;
    for (int i = 0; i < list->count; i++) bytes += list->items[i].length;
    return bytes;
}

int main(void) {
    OutputContext *ctx = NULL;
    OutputList *list = NULL;
    PrintSettings settings;
    memset(&settings, 0, sizeof settings);
    settings.levelCode = 5; /* a four-plane colour mode */
    settings.resolution = 300;
    settings.lineWidth = 64;

    if (OutputOpen(&ctx) != OUT_OPEN_OK) return 1;
    if (OutputInitTwo(&ctx, &settings, INKBAND_INTERFACE_VERSION) != OUT_OK) return 2;
    if (OutputInitPart(&ctx, &settings) != OUT_OK) return 3;

    uint8_t ink[64]; /* K at 1 bit: 8 bytes hold the line */
    memset(ink, 0xff, sizeof ink);
    RasterLine line;
    memset(&line, 0, sizeof line);
    line.spans[3].data = ink;
    line.spans[3].endPixel = 64;
    long bytes = 0;
    if (OutputProduceTwo(&ctx, &line, &list) != OUT_OK) return 4;
    bytes += countItems(list);
    OutputComplete(&ctx);
    if (OutputFlush(&ctx, &list) != OUT_OK) return 5;
    bytes += countItems(list);
    OutputComplete(&ctx);
    OutputClose(&ctx);
    printf("inkband %s: %ld bytes\n", INKBAND_VERSION_STRING, bytes);
    return bytes > 0 ? 0 : 6;
}
