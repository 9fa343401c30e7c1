// driver_color.cpp -- the colour driver family: plain and photo media, a
// document printer to the job policy, so both blacks beside the colour inks.
#include "app.h"

namespace inkband::printer_app {

namespace {

constexpr const char *kColorMediaTypes[] = {"stationery", "stationery-inkjet", "photographic-matte",
                                            "photographic-glossy", "photographic"};

constexpr DriverFamily kColor = {
    "inkband-color",     "inkband Colour Inkjet", true, host::PrinterKind::Document,
    PAPPL_KIND_DOCUMENT, kColorMediaTypes,        10,   6,
};

}  // namespace

const DriverFamily &colorFamily() { return kColor; }

}  // namespace inkband::printer_app
