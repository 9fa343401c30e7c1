// device_policy_test.cpp -- the device description against CUPS's own media
// table and the printable line, and the job policy's table: every request
// names a preset that prints what it asks for, at the resolution it names.
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <optional>
#include <string>

#include "host/device.h"
#include "host/policy.h"
#include "host/presets.h"

namespace host = inkband::host;

namespace {

// Each medium's names and sizes are the ones CUPS (and so PAPPL) knows it by,
// it fits the printable line, and the page bound holds its longest page.
TEST(Device, MediaAreCupsMediaWithinTheLineAndThePageBound) {
    const int lineHmm = host::lineWidthHundredthsOfInch() * 254 / 10;
    for (const host::Medium &m : host::media()) {
        SCOPED_TRACE(m.pwgName);
        const pwg_media_t *pwg = pwgMediaForPWG(m.pwgName);
        ASSERT_NE(pwg, nullptr);
        EXPECT_EQ(m.width, pwg->width);
        EXPECT_EQ(m.length, pwg->length);
        const pwg_media_t *byPpd = pwgMediaForPPD(m.ppdName);
        ASSERT_NE(byPpd, nullptr);
        EXPECT_STREQ(byPpd->pwg, m.pwgName);
        EXPECT_EQ(host::findMedium(m.pwgName), &m);
        EXPECT_LE(m.width, lineHmm);
        EXPECT_GT(m.width, 2 * host::marginHundredthsOfMm());
        for (int dpi : host::resolutions())
            EXPECT_LT(static_cast<int64_t>(m.length) * dpi / 2540, host::maxPageRows(dpi));
    }
    EXPECT_EQ(host::findMedium("iso_a3_297x420mm"), nullptr);
    EXPECT_EQ(host::maxPageRows(), host::maxPageRows(host::resolutions().back()));
    EXPECT_EQ(host::pointsOf(host::marginHundredthsOfMm()), 9);  // 1/8 inch
}

TEST(Device, ResolutionsAreTheOnlySupportedOnes) {
    for (int dpi : host::resolutions()) EXPECT_TRUE(host::isSupportedResolution(dpi));
    for (int dpi : {0, -300, 150, 301, 1200}) EXPECT_FALSE(host::isSupportedResolution(dpi)) << dpi;
    EXPECT_TRUE(host::isSupportedResolution(host::defaultResolution()));
    EXPECT_EQ(host::resolutionList(), "300 or 600");
}

// The default request prints with the default preset, which is listed first.
TEST(Policy, DefaultRequestGivesTheDefaultPreset) {
    EXPECT_STREQ(host::presetFor(host::JobRequest{}), host::kDefaultPreset);
    EXPECT_STREQ(host::presets().front().name, host::kDefaultPreset);
}

// A request's preset is known and its mode prints colour exactly when asked,
// photo paper in colour (drafts aside) in the split mode.
void expectPrintsWhatItAsks(const host::JobRequest &request) {
    host::PresetChoice choice;
    std::string error;
    ASSERT_TRUE(host::choosePreset(request, choice, error)) << error;
    SCOPED_TRACE(choice.preset);
    EXPECT_EQ(choice.resolution, request.resolution);
    const host::Preset *preset = host::findPreset(choice.preset);
    ASSERT_NE(preset, nullptr);
    host::ModePlan plan;
    const int dpi = request.resolution;
    ASSERT_TRUE(host::planFor(host::settingsFor(*preset, dpi, host::lineWidthPixels(dpi)), plan, error)) << error;
    EXPECT_EQ(plan.mode != 1, request.color);
    if (request.color && request.media == host::MediaType::Photo && request.quality != host::Quality::Draft) {
        EXPECT_EQ(plan.mode, 7);
    }
}

TEST(Policy, EveryRequestPrintsWhatItAsks) {
    using Q = host::Quality;
    using M = host::MediaType;
    for (const host::PrinterKind printer : {host::PrinterKind::Document, host::PrinterKind::Photo}) {
        for (const bool colour : {true, false}) {
            for (const Q quality : {Q::Draft, Q::Normal, Q::High}) {
                for (const M media : {M::Plain, M::Matte, M::Glossy, M::Photo}) {
                    for (int dpi : host::resolutions())
                        expectPrintsWhatItAsks(host::JobRequest{colour, quality, media, dpi, printer});
                }
            }
        }
    }
}

TEST(Policy, ResolutionIsTheRequestsOrThePresetsAndRefusedWhenUnknown) {
    host::PresetChoice choice;
    std::string error;
    host::JobRequest request;
    request.color = false;
    request.quality = host::Quality::Draft;
    ASSERT_TRUE(host::choosePreset(request, choice, error)) << error;
    EXPECT_EQ(choice.resolution, host::findPreset(choice.preset)->resolution);
    request.resolution = 1200;
    EXPECT_FALSE(host::choosePreset(request, choice, error));
    EXPECT_EQ(choice.preset, nullptr);
    EXPECT_NE(error.find("1200"), std::string::npos) << error;
    EXPECT_EQ(host::presetFor(request), nullptr);
}

TEST(Policy, MediaTypeNamesFromThePpdAndIpp) {
    struct Row {
        const char *name;
        bool ipp;                              // an IPP keyword, else a PPD choice
        std::optional<host::MediaType> media;  // nullopt: unknown
    };
    const Row rows[] = {
        {"Plain", false, host::MediaType::Plain},
        {"Matte", false, host::MediaType::Matte},
        {"Glossy", false, host::MediaType::Glossy},
        {"Photo", false, host::MediaType::Photo},
        {"plain", false, std::nullopt},
        {"stationery", true, host::MediaType::Plain},
        {"stationery-inkjet", true, host::MediaType::Plain},
        {"photographic-matte", true, host::MediaType::Matte},
        {"photographic-glossy", true, host::MediaType::Glossy},
        {"photographic-semi-gloss", true, host::MediaType::Glossy},
        {"photographic", true, host::MediaType::Photo},
        {"photographic-film", true, std::nullopt},
        {"", true, std::nullopt},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.ipp ? host::mediaTypeFromIpp(r.name) : host::mediaTypeFromPpd(r.name), r.media) << r.name;
}

}  // namespace
