/* mono_page.c -- one monochrome page drawn by hand: a frame round the page
 * and a diagonal, printed in the single black plane (mode 1: one 1-bit
 * plane, pixel 0 in the top bit of the first byte).
 *
 *   mono_page OUT.prn
 *
 * Writes the printer stream to OUT.prn. On any failure it names the call and
 * its status, removes OUT.prn and exits 1. */
#include "inkband.h"

#include <stdio.h>
#include <string.h>

enum { kWidth = 600, kHeight = 800, kFrame = 12 }; /* 2 x 2.67 inches at 300 dpi */

/* What a failure must undo. */
typedef struct Job {
    OutputContext *ctx;
    FILE *out;
    const char *path;
} Job;

static int fail(Job *job, const char *what, int status) {
    fprintf(stderr, "mono_page: %s failed (status %d)\n", what, status);
    OutputClose(&job->ctx);
    fclose(job->out);
    remove(job->path);
    return 1;
}

/* Writes every item of a list to the file, in order. */
static int sendList(Job *job, const OutputList *list) {
    for (int i = 0; i < list->count; i++)
        if (fwrite(list->items[i].data, 1, list->items[i].length, job->out) != list->items[i].length) return 0;
    return 1;
}

static void setPixel(uint8_t *row, int x) { row[x / 8] |= (uint8_t)(0x80 >> (x % 8)); }

/* Line y of the page: the frame's edges, and a diagonal two pixels wide. */
static void drawLine(uint8_t *row, int y) {
    memset(row, 0, (kWidth + 7) / 8);
    const int edge = y < kFrame || y >= kHeight - kFrame;
    for (int x = 0; x < kWidth; x++)
        if (edge || x < kFrame || x >= kWidth - kFrame) setPixel(row, x);
    const int d = y * kWidth / kHeight;
    setPixel(row, d);
    if (d + 1 < kWidth) setPixel(row, d + 1);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: mono_page OUT.prn\n");
        return 2;
    }
    Job job = {NULL, fopen(argv[1], "wb"), argv[1]};
    if (!job.out) {
        perror(argv[1]);
        return 1;
    }

    /* A zeroed record selects no mode. monoRequest 1 with typeCode 0 asks
     * for the single black plane; levelCode 5 is the fine quality row. */
    PrintSettings settings;
    memset(&settings, 0, sizeof settings);
    settings.levelCode = 5;
    settings.monoRequest = 1;
    settings.resolution = 300;
    settings.lineWidth = kWidth;

    OutputList *list = NULL;
    int status;
    if (OutputOpen(&job.ctx) != OUT_OPEN_OK) return fail(&job, "OutputOpen", OUT_OPEN_FAILED);
    if ((status = OutputInitTwo(&job.ctx, &settings, INKBAND_INTERFACE_VERSION)) != OUT_OK)
        return fail(&job, "OutputInitTwo", status);
    if ((status = OutputInitPart(&job.ctx, &settings)) != OUT_OK) return fail(&job, "OutputInitPart", status);

    /* The library rewrites a span's bytes in place, so each line is drawn
     * afresh before it is handed over. */
    uint8_t row[(kWidth + 7) / 8];
    for (int y = 0; y < kHeight; y++) {
        drawLine(row, y);
        RasterLine line;
        memset(&line, 0, sizeof line);
        line.y = y;
        line.spans[0].data = row; /* K, the only plane of mode 1 */
        line.spans[0].startPixel = 0;
        line.spans[0].endPixel = kWidth;
        if ((status = OutputProduceTwo(&job.ctx, &line, &list)) != OUT_OK)
            return fail(&job, "OutputProduceTwo", status);
        if (!sendList(&job, list)) return fail(&job, "writing the stream", 0);
        if ((status = OutputComplete(&job.ctx)) != OUT_OK) return fail(&job, "OutputComplete", status);
    }

    /* The page's end: its last band. */
    if ((status = OutputFlush(&job.ctx, &list)) != OUT_OK) return fail(&job, "OutputFlush", status);
    if (!sendList(&job, list)) return fail(&job, "writing the stream", 0);
    if ((status = OutputComplete(&job.ctx)) != OUT_OK) return fail(&job, "OutputComplete", status);
    OutputClose(&job.ctx);

    if (fclose(job.out) != 0) {
        perror(job.path);
        remove(job.path);
        return 1;
    }
    return 0;
}
