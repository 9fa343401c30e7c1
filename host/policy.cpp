// policy.cpp -- the request-to-preset table and the media type and quality
// names the front ends read requests in.
#include "host/policy.h"

#include "host/device.h"
#include "host/job_plan.h"
#include "host/presets.h"

namespace inkband::host {

namespace {

// Colour presets per media type, by quality: draft, normal, high.
struct ColorRow {
    MediaType media;
    // Indexed by the numeric value of Quality, so the three names must stay in the enum's order:
    // Draft 0, Normal 1, High 2.
    const char *byQuality[3];
};
// A MediaType without a row here makes presetOf return null for colour on a document printer, and
// choosePreset then refuses the request.
constexpr ColorRow kColorRows[] = {
    {MediaType::Plain, {"color-draft", "color-normal", "color-high"}},
    {MediaType::Matte, {"color-soft", "color-soft", "color-soft"}},
    {MediaType::Glossy, {"color-dual-black", "color-dual-black", "color-dual-black"}},
    {MediaType::Photo, {"photo", "photo", "photo"}},
};
constexpr const char *kMonoByQuality[3] = {"mono-draft", "mono-fine", "mono-fine"};
constexpr const char *kPhotoPrinterByQuality[3] = {"color-draft", "photo", "photo"};

struct MediaName {
    const char *name;
    MediaType media;
};
constexpr MediaName kPpdMedia[] = {
    {"Plain", MediaType::Plain},
    {"Matte", MediaType::Matte},
    {"Glossy", MediaType::Glossy},
    {"Photo", MediaType::Photo},
};
// IPP media-type keywords; every stationery-... keyword is plain paper.
constexpr MediaName kIppMedia[] = {
    {"photographic-matte", MediaType::Matte},       {"photographic-glossy", MediaType::Glossy},
    {"photographic-high-gloss", MediaType::Glossy}, {"photographic-semi-gloss", MediaType::Glossy},
    {"photographic-satin", MediaType::Glossy},      {"photographic", MediaType::Photo},
};

// The order of the tests sets precedence: black only wins over the printer kind, and the printer
// kind over the media. A high-quality black job on a photo printer gives mono-fine, not photo.
const char *presetOf(const JobRequest &r) {
    const int q = static_cast<int>(r.quality);
    if (!r.color) return kMonoByQuality[q];
    if (r.printer == PrinterKind::Photo) return kPhotoPrinterByQuality[q];
    for (const ColorRow &row : kColorRows)
        if (row.media == r.media) return row.byQuality[q];
    return nullptr;
}

}  // namespace

bool choosePreset(const JobRequest &request, PresetChoice &choice, std::string &error) {
    // Cleared first, so a refused request leaves a null preset and resolution 0 rather than an
    // earlier caller's values.
    choice = PresetChoice{};
    if (request.resolution != 0 && !isSupportedResolution(request.resolution)) {
        error = badResolutionMessage(request.resolution);
        return false;
    }
    const char *name = presetOf(request);
    // The tables hold plain strings, so a name that presets.cpp does not list shows up only here,
    // at run time, as a refusal.
    const Preset *preset = name ? findPreset(name) : nullptr;
    if (!preset) {
        error = "no preset for this request";
        return false;
    }
    // Points at a string literal in the static preset table, so it stays valid after the call.
    choice.preset = preset->name;
    choice.resolution = request.resolution ? request.resolution : preset->resolution;
    return true;
}

const char *presetFor(const JobRequest &request) {
    PresetChoice choice;
    std::string error;
    return choosePreset(request, choice, error) ? choice.preset : nullptr;
}

std::optional<MediaType> mediaTypeFromPpd(std::string_view choice) {
    for (const MediaName &m : kPpdMedia)
        if (choice == m.name) return m.media;
    return std::nullopt;
}

std::optional<MediaType> mediaTypeFromIpp(std::string_view keyword) {
    // A prefix test, so bare "stationery" counts as plain too.
    if (keyword.starts_with("stationery")) return MediaType::Plain;
    // Whole keywords are compared, so "photographic" does not capture "photographic-matte" and the
    // table's order is free.
    for (const MediaName &m : kIppMedia)
        if (keyword == m.name) return m.media;
    return std::nullopt;
}

// Case matters: "draft" gives nullopt, and the caller picks the fallback.
std::optional<Quality> qualityFromPpd(std::string_view choice) {
    if (choice == "Draft") return Quality::Draft;
    if (choice == "Normal") return Quality::Normal;
    if (choice == "High") return Quality::High;
    return std::nullopt;
}

}  // namespace inkband::host
