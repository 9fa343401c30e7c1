// driver_color.cpp -- the colour driver family: cyan, magenta, yellow and
// black inks, plain and photo media; a document printer to the job policy.
#include "app.h"

namespace inkband::printer_app {

namespace {

constexpr const char *kColorMediaTypes[] = {"stationery", "stationery-inkjet", "photographic-matte",
                                            "photographic-glossy", "photographic"};

constexpr InkSupply kColorInks[] = {
    {PAPPL_SUPPLY_COLOR_BLACK, "Black Ink"},
    {PAPPL_SUPPLY_COLOR_CYAN, "Cyan Ink"},
    {PAPPL_SUPPLY_COLOR_MAGENTA, "Magenta Ink"},
    {PAPPL_SUPPLY_COLOR_YELLOW, "Yellow Ink"},
};

constexpr DriverFamily kColor = {
    "inkband-color",
    "inkband Colour Inkjet",
    true,
    host::PrinterKind::Document,
    PAPPL_KIND_DOCUMENT,
    kColorMediaTypes,
    kColorInks,
    10,
    6,
};

}  // namespace

const DriverFamily &colorFamily() { return kColor; }

}  // namespace inkband::printer_app
