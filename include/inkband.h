/* inkband.h -- raster back end for inkjet printers: the exported interface.
 * A host opens one context per job, configures it, hands over raster lines
 * and receives the printer command stream as lists of library-owned buffers.
 *
 * Calling order (the library refuses calls out of order and changes nothing):
 *
 *   OutputOpen(&ctx)
 *   OutputInitTwo(&ctx, &jobSettings, INKBAND_INTERFACE_VERSION)   once per job
 *   for every page:
 *     OutputInitPart(&ctx, &pageSettings)
 *     for every raster line:  OutputProduceTwo(&ctx, &line, &list)
 *                             write list->items[0 .. count-1] in order
 *                             OutputComplete(&ctx)
 *     OutputFlush(&ctx, &list), write the items, OutputComplete(&ctx)
 *   OutputClose(&ctx)
 *
 * Threading: calls on one context must not overlap; separate contexts share
 * no mutable state and may be used from different threads.
 *
 * Ownership: the host owns the settings, the raster line records and their
 * plane bytes (which OutputProduceTwo rewrites in place: edge masking,
 * clearing before the span, ternary packing). The spans of one line must not
 * share bytes: each is rewritten in place, so a shared byte is corrupted by
 * the other plane's rewrite. The library owns the context, the list, its
 * items and every buffer they point to; a list stays valid and unchanged
 * until the next OutputComplete or OutputClose.
 *
 * Robustness (what each status leaves behind, limits, allocation failure):
 * docs/robustness.md. One whole job in C, step by step: docs/api.md and
 * examples/. The settings codes of every print mode: above PrintSettings.
 */
#ifndef INKBAND_H
#define INKBAND_H

#include <stddef.h>
#include <stdint.h>

#define INKBAND_VERSION_MAJOR  1
#define INKBAND_VERSION_MINOR  0
#define INKBAND_VERSION_STRING "1.0.0"

/* The interface version OutputInitTwo accepts. */
#define INKBAND_INTERFACE_VERSION 333

/* Marks the exports of the shared object. The DLL takes its exports and
 * their ordinals from its module-definition file alone, so it is empty there. */
#if defined(INKBAND_BUILDING_LIBRARY) && !defined(_WIN32)
#define INKBAND_API __attribute__((visibility("default")))
#else
#define INKBAND_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. Every export but OutputOpen and OutputClose returns one as
 * a signed 16-bit value; OutputOpen returns its own pair as 32 bits. */
#define OUT_OK          0
#define OUT_E_INVALID   (-128) /* no context, bad argument, bad line, unusable job */
#define OUT_E_NOMEM     (-108) /* an allocation failed; nothing changed but what the call documents */
#define OUT_E_STATE     (-256) /* the call is not allowed in the current state */
#define OUT_E_REFUSED   (-1)   /* the active state table refuses the call outright */
#define OUT_E_LIMIT     (-100) /* the line would overrun a list or a plane block; nothing changed */
#define OUT_OPEN_OK     262
#define OUT_OPEN_FAILED (-32506)

/* Most planes a mode has on either side; the arrays of RasterLine use this. */
#define INKBAND_MAX_INPUT_PLANES  6
#define INKBAND_MAX_OUTPUT_PLANES 8

/* Largest number of items in one list, and largest plane block item. */
#define INKBAND_MAX_ITEMS      126
#define INKBAND_CHUNK_CAPACITY 62464

typedef struct OutputContext OutputContext; /* opaque, one per job */

/* One buffer to send. */
typedef struct OutputItem {
    uint8_t *data;       /* first byte to send */
    uint16_t length;     /* bytes to send, 1 to 62464 */
    uint8_t reserved[6]; /* alignment gap, never written */
} OutputItem;

/* The list a producing call hands out; always the same address per context. */
typedef struct OutputList {
    int16_t count;        /* valid entries, 0 to 126 */
    uint8_t reserved[6];  /* alignment gap, never written */
    OutputItem *items;    /* the entries to send, in index order */
    OutputItem *itemBase; /* the library's item array (for its own appends) */
} OutputList;

/* One plane's span of a raster line. The span's data covers pixels
 * startPixel to endPixel - trimPixels - 1; pixel 0 is in the most
 * significant bits of data[0]. A span is empty when data is null or
 * startPixel equals endPixel.
 *
 * The buffer: data[0] up to the byte of pixel endPixel - trimPixels - 1,
 * that is ((endPixel - trimPixels) * bits + 7) / 8 bytes at the plane's
 * bits per pixel (2 for a packed plane), all of them writable: the library
 * clears the bytes before startPixel's byte and rewrites the rest in place.
 * It reads and writes nothing beyond them.
 *
 * Out-of-span bits: in the byte that holds pixel startPixel and in the byte
 * that holds pixel endPixel - trimPixels - 1, the bits of every pixel outside
 * the span (trimmed pixels included) MUST be zero. The library masks an edge
 * byte only where it holds the span's first or last set pixel; a byte whose
 * in-span pixels are all clear keeps its outside bits, and they print. Whole
 * bytes before the first of those bytes are cleared and never print; bytes
 * after the last are not read. */
typedef struct PlaneSpan {
    uint8_t *data;      /* the plane's line bytes, or null for nothing */
    int16_t endPixel;   /* one past the last pixel of the span */
    int16_t startPixel; /* first pixel of the span */
    int16_t trimPixels; /* pixels at the span's end that carry no data */
    int16_t reserved;   /* alignment gap, not read */
} PlaneSpan;

/* One raster line: its number on the page and one span per input plane.
 * Only the first inputPlaneCount spans of the page's mode are read.
 *
 * On the sheet: the library places nothing. Line y is the y-th line the
 * printer prints down the page and pixel x the x-th along its line, left to
 * right; line 0 and pixel 0 are where the printer starts (the inkband host
 * takes them as the top left corner of the sheet's printable area, 1/8 in
 * from the top and left edges). Lines left out print blank: y may jump, the
 * bands between are skipped. y runs from 0 to INT32_MAX, rising from line to
 * line; a page has no other bound on its lines but one: a line more than
 * about (124 - output planes) x 32767 bands below the previous one needs
 * more skip commands than a list holds and is refused with OUT_E_LIMIT. */
typedef struct RasterLine {
    int32_t y;        /* line number within the page, from 0 */
    int32_t reserved; /* alignment gap, not read */
    PlaneSpan spans[INKBAND_MAX_INPUT_PLANES];
} RasterLine;

/* Job and page settings: one layout for both. The library reads only the
 * named fields, during the call; every other byte means nothing to it.
 * A record of zeros selects no print mode (OutputInitTwo returns
 * OUT_E_INVALID): zero it, then set the codes of one row below. Give the
 * page records the same five codes as the job record.
 *
 * Print modes. levelCode and typeCode come from the job record; monoRequest,
 * blackVariant and levelVariant from the job record for OutputInitTwo's check
 * and from each page record for that page's mode. The first row that matches
 * applies; "-" is any value. Planes are listed in spans[] order with their
 * bits per pixel; "2p" is a packed 2-bit plane (see the levels below).
 *
 *   levelCode   typeCode   other codes                 mode  spans[0], [1], ...
 *   any         0, 7, 8    monoRequest 1,              1     K 1
 *                          blackVariant not 1,
 *                          levelVariant 0
 *   10          0          blackVariant 1              4     C 2p, M 2p, Y 1, k 2p
 *   10          0          -                           3     C 2p, M 2p, Y 1, K 1
 *   5           0          levelVariant 1 or 2,        3     C 2p, M 2p, Y 1, K 1
 *                          blackVariant not 1
 *   5           0          -                           3     C 4,  M 4,  Y 2, K 1
 *   10, 5       7, 8       blackVariant 1              4     C 2p, M 2p, Y 1, k 2p
 *   10, 5       7, 8       -                           5     C 2p, M 2p, Y 1, K 1, k 2p
 *   10, 5       (*)        -                           4     C 4,  M 4,  Y 2, k 2
 *   any other   0          -                           3     C 1,  M 1,  Y 1, K 1
 *   but 0
 *   0           52         -                           7     C 4,  M 4,  Y 4, k 4, each
 *                                                            split in two: 8 output planes
 *   anything else selects no mode.
 *
 *   (*) 15, 16, 22, 24, 27, 28, 42, 50, 51, 52; 18 with levelCode 5 only;
 *       36 with levelCode 10 only.
 *   K is the black plane, k the second black. A typeCode not listed counts
 *   as 0; the job's monoRequest 1 alone (the first row) is the simplest job.
 *
 * Pixels and levels. A level is an amount of ink at one pixel: 0 puts no
 * ink there, the plane's top level the most it prints, and the levels
 * between rise with it (the inkband host halftones level v as v / top of
 * full coverage). Pixel 0 of a span is in the most significant bits of
 * data[0], whatever the depth:
 *   1 bit:  eight pixels a byte (pixel 0 is 0x80), levels 0..1;
 *   2 bits: four pixels a byte (pixel 0 in bits 7-6), levels 0..3;
 *   2p:     handed over like 2 bits, but levels 0..2 only: the library packs
 *           pixels 5n .. 5n+4 into one byte, and one pixel of 3 among them
 *           leaves all five blank;
 *   4 bits: two pixels a byte (pixel 0 in the high nibble), levels 0..15.
 *   Mode 7 takes levels C 0..9, M 0..9, Y 0..7, k 0..4; a higher value
 *   prints as 0. Its output planes are C M Y k, then the second C M Y k
 *   (4, 4, 2, 2 bits each).
 *
 * The other fields:
 *   resolution (page) fixes the band height: 300 gives 8-line bands; 600
 *     gives 16-line bands (8-line with levelCode 10 and typeCode 27, 42,
 *     50, 51 or 52); any other value gives 1-line bands. The job's value
 *     is kept but not used.
 *   lineWidth (job): pixels per raster line. Mode 7 sizes its line buffers
 *     from it and refuses a span whose endPixel - trimPixels exceeds it; the
 *     other modes do not read it. Set it to the page width in every mode.
 *   alternateMode: 0 for raster printing; 1 on the job selects the
 *     alternate mode (OutputFormFeed; see OutputInitTwo and OutputInitPart).
 *   extraCode (job): kept, never used; it changes nothing. */
typedef struct PrintSettings {
    int16_t reserved0;
    int16_t typeCode; /* job: mode selection */
    uint8_t reserved4[10];
    int16_t extraCode;   /* job: kept, unused */
    int16_t monoRequest; /* job and page: mode and depth selection */
    int16_t resolution;  /* page: band height (300 or 600) */
    uint8_t reserved20[6];
    int16_t alternateMode; /* 1 selects the alternate mode */
    uint8_t reserved28[66];
    int16_t levelCode; /* job: mode selection */
    uint8_t reserved96[10];
    int16_t blackVariant; /* job and page: mode and depth selection */
    int16_t levelVariant; /* job and page: mode and depth selection */
    uint8_t reserved110[18];
    int16_t lineWidth; /* job: pixels per raster line */
} PrintSettings;

/* OutputOpen: creates a context and stores it through handle.
 * Returns OUT_OPEN_OK, or OUT_OPEN_FAILED for a null handle or a failed
 * allocation (then nothing stays allocated and *handle is null).
 * *handle must not hold a live context: OutputOpen overwrites it without
 * releasing it, so a context still open there is lost. Close it first. */
INKBAND_API int32_t OutputOpen(OutputContext **handle);

/* OutputClose: releases the context and every buffer it owns and sets
 * *handle to null. Allowed at any point; a null handle or context is a no-op. */
INKBAND_API void OutputClose(OutputContext **handle);

/* OutputInit: obsolete entry; touches nothing and returns OUT_E_INVALID. */
INKBAND_API int16_t OutputInit(void);

/* OutputInitTwo: takes the job settings once per job. version must be
 * INKBAND_INTERFACE_VERSION. Returns OUT_OK; OUT_E_INVALID for no context,
 * a null settings pointer (nothing changes), a wrong version or settings
 * that select no print mode; OUT_E_REFUSED when called in any state but the
 * freshly opened one.
 * An ordinary job that fails may call again with other settings. A job
 * whose settings ask for the alternate mode (alternateMode 1) is switched to
 * that mode before the version and mode checks: when either fails, the
 * context is spent. Every later OutputInitTwo returns OUT_E_REFUSED, every
 * other call but OutputClose is refused, and only OutputClose helps. */
INKBAND_API int16_t OutputInitTwo(OutputContext **handle, const PrintSettings *job, int16_t version);

/* OutputInitPart: starts a page with its settings: print mode, plane depths,
 * band height and every per-page buffer. Returns OUT_OK; OUT_E_INVALID for no
 * context, a null settings pointer (nothing changes) or a plane depth the
 * library cannot use; OUT_E_NOMEM when a buffer cannot be allocated; the
 * state refusal. A retry after a failure first releases what the failed
 * attempt left, so nothing leaks.
 * Accepted and dropped: page settings that select no print mode (a job
 * accepted only through the single-plane request whose page drops it) are
 * accepted. The page has no planes: every line is accepted and nothing of it
 * prints; the page sends its page header at most. Hosts should refuse such
 * settings instead of printing blank pages.
 * A page that never ends: page settings with alternateMode 1 on a job that
 * was not set up in the alternate mode open a page whose OutputFlush always
 * returns an empty list and leaves the page open; OutputComplete is refused
 * until a line arrives, no later page can start, and the job can only be
 * closed. Set alternateMode on the job settings or on no settings at all. */
INKBAND_API int16_t OutputInitPart(OutputContext **handle, const PrintSettings *page);

/* OutputProduce: advances the state as a line would, producing nothing.
 * Returns OUT_OK, OUT_E_INVALID (no context) or the state refusal. */
INKBAND_API int16_t OutputProduce(OutputContext **handle);

/* OutputProduceTwo: encodes one raster line and stores the list of buffers
 * to send through listOut. Returns OUT_OK or, changing nothing (neither the
 * context nor the host's plane bytes) and leaving *listOut untouched:
 *  - OUT_E_INVALID: no context, a null line or listOut, y negative or not
 *    above the previous line's y on the page, or a span that breaks the
 *    span rules (negative startPixel or trimPixels, startPixel + trimPixels
 *    beyond endPixel; in the eight-plane mode also endPixel - trimPixels
 *    beyond lineWidth, an output line longer than 32767 pixels, or no line
 *    buffer); spans that are empty (null data or startPixel == endPixel)
 *    are not read and not checked;
 *  - OUT_E_LIMIT: the line's worst-case encoding would not fit the band's
 *    plane block, or the call could need more than 126 list items. The
 *    line is not taken: it prints blank, the page goes on from the line
 *    before, and the same y may be sent again with less (fewer pixels in
 *    its spans, or a later line) or the page ended;
 *  - OUT_E_NOMEM: a command buffer the call needs cannot be allocated;
 *  - the state refusal (OUT_E_STATE or OUT_E_REFUSED).
 * The host may go on with another line or close the job. */
INKBAND_API int16_t OutputProduceTwo(OutputContext **handle, RasterLine *line, OutputList **listOut);

/* OutputFlush: ends the page and stores the list with its last band through
 * listOut; the following OutputComplete releases the page's buffers. A page
 * that received no line sends its page header only with 8-line bands.
 * Raster pages send no eject: a page ends where the next page's header (in
 * the list of its first line) or the end of the stream comes. A job needs no
 * bytes of its own: the stream is the lists' items in order, nothing before
 * the first list and nothing after the last (the alternate mode's flush ends
 * with a form feed of its own).
 * On an ordinary job whose page settings asked for the alternate mode the
 * page NEVER ends: the list is empty, the page stays open (lines are still
 * accepted) and every later OutputFlush does the same (see OutputInitPart).
 * Returns OUT_OK; OUT_E_INVALID for no context or a null listOut;
 * OUT_E_NOMEM when a command buffer cannot be allocated (nothing changes);
 * the state refusal. */
INKBAND_API int16_t OutputFlush(OutputContext **handle, OutputList **listOut);

/* OutputFormFeed: queues the bands up to feedLine in the alternate mode.
 * Returns OUT_OK; OUT_E_INVALID for no context, a null listOut or outside
 * the alternate mode; OUT_E_NOMEM; the state refusal. */
INKBAND_API int16_t OutputFormFeed(OutputContext **handle, OutputList **listOut, int32_t feedLine);

/* OutputComplete: the host has sent the last list; the library recycles its
 * buffers (and after a page end releases the page's buffers).
 * Returns OUT_OK, OUT_E_INVALID (no context) or the state refusal. */
INKBAND_API int16_t OutputComplete(OutputContext **handle);

#ifdef __cplusplus
}
#endif

/* Host-visible layouts, pinned for 64-bit targets. */
#if defined(__cplusplus)
#define INKBAND_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define INKBAND_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
INKBAND_STATIC_ASSERT(sizeof(OutputItem) == 16, "OutputItem is 16 bytes");
INKBAND_STATIC_ASSERT(offsetof(OutputItem, length) == 8, "OutputItem.length at 8");
INKBAND_STATIC_ASSERT(sizeof(OutputList) == 24, "OutputList is 24 bytes");
INKBAND_STATIC_ASSERT(offsetof(OutputList, items) == 8, "OutputList.items at 8");
INKBAND_STATIC_ASSERT(offsetof(OutputList, itemBase) == 16, "OutputList.itemBase at 16");
INKBAND_STATIC_ASSERT(sizeof(PlaneSpan) == 16, "PlaneSpan is 16 bytes");
INKBAND_STATIC_ASSERT(offsetof(PlaneSpan, endPixel) == 8, "PlaneSpan.endPixel at 8");
INKBAND_STATIC_ASSERT(offsetof(PlaneSpan, startPixel) == 10, "PlaneSpan.startPixel at 10");
INKBAND_STATIC_ASSERT(offsetof(PlaneSpan, trimPixels) == 12, "PlaneSpan.trimPixels at 12");
INKBAND_STATIC_ASSERT(offsetof(RasterLine, spans) == 8, "RasterLine.spans at 8");
#endif
INKBAND_STATIC_ASSERT(sizeof(PrintSettings) == 130, "PrintSettings is 130 bytes");
INKBAND_STATIC_ASSERT(offsetof(PrintSettings, typeCode) == 2, "typeCode at 2");
INKBAND_STATIC_ASSERT(offsetof(PrintSettings, extraCode) == 14, "extraCode at 14");
INKBAND_STATIC_ASSERT(offsetof(PrintSettings, monoRequest) == 16, "monoRequest at 16");
INKBAND_STATIC_ASSERT(offsetof(PrintSettings, resolution) == 18, "resolution at 18");
INKBAND_STATIC_ASSERT(offsetof(PrintSettings, alternateMode) == 26, "alternateMode at 26");
INKBAND_STATIC_ASSERT(offsetof(PrintSettings, levelCode) == 94, "levelCode at 94");
INKBAND_STATIC_ASSERT(offsetof(PrintSettings, blackVariant) == 106, "blackVariant at 106");
INKBAND_STATIC_ASSERT(offsetof(PrintSettings, levelVariant) == 108, "levelVariant at 108");
INKBAND_STATIC_ASSERT(offsetof(PrintSettings, lineWidth) == 128, "lineWidth at 128");

#endif /* INKBAND_H */
