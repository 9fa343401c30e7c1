// profile_gen.cpp -- build-time generator of the default printer profiles, one
// ICC file per preset (argv[1]/<preset>.icc), from a simple ink model.
//
// The ink model, per colour preset:
//   - each ink i has an optical density D[i][b] in three bands b (red, green,
//     blue light), measured against the bare paper;
//   - dot gain: a nominal coverage a prints as a + 4 g a (1 - a), g being the
//     extra coverage at 50 %;
//   - densities add (the inks are transparent dyes): the reflectance of band
//     b, relative to paper, is 10^-(sum over inks of D[i][b] * gained coverage);
//   - the three band reflectances are taken as linear sRGB (D50-adapted) and
//     give XYZ, then Lab relative to the paper;
//   - separation: for a Lab colour the colour inks alone are solved for (a
//     3 x 3 linear system in densities); black replaces their gray part
//     (black generation: k = kmax * ((gray - start) / (1 - start))^shape),
//     then the colour inks are solved again with that black in place (full
//     under-colour removal); out-of-gamut colours clip to 0 .. 100 % per ink;
//     above the total ink limit the colour inks shrink in proportion.
// A black-only preset gets a gray output profile from the black ink's curve.
// lcms2 writes the tables: AToB0 (CMYK -> Lab, 9^4 grid) for proofing and
// BToA0 (Lab -> CMYK, 33^3 grid) for printing, which lcms2 uses for every intent.
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "host/presets.h"

namespace {

using Bands = std::array<double, 3>;  // red, green, blue

// One device's inks on one paper.
struct InkModel {
    std::array<Bands, 4> density;  // C, M, Y, K optical densities per band at full coverage
    double dotGain;                // extra coverage at 50 % nominal
    double inkLimit;               // most total coverage of C + M + Y + K, 1 = one full ink
    double blackStart;             // gray component where black generation starts
    double blackShape;             // exponent of the black generation curve
    double blackMax;               // black at a full gray component
    Bands paper;                   // paper reflectance per band, for the media white point
};

// Plain paper: softer inks, more gain, less ink before it cockles.
constexpr InkModel kPlain{{{{1.20, 0.42, 0.16}, {0.12, 1.10, 0.52}, {0.03, 0.10, 0.95}, {1.35, 1.35, 1.30}}},
                          0.14,
                          2.6,
                          0.25,
                          1.4,
                          0.95,
                          {0.89, 0.89, 0.86}};
// Photo paper (the eight-plane preset): denser inks, less gain, more ink.
constexpr InkModel kPhoto{{{{1.60, 0.50, 0.18}, {0.14, 1.50, 0.60}, {0.03, 0.12, 1.30}, {1.90, 1.90, 1.85}}},
                          0.08,
                          3.0,
                          0.40,
                          1.8,
                          0.90,
                          {0.93, 0.93, 0.92}};

// Linear sRGB (D50-adapted, as ICC sRGB profiles carry it) to XYZ and back.
constexpr double kToXyz[3][3] = {{0.4361, 0.3851, 0.1431}, {0.2225, 0.7169, 0.0606}, {0.0139, 0.0971, 0.7141}};

double gained(const InkModel &m, double a) { return a + 4 * m.dotGain * a * (1 - a); }

// The nominal coverage that prints as gained coverage e (inverse of gained()).
double ungained(const InkModel &m, double e) {
    const double g = 4 * m.dotGain;
    if (g < 1e-9) return e;
    return ((1 + g) - std::sqrt((1 + g) * (1 + g) - 4 * g * e)) / (2 * g);
}

cmsCIELab labOfReflectance(const Bands &r) {
    cmsCIEXYZ xyz;
    xyz.X = kToXyz[0][0] * r[0] + kToXyz[0][1] * r[1] + kToXyz[0][2] * r[2];
    xyz.Y = kToXyz[1][0] * r[0] + kToXyz[1][1] * r[1] + kToXyz[1][2] * r[2];
    xyz.Z = kToXyz[2][0] * r[0] + kToXyz[2][1] * r[1] + kToXyz[2][2] * r[2];
    cmsCIELab lab;
    cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
    return lab;
}

// Forward model: nominal coverages C, M, Y, K (0 .. 1) to Lab relative to paper.
cmsCIELab labOfInk(const InkModel &m, const std::array<double, 4> &ink) {
    Bands r{};
    for (int b = 0; b < 3; ++b) {
        double d = 0;
        for (int i = 0; i < 4; ++i)
            d += m.density[static_cast<std::size_t>(i)][static_cast<std::size_t>(b)] *
                 gained(m, ink[static_cast<std::size_t>(i)]);
        r[static_cast<std::size_t>(b)] = std::pow(10.0, -d);
    }
    return labOfReflectance(r);
}

// Solves for the gained colour coverages that give band densities d with
// black k (gained) in place: Cramer's rule on the colour inks' densities.
std::array<double, 3> solveColour(const InkModel &m, Bands d, double k) {
    for (int b = 0; b < 3; ++b) d[static_cast<std::size_t>(b)] -= k * m.density[3][static_cast<std::size_t>(b)];
    double a[3][3];  // a[b][i]: density of ink i in band b
    for (int b = 0; b < 3; ++b)
        for (int i = 0; i < 3; ++i) a[b][i] = m.density[static_cast<std::size_t>(i)][static_cast<std::size_t>(b)];
    auto det = [](const double x[3][3]) {
        return x[0][0] * (x[1][1] * x[2][2] - x[1][2] * x[2][1]) -
               x[0][1] * (x[1][0] * x[2][2] - x[1][2] * x[2][0]) +
               x[0][2] * (x[1][0] * x[2][1] - x[1][1] * x[2][0]);
    };
    const double whole = det(a);
    std::array<double, 3> e{};
    for (int i = 0; i < 3; ++i) {
        double c[3][3];
        for (int b = 0; b < 3; ++b)
            for (int j = 0; j < 3; ++j) c[b][j] = j == i ? d[static_cast<std::size_t>(b)] : a[b][j];
        e[static_cast<std::size_t>(i)] = det(c) / whole;
    }
    return e;
}

// Inverse model: Lab relative to paper to nominal C, M, Y, K (0 .. 1).
std::array<double, 4> inkOfLab(const InkModel &m, const cmsCIELab &lab) {
    cmsCIEXYZ xyz;
    cmsLab2XYZ(cmsD50_XYZ(), &xyz, &lab);
    // Inverse of kToXyz, computed once.
    static const auto inverse = [] {
        std::array<std::array<double, 3>, 3> inv{};
        const auto &x = kToXyz;
        const double det = x[0][0] * (x[1][1] * x[2][2] - x[1][2] * x[2][1]) -
                           x[0][1] * (x[1][0] * x[2][2] - x[1][2] * x[2][0]) +
                           x[0][2] * (x[1][0] * x[2][1] - x[1][1] * x[2][0]);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
                inv[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                    (x[r1][c1] * x[r2][c2] - x[r1][c2] * x[r2][c1]) / det;
            }
        return inv;
    }();
    Bands d{};
    for (int b = 0; b < 3; ++b) {
        const auto &row = inverse[static_cast<std::size_t>(b)];
        const double r = row[0] * xyz.X + row[1] * xyz.Y + row[2] * xyz.Z;
        d[static_cast<std::size_t>(b)] = -std::log10(std::clamp(r, 1e-4, 1.0));
    }
    // Black generation from the gray part of the colour-only separation.
    const std::array<double, 3> alone = solveColour(m, d, 0);
    const double gray = std::clamp(std::min({alone[0], alone[1], alone[2]}), 0.0, 1.0);
    const double k = gray <= m.blackStart
                         ? 0.0
                         : m.blackMax * std::pow((gray - m.blackStart) / (1 - m.blackStart), m.blackShape);
    const std::array<double, 3> e = solveColour(m, d, k);  // under-colour removal
    std::array<double, 4> ink{};
    for (int i = 0; i < 3; ++i)
        ink[static_cast<std::size_t>(i)] = ungained(m, std::clamp(e[static_cast<std::size_t>(i)], 0.0, 1.0));
    ink[3] = ungained(m, k);
    const double colour = ink[0] + ink[1] + ink[2];
    if (colour + ink[3] > m.inkLimit && colour > 0) {
        const double scale = std::max(0.0, m.inkLimit - ink[3]) / colour;
        for (int i = 0; i < 3; ++i) ink[static_cast<std::size_t>(i)] *= scale;
    }
    return ink;
}

int sampleLabOfInk(const cmsUInt16Number in[], cmsUInt16Number out[], void *cargo) {
    const auto &m = *static_cast<const InkModel *>(cargo);
    const cmsCIELab lab = labOfInk(m, {in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0, in[3] / 65535.0});
    cmsFloat2LabEncoded(out, &lab);
    return 1;
}

int sampleInkOfLab(const cmsUInt16Number in[], cmsUInt16Number out[], void *cargo) {
    const auto &m = *static_cast<const InkModel *>(cargo);
    cmsCIELab lab;
    cmsLabEncoded2Float(&lab, in);
    const std::array<double, 4> ink = inkOfLab(m, lab);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<cmsUInt16Number>(std::lround(ink[static_cast<std::size_t>(i)] * 65535));
    return 1;
}

// Identity curves, a table of grid^inputs points sampled from the model,
// identity curves: the shape lcms2 stores as lutAtoBType / lutBtoAType.
cmsPipeline *modelPipeline(const InkModel &m, int inputs, int outputs, int grid, cmsSAMPLER16 sampler) {
    cmsPipeline *p =
        cmsPipelineAlloc(nullptr, static_cast<cmsUInt32Number>(inputs), static_cast<cmsUInt32Number>(outputs));
    cmsStage *clut =
        cmsStageAllocCLut16bit(nullptr, static_cast<cmsUInt32Number>(grid), static_cast<cmsUInt32Number>(inputs),
                               static_cast<cmsUInt32Number>(outputs), nullptr);
    if (!p || !clut || !cmsStageSampleCLut16bit(clut, sampler, const_cast<InkModel *>(&m), 0)) return nullptr;
    cmsPipelineInsertStage(p, cmsAT_END,
                           cmsStageAllocToneCurves(nullptr, static_cast<cmsUInt32Number>(inputs), nullptr));
    cmsPipelineInsertStage(p, cmsAT_END, clut);
    cmsPipelineInsertStage(p, cmsAT_END,
                           cmsStageAllocToneCurves(nullptr, static_cast<cmsUInt32Number>(outputs), nullptr));
    return p;
}

void describe(cmsHPROFILE profile, const std::string &text) {
    for (auto [tag, words] : {std::pair{cmsSigProfileDescriptionTag, text},
                              std::pair{cmsSigCopyrightTag, std::string("No copyright, use freely")}}) {
        cmsMLU *mlu = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(mlu, "en", "US", words.c_str());
        cmsWriteTag(profile, tag, mlu);
        cmsMLUfree(mlu);
    }
}

cmsCIEXYZ paperWhite(const InkModel &m) {
    cmsCIEXYZ xyz;
    xyz.X = kToXyz[0][0] * m.paper[0] + kToXyz[0][1] * m.paper[1] + kToXyz[0][2] * m.paper[2];
    xyz.Y = kToXyz[1][0] * m.paper[0] + kToXyz[1][1] * m.paper[1] + kToXyz[1][2] * m.paper[2];
    xyz.Z = kToXyz[2][0] * m.paper[0] + kToXyz[2][1] * m.paper[1] + kToXyz[2][2] * m.paper[2];
    return xyz;
}

cmsHPROFILE cmykProfile(const InkModel &m, const std::string &text) {
    cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(h, 4.3);
    cmsSetDeviceClass(h, cmsSigOutputClass);
    cmsSetColorSpace(h, cmsSigCmykData);
    cmsSetPCS(h, cmsSigLabData);
    cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);
    describe(h, text);
    const cmsCIEXYZ white = paperWhite(m);
    cmsWriteTag(h, cmsSigMediaWhitePointTag, &white);
    cmsPipeline *toLab = modelPipeline(m, 4, 3, 9, sampleLabOfInk);
    cmsPipeline *toInk = modelPipeline(m, 3, 4, 33, sampleInkOfLab);
    const bool ok =
        toLab && toInk && cmsWriteTag(h, cmsSigAToB0Tag, toLab) && cmsWriteTag(h, cmsSigBToA0Tag, toInk);
    if (toLab) cmsPipelineFree(toLab);
    if (toInk) cmsPipelineFree(toInk);
    if (!ok) {
        cmsCloseProfile(h);
        return nullptr;
    }
    return h;
}

// Black only: device gray g (1 white) prints black coverage 1 - g; its
// luminance relative to paper is the gray profile's tone curve.
cmsHPROFILE grayProfile(const InkModel &m, const std::string &text) {
    float y[256];
    for (int g = 0; g < 256; ++g) {
        const double k = 1 - g / 255.0;
        y[g] = static_cast<float>(std::pow(10.0, -m.density[3][1] * gained(m, k)));
    }
    cmsToneCurve *curve = cmsBuildTabulatedToneCurveFloat(nullptr, 256, y);
    cmsHPROFILE h = curve ? cmsCreateGrayProfile(cmsD50_xyY(), curve) : nullptr;
    if (curve) cmsFreeToneCurve(curve);
    if (!h) return nullptr;
    cmsSetDeviceClass(h, cmsSigOutputClass);
    describe(h, text);
    return h;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: profile_gen FOLDER\n");
        return 2;
    }
    for (const inkband::host::Preset &preset : inkband::host::presets()) {
        inkband::host::ModePlan plan;
        std::string error;
        const bool eightPlanes =
            inkband::host::planFor(inkband::host::settingsFor(preset, preset.resolution, 1), plan, error) &&
            plan.outputPlanes == 8;
        const InkModel &model = eightPlanes ? kPhoto : kPlain;
        const std::string text = std::string("inkband ") + preset.name + " (ink model)";
        cmsHPROFILE h = preset.monoRequest ? grayProfile(model, text) : cmykProfile(model, text);
        const std::string path = std::string(argv[1]) + "/" + preset.name + ".icc";
        if (!h || !cmsSaveProfileToFile(h, path.c_str())) {
            std::fprintf(stderr, "profile_gen: cannot write %s\n", path.c_str());
            if (h) cmsCloseProfile(h);
            return 1;
        }
        cmsCloseProfile(h);
    }
    return 0;
}
