// line_check.h -- what a raster line's spans allow before any of it is
// prepared: the span rules, and the most bytes preparation can give a plane.
#pragma once

#include <cstdint>

#include "frame/context.h"

namespace inkband {

// OUT_OK when every non-empty span below inputPlaneCount has a non-negative
// startPixel and trimPixels with startPixel + trimPixels <= endPixel, and in
// the eight-plane mode also endPixel - trimPixels <= lineWidth and both of
// its output planes' line buffers; OUT_E_INVALID otherwise or for a null
// line. Reads only.
int16_t checkRasterLine(const OutputContext *context, const RasterLine *line);

// Upper bound on lastByte + 1 that preparing the line can give output plane
// outputPlane (0 for an empty source span); the line must pass checkRasterLine.
int32_t preparedByteBound(const OutputContext *context, const RasterLine *line, int outputPlane);

}  // namespace inkband
