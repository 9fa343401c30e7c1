// driver_mono.cpp -- the monochrome driver family: one black ink, so the job
// policy's black-only presets on any paper.
#include "app.h"

namespace inkband::printer_app {

namespace {

constexpr const char *kMonoMediaTypes[] = {"stationery", "stationery-inkjet"};

constexpr InkSupply kMonoInks[] = {
    {PAPPL_SUPPLY_COLOR_BLACK, "Black Ink"},
};

constexpr DriverFamily kMono = {
    "inkband-mono",
    "inkband Monochrome Inkjet",
    false,
    host::PrinterKind::Document,
    PAPPL_KIND_DOCUMENT,
    kMonoMediaTypes,
    kMonoInks,
    12,
    0,
};

}  // namespace

const DriverFamily &monoFamily() { return kMono; }

}  // namespace inkband::printer_app
