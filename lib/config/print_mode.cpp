// print_mode.cpp -- mode catalogue, mode table and depth table.
#include "config/print_mode.h"

namespace inkband {

namespace {

// Turns the host's settings codes into a print mode, a band height and the depth and packing of
// each input plane. levelRowOf and typeClassOf first reduce the level and type codes to a table
// row and column; the mode and depth lookups then apply their override rules before reading a
// table. The position of an entry in the catalogue is its mode number, and mode 0, with no planes,
// stands for a combination that cannot be printed. Everything here is constant data and functions
// without state, so calls may come in any order.
constexpr ModeInfo kModes[kModeCount] = {
    {0, 0, {}, -1, -1},
    {1, 1, {'K'}, 0, -1},
    {3, 3, {'C', 'M', 'Y'}, -1, -1},
    {4, 4, {'C', 'M', 'Y', 'K'}, 3, -1},
    {4, 4, {'C', 'M', 'Y', 'k'}, -1, 3},
    {5, 5, {'C', 'M', 'Y', 'K', 'k'}, 3, 4},
    {6, 6, {'C', 'M', 'Y', 'c', 'm', 'k'}, -1, 5},
    {4, 8, {'C', 'M', 'Y', 'k', 'C' | 0x80, 'M' | 0x80, 'Y' | 0x80, 'k' | 0x80}, -1, 3},
};

// Rows and classes must cover all results of levelRowOf and typeClassOf, 0 to 4 and 0 to 11, since
// the lookups index with them unchecked. A new class needs a column in both tables.
constexpr int kLevelRows = 5;
constexpr int kTypeClasses = 12;
constexpr int kDepthPlanes = 7;

// [levelRow][typeClass] -> mode.
constexpr uint8_t kModeTable[kLevelRows][kTypeClasses] = {
    {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {3, 5, 4, 0, 4, 4, 4, 4, 4, 4, 4, 4}, {3, 5, 4, 4, 4, 4, 4, 4, 4, 0, 4, 4},
    {0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0},
};

// Low four bits: bits per pixel; 0x20: ternary-packed.
constexpr uint8_t kPackedFlag = 0x20;
// One byte answers both queries: 0x22 & 0x0F gives depth 2, and 0x22 & kPackedFlag is nonzero, so
// the plane is packed.
constexpr uint8_t P2 = 0x22;  // 2 bits, packed
// clang-format off
constexpr uint8_t kDepthTable[kLevelRows][kTypeClasses][kDepthPlanes] = {
    {{1, 1, 1, 1}},
    {{1, 1, 1, 1}},
    {{P2, P2, 1, 1}, {P2, P2, 1, 1, P2}, {4, 4, 2, 2}, {}, {4, 4, 2, 2}, {4, 4, 2, 2},
     {4, 4, 2, 2}, {4, 4, 2, 2}, {4, 4, 2, 2}, {4, 4, 2, 2}, {4, 4, 2, 2}, {4, 4, 2, 2}},
    {{4, 4, 2, 1}, {P2, P2, 1, 1, P2}, {4, 4, 2, 2}, {4, 4, 2, 2}, {4, 4, 2, 2}, {4, 4, 2, 2},
     {4, 4, 2, 2}, {4, 4, 2, 2}, {4, 4, 2, 2}, {}, {4, 4, 2, 2}, {4, 4, 2, 2}},
    {{}, {}, {}, {}, {}, {}, {4, 4, 4, 4}},
};
// clang-format on

// The single-plane request: a mono job of the plain classes.
bool singlePlaneRequest(int16_t typeClass, int16_t monoRequest, int16_t blackVariant, int16_t levelVariant) {
    // The level plays no part: level 0 with type 7 has no mode in the table, yet a mono request
    // still gets mode 1. Unlisted types count too, as they fall into class 0.
    return (typeClass == 0 || typeClass == 1) && monoRequest == 1 && blackVariant != 1 && levelVariant == 0;
}

// The depth table entry after the override rules, as one byte.
uint8_t depthEntryOf(int16_t levelCode, int16_t typeCode, int16_t plane, int16_t monoRequest, int16_t blackVariant,
                     int16_t levelVariant) {
    const int16_t row = levelRowOf(levelCode);
    const int16_t cls = typeClassOf(typeCode);
    if (singlePlaneRequest(cls, monoRequest, blackVariant, levelVariant)) return 1;
    // The same condition selects mode 4 in selectPrintMode, so the two must change together. Level
    // 10, type 7 and blackVariant 1 give row 2, class 1: planes 0 to 2 keep the table's 2, 2 and 1
    // bits, while plane 3 becomes 2 bits packed instead of 1.
    if (plane == 3 && blackVariant == 1 && ((cls == 0 && row == 2) || (cls == 1 && (row == 2 || row == 3))))
        return P2;
    // Replaces the table's 4, 4, 2, 1 bits by 2, 2, 1, 1, the first two packed; the mode itself
    // stays 3.
    if (cls == 0 && row == 3 && blackVariant != 1 && (levelVariant == 1 || levelVariant == 2))
        return plane == 0 || plane == 1 ? P2 : 1;
    // Guards the table index only; the overrides above answer without checking the plane's range.
    if (plane < 0 || plane >= kDepthPlanes) return 0;
    return kDepthTable[row][cls][plane];
}

}  // namespace

// An out-of-range mode gets entry 0, whose plane counts are 0, so loops over its planes do
// nothing.
const ModeInfo &modeInfo(int16_t mode) { return kModes[mode >= 0 && mode < kModeCount ? mode : 0]; }

int16_t levelRowOf(int16_t levelCode) {
    // Unlisted levels share row 0, which has a mode only for class 0 unless an override applies.
    switch (levelCode) {
    case 0: return 4;
    case 5: return 3;
    case 10: return 2;
    case 15: return 1;
    default: return 0;
    }
}

int16_t typeClassOf(int16_t typeCode) {
    switch (typeCode) {
    case 7:
    case 8: return 1;
    case 27: return 2;
    case 18: return 3;
    case 15:
    case 22:
    case 24: return 4;
    case 16: return 5;
    case 52: return 6;
    case 28: return 7;
    case 42: return 8;
    case 36: return 9;
    case 51: return 10;
    case 50: return 11;
    default: return 0;
    }
}

int16_t selectPrintMode(int16_t levelCode, int16_t typeCode, int16_t blackVariant, int16_t monoRequest,
                        int16_t levelVariant) {
    const int16_t row = levelRowOf(levelCode);
    const int16_t cls = typeClassOf(typeCode);
    if (singlePlaneRequest(cls, monoRequest, blackVariant, levelVariant)) return 1;
    // Must precede the table lookup, which would give mode 3 for class 0 and mode 5 for class 1 in
    // these rows.
    if (blackVariant == 1 && ((cls == 0 && row == 2) || (cls == 1 && (row == 2 || row == 3)))) return 4;
    return kModeTable[row][cls];
}

int16_t bandHeightOf(int16_t resolution, int16_t alternateMode, int16_t levelCode, int16_t typeCode) {
    if (resolution == 300 || alternateMode == 1) return 8;
    if (resolution != 600) return 1;
    const int16_t row = levelRowOf(levelCode);
    const int16_t cls = typeClassOf(typeCode);
    // Only row 2 has eight-line classes: at 600, type 27 gives 8 lines with level 10 but 16 with
    // level 5.
    const bool eightLine = row == 2 && (cls == 2 || cls == 6 || cls == 8 || cls == 10 || cls == 11);
    return eightLine ? 8 : 16;
}

int16_t planeDepthOf(int16_t levelCode, int16_t typeCode, int16_t plane, int16_t monoRequest, int16_t blackVariant,
                     int16_t levelVariant) {
    return depthEntryOf(levelCode, typeCode, plane, monoRequest, blackVariant, levelVariant) & 0x0F;
}

bool planePackedOf(int16_t levelCode, int16_t typeCode, int16_t plane, int16_t monoRequest, int16_t blackVariant,
                   int16_t levelVariant) {
    return (depthEntryOf(levelCode, typeCode, plane, monoRequest, blackVariant, levelVariant) & kPackedFlag) != 0;
}

}  // namespace inkband
