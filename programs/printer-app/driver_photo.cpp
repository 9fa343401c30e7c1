// driver_photo.cpp -- the photo driver family: a photo printer to the job
// policy, which prints its colour in the eight-plane mode except for drafts.
#include "app.h"

namespace inkband::printer_app {

namespace {

constexpr const char *kPhotoMediaTypes[] = {"photographic-glossy", "photographic-matte", "photographic",
                                            "stationery"};

constexpr InkSupply kPhotoInks[] = {
    {PAPPL_SUPPLY_COLOR_BLACK, "Black Ink"},        // monochrome pages
    {PAPPL_SUPPLY_COLOR_BLACK, "Photo Black Ink"},  // the photo mode's second black
    {PAPPL_SUPPLY_COLOR_CYAN, "Cyan Ink"},         {PAPPL_SUPPLY_COLOR_MAGENTA, "Magenta Ink"},
    {PAPPL_SUPPLY_COLOR_YELLOW, "Yellow Ink"},
};

constexpr DriverFamily kPhoto = {
    "inkband-photo",
    "inkband Photo Inkjet",
    true,
    host::PrinterKind::Photo,
    static_cast<pappl_kind_t>(PAPPL_KIND_DOCUMENT | PAPPL_KIND_PHOTO),
    kPhotoMediaTypes,
    kPhotoInks,
    4,
    4,
};

}  // namespace

const DriverFamily &photoFamily() { return kPhoto; }

}  // namespace inkband::printer_app
