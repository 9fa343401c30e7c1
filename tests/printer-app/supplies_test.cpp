// supplies_test.cpp -- the supplies a driver family reports: the inks of the
// presets it prints with, and nothing else.
#include <gtest/gtest.h>

#include <string>

#include "app.h"
#include "host/device.h"
#include "host/presets.h"

namespace app = inkband::printer_app;
namespace host = inkband::host;

namespace {

// The plane letters of every preset a family's quality, colour mode and
// media type select are among its supplies.
TEST(PrinterAppSupplies, EveryPresetsPlanesAreAmongItsDriversSupplies) {
    for (const app::DriverFamily *family : app::driverFamilies()) {
        std::string supplies;
        for (const host::Ink *ink : app::familyInks(*family)) supplies += ink->letter;
        for (pappl_color_mode_t mode : {PAPPL_COLOR_MODE_COLOR, PAPPL_COLOR_MODE_MONOCHROME})
            for (const char *type : family->mediaTypes)
                for (ipp_quality_t quality : {IPP_QUALITY_DRAFT, IPP_QUALITY_NORMAL, IPP_QUALITY_HIGH}) {
                    const char *name = host::presetFor(app::jobRequestFor(*family, quality, mode, type));
                    SCOPED_TRACE(std::string(family->name) + " " + type + " -> " + (name ? name : "(null)"));
                    const host::Preset *preset = name ? host::findPreset(name) : nullptr;
                    ASSERT_NE(preset, nullptr);
                    host::ModePlan plan;
                    std::string error;
                    const int dpi = preset->resolution;
                    ASSERT_TRUE(
                        host::planFor(host::settingsFor(*preset, dpi, host::lineWidthPixels(dpi)), plan, error))
                        << error;
                    for (int i = 0; i < plan.inputPlanes; ++i)
                        EXPECT_NE(supplies.find(plan.planes[i].letter), std::string::npos)
                            << "plane " << plan.planes[i].letter << " is not among the supplies " << supplies;
                }
    }
}

// What each family reports, and as which PAPPL colour: the colour families
// print with both blacks (matte and glossy paper, the photo mode), the
// monochrome one with K alone.
TEST(PrinterAppSupplies, FamiliesReportTheirInks) {
    const struct {
        const app::DriverFamily &family;
        const char *letters;
    } cases[] = {{app::monoFamily(), "K"}, {app::colorFamily(), "CMYKk"}, {app::photoFamily(), "CMYKk"}};
    for (const auto &c : cases) {
        std::string letters;
        for (const host::Ink *ink : app::familyInks(c.family)) letters += ink->letter;
        EXPECT_EQ(letters, c.letters) << c.family.name;
    }
    EXPECT_EQ(app::supplyColor(host::findInk('C')->color), PAPPL_SUPPLY_COLOR_CYAN);
    EXPECT_EQ(app::supplyColor(host::findInk('M')->color), PAPPL_SUPPLY_COLOR_MAGENTA);
    EXPECT_EQ(app::supplyColor(host::findInk('Y')->color), PAPPL_SUPPLY_COLOR_YELLOW);
    EXPECT_EQ(app::supplyColor(host::findInk('k')->color), PAPPL_SUPPLY_COLOR_BLACK);
}

}  // namespace
