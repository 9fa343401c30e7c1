// driver_photo.cpp -- the photo driver family: a photo printer to the job
// policy, which prints its colour in the eight-plane mode except for drafts.
#include "app.h"

namespace inkband::printer_app {

namespace {

constexpr const char *kPhotoMediaTypes[] = {"photographic-glossy", "photographic-matte", "photographic",
                                            "stationery"};

constexpr DriverFamily kPhoto = {
    "inkband-photo",
    "inkband Photo Inkjet",
    true,
    host::PrinterKind::Photo,
    static_cast<pappl_kind_t>(PAPPL_KIND_DOCUMENT | PAPPL_KIND_PHOTO),
    kPhotoMediaTypes,
    4,
    4,
};

}  // namespace

const DriverFamily &photoFamily() { return kPhoto; }

}  // namespace inkband::printer_app
