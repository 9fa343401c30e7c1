// halftone_tables.cpp -- the key levels of threshold-modulated error diffusion
// (Zhou and Fang's published weights; modulation strengths on their key
// levels) and their interpolation over every position between two levels.
#include "host/halftone_tables.h"

#include <cmath>
#include <cstddef>

namespace inkband::host {

namespace {

// Weights at a key level: right, below and one back, straight below (any scale).
struct WeightKey {
    int level;                       // position, 0 to 127
    double right, belowBack, below;  // relative shares
};

constexpr WeightKey kWeightKeys[] = {
    {0, 13, 0, 5},
    {1, 1300249, 0, 499250},
    {2, 214114, 287, 99357},
    {3, 351854, 0, 199965},
    {4, 801100, 0, 490999},
    {10, 704075, 297466, 303694},
    {22, 46613, 31917, 21469},
    {32, 47482, 30617, 21900},
    {44, 43024, 42131, 14826},
    {64, 36411, 43219, 20369},
    {72, 38477, 53843, 7678},
    {77, 40503, 51547, 7948},
    {85, 35865, 34108, 30026},
    {95, 34117, 36899, 28983},
    {102, 35132, 36059, 28807},
    {107, 16477, 18810, 14712},
    {112, 33360, 37954, 28685},
    {127, 35269, 36066, 28664},
};

// Modulation strength at a key level, percent. The key levels and the shape
// are Zhou and Fang's; the strengths are lower, most of all towards halfway:
// at 300 and 600 dpi their full swing adds more grain the eye sees than the
// lattices and line defects it breaks up cost (eye-weighted at 300 mm). Just
// off a level a little swing keeps the sparse dots from lining up.
struct StrengthKey {
    int level;       // position, 0 to 127
    double percent;  // strength there
};

constexpr StrengthKey kStrengthKeys[] = {
    {0, 0}, {1, 20}, {44, 20}, {64, 30}, {80, 60}, {85, 60}, {95, 10}, {102, 20}, {107, 30}, {112, 35}, {127, 40},
};

// The mean carried error a flat ink settles at under these weights and
// strengths, 1/1000 of a level step, measured (rows 200 to 400 of flat
// patches at 2, 3 and 16 levels agree). A row that starts from it prints
// its ink from the first row on; from none, the first dozen rows lend it.
struct SettleKey {
    int level;           // position, 0 to 127
    double thousandths;  // settled error there
};

constexpr SettleKey kSettleKeys[] = {
    {0, 0}, {1, 111}, {7, 134}, {19, 126}, {31, 104}, {49, 78}, {61, 72}, {73, 40}, {91, 54}, {109, 21}, {127, 0},
};

// The value of a key table at position p, straight between its neighbours.
template <typename Key, std::size_t N, typename Get>
double interpolate(const Key (&keys)[N], int p, Get get) {
    std::size_t i = 0;
    while (i + 2 < N && keys[i + 1].level <= p) ++i;
    const Key &a = keys[i], &b = keys[i + 1];
    const double t = static_cast<double>(p - a.level) / (b.level - a.level);
    return get(a) + (get(b) - get(a)) * t;
}

std::array<DiffusionWeights, 128> makeWeights() {
    std::array<DiffusionWeights, 128> table{};
    for (int p = 0; p < 128; ++p) {
        // Each key's shares as fractions, so keys of different scales mix evenly.
        const auto fraction = [](double part) {
            return [part](const WeightKey &k) {
                const double parts[] = {k.right, k.belowBack, k.below};
                return parts[static_cast<int>(part)] / (k.right + k.belowBack + k.below);
            };
        };
        const double right = interpolate(kWeightKeys, p, fraction(0));
        const double back = interpolate(kWeightKeys, p, fraction(1));
        const double strength = interpolate(kStrengthKeys, p, [](const StrengthKey &k) { return k.percent; });
        const double settle = interpolate(kSettleKeys, p, [](const SettleKey &k) { return k.thousandths; });
        table[static_cast<std::size_t>(p)] = {
            static_cast<uint16_t>(std::lround(right * 4096)), static_cast<uint16_t>(std::lround(back * 4096)),
            static_cast<uint8_t>(std::lround(strength)), static_cast<int16_t>(std::lround(settle))};
    }
    return table;
}

}  // namespace

const std::array<DiffusionWeights, 128> &diffusionWeights() {
    static const std::array<DiffusionWeights, 128> table = makeWeights();
    return table;
}

}  // namespace inkband::host
