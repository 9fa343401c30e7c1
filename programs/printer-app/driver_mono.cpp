// driver_mono.cpp -- the monochrome driver family: one black ink, so the job
// policy's black-only presets on any paper.
#include "app.h"

namespace inkband::printer_app {

namespace {

constexpr const char *kMonoMediaTypes[] = {"stationery", "stationery-inkjet"};

constexpr DriverFamily kMono = {
    "inkband-mono",
    "inkband Monochrome Inkjet",
    false,
    host::PrinterKind::Document,
    PAPPL_KIND_DOCUMENT,
    kMonoMediaTypes,
    12,
    0,
};

}  // namespace

const DriverFamily &monoFamily() { return kMono; }

}  // namespace inkband::printer_app
