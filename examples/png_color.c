/* png_color.c -- a colour page from a PNG file: each pixel's RGB turned
 * into CMYK the naive way and rounded to the nearest level of each plane,
 * in mode 3 with C and M at 4 bits, Y at 2 and K at 1 (levelCode 5,
 * typeCode 0). No halftoning: the point is the calling sequence.
 *
 *   png_color IN.png OUT.prn
 *
 * Writes the printer stream to OUT.prn, one raster line per image row. On
 * any failure it names the call and its status, removes OUT.prn and exits 1. */
#include "inkband.h"

#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kPlanes = 4 };
static const int kBits[kPlanes] = {4, 4, 2, 1}; /* C M Y K, in spans[] order */

/* What a failure must undo. */
typedef struct Job {
    OutputContext *ctx;
    FILE *out;
    const char *path;
    uint8_t *pixels;
    uint8_t *rows[kPlanes];
} Job;

static void release(Job *job) {
    OutputClose(&job->ctx);
    free(job->pixels);
    for (int p = 0; p < kPlanes; p++) free(job->rows[p]);
}

static int fail(Job *job, const char *what, int status) {
    fprintf(stderr, "png_color: %s failed (status %d)\n", what, status);
    release(job);
    if (job->out) { /* only a file this program opened is removed */
        fclose(job->out);
        remove(job->path);
    }
    return 1;
}

static int sendList(Job *job, const OutputList *list) {
    for (int i = 0; i < list->count; i++)
        if (fwrite(list->items[i].data, 1, list->items[i].length, job->out) != list->items[i].length) return 0;
    return 1;
}

/* Stores a level at pixel x of a row of the given depth; pixel 0 is in the
 * top bits of the first byte. */
static void putLevel(uint8_t *row, int x, int bits, int level) {
    const int bit = x * bits;
    row[bit / 8] |= (uint8_t)(level << (8 - bits - bit % 8));
}

/* The nearest of the levels 0 .. 2^bits - 1 to an ink amount of 0 .. 255. */
static int levelOf(int ink, int bits) {
    const int top = (1 << bits) - 1;
    return (ink * top + 127) / 255;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: png_color IN.png OUT.prn\n");
        return 2;
    }
    Job job;
    memset(&job, 0, sizeof job);
    job.path = argv[2];

    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, argv[1])) {
        fprintf(stderr, "png_color: %s: %s\n", argv[1], image.message);
        return 1;
    }
    image.format = PNG_FORMAT_RGB;
    const int width = (int)image.width, height = (int)image.height;
    if (width > 32767) {
        fprintf(stderr, "png_color: %s: wider than 32767 pixels\n", argv[1]);
        png_image_free(&image);
        return 1;
    }
    job.pixels = malloc(PNG_IMAGE_SIZE(image));
    if (!job.pixels || !png_image_finish_read(&image, NULL, job.pixels, 0, NULL)) {
        fprintf(stderr, "png_color: %s: %s\n", argv[1], job.pixels ? image.message : "out of memory");
        png_image_free(&image);
        free(job.pixels);
        return 1;
    }
    size_t rowBytes[kPlanes];
    for (int p = 0; p < kPlanes; p++) {
        rowBytes[p] = ((size_t)width * (size_t)kBits[p] + 7) / 8;
        job.rows[p] = malloc(rowBytes[p]);
        if (!job.rows[p]) return fail(&job, "malloc", 0);
    }
    job.out = fopen(job.path, "wb");
    if (!job.out) {
        perror(job.path);
        release(&job);
        return 1;
    }

    PrintSettings settings;
    memset(&settings, 0, sizeof settings);
    settings.levelCode = 5;
    settings.typeCode = 0;
    settings.resolution = 300;
    settings.lineWidth = (int16_t)width;

    OutputList *list = NULL;
    int status;
    if (OutputOpen(&job.ctx) != OUT_OPEN_OK) return fail(&job, "OutputOpen", OUT_OPEN_FAILED);
    if ((status = OutputInitTwo(&job.ctx, &settings, INKBAND_INTERFACE_VERSION)) != OUT_OK)
        return fail(&job, "OutputInitTwo", status);
    if ((status = OutputInitPart(&job.ctx, &settings)) != OUT_OK) return fail(&job, "OutputInitPart", status);

    for (int y = 0; y < height; y++) {
        for (int p = 0; p < kPlanes; p++) memset(job.rows[p], 0, rowBytes[p]);
        const uint8_t *rgb = job.pixels + (size_t)y * (size_t)width * 3;
        for (int x = 0; x < width; x++, rgb += 3) {
            int k = 255 - rgb[0];
            if (255 - rgb[1] < k) k = 255 - rgb[1];
            if (255 - rgb[2] < k) k = 255 - rgb[2];
            int ink[kPlanes] = {0, 0, 0, k};
            if (k < 255)
                for (int p = 0; p < 3; p++) ink[p] = (255 - rgb[p] - k) * 255 / (255 - k);
            for (int p = 0; p < kPlanes; p++) putLevel(job.rows[p], x, kBits[p], levelOf(ink[p], kBits[p]));
        }
        RasterLine line;
        memset(&line, 0, sizeof line);
        line.y = y;
        for (int p = 0; p < kPlanes; p++) {
            line.spans[p].data = job.rows[p]; /* rewritten in place by the call */
            line.spans[p].startPixel = 0;
            line.spans[p].endPixel = (int16_t)width;
        }
        if ((status = OutputProduceTwo(&job.ctx, &line, &list)) != OUT_OK)
            return fail(&job, "OutputProduceTwo", status);
        if (!sendList(&job, list)) return fail(&job, "writing the stream", 0);
        if ((status = OutputComplete(&job.ctx)) != OUT_OK) return fail(&job, "OutputComplete", status);
    }

    if ((status = OutputFlush(&job.ctx, &list)) != OUT_OK) return fail(&job, "OutputFlush", status);
    if (!sendList(&job, list)) return fail(&job, "writing the stream", 0);
    if ((status = OutputComplete(&job.ctx)) != OUT_OK) return fail(&job, "OutputComplete", status);
    release(&job);

    if (fclose(job.out) != 0) {
        perror(job.path);
        remove(job.path);
        return 1;
    }
    return 0;
}
