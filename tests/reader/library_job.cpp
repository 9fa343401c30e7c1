// library_job.cpp -- the print host loop of the decode tests.
#include "library_job.h"


namespace decode_test {

namespace {

// Adds to the end of stream, so successive lists join in call order and earlier bytes stay.
void append(Bytes &stream, const OutputList *list) {
    for (int16_t i = 0; i < list->count; ++i)
        stream.insert(stream.end(), list->items[i].data, list->items[i].data + list->items[i].length);
}

PrintSettings settingsOf(const JobCodes &codes) {
    // Zeroes the fields JobCodes has no value for, such as alternateMode, which printAlternateJob
    // sets afterwards.
    PrintSettings s{};
    s.levelCode = codes.levelCode;
    s.typeCode = codes.typeCode;
    s.blackVariant = codes.blackVariant;
    s.monoRequest = codes.monoRequest;
    s.levelVariant = codes.levelVariant;
    s.resolution = codes.resolution;
    s.lineWidth = codes.lineWidth;
    return s;
}

}  // namespace

// On a refused call, stream keeps whatever was gathered before it.
bool printJob(const JobCodes &codes, std::vector<std::vector<HostLine>> &pages, Bytes &stream) {
    OutputContext *ctx = nullptr;
    const PrintSettings settings = settingsOf(codes);
    // Once ok turns false it stays false, and the && chains skip every later library call except
    // OutputClose.
    bool ok =
        OutputOpen(&ctx) == OUT_OPEN_OK && OutputInitTwo(&ctx, &settings, INKBAND_INTERFACE_VERSION) == OUT_OK;
    for (std::vector<HostLine> &page : pages) {
        ok = ok && OutputInitPart(&ctx, &settings) == OUT_OK;
        for (HostLine &host : page) {
            RasterLine line{};
            line.y = host.y;
            for (std::size_t i = 0; i < host.spans.size(); ++i) {
                HostSpan &span = host.spans[i];
                // The end pixel goes before the start pixel here, the reverse of HostSpan's order.
                // An empty plane passes null, and bytes is handed over without a copy, so the
                // library's rewriting reaches the caller's pages.
                line.spans[i] = {span.bytes.empty() ? nullptr : span.bytes.data(), span.endPixel, span.startPixel,
                                 span.trimPixels, 0};
            }
            OutputList *list = nullptr;
            ok = ok && OutputProduceTwo(&ctx, &line, &list) == OUT_OK;
            // Copies the output before OutputComplete; after a failure list may still be null,
            // hence the check.
            if (ok) append(stream, list);
            ok = ok && OutputComplete(&ctx) == OUT_OK;
        }
        OutputList *list = nullptr;
        // Runs once per page, even for a page without lines.
        ok = ok && OutputFlush(&ctx, &list) == OUT_OK;
        if (ok) append(stream, list);
        ok = ok && OutputComplete(&ctx) == OUT_OK;
    }
    OutputClose(&ctx);
    return ok;
}

bool printAlternateJob(Bytes &stream) {
    OutputContext *ctx = nullptr;
    // Level code 5 at 600 resolution, 1000 pixels wide, with the other codes zero.
    PrintSettings settings = settingsOf({5, 0, 0, 0, 0, 600, 1000});
    settings.alternateMode = 1;
    OutputList *list = nullptr;
    bool ok = OutputOpen(&ctx) == OUT_OPEN_OK &&
              OutputInitTwo(&ctx, &settings, INKBAND_INTERFACE_VERSION) == OUT_OK &&
              OutputInitPart(&ctx, &settings) == OUT_OK && OutputFlush(&ctx, &list) == OUT_OK;
    if (ok) append(stream, list);
    ok = ok && OutputComplete(&ctx) == OUT_OK;
    OutputClose(&ctx);
    return ok;
}

}  // namespace decode_test
