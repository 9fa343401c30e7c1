// presets.h -- named print settings for the host programs and what the library
// selects from a settings record: print mode, planes, depths, levels, band height.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inkband.h"

namespace inkband::host {

// How contone values become plane levels.
enum class DitherKind {
    BlueNoise,       // blue-noise threshold array, offset per plane
    Error,           // serpentine error diffusion, variable weights and modulated thresholds
    Ordered,         // Bayer matrix
    FloydSteinberg,  // plain serpentine Floyd-Steinberg, for comparison
    Default,         // a job's request for its preset's own kind (never halftones)
};

// One named preset: the settings codes it writes into the job and page records.
struct Preset {
    const char *name;      // lower-case with hyphens, as given to -p/--preset
    const char *summary;   // a few words for listings and help
    int16_t levelCode;     // quality code (picks the mode table's row)
    int16_t typeCode;      // media code (picks the mode table's column)
    int16_t monoRequest;   // 1 asks for the single black plane
    int16_t blackVariant;  // 1 asks for the second black in place of K
    int16_t levelVariant;  // variant of the quality row; 0 for the plain row
    int16_t resolution;    // default dots per inch, one the device takes
    DitherKind dither;     // halftoning unless the job asks for another
};

// A halftoning kind's name for --dither: blue, error, ordered, fs (default for Default).
const char *ditherName(DitherKind kind);

// The presets in listing order, kDefaultPreset (policy.h) first.
std::span<const Preset> presets();

// The preset called name, or null.
const Preset *findPreset(std::string_view name);

// The names of all presets, comma-separated, for error messages and help.
std::string presetNames();

// One input plane of a page as the host hands it over.
struct InputPlane {
    char letter;  // ink: 'C', 'M', 'Y', 'K' (black) or 'k' (second black)
    int bits;     // bits per pixel in the host's plane bytes: 1, 2 or 4
    bool packed;  // 2-bit plane the library packs five pixels to a byte
    int levels;   // levels the host may use, 0 to levels - 1 (2 to 16)
};

// What a page's settings select, as the library will apply them.
struct ModePlan {
    int16_t mode = 0;                                  // print mode 1 to 7 (0: none)
    int inputPlanes = 0;                               // plane spans per raster line
    int outputPlanes = 0;                              // planes in the command stream
    InputPlane planes[INKBAND_MAX_INPUT_PLANES] = {};  // input planes in span order
    int bandHeight = 0;                                // raster lines per band
    int resolution = 0;                                // dots per inch from the record
};

// A settings record for a preset: its codes, the resolution (device.h) and
// the job's line width in pixels; alternateMode 0. Job and page share it.
PrintSettings settingsFor(const Preset &preset, int resolution, int lineWidth);

// Applies one "field=value" assignment to a record. Fields are the record's
// named codes (typeCode, extraCode, monoRequest, resolution, alternateMode,
// levelCode, blackVariant, levelVariant, lineWidth); values are signed
// 16-bit decimals within validCodes. False with a message naming the
// problem (and the valid values); record unchanged.
bool applySetting(PrintSettings &settings, std::string_view assignment, std::string &error);

// The settings field names applySetting accepts, comma-separated.
std::string settingFieldNames();

// The values applySetting accepts for a field, lowest first: the codes the
// library's mode tables know and those the presets use; empty when any
// signed 16-bit value goes (extraCode, lineWidth) or the field is unknown.
std::vector<int> validCodes(std::string_view field);

// Every settings field of a record as "typeCode=0 extraCode=0 ...".
std::string settingsText(const PrintSettings &settings);

// Reads what the library will select for a page with these settings (the
// same record serves as job record). False with a message, and plan left
// empty, when the settings select no print mode, ask for the alternate mode
// (a job that prints nothing), or give a plane a depth the library refuses.
bool planFor(const PrintSettings &settings, ModePlan &plan, std::string &error);

// One line for `inkband presets`: mode, plane letters, depths, levels, band height.
std::string describePlan(const ModePlan &plan);

}  // namespace inkband::host
