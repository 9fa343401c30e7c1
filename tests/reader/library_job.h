// library_job.h -- drives the library through its public header the way a
// print host does and collects the command stream it sends.
#pragma once

#include <cstdint>
#include <vector>

#include "inkband.h"

namespace decode_test {

using Bytes = std::vector<uint8_t>;

// One input plane's part of a raster line, as the host hands it over.
struct HostSpan {
    Bytes bytes;             // the plane's line bytes, empty for a null span
    int16_t startPixel = 0;  // first pixel of the span
    int16_t endPixel = 0;    // one past the last pixel
    int16_t trimPixels = 0;  // pixels at the end without data
};

struct HostLine {
    int32_t y;                    // raster line on the page
    std::vector<HostSpan> spans;  // one per input plane
};

// A job's settings codes: which mode, depths and band height it selects.
struct JobCodes {
    int16_t levelCode, typeCode, blackVariant, monoRequest, levelVariant;  // mode and depth codes
    int16_t resolution;                                                    // 300 or 600
    int16_t lineWidth;                                                     // pixels per line
};

// Runs one job: every page's lines in order, then its page end. Spans'
// bytes are rewritten in place as the library documents. Returns false
// when the library refuses a call.
bool printJob(const JobCodes &codes, std::vector<std::vector<HostLine>> &pages, Bytes &stream);

// A job in the alternate mode: one page of nothing but its page end.
bool printAlternateJob(Bytes &stream);

}  // namespace decode_test
