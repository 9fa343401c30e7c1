// line_check.h -- what a raster line's spans allow before any of it is
// prepared: the span rules, and the most bytes preparation can give a plane.
#pragma once

#include <cstdint>

#include "config/print_mode.h"
#include "frame/context.h"
#include "raster/intake.h"
#include "raster/split.h"

namespace inkband {

// OUT_OK when every non-empty span below inputPlaneCount has a non-negative
// startPixel and trimPixels with startPixel + trimPixels <= endPixel, and in
// the eight-plane mode also endPixel - trimPixels <= lineWidth and both of
// its output planes' line buffers; OUT_E_INVALID otherwise or for a null
// line. Reads only.
int16_t checkRasterLine(const OutputContext *context, const RasterLine *line);

// Upper bound on lastByte + 1 that preparing the line can give output plane
// outputPlane (0 for an empty source span); the line must pass checkRasterLine.
// Inline: every line asks it for each plane before anything is prepared.
inline int32_t preparedByteBound(const OutputContext *context, const RasterLine *line, int outputPlane) {
    if (!context || !line || outputPlane < 0 || outputPlane >= context->outputPlaneCount ||
        outputPlane >= kPlaneSlots)
        return 0;
    const bool split = context->printMode == kSplitMode;
    const int source = split ? outputPlane % kSplitInputPlanes : outputPlane;
    if (source >= context->inputPlaneCount || source >= INKBAND_MAX_INPUT_PLANES) return 0;
    const PlaneSpan &span = line->spans[source];
    if (spanIsEmpty(span)) return 0;

    const PlaneState &plane = context->planes[source];
    const int32_t sourceBytes = spanSourceBytes(span, plane.shift);
    if (split)
        return splitByteCount(sourceBytes, span.endPixel, plane.shift, context->planes[outputPlane].outShift);
    if (plane.packed) return (4 * sourceBytes + 4) / 5;  // five source bytes pack into four
    return sourceBytes;
}

}  // namespace inkband
