// printer_app_unit_test.cpp -- the printer application's own decisions: every
// quality and colour mode a driver offers selects a preset the library takes,
// and the printer=NAME,DRIVER,URI option is read or refused as documented.
#include <gtest/gtest.h>

#include <string>

#include "app.h"
#include "host/presets.h"

namespace app = inkband::printer_app;
namespace host = inkband::host;

namespace {

// Every combination a client can ask of a family prints with a known preset
// that selects a print mode at both resolutions; colour output only where
// the colour mode asks for it.
TEST(PrinterAppDrivers, EveryOfferedCombinationSelectsAPrintMode)
{
    for (const app::DriverFamily *family : app::driverFamilies()) {
        for (pappl_color_mode_t mode : {PAPPL_COLOR_MODE_COLOR, PAPPL_COLOR_MODE_MONOCHROME}) {
            if (mode == PAPPL_COLOR_MODE_COLOR && !family->color)
                continue;
            for (ipp_quality_t quality : {IPP_QUALITY_DRAFT, IPP_QUALITY_NORMAL, IPP_QUALITY_HIGH}) {
                const char *name = app::presetFor(*family, quality, mode);
                SCOPED_TRACE(std::string(family->name) + " quality " + std::to_string(quality) + " -> " +
                             (name ? name : "(null)"));
                ASSERT_NE(name, nullptr);
                const host::Preset *preset = host::findPreset(name);
                ASSERT_NE(preset, nullptr);
                for (int dpi : app::kResolutions) {
                    host::ModePlan plan;
                    std::string error;
                    ASSERT_TRUE(host::planFor(host::settingsFor(*preset, dpi, app::maxLineWidth(dpi)), plan, error))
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

TEST(PrinterAppDrivers, PhotoFamilyPrintsNormalAndHighInTheEightPlaneMode)
{
    for (ipp_quality_t quality : {IPP_QUALITY_NORMAL, IPP_QUALITY_HIGH}) {
        host::ModePlan plan;
        std::string error;
        const host::Preset *preset =
            host::findPreset(app::presetFor(app::photoFamily(), quality, PAPPL_COLOR_MODE_COLOR));
        ASSERT_NE(preset, nullptr);
        ASSERT_TRUE(host::planFor(host::settingsFor(*preset, 600, app::maxLineWidth(600)), plan, error)) << error;
        EXPECT_EQ(plan.mode, 7);
        EXPECT_EQ(plan.outputPlanes, 8);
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
