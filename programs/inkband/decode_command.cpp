/* decode_command.cpp -- the `inkband decode` subcommand: reads a command
 * stream, checks it and reports what it holds. */
#include "decode_command.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "reader/plane_render.h"
#include "reader/png_writer.h"
#include "reader/report.h"
#include "reader/stream_reader.h"
#include "reader/summary.h"
#include "host/device.h"
#include "host/output_file.h"
#include "report.h"
#include "host/presets.h"

namespace inkband::tools {

namespace {

using namespace inkband::reader;

// Largest PNG written by --png; bigger pages are box-downscaled to fit.
constexpr int kPngMaxSide = 20000;

struct DecodeOptions {
    std::string input;        // stream file
    bool json = false;        // summary as JSON
    std::string pngDir;       // folder for previews, empty for none
    std::string depths;       // --depths text, empty for none
    std::string preset;       // preset whose depths apply, empty for none
    int resolution = 0;       // with the preset: one host/device.h offers, 0 for the preset's own
    std::string report;       // HTML report path, empty for none
};

bool readFile(const std::string &path, std::vector<uint8_t> &bytes, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in || std::filesystem::is_directory(path)) {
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
uint8_t modesWithInputs(std::size_t inputs)
{
    uint8_t mask = 0;
    for (int m = 1; m < kModeCount; ++m)
        if (static_cast<std::size_t>(m == 7 ? 4 : modeLetters(m).count) == inputs) mask |= static_cast<uint8_t>(1u << m);
    return mask;
}

std::string planeFileName(int page, std::size_t plane, uint8_t letter)
{
    return "page-" + std::to_string(page) + "-plane" + std::to_string(plane) + "-" + letterName(letter) + ".png";
}

// Composite and plane images of one page, written in a single pass.
bool writePagePngs(const std::string &dir, int number, const Page &page, const std::vector<PlaneFormat> &formats,
                   std::string &error)
{
    const Geometry g = fitPage(page, formats, kPngMaxSide, kPngMaxSide);
    if (g.width == 0 || g.height == 0) return true;
    const std::size_t count = std::min(page.planes.size(), formats.size());
    std::vector<OutputFile> files(count + 1);
    std::vector<PngWriter> writers(count + 1);
    std::vector<std::string> paths;
    paths.push_back(dir + "/page-" + std::to_string(number) + ".png");
    for (std::size_t p = 0; p < count; ++p) paths.push_back(dir + "/" + planeFileName(number, p, page.planes[p].letter));
    for (std::size_t i = 0; i <= count; ++i) {
        if (!files[i].open(paths[i], error)) return false;
        if (!writers[i].start(files[i].file(), g.width, g.height, i == 0 ? 3 : 1)) {
            error = paths[i] + ": cannot start the PNG image";
            return false;
        }
    }
    const bool rendered = renderPage(page, formats, g, [&](int, const uint8_t *rgb, const std::vector<std::vector<uint8_t>> &gray) {
        if (!writers[0].row(rgb)) return false;
        for (std::size_t p = 0; p < count; ++p)
            if (!writers[p + 1].row(gray[p].data())) return false;
        return true;
    });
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
                  std::string &error)
{
    const host::Preset *preset = host::findPreset(options.preset);
    if (!preset) {
        error = "-p: unknown preset '" + options.preset + "' (known: " + host::presetNames() + ")";
        return false;
    }
    host::ModePlan plan;
    const int resolution = options.resolution ? options.resolution : preset->resolution;
    if (!host::planFor(host::settingsFor(*preset, resolution, host::lineWidthPixels(resolution)), plan, error)) {
        error = "-p " + options.preset + ": " + error;
        return false;
    }
    for (int i = 0; i < plan.inputPlanes; ++i)
        depths.push_back({static_cast<uint8_t>(plan.planes[i].bits), plan.planes[i].packed});
    mode = plan.mode;
    source = "from preset " + options.preset + " (" + host::describePlan(plan) + ")";
    return true;
}

int runDecode(const DecodeOptions &options)
{
    std::vector<Depth> depths;
    std::string error;
    std::string depthSource = "inferred from each page's mode, line widths and bytes (give --depths or -p to set them)";
    int presetMode = 0;
    if (!options.depths.empty()) {
        if (!parseDepths(options.depths, depths, error)) {
            return reportError("--depths: " + error);
        }
        depthSource = "from --depths " + formatDepths(depths);
    } else if (!options.preset.empty() && !presetDepths(options, depths, presetMode, depthSource, error)) {
        return reportError(error);
    }
    std::vector<uint8_t> bytes;
    if (!readFile(options.input, bytes, error)) return reportError(error);
    ReadOptions readOptions;
    if (presetMode) readOptions.preferredModes = static_cast<uint8_t>(1u << presetMode);
    else if (!depths.empty()) readOptions.preferredModes = modesWithInputs(depths.size());
    const ReadResult result = readStream(bytes.data(), bytes.size(), readOptions);
    if (!result.ok) {
        if (options.json)
            std::cout << nlohmann::json{{"ok", false},
                                        {"file", options.input},
                                        {"error", {{"offset", result.error.offset},
                                                   {"page", result.error.page},
                                                   {"band", result.error.band},
                                                   {"message", result.error.message}}}}
                             .dump(2)
                      << "\n";
        return reportError(options.input + ": malformed stream: " + describe(result.error), kExitMalformed);
    }

    std::vector<std::vector<PlaneFormat>> formats(result.pages.size());
    for (std::size_t i = 0; i < result.pages.size(); ++i) {
        const Page &page = result.pages[i];
        if (page.mode == 0) continue;
        if (presetMode && page.mode != presetMode) {
            return reportError(options.input + ": page " + std::to_string(i + 1) + " is in mode " +
                               std::to_string(page.mode) + ", preset " + options.preset + " prints mode " +
                               std::to_string(presetMode));
        }
        if (!planeFormats(page.mode, depths.empty() ? guessDepths(page) : depths, formats[i], error)) {
            return reportError(options.input + ": page " + std::to_string(i + 1) + ": " + error);
        }
    }
    const StreamStats stats = summarize(options.input, result, formats, depthSource);

    if (!options.pngDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(options.pngDir, ec);
        if (ec) {
            return reportError(options.pngDir + ": cannot create: " + ec.message());
        }
        for (std::size_t i = 0; i < result.pages.size(); ++i)
            if (!writePagePngs(options.pngDir, static_cast<int>(i + 1), result.pages[i], formats[i], error))
                return reportError(error);
    }
    if (!options.report.empty()) {
        std::string html;
        if (!buildReport(stats, result, formats, html, error)) return reportError(options.report + ": " + error);
        if (!writeTextFile(options.report, html, error)) return reportError(error);
    }
    if (options.json)
        std::cout << summaryJson(stats).dump(2) << "\n";
    else
        std::cout << summaryText(stats);
    return kExitOk;
}

} // namespace

CLI::App *addDecodeCommand(CLI::App &app, int *status)
{
    auto options = std::make_shared<DecodeOptions>();
    CLI::App *cmd = app.add_subcommand("decode", "Check a printer stream and report what it holds");
    cmd->add_option("input", options->input, "Printer stream to read")->required();
    cmd->add_flag("--json", options->json, "Print the summary as JSON");
    cmd->add_option("--png", options->pngDir, "Write a colour preview per page and a gray image per plane into DIR")
        ->type_name("DIR");
    CLI::Option *depthsOption = cmd->add_option("--depths", options->depths,
                    "Bits per pixel of each input plane, p for packed 2-bit planes (e.g. 2p,2p,1,1); "
                    "default: inferred for each page from its mode and lines")
        ->type_name("LIST");
    CLI::Option *preset = cmd->add_option("-p,--preset", options->preset,
                                          "Take the depths of the preset the stream was printed with")
                              ->type_name("NAME")
                              ->excludes(depthsOption);
    cmd->add_option("--resolution", options->resolution,
                    "With -p: the resolution it was printed at (" + host::resolutionList() + ")")
        ->check(CLI::IsMember(std::vector<int>(host::resolutions().begin(), host::resolutions().end())))
        ->needs(preset);
    cmd->add_option("--report", options->report, "Write a self-contained HTML report")->type_name("FILE.html");
    cmd->footer("Exit status: 0 well-formed stream, 1 malformed stream (the message names the byte offset, page "
                "and band), 2 usage error or unreadable file.");
    cmd->callback([options, status] { *status = runDecode(*options); });
    return cmd;
}

} // namespace inkband::tools
