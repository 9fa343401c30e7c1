// driver_mono.cpp -- the monochrome driver family: one black ink, draft and
// fine black presets.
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
    {nullptr, nullptr, nullptr},
    {"mono-draft", "mono-fine", "mono-fine"},  // no finer black preset than fine
    PAPPL_KIND_DOCUMENT,
    kMonoMediaTypes,
    kMonoInks,
    12,
    0,
};

}  // namespace

const DriverFamily &monoFamily() { return kMono; }

}  // namespace inkband::printer_app
