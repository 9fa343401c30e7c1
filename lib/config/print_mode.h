// print_mode.h -- the mode catalogue and the choice of a page's print mode
// and of each input plane's bit depth from the host's settings codes.
#pragma once

#include <cstdint>

namespace inkband {

constexpr int16_t kModeCount = 8;
constexpr int16_t kSplitMode = 7;  // four input planes split into eight

// Constant properties of one print mode.
struct ModeInfo {
    int16_t inputPlanes;   // plane spans per raster line
    int16_t outputPlanes;  // planes in the command stream
    uint8_t letters[8];    // plane letters in output plane order
    int8_t kPlane;         // the K plane, -1 for none
    int8_t kLowerPlane;    // the k plane, -1 for none
};

// The catalogue entry of mode 0 to 7.
const ModeInfo &modeInfo(int16_t mode);

int16_t levelRowOf(int16_t levelCode);
int16_t typeClassOf(int16_t typeCode);

// The print mode, 0 to 7, for five settings codes; pure, never fails.
int16_t selectPrintMode(int16_t levelCode, int16_t typeCode, int16_t blackVariant, int16_t monoRequest,
                        int16_t levelVariant);

// Raster lines per band of a page: 8 at 300 dpi and in the alternate mode,
// 8 or 16 at 600 dpi by quality row and media class, 1 at any other
// resolution. The job's codes pick the row and class, the page's the rest.
int16_t bandHeightOf(int16_t resolution, int16_t alternateMode, int16_t levelCode, int16_t typeCode);

// Input levels of input plane 0 to 3 in the split mode: a value from this on
// prints as level 0. Constexpr, as the split's level tables are built from it.
constexpr int16_t splitInputLevels(int plane) {
    constexpr int16_t kLevels[4] = {10, 10, 8, 5};
    return plane >= 0 && plane < 4 ? kLevels[plane] : 0;
}

// Bits per pixel (0 when the tables have none) and the packed flag of one
// input plane; pure, never fail.
int16_t planeDepthOf(int16_t levelCode, int16_t typeCode, int16_t plane, int16_t monoRequest, int16_t blackVariant,
                     int16_t levelVariant);
bool planePackedOf(int16_t levelCode, int16_t typeCode, int16_t plane, int16_t monoRequest, int16_t blackVariant,
                   int16_t levelVariant);

}  // namespace inkband
