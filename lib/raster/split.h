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

// Output plane outputPlane's bytes of count source bytes of 4-bit pixels,
// converted whole: output byte d from source byte d on 4-bit planes (0, 1,
// 4, 5), output byte k from source bytes 2k and 2k + 1 on 2-bit planes (an
// odd last byte fills the first half of its output byte). portable picks the
// byte-table loop over the machine's vector code, which writes the same bytes.
void splitBytes(const uint8_t *source, int32_t count, uint8_t *out, int outputPlane, bool portable);

// Output bytes an output plane of depth outShift gets from sourceBytes input
// bytes of depth shift, for a span ending at endPixel.
int32_t splitByteCount(int32_t sourceBytes, int16_t endPixel, int16_t shift, int16_t outShift);

}  // namespace inkband
