// line_check.cpp -- refusing raster lines whose spans break the span rules,
// before any of a line is prepared.
#include "raster/line_check.h"

#include <cstdint>
#include <initializer_list>

#include "config/print_mode.h"
#include "raster/intake.h"
#include "raster/split.h"

namespace inkband {

int16_t checkRasterLine(const OutputContext *context, const RasterLine *line) {
    if (!context || !line) return OUT_E_INVALID;
    if (context->inputPlaneCount > INKBAND_MAX_INPUT_PLANES) return OUT_E_INVALID;
    const bool split = context->printMode == kSplitMode;
    for (int i = 0; i < context->inputPlaneCount; ++i) {
        const PlaneSpan &span = line->spans[i];
        if (spanIsEmpty(span)) continue;  // never read
        const int32_t start = span.startPixel;
        const int32_t trim = span.trimPixels;
        if (start < 0 || trim < 0 || start + trim > span.endPixel) return OUT_E_INVALID;
        if (!split) continue;
        if (span.endPixel - trim > context->lineWidth) return OUT_E_INVALID;
        if (!context->planeLine[i] || !context->planeLine[i + kSplitInputPlanes]) return OUT_E_INVALID;
        // The split records each output line's length in 16-bit pixels; a
        // line that does not fit would read back as empty.
        for (int j : {i, i + kSplitInputPlanes}) {
            const int16_t outShift = context->planes[j].outShift;
            const int32_t count = splitByteCount(spanSourceBytes(span, context->planes[i].shift), span.endPixel,
                                                 context->planes[i].shift, outShift);
            if ((count << outShift) > INT16_MAX) return OUT_E_INVALID;
        }
    }
    return OUT_OK;
}

}  // namespace inkband
