// front_end_policy_test.cpp -- the CUPS filter and the printer application
// print one request with the same preset: for every row of the job policy's
// table (colour or black, quality, media type), the filter's option reading
// with the built PPD and the printer application's IPP mapping agree with
// each other and with the policy.
#include <gtest/gtest.h>

#include <string>

#include "app.h"
#include "host/device.h"
#include "host/policy.h"
#include "job_options.h"

namespace app = inkband::printer_app;
namespace host = inkband::host;
namespace filter = inkband::filter;

namespace {

struct QualityNames {
    host::Quality quality;
    const char *ppd;    // cupsPrintQuality choice
    ipp_quality_t ipp;  // print-quality
};
constexpr QualityNames kQualities[] = {
    {host::Quality::Draft, "Draft", IPP_QUALITY_DRAFT},
    {host::Quality::Normal, "Normal", IPP_QUALITY_NORMAL},
    {host::Quality::High, "High", IPP_QUALITY_HIGH},
};

struct MediaNames {
    host::MediaType media;
    const char *ppd;  // MediaType choice
    const char *ipp;  // media-col's media-type keyword
};
constexpr MediaNames kMediaTypes[] = {
    {host::MediaType::Plain, "Plain", "stationery"},
    {host::MediaType::Matte, "Matte", "photographic-matte"},
    {host::MediaType::Glossy, "Glossy", "photographic-glossy"},
    {host::MediaType::Photo, "Photo", "photographic"},
};

// The preset the filter picks for a colour model, quality and media type,
// read as CUPS hands them over, with the built PPD's defaults beneath.
std::string filterPreset(const char *colorModel, const char *quality, const char *media, int dpi) {
    inkband::host::RasterPage first;
    first.number = 1;
    first.resolution = dpi;
    first.width = host::lineWidthPixels(dpi);
    first.height = 1;
    first.header.cupsColorSpace = CUPS_CSPACE_SRGB;
    const std::string options =
        std::string("ColorModel=") + colorModel + " cupsPrintQuality=" + quality + " MediaType=" + media;
    filter::JobChoices choices;
    host::HostJobOptions job;
    std::string error;
    if (!filter::readChoices(options.c_str(), INKBAND_PPD, first, choices, error) ||
        !filter::jobOptionsFor(choices, first, job, error))
        return "refused: " + error;
    EXPECT_EQ(job.resolution, dpi);
    return job.preset;
}

TEST(FrontEndPolicy, FilterAndPrinterAppPickTheSamePresetForEveryRow) {
    for (const bool colour : {true, false}) {
        const app::DriverFamily &family = colour ? app::colorFamily() : app::monoFamily();
        const pappl_color_mode_t mode = colour ? PAPPL_COLOR_MODE_COLOR : PAPPL_COLOR_MODE_MONOCHROME;
        for (const QualityNames &q : kQualities) {
            for (const MediaNames &m : kMediaTypes) {
                const host::JobRequest request{colour, q.quality, m.media, 0, host::PrinterKind::Document};
                const char *policy = host::presetFor(request);
                ASSERT_NE(policy, nullptr);
                SCOPED_TRACE(std::string(colour ? "colour " : "black ") + q.ppd + " " + m.ppd + " -> " + policy);
                EXPECT_STREQ(host::presetFor(app::jobRequestFor(family, q.ipp, mode, m.ipp)), policy);
                for (int dpi : host::resolutions())
                    EXPECT_EQ(filterPreset(colour ? "RGB" : "Gray", q.ppd, m.ppd, dpi), policy) << dpi << " dpi";
            }
        }
    }
}

// The photo family's own rule comes from the same policy, asked as a photo printer.
TEST(FrontEndPolicy, PhotoFamilyAsksThePolicyAsAPhotoPrinter) {
    for (const QualityNames &q : kQualities) {
        for (const MediaNames &m : kMediaTypes) {
            for (const bool colour : {true, false}) {
                SCOPED_TRACE(std::string(q.ppd) + " " + m.ppd + (colour ? " colour" : " black"));
                const host::JobRequest request{colour, q.quality, m.media, 0, host::PrinterKind::Photo};
                EXPECT_STREQ(host::presetFor(app::jobRequestFor(
                                 app::photoFamily(), q.ipp,
                                 colour ? PAPPL_COLOR_MODE_COLOR : PAPPL_COLOR_MODE_MONOCHROME, m.ipp)),
                             host::presetFor(request));
            }
        }
    }
}

}  // namespace
