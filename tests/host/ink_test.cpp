// ink_test.cpp -- the device description's inks against the library's mode
// tables: each ink lists exactly the presets whose planes print it.
#include <gtest/gtest.h>

#include <string>

#include "host/device.h"
#include "host/presets.h"

namespace host = inkband::host;

namespace {

// Every plane of every preset is a device ink that names the preset, and no
// ink names a preset without such a plane (read at each resolution, since a
// preset's planes must not depend on it).
TEST(DeviceInks, EachInkListsThePresetsWhosePlanesPrintIt) {
    for (const host::Preset &preset : host::presets()) {
        for (int dpi : host::resolutions()) {
            SCOPED_TRACE(std::string(preset.name) + " at " + std::to_string(dpi) + " dpi");
            host::ModePlan plan;
            std::string error;
            ASSERT_TRUE(host::planFor(host::settingsFor(preset, dpi, host::lineWidthPixels(dpi)), plan, error))
                << error;
            std::string planes;
            for (int i = 0; i < plan.inputPlanes; ++i) {
                const host::Ink *ink = host::findInk(plan.planes[i].letter);
                ASSERT_NE(ink, nullptr) << "plane " << plan.planes[i].letter << " is no device ink";
                EXPECT_TRUE(host::printsWith(*ink, preset.name)) << ink->keyword;
                planes += plan.planes[i].letter;
            }
            for (const host::Ink &ink : host::inks()) {
                if (!host::printsWith(ink, preset.name)) continue;
                EXPECT_NE(planes.find(ink.letter), std::string::npos) << ink.keyword << " is not printed";
            }
        }
    }
    for (const host::Ink &ink : host::inks())
        for (const char *name : ink.presets)
            EXPECT_NE(host::findPreset(name), nullptr) << ink.keyword << ": " << name;
}

}  // namespace
