// printer_app_unit_test.cpp -- the printer application's own decisions: every
// quality, colour mode and media type a driver offers selects a preset the
// library takes, the driver data is the device description, and the
// printer=NAME,DRIVER,URI option is read or refused as documented.
#include <gtest/gtest.h>

#include <string>

#include "app.h"
#include "host/device.h"
#include "host/presets.h"

namespace app = inkband::printer_app;
namespace host = inkband::host;

namespace {

// Every combination a client can ask of a family prints with a known preset
// that selects a print mode at every resolution; colour output only where
// the colour mode asks for it.
TEST(PrinterAppDrivers, EveryOfferedCombinationSelectsAPrintMode)
{
    for (const app::DriverFamily *family : app::driverFamilies()) {
        for (pappl_color_mode_t mode : {PAPPL_COLOR_MODE_COLOR, PAPPL_COLOR_MODE_MONOCHROME}) {
            if (mode == PAPPL_COLOR_MODE_COLOR && !family->color)
                continue;
            for (const char *type : family->mediaTypes) {
                for (ipp_quality_t quality : {IPP_QUALITY_DRAFT, IPP_QUALITY_NORMAL, IPP_QUALITY_HIGH}) {
                    const char *name = app::presetFor(*family, quality, mode, type);
                    SCOPED_TRACE(std::string(family->name) + " " + type + " quality " + std::to_string(quality) +
                                 " -> " + (name ? name : "(null)"));
                    ASSERT_NE(name, nullptr);
                    const host::Preset *preset = host::findPreset(name);
                    ASSERT_NE(preset, nullptr);
                    for (int dpi : host::resolutions()) {
                        host::ModePlan plan;
                        std::string error;
                        ASSERT_TRUE(
                            host::planFor(host::settingsFor(*preset, dpi, app::maxLineWidth(dpi)), plan, error))
                            << dpi << " dpi: " << error;
                        bool colour = false;
                        for (int i = 0; i < plan.inputPlanes; ++i)
                            colour |= plan.planes[i].letter != 'K' && plan.planes[i].letter != 'k';
                        EXPECT_EQ(colour, mode == PAPPL_COLOR_MODE_COLOR) << dpi << " dpi";
                    }
                }
            }
        }
    }
}

// The photo family prints colour in the eight-plane mode on every paper it
// offers, drafts excepted.
TEST(PrinterAppDrivers, PhotoFamilyPrintsNormalAndHighInTheEightPlaneMode)
{
    for (const char *type : app::photoFamily().mediaTypes) {
        for (ipp_quality_t quality : {IPP_QUALITY_NORMAL, IPP_QUALITY_HIGH}) {
            SCOPED_TRACE(type);
            host::ModePlan plan;
            std::string error;
            const host::Preset *preset =
                host::findPreset(app::presetFor(app::photoFamily(), quality, PAPPL_COLOR_MODE_COLOR, type));
            ASSERT_NE(preset, nullptr);
            const int dpi = host::defaultResolution();
            ASSERT_TRUE(host::planFor(host::settingsFor(*preset, dpi, app::maxLineWidth(dpi)), plan, error)) << error;
            EXPECT_EQ(plan.mode, 7);
            EXPECT_EQ(plan.outputPlanes, 8);
        }
    }
}

// What PAPPL is told a printer of each family takes is the device description:
// the media in its order, the margins, the resolutions and their default.
TEST(PrinterAppDrivers, DriverDataIsTheDeviceDescription)
{
    for (const app::DriverFamily *family : app::driverFamilies()) {
        SCOPED_TRACE(family->name);
        pappl_pr_driver_data_t data = {};
        ASSERT_TRUE(app::fillDriverData(nullptr, family->name, "", "", &data, nullptr, nullptr));
        const auto media = host::media();
        ASSERT_EQ(data.num_media, static_cast<int>(media.size()));
        for (std::size_t i = 0; i < media.size(); ++i)
            EXPECT_STREQ(data.media[i], media[i].pwgName);
        EXPECT_STREQ(data.media_default.size_name, media.front().pwgName);
        EXPECT_EQ(data.media_default.size_width, media.front().width);
        EXPECT_EQ(data.media_default.size_length, media.front().length);
        const int margin = host::marginHundredthsOfMm();
        EXPECT_EQ(data.left_right, margin);
        EXPECT_EQ(data.bottom_top, margin);
        for (int side : {data.media_default.left_margin, data.media_default.right_margin,
                         data.media_default.top_margin, data.media_default.bottom_margin})
            EXPECT_EQ(side, margin);
        const auto dpis = host::resolutions();
        ASSERT_EQ(data.num_resolution, static_cast<int>(dpis.size()));
        for (std::size_t i = 0; i < dpis.size(); ++i) {
            EXPECT_EQ(data.x_resolution[i], dpis[i]);
            EXPECT_EQ(data.y_resolution[i], dpis[i]);
        }
        EXPECT_EQ(data.x_default, host::defaultResolution());
        EXPECT_EQ(data.y_default, host::defaultResolution());
        EXPECT_STREQ(data.media_default.type, family->mediaTypes[0]);
    }
}

TEST(PrinterAppDrivers, FamiliesAreFoundByTheirOwnNamesOnly)
{
    for (const app::DriverFamily *family : app::driverFamilies())
        EXPECT_EQ(app::findFamily(family->name), family);
    EXPECT_EQ(app::findFamily(""), nullptr);
    EXPECT_EQ(app::findFamily("inkband-colour"), nullptr);
}

struct EntryCase {
    const char *value;   // the printer= option's value
    bool ok;             // accepted?
    const char *name;    // expected fields when accepted
    const char *driver;
    const char *uri;
    const char *error;   // part of the message when refused
};

constexpr EntryCase kEntryCases[] = {
    {"office,inkband-color,file:///tmp/out", true, "office", "inkband-color", "file:///tmp/out", ""},
    {"a.b-c_1,inkband-mono,socket://10.0.0.5:9100", true, "a.b-c_1", "inkband-mono", "socket://10.0.0.5:9100", ""},
    {"p,inkband-photo,file:///tmp/a,b", true, "p", "inkband-photo", "file:///tmp/a,b", ""},  // commas stay in the URI
    {"office,inkband-color", false, "", "", "", "NAME,DRIVER,DEVICE-URI"},
    {"office", false, "", "", "", "NAME,DRIVER,DEVICE-URI"},
    {",inkband-color,file:///tmp/out", false, "", "", "", "1 to 127 characters"},
    {"my printer,inkband-color,file:///tmp/out", false, "", "", "", "letters, digits"},
    {"../x,inkband-color,file:///tmp/out", false, "", "", "", "letters, digits"},
    {"office,inkband-laser,file:///tmp/out", false, "", "", "", "unknown driver 'inkband-laser'"},
    {"office,inkband-color,/tmp/out", false, "", "", "", "needs a scheme"},
    {"office,inkband-color,", false, "", "", "", "needs a scheme"},
};

TEST(PrinterAppOptions, PrinterEntryIsSplitOrRefusedWithAReason)
{
    for (const EntryCase &c : kEntryCases) {
        SCOPED_TRACE(c.value);
        app::PrinterEntry entry;
        std::string error;
        ASSERT_EQ(app::parsePrinterEntry(c.value, entry, error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(entry.name, c.name);
            EXPECT_EQ(entry.driver, c.driver);
            EXPECT_EQ(entry.deviceUri, c.uri);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

}  // namespace
