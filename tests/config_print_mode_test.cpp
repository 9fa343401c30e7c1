// Print-mode and plane-depth selection: the code reductions, the mode
// catalogue, chosen cases, and an exhaustive cross-check against the plane
// sets each mode is known to have.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>

#include "config/print_mode.h"

using namespace inkband;

namespace {

// Representative codes of each level row and type class.
constexpr int16_t kLevelCodeOfRow[5] = {20, 15, 10, 5, 0};
// The index is the class. Code 0 is not a listed type code, so it stands for class 0, just as 20
// stands for row 0 in the level table. The reductions test checks these pairings, and both tables
// must change along with it.
constexpr int16_t kTypeCodeOfClass[12] = {0, 7, 27, 18, 15, 16, 52, 28, 42, 36, 51, 50};

// Variant codes around the values that count as set or clear.
constexpr int16_t kVariantValues[] = {-1, 0, 1, 2, 3};

// The request counts only when monoRequest is exactly 1, while blackVariant blocks it only at
// exactly 1. So blackVariant 2 with monoRequest 1 still gives a single plane, but monoRequest 2
// does not.
bool singlePlane(int cls, int16_t blackVariant, int16_t monoRequest, int16_t levelVariant) {
    return cls <= 1 && monoRequest == 1 && blackVariant != 1 && levelVariant == 0;
}

// The mode each row and class combination is known to give, case by case.
int expectedMode(int row, int cls, int16_t blackVariant, int16_t monoRequest, int16_t levelVariant) {
    // This comes before the row rules because it overrides them: row 4 with class 0 is mode 0
    // without the request and mode 1 with it.
    if (singlePlane(cls, blackVariant, monoRequest, levelVariant)) return 1;
    if (cls == 0) {
        // Row 2 is the one row where blackVariant moves class 0 to another mode. At row 3 it
        // leaves the mode at 3 and affects just the plane depths.
        if (row == 2) return blackVariant == 1 ? 4 : 3;
        return row == 4 ? 0 : 3;
    }
    if (cls == 1) {
        // Class 1 prints at rows 2 and 3 alone unless the single-plane request applied above, so
        // level code 15 with type code 8 gives mode 0, or mode 1 with the request.
        if (row != 2 && row != 3) return 0;
        return blackVariant == 1 ? 4 : 5;
    }
    if (cls == 6 && row == 4) return 7;
    // Classes 2 to 11 get here and ignore the three variant codes. Each of the two rows leaves out
    // one class: type code 18 (class 3) has no mode at level code 10 but mode 4 at 5, and type
    // code 36 (class 9) has none at 5.
    if ((row == 2 && cls != 3) || (row == 3 && cls != 9)) return 4;
    return 0;
}

// The input planes' depths each mode case is known to give; "p" marks packed.
std::string expectedPlaneSet(int mode, int row, int cls, int16_t blackVariant, int16_t levelVariant) {
    // Modes without a case return "?", which planeSet can never build, so asking for an unlisted
    // mode fails the comparison instead of passing by accident.
    switch (mode) {
    case 1: return "1";
    case 3:
        if (row == 0 || row == 1) return "1 1 1 1";
        if (row == 2) return "2p 2p 1 1";
        // Only row 3 gets this far, since class 0 at row 4 has no mode 3. levelVariant 1 or 2
        // selects the packed set unless blackVariant is 1; levelVariant 3 keeps "4 4 2 1".
        return blackVariant != 1 && (levelVariant == 1 || levelVariant == 2) ? "2p 2p 1 1" : "4 4 2 1";
    case 4: return cls <= 1 ? "2p 2p 1 2p" : "4 4 2 2";
    case 5: return "2p 2p 1 1 2p";
    case 7: return "4 4 4 4";
    default: return "?";
    }
}

// Builds the same notation as expectedPlaneSet, one depth per plane separated by single spaces, so
// a mismatch prints both sets whole. monoRequest comes before blackVariant here, as in
// planeDepthOf, whereas selectPrintMode takes blackVariant first. All are int16_t, so swapped
// arguments would compile silently.
std::string planeSet(int16_t levelCode, int16_t typeCode, int planes, int16_t monoRequest, int16_t blackVariant,
                     int16_t levelVariant) {
    std::string set;
    for (int16_t plane = 0; plane < planes; ++plane) {
        if (plane) set += ' ';
        set += std::to_string(planeDepthOf(levelCode, typeCode, plane, monoRequest, blackVariant, levelVariant));
        if (planePackedOf(levelCode, typeCode, plane, monoRequest, blackVariant, levelVariant)) set += 'p';
    }
    return set;
}

}  // namespace

TEST(PrintMode, CodeReductionsOverEverySixteenBitValue) {
    const std::map<int, int16_t> rows{{0, 4}, {5, 3}, {10, 2}, {15, 1}};
    // Several codes may share a class: 7 and 8 give class 1, and 15, 22 and 24 give class 4. A
    // code missing from either map must reduce to 0, negative values included.
    const std::map<int, int16_t> classes{{7, 1},  {8, 1},  {27, 2}, {18, 3}, {15, 4}, {22, 4},  {24, 4},
                                         {16, 5}, {52, 6}, {28, 7}, {42, 8}, {36, 9}, {51, 10}, {50, 11}};
    // The counter is an int because an int16_t could never exceed INT16_MAX, and the loop would
    // not end.
    for (int code = INT16_MIN; code <= INT16_MAX; ++code) {
        const auto row = rows.find(code);
        const auto cls = classes.find(code);
        ASSERT_EQ(levelRowOf(static_cast<int16_t>(code)), row == rows.end() ? 0 : row->second) << code;
        ASSERT_EQ(typeClassOf(static_cast<int16_t>(code)), cls == classes.end() ? 0 : cls->second) << code;
    }
}

TEST(PrintMode, Catalogue) {
    struct Row {
        int16_t inputs, outputs;
        const char *letters;
        int kPlane, kLowerPlane;
    };
    // The row index is the mode. kPlane and kLowerPlane are the positions of 'K' and 'k' in the
    // letters, or -1 when absent: "CMYKk" gives 3 and 4.
    const Row rows[kModeCount] = {
        {0, 0, "", -1, -1},      {1, 1, "K", 0, -1},
        {3, 3, "CMY", -1, -1},   {4, 4, "CMYK", 3, -1},
        {4, 4, "CMYk", -1, 3},   {5, 5, "CMYKk", 3, 4},
        {6, 6, "CMYcmk", -1, 5}, {4, 8, "CMYk\xC3\xCD\xD9\xEB", -1, 3},
    };
    for (int16_t mode = 0; mode < kModeCount; ++mode) {
        SCOPED_TRACE(mode);
        const ModeInfo &info = modeInfo(mode);
        EXPECT_EQ(info.inputPlanes, rows[mode].inputs);
        EXPECT_EQ(info.outputPlanes, rows[mode].outputs);
        EXPECT_EQ(std::strlen(rows[mode].letters), static_cast<size_t>(info.outputPlanes));
        // Compares as many bytes as the expected letters have, so info.letters needs no terminator
        // here. Mode 0 compares zero bytes and passes.
        EXPECT_EQ(std::memcmp(info.letters, rows[mode].letters, std::strlen(rows[mode].letters)), 0);
        EXPECT_EQ(info.kPlane, rows[mode].kPlane);
        EXPECT_EQ(info.kLowerPlane, rows[mode].kLowerPlane);
    }
}

TEST(PrintMode, SelectedCases) {
    struct Case {
        int16_t levelCode, typeCode, blackVariant, monoRequest, levelVariant;
        int16_t mode;
    };
    // The columns run levelCode, typeCode, blackVariant, monoRequest, levelVariant, mode. In {-5,
    // 99, 0, 1, 0, 1} both codes are unlisted and fall to row 0 and class 0, where the request
    // still gives mode 1.
    const Case cases[] = {
        {0, 52, 0, 0, 0, 7},  {0, 52, 1, 1, 1, 7},  {0, 0, 0, 0, 0, 0},   {0, 0, 0, 1, 0, 1},  {10, 0, 0, 0, 0, 3},
        {10, 0, 1, 0, 0, 4},  {10, 0, 0, 1, 0, 1},  {10, 0, 2, 1, 0, 1},  {5, 7, 0, 0, 0, 5},  {5, 7, 1, 0, 0, 4},
        {5, 7, 1, 1, 0, 4},   {15, 8, 0, 0, 0, 0},  {15, 8, 0, 1, 0, 1},  {20, 0, 0, 0, 0, 3}, {30, 0, 0, 0, 0, 3},
        {1, 0, 0, 0, 0, 3},   {-5, 0, 0, 0, 0, 3},  {-5, 99, 0, 1, 0, 1}, {5, 0, 0, 2, 0, 3},  {5, 0, 0, 1, 3, 3},
        {5, 0, 1, 1, 0, 3},   {10, 18, 0, 0, 0, 0}, {10, 18, 1, 1, 0, 0}, {5, 36, 0, 1, 0, 0}, {5, 18, 0, 0, 0, 4},
        {10, 27, 0, 0, 0, 4}, {15, 27, 0, 0, 0, 0}, {10, 7, 0, 0, 0, 5},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(selectPrintMode(c.levelCode, c.typeCode, c.blackVariant, c.monoRequest, c.levelVariant), c.mode)
            << "levelCode " << c.levelCode << " typeCode " << c.typeCode << " blackVariant " << c.blackVariant
            << " monoRequest " << c.monoRequest << " levelVariant " << c.levelVariant;
    }
}

TEST(PlaneDepth, SelectedCases) {
    struct Case {
        int16_t levelCode, typeCode, monoRequest, blackVariant, levelVariant;
        const char *planes;  // depths of input planes 0 .. n-1, "p" packed
    };
    // monoRequest precedes blackVariant in these rows, the reverse of the mode cases above.
    const Case
        cases
            [] =
                {
                    {10, 0, 0, 1, 0, "2p 2p 1 2p"},  // plane 3's table entry is 1 bit, the override packs it
                    {5, 0, 1, 0, 2, "2p 2p 1 1"},    // no single-plane request with levelVariant 2
                    {5, 0, 0, 1, 1, "4 4 2 1"},      // blackVariant 1 keeps the table
                    {5, 0, 0, 0, 1, "2p 2p 1 1"},    // plane 2 drops from 2 bits to 1
                    {5, 0, 0, 0, 0, "4 4 2 1"},
                    {10, 0, 0, 0, 0, "2p 2p 1 1"},
                    {20, 0, 0, 0, 0, "1 1 1 1"},
                    {5, 7, 0, 1, 0, "2p 2p 1 2p"},
                    {5, 7, 0, 0, 0, "2p 2p 1 1 2p"},
                    {10, 52, 0, 0, 0, "4 4 2 2"},
                    {0, 52, 0, 0, 0, "4 4 4 4"},
                    {15, 7, 1, 0, 0, "1 1 1 1 1 1 1"},  // the single-plane request: 1 bit on every plane
                    {5, 0, 0, 0, 0, "4 4 2 1 0 0 0"},   // planes 4 to 6 have no depth
                };
    for (const Case &c : cases) {
        const std::string want = c.planes;
        // The plane count is the number of spaces plus one, so "4 4 2 1 0 0 0" queries seven
        // planes, beyond the four inputs of its mode.
        const int planes = 1 + static_cast<int>(std::count(want.begin(), want.end(), ' '));
        EXPECT_EQ(planeSet(c.levelCode, c.typeCode, planes, c.monoRequest, c.blackVariant, c.levelVariant), want)
            << "levelCode " << c.levelCode << " typeCode " << c.typeCode << " monoRequest " << c.monoRequest
            << " blackVariant " << c.blackVariant << " levelVariant " << c.levelVariant;
    }
}

// Every row and class with variant codes around the set and clear values:
// the mode matches the known cases, modes 2 and 6 never occur, and every
// input plane of the chosen mode has the known depth: 1, 2 or 4 bits, packed
// only at 2 bits.
TEST(PrintMode, ExhaustiveAgainstKnownModesAndPlaneSets) {
    bool seen[kModeCount] = {};
    for (int row = 0; row < 5; ++row) {
        for (int cls = 0; cls < 12; ++cls) {
            const int16_t levelCode = kLevelCodeOfRow[row];
            const int16_t typeCode = kTypeCodeOfClass[cls];
            for (int16_t black : kVariantValues) {
                for (int16_t mono : kVariantValues) {
                    for (int16_t level : kVariantValues) {
                        SCOPED_TRACE(testing::Message()
                                     << "row " << row << " class " << cls << " blackVariant " << black
                                     << " monoRequest " << mono << " levelVariant " << level);
                        const int16_t mode = selectPrintMode(levelCode, typeCode, black, mono, level);
                        // Must stay fatal and ahead of the next line: a mode equal to the expected
                        // one lies between 0 and 7, which keeps the index into seen within bounds.
                        ASSERT_EQ(mode, expectedMode(row, cls, black, mono, level));
                        seen[mode] = true;
                        // Mode 0 has no input planes, so planeSet would return an empty string and
                        // fail against the "?" of expectedPlaneSet.
                        if (mode == 0) continue;
                        const int planes = modeInfo(mode).inputPlanes;
                        EXPECT_EQ(planeSet(levelCode, typeCode, planes, mono, black, level),
                                  expectedPlaneSet(mode, row, cls, black, level));
                        for (int16_t plane = 0; plane < planes; ++plane) {
                            const int16_t depth = planeDepthOf(levelCode, typeCode, plane, mono, black, level);
                            EXPECT_TRUE(depth == 1 || depth == 2 || depth == 4) << "plane " << plane;
                            if (planePackedOf(levelCode, typeCode, plane, mono, black, level)) {
                                EXPECT_EQ(depth, 2) << "plane " << plane;
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_FALSE(seen[2]);
    EXPECT_FALSE(seen[6]);
    // Shows that the sweep really reached these modes. Mode 7, for instance, comes from row 4 with
    // class 6 alone, so dropping that code from the tables would otherwise go unnoticed.
    for (int mode : {0, 1, 3, 4, 5, 7}) EXPECT_TRUE(seen[mode]) << mode;
}
