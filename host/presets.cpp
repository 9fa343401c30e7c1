// presets.cpp -- the preset table, settings overrides and the plan a settings
// record selects, read from the library's mode and depth tables.
#include "host/presets.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>

#include "config/print_mode.h"
#include "host/device.h"

namespace inkband::host {

namespace {

// Drafts print at the device's lowest resolution, everything else at its highest.
const int16_t kDraftDpi = static_cast<int16_t>(resolutions().front());
// Taking the front as lowest and the back as highest relies on resolutions() being in ascending
// order.
const int16_t kFineDpi = static_cast<int16_t>(resolutions().back());

// Halftoning by measurement (eye-weighted noise at 300 mm against plain
// Floyd-Steinberg and a 256 x 256 void-and-cluster mask, every level of 1-bit
// and 3-level planes): the 600 dpi quality presets take modulated error
// diffusion, at most 0.8 of the mask's noise at 1 bit (0.84 just off a level
// at 3), within 1.45x Floyd-Steinberg's and without its lattices. At 300 dpi
// it is still quieter than blue noise at every level but misses both marks
// (up to 1.0x the mask near the extremes, 1.53x the checkerboard at half),
// and it costs some 5 ns a sample against 0.05: the drafts and the everyday
// presets keep blue noise. So does photo: its eight planes make diffusion
// cost 1.8x blue noise's time per photo page (3.2x MuPDF's own rendering
// against at most 2x), where color-high and mono-fine stay within theirs.
// `--dither error` gives photo the quieter halftone.
constexpr DitherKind kBlue = DitherKind::BlueNoise, kDiffuse = DitherKind::Error;

const Preset kPresets[] = {
    // name            summary                                    level type mono black var  dpi       dither
    {"color-normal", "colour, 3/3/2/2 levels", 10, 0, 0, 0, 0, kFineDpi, kBlue},
    {"mono-draft", "black only, fast", 20, 0, 1, 0, 0, kDraftDpi, kBlue},
    {"mono-fine", "black only, fine", 5, 0, 1, 0, 0, kFineDpi, kDiffuse},
    {"color-draft", "colour, one level per ink, fast", 20, 0, 0, 0, 0, kDraftDpi, kBlue},
    {"color-high", "colour, 16/16/4/2 levels", 5, 0, 0, 0, 0, kFineDpi, kDiffuse},
    {"color-soft", "colour with the second black, 16/16/4/4 levels", 10, 27, 0, 0, 0, kFineDpi, kBlue},
    {"color-dual-black", "colour with both blacks", 10, 7, 0, 0, 0, kFineDpi, kBlue},
    {"photo", "eight-plane photo, 10/10/8/5 input levels", 0, 52, 0, 0, 0, kFineDpi, kBlue},
};

// The values a field takes: its table's own codes, and the codes of the
// presets (a preset may use the row every other code falls into).
enum class Codes {
    // validCodes gives an empty list for this kind, which applySetting takes as no limit beyond 16
    // bits.
    Any,         // any value: the library reads no table with it
    // A code has its own row when levelRowOf places it elsewhere than INT16_MIN, which stands for
    // the codes that share the fallback row.
    LevelRow,    // codes with their own quality row
    TypeClass,   // codes with their own media class
    Flag,        // 0 or 1
    Variant,     // 0, 1 or 2: the plain row and its two variants
    Resolution,  // the device's resolutions
};

// One settings field that --set may change: its name and its member.
struct SettingField {
    const char *name;                // the record's field name
    int16_t PrintSettings::*member;  // where it lives
    Codes codes;                     // the values it takes
    // Null where presets add nothing to the valid codes. Resolution is null too, although presets
    // carry one, because its list comes from the device alone.
    int16_t Preset::*presetMember;   // the presets' value of it, or null
};

// The order here is the order of settingsText and of the names listed in error messages. The
// member pointers let one loop read, check and write a field without a case for each.
constexpr SettingField kFields[] = {
    {"typeCode", &PrintSettings::typeCode, Codes::TypeClass, &Preset::typeCode},
    {"extraCode", &PrintSettings::extraCode, Codes::Any, nullptr},
    {"monoRequest", &PrintSettings::monoRequest, Codes::Flag, &Preset::monoRequest},
    {"resolution", &PrintSettings::resolution, Codes::Resolution, nullptr},
    {"alternateMode", &PrintSettings::alternateMode, Codes::Flag, nullptr},
    {"levelCode", &PrintSettings::levelCode, Codes::LevelRow, &Preset::levelCode},
    {"blackVariant", &PrintSettings::blackVariant, Codes::Flag, &Preset::blackVariant},
    {"levelVariant", &PrintSettings::levelVariant, Codes::Variant, &Preset::levelVariant},
    {"lineWidth", &PrintSettings::lineWidth, Codes::Any, nullptr},
};

// The `name` members of a table, comma-separated.
template <typename Row, std::size_t N>
std::string joinNames(const Row (&rows)[N]) {
    std::string names;
    for (const Row &row : rows) {
        if (!names.empty()) names += ", ";
        names += row.name;
    }
    return names;
}

}  // namespace

std::span<const Preset> presets() { return kPresets; }

const char *ditherName(DitherKind kind) {
    switch (kind) {
    case DitherKind::BlueNoise: return "blue";
    case DitherKind::Error: return "error";
    case DitherKind::Ordered: return "ordered";
    case DitherKind::FloydSteinberg: return "fs";
    case DitherKind::Default: break;
    }
    return "default";
}

const Preset *findPreset(std::string_view name) {
    for (const Preset &p : kPresets)
        if (name == p.name) return &p;
    return nullptr;
}

std::string presetNames() { return joinNames(kPresets); }

std::vector<int> validCodes(std::string_view field) {
    std::vector<int> codes;
    for (const SettingField &f : kFields) {
        if (field != f.name) continue;
        switch (f.codes) {
        // The same empty result as for an unknown field. applySetting has already matched the name
        // when it asks, so there it can only mean any value.
        case Codes::Any: return {};
        case Codes::Flag: codes = {0, 1}; break;
        case Codes::Variant: codes = {0, 1, 2}; break;
        case Codes::Resolution: codes.assign(resolutions().begin(), resolutions().end()); break;
        case Codes::LevelRow:
        case Codes::TypeClass:
            // Tries all 65536 codes. The counter is an int because an int16_t could never exceed
            // 32767, and the loop would not end.
            for (int v = -32768; v <= 32767; ++v) {
                const auto code = static_cast<int16_t>(v);
                if (f.codes == Codes::LevelRow ? levelRowOf(code) != levelRowOf(INT16_MIN)
                                               : typeClassOf(code) != typeClassOf(INT16_MIN))
                    codes.push_back(v);
            }
            break;
        }
        // A preset may use a code that falls into the fallback row, which the scan above leaves
        // out. Without this step --set would refuse a value that a preset itself uses.
        if (f.presetMember)
            for (const Preset &p : kPresets) codes.push_back(p.*f.presetMember);
        // Sorted first because unique drops only neighbouring duplicates. For monoRequest, 0 and 1
        // plus the eight presets' values shrink back to 0, 1.
        std::sort(codes.begin(), codes.end());
        codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
        return codes;
    }
    return {};
}

std::string settingsText(const PrintSettings &settings) {
    std::string text;
    // Each piece has the field=value form that applySetting reads.
    for (const SettingField &f : kFields)
        text += (text.empty() ? "" : " ") + std::string(f.name) + "=" + std::to_string(settings.*f.member);
    return text;
}

PrintSettings settingsFor(const Preset &preset, int resolution, int lineWidth) {
    PrintSettings s;
    // Zeroes the fields no preset sets, such as extraCode and alternateMode, along with any
    // padding. planFor refuses an alternateMode of 1, so it must not start with a stray value.
    std::memset(&s, 0, sizeof s);
    s.levelCode = preset.levelCode;
    s.typeCode = preset.typeCode;
    s.monoRequest = preset.monoRequest;
    s.blackVariant = preset.blackVariant;
    s.levelVariant = preset.levelVariant;
    // The record holds 16-bit values, so the caller's resolution and line width must fit in that
    // range.
    s.resolution = static_cast<int16_t>(resolution);
    s.lineWidth = static_cast<int16_t>(lineWidth);
    return s;
}

bool applySetting(PrintSettings &settings, std::string_view assignment, std::string &error) {
    // Splits at the first equals sign. In levelCode=1=2 the value text is 1=2, which the number
    // check below refuses.
    const auto eq = assignment.find('=');
    if (eq == std::string_view::npos) {
        error = "--set wants field=value, got '" + std::string(assignment) + "'";
        return false;
    }
    const std::string_view field = assignment.substr(0, eq);
    const std::string_view text = assignment.substr(eq + 1);
    for (const SettingField &f : kFields) {
        if (field != f.name) continue;
        int value = 0;
        // Parsed as an int so that 40000 is caught by the range test instead of wrapping in the
        // 16-bit field. The end test refuses trailing text such as 10x, and a number too large for
        // an int comes back as an error code.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < -32768 ||
            value > 32767) {
            error = "--set " + std::string(field) + ": '" + std::string(text) +
                    "' is not a number from -32768 to 32767";
            return false;
        }
        // The list is rebuilt on each call; for levelCode and typeCode that means the full scan of
        // 16-bit codes.
        const std::vector<int> codes = validCodes(field);
        if (!codes.empty() && std::find(codes.begin(), codes.end(), value) == codes.end()) {
            std::string list;
            for (int code : codes) list += (list.empty() ? "" : ", ") + std::to_string(code);
            error = "--set " + std::string(field) + ": " + std::string(text) +
                    " is not a value the printer's mode tables know (valid: " + list + ")";
            return false;
        }
        // The only write to settings, after every check, so a refused assignment leaves the record
        // as it was.
        settings.*f.member = static_cast<int16_t>(value);
        return true;
    }
    error = "--set: unknown settings field '" + std::string(field) + "' (known: " + settingFieldNames() + ")";
    return false;
}

std::string settingFieldNames() { return joinNames(kFields); }

bool planFor(const PrintSettings &s, ModePlan &plan, std::string &error) {
    plan = ModePlan{};
    if (s.alternateMode == 1) {
        error = "settings ask for the alternate mode (alternateMode=1), which prints no raster; "
                "use 'inkband feed' for that job";
        return false;
    }
    const int16_t mode = selectPrintMode(s.levelCode, s.typeCode, s.blackVariant, s.monoRequest, s.levelVariant);
    if (mode == 0) {
        error = "settings select no print mode (levelCode " + std::to_string(s.levelCode) + ", typeCode " +
                std::to_string(s.typeCode) + ", monoRequest " + std::to_string(s.monoRequest) + ", blackVariant " +
                std::to_string(s.blackVariant) + ", levelVariant " + std::to_string(s.levelVariant) +
                "): the library would accept the page and print nothing";
        return false;
    }
    const ModeInfo &info = modeInfo(mode);
    ModePlan p;
    p.mode = mode;
    p.inputPlanes = info.inputPlanes;
    p.outputPlanes = info.outputPlanes;
    for (int16_t i = 0; i < info.inputPlanes; ++i) {
        const int16_t bits =
            planeDepthOf(s.levelCode, s.typeCode, i, s.monoRequest, s.blackVariant, s.levelVariant);
        if (bits != 1 && bits != 2 && bits != 4) {
            error = "settings give plane " + std::to_string(i) + " a depth of " + std::to_string(bits) +
                    " bits, which the library refuses";
            return false;
        }
        const bool packed =
            planePackedOf(s.levelCode, s.typeCode, i, s.monoRequest, s.blackVariant, s.levelVariant);
        InputPlane &f = p.planes[i];
        f.letter = static_cast<char>(info.letters[i]);
        f.bits = bits;
        f.packed = packed;
        f.levels = mode == kSplitMode ? splitInputLevels(i) : packed ? 3 : 1 << bits;
    }
    p.bandHeight = bandHeightFor(s);
    p.resolution = s.resolution;
    plan = p;
    return true;
}

std::string describePlan(const ModePlan &plan) {
    std::string planes, depths, levels;
    for (int i = 0; i < plan.inputPlanes; ++i) {
        const InputPlane &f = plan.planes[i];
        const char *sep = i ? " " : "";
        planes += sep;
        planes += f.letter;
        depths += sep + std::to_string(f.bits) + (f.packed ? "p" : "");
        levels += sep + std::to_string(f.levels);
    }
    // Input planes, as the host hands them over; decode shows the stream's output planes.
    std::string text = "mode " + std::to_string(plan.mode) + ", input planes " + planes;
    if (plan.outputPlanes != plan.inputPlanes)
        text += " (split into " + std::to_string(plan.outputPlanes) + " output planes)";
    text += ", input bits " + depths + ", levels " + levels + ", band " + std::to_string(plan.bandHeight) +
            " lines at " + std::to_string(plan.resolution) + " dpi";
    return text;
}

}  // namespace inkband::host
