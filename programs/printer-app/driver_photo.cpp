// driver_photo.cpp -- the photo driver family: the eight-plane photo mode for
// normal and high quality, plain colour for drafts.
#include "app.h"

namespace inkband::printer_app {

namespace {

constexpr const char *kPhotoMediaTypes[] = {"photographic-glossy", "photographic-matte", "stationery"};

constexpr InkSupply kPhotoInks[] = {
    {PAPPL_SUPPLY_COLOR_BLACK, "Black Ink"},        // monochrome pages
    {PAPPL_SUPPLY_COLOR_BLACK, "Photo Black Ink"},  // the photo mode's second black
    {PAPPL_SUPPLY_COLOR_CYAN, "Cyan Ink"},
    {PAPPL_SUPPLY_COLOR_MAGENTA, "Magenta Ink"},
    {PAPPL_SUPPLY_COLOR_YELLOW, "Yellow Ink"},
};

constexpr DriverFamily kPhoto = {
    "inkband-photo",
    "inkband Photo Inkjet",
    true,
    {"color-draft", "photo", "photo"},  // drafts need no eight-plane detail
    {"mono-draft", "mono-fine", "mono-fine"},
    static_cast<pappl_kind_t>(PAPPL_KIND_DOCUMENT | PAPPL_KIND_PHOTO),
    kPhotoMediaTypes,
    kPhotoInks,
    4,
    4,
};

}  // namespace

const DriverFamily &photoFamily() { return kPhoto; }

}  // namespace inkband::printer_app
