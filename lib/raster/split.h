// split.h -- the eight-plane mode's line preparation: four 4-bit input planes
// translated through level tables into eight output planes.
#pragma once

#include <cstdint>

#include "frame/context.h"

namespace inkband {

constexpr int kSplitInputPlanes = 4;  // input plane i feeds output planes i and i + 4

// Masks the edge bytes of every non-empty input span and clears the host's
// bytes before it, then writes output planes i and i + 4 from input plane i
// into planeLine and fills their lineSpan (data left pointing at planeLine)
// and planes[].current. Expects a line that passed checkRasterLine.
void splitPlanes(OutputContext *context, const RasterLine *line);

// Output bytes an output plane of depth outShift gets from sourceBytes input
// bytes of depth shift, for a span ending at endPixel.
int32_t splitByteCount(int32_t sourceBytes, int16_t endPixel, int16_t shift, int16_t outShift);

}  // namespace inkband
