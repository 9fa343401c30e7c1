// drivers.cpp -- the driver list and PAPPL's driver callback: the capabilities
// every family shares (media, margins and resolutions from host/device.h,
// raster types) plus its own; presets from the job policy (host/policy.h).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app.h"
#include "raster.h"

namespace inkband::printer_app {

namespace {

const DriverFamily *const kFamilies[] = {&monoFamily(), &colorFamily(), &photoFamily()};

constexpr const char *kSource = "main";

// A media-col for a medium with the family's default type and the margins.
pappl_media_col_t mediaCol(const host::Medium &medium, const char *type) {
    pappl_media_col_t col = {};
    col.size_width = medium.width;
    col.size_length = medium.length;
    col.left_margin = col.right_margin = col.top_margin = col.bottom_margin = host::marginHundredthsOfMm();
    std::snprintf(col.size_name, sizeof col.size_name, "%s", medium.pwgName);
    std::snprintf(col.source, sizeof col.source, "%s", kSource);
    std::snprintf(col.type, sizeof col.type, "%s", type);
    return col;
}

void identify(pappl_printer_t *printer, pappl_identify_actions_t, const char *message) {
    // The printer has no panel; the log is where an operator sees the request.
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s", message ? message : "(no message)");
}

// PAPPL's test-page callback: the chart, printed like any PNG job.
const char *testPage(pappl_printer_t *printer, char *buffer, size_t size) {
    const std::string path = testPagePath();
    if (path.empty() || path.size() >= size) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "No test page: '%s' is missing.", INKBAND_TEST_PAGE_BUILD);
        return nullptr;
    }
    std::snprintf(buffer, size, "%s", path.c_str());
    return buffer;
}

}  // namespace

std::string testPagePath() {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Installed: share/inkband of the program's own prefix, wherever the tree was moved.
        const std::filesystem::path installed = program.parent_path() / INKBAND_TEST_PAGE_FROM_BINDIR;
        if (std::filesystem::is_regular_file(installed, ec)) return installed.lexically_normal().string();
    }
    if (std::filesystem::is_regular_file(INKBAND_TEST_PAGE_BUILD, ec)) return INKBAND_TEST_PAGE_BUILD;
    return {};
}

std::span<const DriverFamily *const> driverFamilies() { return kFamilies; }

const DriverFamily *findFamily(std::string_view name) {
    for (const DriverFamily *family : kFamilies)
        if (name == family->name) return family;
    return nullptr;
}

host::JobRequest jobRequestFor(const DriverFamily &family, ipp_quality_t quality, pappl_color_mode_t mode,
                               const char *mediaType) {
    host::JobRequest request;
    request.color = family.color && mode == PAPPL_COLOR_MODE_COLOR;
    request.quality = quality == IPP_QUALITY_DRAFT  ? host::Quality::Draft
                      : quality == IPP_QUALITY_HIGH ? host::Quality::High
                                                    : host::Quality::Normal;
    request.media = host::mediaTypeFromIpp(mediaType ? mediaType : "").value_or(host::MediaType::Plain);
    request.printer = family.printerKind;
    return request;
}

namespace {

// PAPPL types an application/octet-stream document by its first bytes but
// knows no TIFF, which `submit` sends untyped; the rest it types itself.
const char *detectTiff(const unsigned char *header, size_t size, void *) {
    if (size >= 4 && (!std::memcmp(header, "II*\0", 4) || !std::memcmp(header, "MM\0*", 4))) return "image/tiff";
    return nullptr;
}

}  // namespace

void addDocumentFilters(pappl_system_t *system, pappl_mime_filter_cb_t wrap) {
    papplSystemSetMIMECallback(system, detectTiff, nullptr);
    // Into the printer's own format: PAPPL looks for such a filter before
    // one into PWG raster, so its own JPEG and PNG path never runs. Untyped
    // documents PAPPL could not type (TIFF) are read by their first bytes.
    static const char *const kFormats[] = {"application/pdf", "application/postscript",  "image/jpeg", "image/png",
                                           "image/tiff",      "application/octet-stream"};
    for (const char *format : kFormats) papplSystemAddMIMEFilter(system, format, kStreamFormat, wrap, nullptr);
}

std::vector<const host::Ink *> familyInks(const DriverFamily &family) {
    std::vector<const char *> presets;
    for (ipp_quality_t quality : {IPP_QUALITY_DRAFT, IPP_QUALITY_NORMAL, IPP_QUALITY_HIGH})
        for (pappl_color_mode_t mode : {PAPPL_COLOR_MODE_MONOCHROME, PAPPL_COLOR_MODE_COLOR})
            for (const char *mediaType : family.mediaTypes)
                if (const char *preset = host::presetFor(jobRequestFor(family, quality, mode, mediaType)))
                    presets.push_back(preset);
    std::vector<const host::Ink *> inks;
    for (const host::Ink &ink : host::inks())
        for (const char *preset : presets)
            if (host::printsWith(ink, preset)) {
                inks.push_back(&ink);
                break;
            }
    return inks;
}

pappl_supply_color_t supplyColor(host::InkColor color) {
    switch (color) {
    case host::InkColor::Cyan: return PAPPL_SUPPLY_COLOR_CYAN;
    case host::InkColor::Magenta: return PAPPL_SUPPLY_COLOR_MAGENTA;
    case host::InkColor::Yellow: return PAPPL_SUPPLY_COLOR_YELLOW;
    case host::InkColor::Black: break;
    }
    return PAPPL_SUPPLY_COLOR_BLACK;
}

int maxLineWidth(int resolution) { return host::lineWidthPixels(resolution); }

// Printer attributes PAPPL leaves out and IPP Everywhere clients look for.
ipp_t *extraAttributes() {
    ipp_t *attrs = ippNew();
    // IPP Everywhere clients require it. Jobs hold one document and
    // page-ranges covers all of it; an "overrides" collection is not applied.
    static const char *const overrides[] = {"document-numbers", "pages"};
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "overrides-supported", 2, nullptr, overrides);
    ippAddBoolean(attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    // Jobs print with the perceptual intent of their printer profile; IPP offers no other.
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr, "auto");
    // One-sided only, so back sides never come.
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr, "normal");
    return attrs;
}

bool fillDriverData(pappl_system_t *system, const char *driverName, const char *, const char *,
                    pappl_pr_driver_data_t *data, ipp_t **attrs, void *) {
    const DriverFamily *family = findFamily(driverName ? driverName : "");
    if (!family) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unknown driver '%s'.", driverName ? driverName : "(null)");
        return false;
    }
    data->extension = const_cast<DriverFamily *>(family);  // read only; PAPPL's field is untyped
    data->identify_cb = identify;
    data->testpage_cb = testPage;
    data->printfile_cb = printRawFile;
    data->rstartjob_cb = rasterStartJob;
    data->rstartpage_cb = rasterStartPage;
    data->rwriteline_cb = rasterWriteLine;
    data->rendpage_cb = rasterEndPage;
    data->rendjob_cb = rasterEndJob;
    data->format = kStreamFormat;

    std::snprintf(data->make_and_model, sizeof data->make_and_model, "%s", family->makeAndModel);
    data->ppm = family->pagesPerMinute;
    data->ppm_color = family->pagesPerMinuteColor;
    data->kind = family->kind;
    data->has_supplies = true;

    data->color_supported = static_cast<pappl_color_mode_t>(
        family->color ? PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_COLOR | PAPPL_COLOR_MODE_MONOCHROME
                      : PAPPL_COLOR_MODE_MONOCHROME);
    data->color_default = family->color ? PAPPL_COLOR_MODE_COLOR : PAPPL_COLOR_MODE_MONOCHROME;
    data->content_default = PAPPL_CONTENT_AUTO;
    data->quality_default = IPP_QUALITY_NORMAL;
    data->scaling_default = PAPPL_SCALING_AUTO;
    // 8-bit contone only: our halftoning makes the planes, never PAPPL's dither.
    data->raster_types = static_cast<pappl_raster_type_t>(
        family->color ? PAPPL_PWG_RASTER_TYPE_SGRAY_8 | PAPPL_PWG_RASTER_TYPE_SRGB_8 | PAPPL_PWG_RASTER_TYPE_CMYK_8
                      : PAPPL_PWG_RASTER_TYPE_SGRAY_8);
    data->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;
    data->duplex = PAPPL_DUPLEX_NONE;
    data->sides_supported = PAPPL_SIDES_ONE_SIDED;
    data->sides_default = PAPPL_SIDES_ONE_SIDED;
    data->finishings = PAPPL_FINISHINGS_NONE;

    data->num_resolution = 0;
    for (int dpi : host::resolutions()) {
        data->x_resolution[data->num_resolution] = dpi;
        data->y_resolution[data->num_resolution] = dpi;
        ++data->num_resolution;
    }
    data->x_default = data->y_default = host::defaultResolution();

    data->borderless = false;
    data->left_right = host::marginHundredthsOfMm();
    data->bottom_top = host::marginHundredthsOfMm();
    data->num_media = 0;
    for (const host::Medium &medium : host::media()) data->media[data->num_media++] = medium.pwgName;
    data->num_source = 1;
    data->source[0] = kSource;
    data->num_type = 0;
    for (const char *type : family->mediaTypes) data->type[data->num_type++] = type;
    data->media_default = mediaCol(host::media().front(), family->mediaTypes[0]);
    data->media_ready[0] = data->media_default;

    data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    data->orient_default = IPP_ORIENT_PORTRAIT;
    if (attrs) *attrs = extraAttributes();
    return true;
}

}  // namespace inkband::printer_app
