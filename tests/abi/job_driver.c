/* job_driver.c -- drives the library through a table of its ten exports:
 * the checks of single calls, then one deterministic multi-page job per
 * selectable print mode and one in the alternate mode. The same source runs
 * against the Linux shared library and, under wine, against inkband.dll;
 * both runs write the command stream of every job, which must agree byte
 * for byte. */
#include "api_table.h"

#include <stdio.h>
#include <string.h>

/* The pointer-sized layouts of inkband.h are pinned only on 64-bit targets;
 * both builds of this driver must see them checked. */
#if !(UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu)
#error "64-bit targets only"
#endif

enum {
    kLineWidth = 603, /* odd: the last byte of every plane is partial */
    kMaxLineBytes = (4 * kLineWidth + 7) / 8,
    kPages = 3,
    kFiller = 0x5A /* bytes the library must not read */
};

static int failures;

static void fail(const char *job, const char *what, long got, long want) {
    ++failures;
    printf("FAIL %s: %s: got %ld, expected %ld\n", job, what, got, want);
}

static int expectStatus(const char *job, const char *what, long got, long want) {
    if (got == want) return 1;
    fail(job, what, got, want);
    return 0;
}

/* ---- settings ---------------------------------------------------------- */

typedef struct JobSpec {
    const char *name;
    int16_t levelCode;
    int16_t typeCode;
    int16_t monoRequest;
    int16_t alternateMode;
    int planes;                            /* input planes of the mode */
    int bits[INKBAND_MAX_INPUT_PLANES];    /* bits per pixel of each */
    int ternary[INKBAND_MAX_INPUT_PLANES]; /* 1: pixel values 0 to 2 only */
    uint32_t seed;
} JobSpec;

static const JobSpec kJobs[] = {
    {"mode3", 5, 0, 0, 0, 4, {4, 4, 2, 1}, {0}, 0x0301u},
    {"mode1", 10, 0, 1, 0, 1, {1}, {0}, 0x0101u},
    {"mode4", 10, 27, 0, 0, 4, {4, 4, 2, 2}, {0}, 0x0401u},
    {"mode5", 10, 7, 0, 0, 5, {2, 2, 1, 1, 2}, {1, 1, 0, 0, 1}, 0x0501u},
    {"mode7", 0, 52, 0, 0, 4, {4, 4, 4, 4}, {0}, 0x0701u},
    {"alternate", 10, 27, 0, 1, 4, {4, 4, 2, 2}, {0}, 0x0A01u},
};

static void settingsFor(PrintSettings *s, const JobSpec *job, int16_t resolution) {
    memset(s, kFiller, sizeof *s);
    s->typeCode = job->typeCode;
    s->extraCode = 0;
    s->monoRequest = job->monoRequest;
    s->resolution = resolution;
    s->alternateMode = job->alternateMode;
    s->levelCode = job->levelCode;
    s->blackVariant = 0;
    s->levelVariant = 0;
    s->lineWidth = kLineWidth;
}

/* ---- single calls ------------------------------------------------------ */

/* Each call under test, on a handle; producing calls must leave listOut
 * alone when they fail. */
typedef int16_t (*Call)(const InkbandApi *api, OutputContext **handle);

static OutputList untouched;

static int16_t listCall(int16_t status, OutputList *list) {
    if (status != OUT_OK && list != &untouched) fail("api", "failing call wrote listOut", 1, 0);
    return status;
}

static int16_t callInitTwo(const InkbandApi *api, OutputContext **h) {
    PrintSettings s;
    settingsFor(&s, &kJobs[0], 600);
    return api->OutputInitTwo(h, &s, INKBAND_INTERFACE_VERSION);
}
static int16_t callInitPart(const InkbandApi *api, OutputContext **h) {
    PrintSettings s;
    settingsFor(&s, &kJobs[0], 600);
    return api->OutputInitPart(h, &s);
}
static int16_t callProduce(const InkbandApi *api, OutputContext **h) { return api->OutputProduce(h); }
static int16_t callProduceTwo(const InkbandApi *api, OutputContext **h) {
    RasterLine line;
    OutputList *list = &untouched;
    memset(&line, 0, sizeof line);
    return listCall(api->OutputProduceTwo(h, &line, &list), list);
}
static int16_t callFlush(const InkbandApi *api, OutputContext **h) {
    OutputList *list = &untouched;
    return listCall(api->OutputFlush(h, &list), list);
}
static int16_t callFormFeed(const InkbandApi *api, OutputContext **h) {
    OutputList *list = &untouched;
    return listCall(api->OutputFormFeed(h, &list, 0), list);
}
static int16_t callComplete(const InkbandApi *api, OutputContext **h) { return api->OutputComplete(h); }

static const struct {
    const char *name;
    Call call;
    int16_t onFreshContext; /* right after OutputOpen */
} kCalls[] = {
    {"OutputInitTwo", callInitTwo, OUT_OK},          {"OutputInitPart", callInitPart, OUT_E_STATE},
    {"OutputProduce", callProduce, OUT_E_STATE},     {"OutputProduceTwo", callProduceTwo, OUT_E_STATE},
    {"OutputFlush", callFlush, OUT_E_STATE},         {"OutputComplete", callComplete, OUT_E_STATE},
    {"OutputFormFeed", callFormFeed, OUT_E_REFUSED},
};

int runApiChecks(const InkbandApi *api) {
    int before = failures;
    for (size_t i = 0; i < sizeof kCalls / sizeof kCalls[0]; ++i) {
        OutputContext *ctx = NULL;
        if (!expectStatus(kCalls[i].name, "OutputOpen", api->OutputOpen(&ctx), OUT_OPEN_OK)) continue;
        expectStatus(kCalls[i].name, "on a fresh context", kCalls[i].call(api, &ctx), kCalls[i].onFreshContext);
        api->OutputClose(&ctx);
        expectStatus(kCalls[i].name, "on no context", kCalls[i].call(api, &ctx), OUT_E_INVALID);
        expectStatus(kCalls[i].name, "on a null handle", kCalls[i].call(api, NULL), OUT_E_INVALID);
    }

    expectStatus("OutputInit", "OutputInit", api->OutputInit(), OUT_E_INVALID);
    expectStatus("OutputOpen", "OutputOpen(NULL)", api->OutputOpen(NULL), OUT_OPEN_FAILED);

    OutputContext *ctx = NULL;
    if (expectStatus("OutputClose", "OutputOpen", api->OutputOpen(&ctx), OUT_OPEN_OK)) {
        expectStatus("OutputClose", "OutputOpen stored a context", ctx != NULL, 1);
        api->OutputClose(&ctx);
        expectStatus("OutputClose", "first close cleared the handle", ctx == NULL, 1);
        api->OutputClose(&ctx);
        expectStatus("OutputClose", "second close left the handle null", ctx == NULL, 1);
        api->OutputClose(NULL);
    }
    printf("api checks: %d failures\n", failures - before);
    return failures - before;
}

/* ---- jobs -------------------------------------------------------------- */

typedef struct Rng {
    uint32_t state;
} Rng;

static uint32_t below(Rng *rng, uint32_t n) {
    rng->state = rng->state * 1664525u + 1013904223u;
    return (rng->state >> 8) % n;
}

/* Where one job's bytes go, and what the driver knows of its lists. */
typedef struct Sink {
    const JobSpec *job;
    const InkbandApi *api;
    FILE *file;
    long length;
    uint32_t hash;          /* FNV-1a over the job's bytes */
    const OutputList *list; /* the address every producing call returns */
} Sink;

/* Sends one list: checks its shape, then writes its items in order. */
static int takeList(Sink *sink, const char *what, const OutputList *list) {
    if (!list) {
        fail(sink->job->name, what, 0, 1);
        return 0;
    }
    if (!sink->list) {
        sink->list = list;
        if (sink->api->fromGlobalHeap &&
            !(sink->api->fromGlobalHeap(list, sizeof *list) &&
              sink->api->fromGlobalHeap(list->itemBase, INKBAND_MAX_ITEMS * sizeof(OutputItem))))
            fail(sink->job->name, "list and items from the global allocator", 0, 1);
    } else if (list != sink->list) {
        fail(sink->job->name, "list address unchanged", 0, 1);
        return 0;
    }
    if (list->count < 0 || list->count > INKBAND_MAX_ITEMS) {
        fail(sink->job->name, "list count", list->count, INKBAND_MAX_ITEMS);
        return 0;
    }
    for (int i = 0; i < list->count; ++i) {
        const OutputItem *item = &list->items[i];
        if (!item->data || item->length < 1 || item->length > INKBAND_CHUNK_CAPACITY) {
            fail(sink->job->name, "item length", item->length, INKBAND_CHUNK_CAPACITY);
            return 0;
        }
        fwrite(item->data, 1, item->length, sink->file);
        for (unsigned k = 0; k < item->length; ++k) sink->hash = (sink->hash ^ item->data[k]) * 16777619u;
        sink->length += item->length;
    }
    return 1;
}

/* Pixels 0 to kLineWidth - 1 of one plane: runs of zeros, of one value and
 * of mixed values, pixel 0 in the most significant bits. */
static void fillPlane(Rng *rng, uint8_t *bytes, int bits, uint32_t values) {
    memset(bytes, 0, kMaxLineBytes);
    int x = 0;
    while (x < kLineWidth) {
        uint32_t run = 1 + below(rng, 48);
        uint32_t kind = below(rng, 4);
        uint32_t level = 1 + below(rng, values - 1);
        for (; run > 0 && x < kLineWidth; --run, ++x) {
            uint32_t v = kind < 2 ? 0 : kind == 2 ? level : below(rng, values);
            bytes[x * bits / 8] |= (uint8_t)(v << (8 - bits - x * bits % 8));
        }
    }
}

/* One plane of one line: no data, an empty span, a blank span, or (unless
 * the plane must stay blank) data over the whole line or part of it, with
 * trimmed pixels at its end. The bytes outside a partial span hold data
 * too, which the library must mask. */
static void makeSpan(Rng *rng, PlaneSpan *span, uint8_t *bytes, int bits, uint32_t values, int blank) {
    uint32_t kind = below(rng, blank ? 3 : 8);
    span->data = bytes;
    span->startPixel = 0;
    span->endPixel = kLineWidth;
    span->trimPixels = 0;
    span->reserved = (int16_t)0x5A5A;
    if (kind == 0) {
        span->data = NULL;
        return;
    }
    fillPlane(rng, bytes, bits, values);
    if (kind == 1) {
        span->startPixel = span->endPixel = (int16_t)below(rng, kLineWidth + 1);
    } else if (kind == 2) {
        memset(bytes, 0, kMaxLineBytes);
    } else if (kind >= 5) {
        int start = (int)below(rng, kLineWidth);
        int end = start + 1 + (int)below(rng, (uint32_t)(kLineWidth - start));
        int most = end - start < 8 ? end - start : 8;
        span->startPixel = (int16_t)start;
        span->endPixel = (int16_t)end;
        span->trimPixels = (int16_t)below(rng, (uint32_t)most + 1);
    }
}

/* Which planes may carry data for a stretch of lines, as a bit mask: all of
 * them, or only the last, the last two or the last but one (the K and k
 * planes of the modes that have them), so that the bands use every plane
 * selection the mode has. */
static unsigned planesWithData(Rng *rng, int planes) {
    unsigned all = (1u << planes) - 1;
    switch (below(rng, 5)) {
    case 2: return 1u << (planes - 1);
    case 3: return planes > 1 ? 3u << (planes - 2) : all;
    case 4: return planes > 1 ? 1u << (planes - 2) : all;
    default: return all;
    }
}

/* The raster lines of one page: mostly consecutive, with short gaps inside
 * bands and long ones that skip whole bands; sometimes the first line lies
 * beyond the first band. */
static int producePage(Sink *sink, OutputContext **ctx, Rng *rng, int lines) {
    static uint8_t planeBytes[INKBAND_MAX_INPUT_PLANES][kMaxLineBytes];
    const JobSpec *job = sink->job;
    int32_t y = below(rng, 4) == 0 ? 20 + (int32_t)below(rng, 40) : (int32_t)below(rng, 3);
    unsigned withData = planesWithData(rng, job->planes);
    for (int n = 0; n < lines; ++n) {
        RasterLine line;
        memset(&line, 0, sizeof line);
        line.y = y;
        line.reserved = 0x5A5A5A5A;
        int blankLine = below(rng, 10) == 0;
        for (int i = 0; i < job->planes; ++i) {
            uint32_t values = job->ternary[i] ? 3u : 1u << job->bits[i];
            makeSpan(rng, &line.spans[i], planeBytes[i], job->bits[i], values,
                     blankLine || !((withData >> i) & 1u));
        }
        OutputList *list = NULL;
        if (!expectStatus(job->name, "OutputProduceTwo", sink->api->OutputProduceTwo(ctx, &line, &list), OUT_OK) ||
            !takeList(sink, "OutputProduceTwo list", list) ||
            !expectStatus(job->name, "OutputComplete after a line", sink->api->OutputComplete(ctx), OUT_OK))
            return 0;
        uint32_t step = below(rng, 16);
        y += step < 10 ? 1 : step < 13 ? 2 + (int32_t)below(rng, 3) : 17 + (int32_t)below(rng, 32);
        if (step >= 13) withData = planesWithData(rng, job->planes);
    }
    return 1;
}

static int endPage(Sink *sink, OutputContext **ctx) {
    OutputList *list = NULL;
    return expectStatus(sink->job->name, "OutputFlush", sink->api->OutputFlush(ctx, &list), OUT_OK) &&
           takeList(sink, "OutputFlush list", list) &&
           expectStatus(sink->job->name, "OutputComplete after OutputFlush", sink->api->OutputComplete(ctx),
                        OUT_OK);
}

/* Pages: 600 dpi with lines, 300 dpi with lines, 300 dpi without lines.
 * An alternate-mode job has one page that only ends. */
static const int16_t kPageResolution[kPages] = {600, 300, 300};
static const int kPageLines[kPages] = {72, 40, 0};

static int runPages(Sink *sink, OutputContext **ctx) {
    const JobSpec *job = sink->job;
    Rng rng = {job->seed};
    PrintSettings settings;
    settingsFor(&settings, job, 600);
    if (!expectStatus(job->name, "OutputInitTwo",
                      sink->api->OutputInitTwo(ctx, &settings, INKBAND_INTERFACE_VERSION), OUT_OK))
        return 0;
    for (int page = 0; page < (job->alternateMode ? 1 : kPages); ++page) {
        settingsFor(&settings, job, kPageResolution[page]);
        if (!expectStatus(job->name, "OutputInitPart", sink->api->OutputInitPart(ctx, &settings), OUT_OK) ||
            !producePage(sink, ctx, &rng, job->alternateMode ? 0 : kPageLines[page]) || !endPage(sink, ctx))
            return 0;
    }
    return 1;
}

int runJobs(const InkbandApi *api, const char *streamPath) {
    int before = failures;
    char summaryPath[1024];
    snprintf(summaryPath, sizeof summaryPath, "%s.jobs", streamPath);
    FILE *stream = fopen(streamPath, "wb");
    FILE *summary = fopen(summaryPath, "wb");
    if (!stream || !summary) {
        printf("FAIL cannot write %s or %s\n", streamPath, summaryPath);
        if (stream) fclose(stream);
        if (summary) fclose(summary);
        return 1;
    }
    long offset = 0;
    for (size_t j = 0; j < sizeof kJobs / sizeof kJobs[0]; ++j) {
        Sink sink = {&kJobs[j], api, stream, 0, 2166136261u, NULL};
        OutputContext *ctx = NULL;
        if (expectStatus(kJobs[j].name, "OutputOpen", api->OutputOpen(&ctx), OUT_OPEN_OK)) runPages(&sink, &ctx);
        api->OutputClose(&ctx);
        expectStatus(kJobs[j].name, "OutputClose cleared the handle", ctx == NULL, 1);
        fprintf(summary, "%-10s offset %7ld length %7ld fnv1a %08lx\n", kJobs[j].name, offset, sink.length,
                (unsigned long)sink.hash);
        printf("job %-10s %7ld bytes, fnv1a %08lx\n", kJobs[j].name, sink.length, (unsigned long)sink.hash);
        offset += sink.length;
    }
    if (fclose(stream) != 0 || fclose(summary) != 0) {
        printf("FAIL writing %s\n", streamPath);
        ++failures;
    }
    printf("jobs: %d failures, %ld bytes\n", failures - before, offset);
    return failures - before;
}
