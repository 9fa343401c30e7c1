/* decode_command.cpp -- the `inkband decode` subcommand: reads a command
 * stream, checks it and reports what it holds. */
#include "commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "reader/plane_render.h"
#include "reader/png_writer.h"
#include "reader/report.h"
#include "reader/soft_proof.h"
#include "reader/stream_reader.h"
#include "reader/summary.h"
#include "host/color.h"
#include "host/device.h"
#include "host/output_file.h"
#include "report.h"
#include "host/job_plan.h"
#include "host/placement.h"
#include "host/presets.h"

namespace inkband::cli {

namespace {

using namespace inkband::reader;

// Largest PNG written by --png; bigger pages are box-downscaled to fit.
constexpr int kPngMaxSide = 20000;

struct DecodeOptions {
    std::string input;                // stream file
    bool json = false;                // summary as JSON
    std::string pngDir;               // folder for previews, empty for none
    std::string depths;               // --depths text, empty for none
    std::string preset;               // preset whose depths apply, empty for none
    int resolution = 0;               // with the preset: one host/device.h offers, 0 for the preset's own
    std::string report;               // HTML report path, empty for none
    std::string profile;              // --profile: printer profile for the soft proof, empty for the preset's
    std::string intent = "relative";  // rendering intent of the soft proof
    bool noProof = false;             // --no-proof: previews mix the inks' colours
    std::string paper;                // --paper: the paper under the pages; none: the inked area alone
};

// Standard input is appended block by block because its length is not known ahead, while a named
// file replaces the contents of bytes. An empty input counts as a successful read here; runDecode
// rejects it after readStream has returned no pages.
bool readFile(const std::string &path, std::vector<uint8_t> &bytes, std::string &error) {
    if (path == "-") {  // standard input, read to its end
        uint8_t block[1 << 16];
        std::size_t got;
        while ((got = std::fread(block, 1, sizeof block, stdin)) > 0)
            bytes.insert(bytes.end(), block, block + got);
        // fread returns 0 both at the end of input and on a failure, so only ferror tells a
        // complete stream from one cut short.
        if (std::ferror(stdin)) {
            error = "-: read error on standard input";
            return false;
        }
        return true;
    }
    // The error_code overload does not throw, so a missing path counts as no directory and gets
    // its message from the failed open below. Directories need their own test because on Linux a
    // stream can open one and fail only when it reads.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = path + ": cannot read: is a directory";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot read: " + (errno ? std::strerror(errno) : "not a file");
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = path + ": read error";
        return false;
    }
    return true;
}

// Every mode with `inputs` input planes.
uint8_t modesWithInputs(std::size_t inputs) {
    // Bit m stands for mode m. Bit 0 stays clear because the loop starts at 1, in line with
    // runDecode, which skips pages of mode 0. Mode 7 counts as four inputs whatever modeLetters
    // gives for it, so four depths set bit 7 (0x80) beside the bits of the other modes with four
    // letters.
    uint8_t mask = 0;
    for (int m = 1; m < kModeCount; ++m)
        if (static_cast<std::size_t>(m == 7 ? 4 : modeLetters(m).count) == inputs)
            mask |= static_cast<uint8_t>(1u << m);
    return mask;
}

// "C2p M2p Y1 K1", planes without data left out.
std::string planeDepths(const Page &page, const std::vector<Depth> &depths) {
    // A plane with widthBytes of 0 is left out of the text but still counted by p, so the depths
    // after it stay matched to their own planes. The loop ends at the shorter of the two lists.
    std::string text;
    for (std::size_t p = 0; p < depths.size() && p < page.planes.size(); ++p)
        if (page.planes[p].widthBytes)
            text += (text.empty() ? "" : " ") + letterName(page.planes[p].letter) +
                    std::to_string(depths[p].bits) + (depths[p].packed ? "p" : "");
    return text.empty() ? "no data" : text;
}

// Depths for every page from its own lines, and one line on stderr saying
// so: runs of pages inferred alike share an entry, and a page whose lines
// fit several depth sets names them all.
std::vector<std::vector<Depth>> inferAllDepths(const ReadResult &result, int resolution) {
    // Upper bound on a line's width in pixels for the inference. With resolution 0 it is the
    // widest line of all the offered resolutions; otherwise only the matching one counts, which
    // can rule out depth sets that would need a wider line.
    int64_t widest = 0;
    for (const int r : host::resolutions())
        if (!resolution || r == resolution) widest = std::max<int64_t>(widest, host::lineWidthPixels(r));
    // sets[i] holds every depth set that fits page i. It stays empty for a page of mode 0, and the
    // loops below take an empty entry as a page to skip.
    std::vector<std::vector<std::vector<Depth>>> sets(result.pages.size());
    for (std::size_t i = 0; i < result.pages.size(); ++i)
        if (result.pages[i].mode) sets[i] = inferDepths(result.pages[i], widest);
    // One job has one set of depths: a page that reads alike at another
    // page's depths takes them, so planes without data match too.
    std::vector<std::vector<Depth>> chosen(result.pages.size());
    // The first candidate is the fallback. It gives way to the depths of another page only if that
    // page has the same mode, has a single candidate left and reads the same at either set.
    // Narrowing sets[i] to the adopted set makes page i a single-candidate page too, so later
    // pages can take their depths from it in turn.
    for (std::size_t i = 0; i < result.pages.size(); ++i) {
        if (sets[i].empty()) continue;
        chosen[i] = sets[i].front();
        for (std::size_t j = 0; j < result.pages.size(); ++j)
            if (j != i && sets[j].size() == 1 && result.pages[j].mode == result.pages[i].mode &&
                readsAlike(result.pages[i], sets[j].front(), chosen[i])) {
                chosen[i] = sets[j].front();
                sets[i] = {chosen[i]};
                break;
            }
    }
    // Builds the text of the note. Page numbers are one-based in it: if the pages at indexes 0, 1
    // and 2 give the same text, the first adds "page 1: ..." and the next two rewrite that entry
    // to "pages 1-2: ..." and then "pages 1-3: ...".
    std::vector<std::string> entries;
    std::string previous;
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < result.pages.size(); ++i) {
        if (sets[i].empty()) continue;
        std::string text = planeDepths(result.pages[i], sets[i].front());
        for (std::size_t s = 1; s < sets[i].size(); ++s)
            text += (s == 1 ? ", or as well " : " or ") + planeDepths(result.pages[i], sets[i][s]);
        if (text == previous && !entries.empty()) {
            entries.back() = "pages " + std::to_string(runStart + 1) + "-" + std::to_string(i + 1) + ": " + text;
            continue;
        }
        previous = text;
        runStart = i;
        entries.push_back("page " + std::to_string(i + 1) + ": " + text);
    }
    // Caps the note so that a long job with changing depths still gives one readable line; a fifth
    // entry shows only as "...".
    constexpr std::size_t kMaxEntries = 4;
    std::string list;
    for (std::size_t e = 0; e < entries.size() && e < kMaxEntries; ++e) list += (e ? "; " : "") + entries[e];
    if (entries.size() > kMaxEntries) list += "; ...";
    if (!list.empty())
        reportNote("no preset given: inferring plane depths (" + list + "); give -p PRESET to be sure");
    return chosen;
}

// The page number is passed in one-based while the plane index is zero-based, so the first plane
// of page 2 gives a name starting "page-2-plane0-". The index keeps names distinct even when two
// planes share a letter.
std::string planeFileName(int page, std::size_t plane, uint8_t letter) {
    return "page-" + std::to_string(page) + "-plane" + std::to_string(plane) + "-" + letterName(letter) + ".png";
}

// Composite and plane images of one page, written in a single pass.
bool writePagePngs(const std::string &dir, int number, const Page &page, const std::vector<PlaneFormat> &formats,
                   const Sheet &sheet, const SoftProof *proof, std::string &error) {
    const Geometry g = fitSheet(page, formats, sheet, kPngMaxSide, kPngMaxSide);
    if (g.width == 0 || g.height == 0) return true;
    const std::size_t count = std::min(page.planes.size(), formats.size());
    std::vector<host::OutputFile> files(count + 1);
    std::vector<PngWriter> writers(count + 1);
    std::vector<std::string> paths;
    paths.push_back(dir + "/page-" + std::to_string(number) + ".png");
    for (std::size_t p = 0; p < count; ++p)
        paths.push_back(dir + "/" + planeFileName(number, p, page.planes[p].letter));
    for (std::size_t i = 0; i <= count; ++i) {
        if (!files[i].open(paths[i], error)) return false;
        if (!writers[i].start(files[i].file(), g.width, g.height, i == 0 ? 3 : 1)) {
            error = paths[i] + ": cannot start the PNG image";
            return false;
        }
    }
    const bool rendered = renderPage(
        page, formats, g,
        [&](int, const uint8_t *rgb, const std::vector<std::vector<uint8_t>> &gray) {
        if (!writers[0].row(rgb)) return false;
        for (std::size_t p = 0; p < count; ++p)
            if (!writers[p + 1].row(gray[p].data())) return false;
        return true;
        },
        proof);
    for (std::size_t i = 0; i <= count; ++i) {
        if (!rendered || !writers[i].finish()) {
            error = paths[i] + ": cannot write the PNG image";
            return false;
        }
    }
    for (std::size_t i = 0; i <= count; ++i)
        if (!files[i].commit(error)) return false;
    return true;
}

// Depths and mode of a preset, as the library selects them from its codes.
bool presetDepths(const DecodeOptions &options, std::vector<Depth> &depths, int &mode, std::string &source,
                  std::string &error) {
    host::PlanRequest request;
    request.preset = options.preset;
    request.resolution = options.resolution;
    host::JobPlan job;
    if (!host::planJob(request, job, error)) {
        error = (host::findPreset(options.preset) ? "-p " + options.preset + ": " : "-p: ") + error;
        return false;
    }
    const host::ModePlan &plan = job.mode;
    for (int i = 0; i < plan.inputPlanes; ++i)
        depths.push_back({static_cast<uint8_t>(plan.planes[i].bits), plan.planes[i].packed});
    mode = plan.mode;
    source = "from preset " + options.preset + " (" + host::describePlan(plan) + ")";
    return true;
}

// The preset a stream was printed with, from its pages' modes and depths:
// the first preset, in listing order, whose plan at some resolution prints
// every page's mode at its depths; null when none does. `others` names the
// rest that fit as well.
const host::Preset *presetOfStream(const ReadResult &result, const std::vector<std::vector<Depth>> &pageDepths,
                                   std::string &others) {
    // Tries each preset at each resolution. If the first and third presets fit, found points to
    // the first and others names the third. The pointer refers to an element of host::presets(),
    // not to a copy.
    const host::Preset *found = nullptr;
    for (const host::Preset &preset : host::presets()) {
        bool fits = false;
        for (const int resolution : host::resolutions()) {
            host::ModePlan plan;
            std::string ignored;
            // A preset that cannot be planned at this resolution is no error here; the combination
            // just cannot match.
            if (!host::planFor(host::settingsFor(preset, resolution, host::lineWidthPixels(resolution)), plan,
                               ignored))
                continue;
            // One plan has to match all pages, so pages that fit a preset only at different
            // resolutions do not count as a fit. Pages of mode 0 set no condition.
            bool all = true;
            for (std::size_t i = 0; i < result.pages.size() && all; ++i) {
                if (!result.pages[i].mode) continue;
                const std::vector<Depth> &d = pageDepths[i];
                // The plane count is compared first, because the loop below indexes plan.planes by
                // the page's depths and relies on both having the same length.
                all = result.pages[i].mode == plan.mode && static_cast<int>(d.size()) == plan.inputPlanes;
                for (std::size_t p = 0; all && p < d.size(); ++p)
                    all = d[p].bits == plan.planes[p].bits && d[p].packed == plan.planes[p].packed;
            }
            fits |= all;
        }
        if (!fits) continue;
        if (!found)
            found = &preset;
        else
            others += std::string(others.empty() ? "" : ", ") + preset.name;
    }
    return found;
}

// The soft proof's profile: --profile, else the default profile of -p's
// preset or of the preset the stream's modes and depths point to. Opens it
// into proof and fills colour; false with a message when a profile is
// unusable. No profile found: the ink sum, with a note.
bool chooseProof(const DecodeOptions &options, const ReadResult &result,
                 const std::vector<std::vector<Depth>> &pageDepths, SoftProof &proof, PreviewColour &colour,
                 std::string &error) {
    host::RenderingIntent intent;
    if (!host::parseIntent(options.intent, intent)) {
        error = "--intent: '" + options.intent + "' is none of perceptual, relative, saturation, absolute";
        return false;
    }
    // Order of choice: --profile, then the preset given with -p, then a preset deduced from the
    // stream. Each branch also sets colour.reason, which tells the user why this profile, or none,
    // is used.
    std::string path = options.profile;
    if (!path.empty()) {
        colour.reason = "given with --profile";
    } else if (!options.preset.empty()) {
        path = host::defaultProfilePath(options.preset);
        colour.reason = path.empty() ? "preset " + options.preset + " has no profile installed or built"
                                     : "the default profile of preset " + options.preset;
    } else {
        std::string others;
        const host::Preset *preset = presetOfStream(result, pageDepths, others);
        if (!preset) {
            colour.reason = "no preset prints this stream's modes at its depths; give --profile";
        } else {
            path = host::defaultProfilePath(preset->name);
            colour.reason =
                (path.empty() ? "preset " + std::string(preset->name) + " has no profile installed or built"
                              : "the default profile of preset " + std::string(preset->name)) +
                ", inferred from the stream's modes and depths" +
                (others.empty() ? "" : " (" + others + " fit as well)");
        }
    }
    // Having no profile is a success. colour.profile stays empty, and runDecode reads that as the
    // order to mix the inks' colours instead of using proof.
    if (path.empty()) {
        reportNote("previews mix the inks' colours: " + colour.reason);
        return true;
    }
    // The enum follows lcms2's codes.
    if (!proof.open(path, static_cast<int>(intent), error)) return false;
    // Runs only for a gray profile, whose single ink cannot stand for colour planes. The mask
    // drops the top bit of the letter, so 0xCB compares as 0x4B, 'K'. Planes without data are
    // ignored, so a page that merely declares colour planes still passes.
    for (std::size_t i = 0; i < result.pages.size() && proof.gray(); ++i)
        for (const PlaneData &plane : result.pages[i].planes)
            if (plane.widthBytes && (plane.letter & 0x7F) != 'K' && (plane.letter & 0x7F) != 'k') {
                error =
                    path + ": a gray profile cannot proof page " + std::to_string(i + 1) + ", which prints colour";
                return false;
            }
    // Filled in only after every check has passed, because a profile path that is not empty is
    // what makes runDecode use the proof.
    colour.profile = path;
    colour.description = proof.description();
    colour.intent = options.intent + " intent";
    return true;
}

// The depths the command line sets: --depths, else -p's preset (with its
// mode), else none (inferred per page later); depthSource says which.
bool depthsAsked(const DecodeOptions &options, std::vector<Depth> &depths, int &presetMode,
                 std::string &depthSource, std::string &error) {
    depthSource = "inferred from each page's mode, line widths and bytes (give --depths or -p to set them)";
    if (!options.depths.empty()) {
        if (!parseDepths(options.depths, depths, error)) {
            error = "--depths: " + error;
            return false;
        }
        depthSource = "from --depths " + formatDepths(depths);
        return true;
    }
    return options.preset.empty() || presetDepths(options, depths, presetMode, depthSource, error);
}

// Reports a stream that could not be read, or an empty file, as JSON too
// when asked; the exit status for malformed input.
int refuseStream(const DecodeOptions &options, const ReadResult &result) {
    if (!result.ok) {
        if (options.json)
            std::cout << nlohmann::json{{"ok", false},
                                        {"file", options.input},
                                        {"error",
                                         {{"offset", result.error.offset},
                                          {"page", result.error.page},
                                          {"band", result.error.band},
                                          {"message", result.error.message}}}}
                             .dump(2)
                      << "\n";
        const bool noPage = result.pages.empty() && result.error.page == 0;
        return reportError(options.input + ": " +
                               (noPage ? "not a printer stream (no page header): " : "malformed stream: ") +
                               describe(result.error),
                           kExitMalformed);
    }
    const std::string why = "empty file: not a printer stream";
    if (options.json)
        std::cout << nlohmann::json{{"ok", false},
                                    {"file", options.input},
                                    {"error", {{"offset", 0}, {"message", why}}}}
                         .dump(2)
                  << "\n";
    return reportError(options.input + ": " + why, kExitMalformed);
}

// Each page's plane formats at the depths given (depths) or inferred for
// it (inferred); a page in another mode than -p's preset is refused.
bool pageFormats(const DecodeOptions &options, const ReadResult &result, const std::vector<Depth> &depths,
                 int presetMode, const std::vector<std::vector<Depth>> &inferred,
                 std::vector<std::vector<PlaneFormat>> &formats, std::string &error) {
    formats.assign(result.pages.size(), {});
    for (std::size_t i = 0; i < result.pages.size(); ++i) {
        const Page &page = result.pages[i];
        if (page.mode == 0) continue;
        if (presetMode && page.mode != presetMode) {
            error = options.input + ": page " + std::to_string(i + 1) + " is in mode " +
                    std::to_string(page.mode) + ", preset " + options.preset + " prints mode " +
                    std::to_string(presetMode);
            return false;
        }
        if (!planeFormats(page.mode, depths.empty() ? inferred[i] : depths, formats[i], error)) {
            error = options.input + ": page " + std::to_string(i + 1) + ": " + error;
            return false;
        }
    }
    return true;
}

// The --png previews and the --report page, when asked.
bool writePreviews(const DecodeOptions &options, const StreamStats &stats, const ReadResult &result,
                   const std::vector<std::vector<PlaneFormat>> &formats, const SoftProof *proof,
                   std::string &error) {
    if (!options.pngDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(options.pngDir, ec);
        if (ec) {
            error = options.pngDir + ": cannot create: " + ec.message();
            return false;
        }
        for (std::size_t i = 0; i < result.pages.size(); ++i)
            if (!writePagePngs(options.pngDir, static_cast<int>(i + 1), result.pages[i], formats[i],
                               stats.pages[i].sheet, proof, error))
                return false;
    }
    if (!options.report.empty()) {
        std::string html;
        if (!buildReport(stats, result, formats, proof, html, error)) {
            error = options.report + ": " + error;
            return false;
        }
        if (!host::writeTextFile(options.report, html, error)) return false;
    }
    return true;
}

// The printer's media as the reader takes them.
std::vector<Paper> printerPapers() {
    std::vector<Paper> papers;
    for (const host::Medium &m : host::media()) papers.push_back({m.ppdName, m.width, m.length});
    return papers;
}

// Each page's sheet: --paper's (none: no sheet), else inferred from where
// its ink lies among the printer's media; at the resolution given or the
// preset's, else the one that explains the ink best.
bool placeSheets(const DecodeOptions &options, int resolution, StreamStats &stats, std::string &error) {
    if (options.paper == "none") return true;
    std::vector<Paper> papers = printerPapers();
    if (!options.paper.empty()) {
        const host::Medium *medium = host::findPaper(options.paper);
        if (!medium) {
            error = "--paper: '" + options.paper +
                    "' is not a paper the printer takes (known: " + host::paperNames() + ", or none)";
            return false;
        }
        papers = {{medium->ppdName, medium->width, medium->length}};
    }
    std::vector<int> resolutions(host::resolutions().begin(), host::resolutions().end());
    if (resolution) resolutions = {resolution};
    for (PageStats &page : stats.pages) {
        if (!page.mode) continue;
        page.sheet = inferSheet(page.ink, papers, resolutions, host::marginHundredthsOfMm());
        if (!options.paper.empty() && !page.sheet.paper.empty()) {
            page.sheet.inferred = false;
        } else if (!options.paper.empty() && page.ink.width) {
            // Given, though the ink runs past its printable area: drawn all the same.
            page.sheet = sheetOf(papers.front(), resolutions.front(), host::marginHundredthsOfMm());
        }
    }
    return true;
}

int runDecode(const DecodeOptions &options) {
    std::vector<Depth> depths;
    std::string error;
    std::string depthSource;
    int presetMode = 0;
    if (!depthsAsked(options, depths, presetMode, depthSource, error)) return reportError(error);
    std::vector<uint8_t> bytes;
    if (!readFile(options.input, bytes, error)) return reportError(error);
    ReadOptions readOptions;
    if (presetMode)
        readOptions.preferredModes = static_cast<uint8_t>(1u << presetMode);
    else if (!depths.empty())
        readOptions.preferredModes = modesWithInputs(depths.size());
    const ReadResult result = readStream(bytes.data(), bytes.size(), readOptions);
    // Only an empty file reads as well-formed with no page.
    if (!result.ok || result.pages.empty()) return refuseStream(options, result);

    const std::vector<std::vector<Depth>> inferred =
        depths.empty() ? inferAllDepths(result, options.resolution) : std::vector<std::vector<Depth>>{};
    std::vector<std::vector<PlaneFormat>> formats;
    if (!pageFormats(options, result, depths, presetMode, inferred, formats, error)) return reportError(error);
    StreamStats stats = summarize(options.input, result, formats, depthSource);
    int resolution = options.resolution;
    if (!resolution && !options.preset.empty())
        if (const host::Preset *preset = host::findPreset(options.preset)) resolution = preset->resolution;
    if (!placeSheets(options, resolution, stats, error)) return reportError(error);

    // The proof is chosen and its profile checked before any file is written.
    SoftProof proof;
    if (options.noProof && (!options.pngDir.empty() || !options.report.empty())) {
        stats.colour.reason = "--no-proof given";
    } else if (!options.pngDir.empty() || !options.report.empty() || !options.profile.empty()) {
        std::vector<std::vector<Depth>> pageDepths(result.pages.size(), depths);
        if (depths.empty()) pageDepths = inferred;
        if (!chooseProof(options, result, pageDepths, proof, stats.colour, error)) return reportError(error);
        if (options.pngDir.empty() && options.report.empty()) stats.colour = {};  // checked, but nothing to show
    }
    const SoftProof *proofUsed = stats.colour.profile.empty() ? nullptr : &proof;
    if (!writePreviews(options, stats, result, formats, proofUsed, error)) return reportError(error);
    if (options.json)
        std::cout << summaryJson(stats).dump(2) << "\n";
    else
        std::cout << summaryText(stats);
    return kExitOk;
}

}  // namespace

CLI::App *addDecodeCommand(CLI::App &app, int *status) {
    auto options = std::make_shared<DecodeOptions>();
    CLI::App *cmd = app.add_subcommand("decode", "Check a printer stream and report what it holds");
    cmd->add_option("input", options->input, "Printer stream to read; - for standard input")
        ->required()
        ->check(notEmpty("the stream's name is empty (give a file name, or - for standard input)"));
    cmd->add_flag("--json", options->json, "Print the summary as JSON");
    cmd->add_option("--png", options->pngDir,
                    "Write a colour preview per page and a gray image per plane into DIR")
        ->type_name("DIR")
        ->check(kNotEmpty);
    CLI::Option *depthsOption =
        cmd->add_option("--depths", options->depths,
                        "Bits per pixel of each input plane, p for packed 2-bit planes (e.g. 2p,2p,1,1); "
                        "default: inferred for each page from its mode and lines (said on stderr)")
            ->type_name("LIST")
            ->check(kNotEmpty);
    cmd->add_option("-p,--preset", options->preset, "Take the depths of the preset the stream was printed with")
        ->type_name("NAME")
        ->check(kNotEmpty)
        ->excludes(depthsOption);
    cmd->add_option("--resolution", options->resolution,
                    "The resolution it was printed at (" + host::resolutionList() +
                        "): with -p, the preset's depths at it; without, it bounds the inferred line width")
        ->check(CLI::IsMember(std::vector<int>(host::resolutions().begin(), host::resolutions().end())));
    cmd->add_option("--report", options->report, "Write a self-contained HTML report")
        ->type_name("FILE.html")
        ->check(kNotEmpty);
    cmd->add_option("--paper", options->paper,
                    "The paper the stream was printed on (" + host::paperNames() +
                        "): previews show the sheet with the printable area dashed; default: inferred from where "
                        "the ink lies among the printer's media (said in the summary); none: the inked area alone")
        ->type_name("NAME")
        ->check(kNotEmpty);
    CLI::Option *profileOption =
        cmd->add_option(
               "--profile", options->profile,
               "Printer profile (CMYK or gray output) the previews are soft-proofed through; default: the "
               "profile of -p's preset, else of the preset the stream's modes and depths fit")
            ->type_name("FILE.icc")
            ->check(kNotEmpty);
    cmd->add_flag("--no-proof", options->noProof, "Previews mix the inks' colours instead of soft proofing")
        ->excludes(profileOption);
    cmd->add_option("--intent", options->intent,
                    "Rendering intent of the soft proof: perceptual, relative, saturation or absolute")
        ->capture_default_str()
        ->check(CLI::IsMember({"perceptual", "relative", "saturation", "absolute"}));
    cmd->footer("Exit status: 0 well-formed stream, 1 malformed stream (the message names the byte offset, page "
                "and band), an empty file or not a stream, 2 usage error, unreadable file or unusable profile.");
    cmd->callback([options, status] { *status = runDecode(*options); });
    return cmd;
}

}  // namespace inkband::cli
