/* job_options.cpp -- CUPS options and PPD choices mapped to a host preset.
 * The PPD interface of libcups is marked deprecated but is what filters use. */
#include "job_options.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/device.h"
#include "host/job_plan.h"
#include "host/policy.h"

namespace inkband::filter {

namespace {

// One option the filter reads: its PPD keyword, the IPP attribute that may
// stand for it, and the choice names the filter knows.
struct OptionRule {
    const char *keyword;                 // PPD main keyword
    const char *ippName;                 // IPP attribute with the same meaning, or null
    std::array<const char *, 4> values;  // accepted choices, null-padded
    std::string JobChoices::*field;      // where the choice goes
};

const OptionRule kOptions[] = {
    {"ColorModel", "print-color-mode", {"Gray", "RGB", "CMYK", nullptr}, &JobChoices::colorModel},
    {"cupsPrintQuality", "print-quality", {"Draft", "Normal", "High", nullptr}, &JobChoices::quality},
    {"MediaType", nullptr, {"Plain", "Matte", "Glossy", "Photo"}, &JobChoices::mediaType},
};

// IPP values that name a choice: print-color-mode and print-quality.
struct IppValue {
    const char *ipp;     // the IPP value
    const char *choice;  // the PPD choice it selects
};
constexpr IppValue kIppValues[] = {
    {"monochrome", "Gray"}, {"color", "RGB"}, {"auto", ""}, {"3", "Draft"}, {"4", "Normal"}, {"5", "High"},
};

bool known(const OptionRule &rule, std::string_view value) {
    return std::any_of(rule.values.begin(), rule.values.end(), [&](const char *v) { return v && value == v; });
}

std::string knownList(const OptionRule &rule) {
    std::string list;
    for (const char *v : rule.values)
        if (v) list += (list.empty() ? "" : ", ") + std::string(v);
    return list;
}

// Takes one option's value from the options, checking it.
bool takeOption(const OptionRule &rule, int count, cups_option_t *options, JobChoices &choices,
                std::string &error) {
    const char *value = cupsGetOption(rule.keyword, count, options);
    std::string name = rule.keyword;
    if (!value && rule.ippName && (value = cupsGetOption(rule.ippName, count, options))) {
        name = rule.ippName;
        for (const IppValue &iv : kIppValues)
            if (std::strcmp(value, iv.ipp) == 0) value = iv.choice;
    }
    if (!value || !*value) return true;  // absent, or an IPP value that leaves the choice open
    if (!known(rule, value)) {
        error = "option " + name + "=" + value + " is not one of " + knownList(rule);
        return false;
    }
    choices.*rule.field = value;
    return true;
}

// The marked choice of a PPD option, or empty.
std::string markedChoice(ppd_file_t *ppd, const char *keyword) {
    const ppd_choice_t *choice = ppdFindMarkedChoice(ppd, keyword);
    return choice ? choice->choice : "";
}

// The cupsICCProfile for the marked choices: its qualifiers are
// ColorModel.MediaType.Resolution, each empty for any (trailing dots may be
// left out), and the most specific one that matches wins, ColorModel before
// MediaType before Resolution. A relative path is under CUPS's data folder.
// Empty when none matches.
std::string iccProfileOf(ppd_file_t *ppd) {
    const std::string marked[3] = {markedChoice(ppd, "ColorModel"), markedChoice(ppd, "MediaType"),
                                   markedChoice(ppd, "Resolution")};
    // Which of the three a lookup names, most specific first.
    constexpr unsigned kMasks[] = {0b111, 0b110, 0b101, 0b011, 0b100, 0b010, 0b001, 0b000};
    for (unsigned mask : kMasks) {
        std::string qualifiers;
        bool named = true;  // every field the lookup names has a marked choice
        for (int q = 0; q < 3; ++q) {
            if (mask & (0b100u >> q)) {
                named &= !marked[q].empty();
                qualifiers += marked[q];
            }
            if (q < 2) qualifiers += '.';
        }
        if (!named) continue;
        for (std::string form = qualifiers;;) {  // "A.." and "A" name the same
            const ppd_attr_t *attr = ppdFindAttr(ppd, "cupsICCProfile", form.c_str());
            if (attr && attr->value && *attr->value) {
                if (attr->value[0] == '/') return attr->value;
                const char *datadir = std::getenv("CUPS_DATADIR");
                return std::string(datadir && *datadir ? datadir : "/usr/share/cups") + "/profiles/" + attr->value;
            }
            if (form.empty() || form.back() != '.') break;
            form.pop_back();
        }
    }
    return "";
}

bool readPpd(const char *path, int count, cups_option_t *options, JobChoices &choices, std::string &error) {
    ppd_file_t *ppd = ppdOpenFile(path);
    if (!ppd) {
        int line = 0;
        const ppd_status_t status = ppdLastError(&line);
        error = std::string("cannot read the PPD ") + path + ": " + ppdErrorString(status) + " at line " +
                std::to_string(line);
        return false;
    }
    ppdMarkDefaults(ppd);
    // The IPP names are already read; libcups leaks what it derives from print-quality.
    cups_option_t *marked = nullptr;
    int markedCount = 0;
    for (int i = 0; i < count; ++i)
        if (std::strcmp(options[i].name, "print-quality") != 0 &&
            std::strcmp(options[i].name, "print-color-mode") != 0)
            markedCount = cupsAddOption(options[i].name, options[i].value, markedCount, &marked);
    cupsMarkOptions(ppd, markedCount, marked);
    cupsFreeOptions(markedCount, marked);
    bool ok = true;
    for (const OptionRule &rule : kOptions) {
        const ppd_choice_t *choice = ppdFindMarkedChoice(ppd, rule.keyword);
        if (!choice) continue;  // the PPD lacks the option: the options or the raster decide
        if (!known(rule, choice->choice)) {
            error = std::string("PPD choice ") + rule.keyword + "=" + choice->choice + " is not one of " +
                    knownList(rule);
            ok = false;
            break;
        }
        choices.*rule.field = choice->choice;
    }
    if (ok) choices.iccProfile = iccProfileOf(ppd);
    ppdClose(ppd);
    return ok;
}

}  // namespace

bool readChoices(const char *optionsText, const char *ppdPath, const host::RasterPage &first, JobChoices &choices,
                 std::string &error) {
    choices = JobChoices{};
    cups_option_t *options = nullptr;
    const int count = cupsParseOptions(optionsText ? optionsText : "", 0, &options);
    bool ok = true;
    // Every named value is checked, with or without a PPD: a value the PPD
    // lacks would otherwise be dropped without a word.
    for (const OptionRule &rule : kOptions)
        if (ok) ok = takeOption(rule, count, options, choices, error);
    if (ok && ppdPath && *ppdPath) {
        JobChoices fromPpd;
        ok = readPpd(ppdPath, count, options, fromPpd, error);
        for (const OptionRule &rule : kOptions)
            if (ok && (choices.*rule.field).empty()) choices.*rule.field = fromPpd.*rule.field;
        choices.iccProfile = fromPpd.iccProfile;
    }
    if (const char *preset = cupsGetOption("inkband-preset", count, options)) choices.preset = preset;
    if (const char *raw = cupsGetOption("inkband-raw-ink", count, options); ok && raw) {
        const std::string_view v = raw;
        if (v == "true" || v == "yes" || v == "on") {
            choices.rawInk = true;
        } else if (v != "false" && v != "no" && v != "off") {
            error = std::string("option inkband-raw-ink=") + raw + " is not one of true, false";
            ok = false;
        }
    }
    cupsFreeOptions(count, options);
    if (!ok) return false;

    if (choices.mediaType.empty()) {
        const std::string_view headerType = first.header.MediaType;
        choices.mediaType = known(kOptions[2], headerType) ? std::string(headerType) : "Plain";
    }
    if (choices.quality.empty()) choices.quality = "Normal";
    return true;
}

bool jobOptionsFor(const JobChoices &choices, const host::RasterPage &first, host::HostJobOptions &options,
                   std::string &error) {
    options = host::HostJobOptions{};
    options.resolution = first.resolution;
    // Every page must fit the job's lines: at least the first page, at least the printable line.
    options.lineWidth = std::max(first.width, host::lineWidthPixels(first.resolution));
    options.color.rawInk = choices.rawInk;
    if (!choices.preset.empty()) {
        if (!host::findPreset(choices.preset)) {
            error = "option inkband-preset=" + choices.preset + ": " + host::unknownPresetMessage(choices.preset);
            return false;
        }
        options.preset = choices.preset;
        options.color.profile = choices.iccProfile;
        return true;
    }
    const unsigned space = first.header.cupsColorSpace;
    host::JobRequest request;
    request.color = choices.colorModel.empty()
                        ? !(space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW || space == CUPS_CSPACE_K)
                        : choices.colorModel != "Gray";
    // readChoices has checked both names against the PPD's choices.
    request.quality = host::qualityFromPpd(choices.quality).value_or(host::Quality::Normal);
    request.media = host::mediaTypeFromPpd(choices.mediaType).value_or(host::MediaType::Plain);
    request.resolution = first.resolution;
    host::PresetChoice choice;
    if (!host::choosePreset(request, choice, error)) return false;
    options.preset = choice.preset;
    options.resolution = choice.resolution;
    options.color.profile = choices.iccProfile;
    return true;
}

}  // namespace inkband::filter
