// print_command.cpp -- `inkband print INPUT... -o OUT.prn`: images and documents
// through the print host into one stream, with progress and a summary line.
#include "print_command.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "host/color.h"
#include "host/device.h"
#include "host/policy.h"
#include "host/print_job.h"
#include "host/output_file.h"
#include "host/ghostscript.h"
#include "host/page_input.h"
#include "host/print_raster.h"
#include "report.h"

namespace inkband::tools {

namespace {

using Clock = std::chrono::steady_clock;

// Processor time of this thread, for --timing; 0 otherwise.
double threadSeconds(bool measure) { return measure ? host::cpuSeconds(host::CpuClock::Thread) : 0; }

constexpr int kMaxWidth = 32767;  // pixel positions are signed 16-bit

// The print command's options as parsed.
struct PrintOptions {
    std::vector<std::string> inputs;  // files in print order
    std::string output;               // stream to write
    std::string preset = host::kDefaultPreset;
    std::vector<std::string> settings;  // --set field=value
    int resolution = 0;                 // 0: the preset's
    std::string pages;                  // --pages range for documents
    bool fit = false;                   // scale images to the line width
    std::string dither = "blue";        // blue, error or ordered
    bool quiet = false;                 // no progress, no summary
    bool timing = false;                // print where the time went
    host::ColorOptions color;           // --profile, --input-profile
    std::string intent = "perceptual";  // --intent
};

// One input checked before printing starts.
struct Input {
    std::string path;      // as given
    InputKind kind;        // image or document
    int width = 0;         // image width in pixels (images only)
    int pages = 0;         // pages it will print; 0 when unknown
};

// "N", "N-M" or "N-" into first and last (0: to the end).
bool parsePages(const std::string &text, int &first, int &last, std::string &error) {
    first = 1;
    last = 0;
    if (text.empty()) return true;
    const auto dash = text.find('-');
    auto number = [](const std::string &s, int &v) {
        if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        v = std::stoi(s);
        return v >= 1;
    };
    bool ok = false;
    if (dash == std::string::npos) {
        ok = number(text, first);
        last = first;
    } else {
        ok = number(text.substr(0, dash), first) &&
             (dash + 1 == text.size() || number(text.substr(dash + 1), last)) && (last == 0 || last >= first);
    }
    if (!ok) error = "--pages: '" + text + "' is not a page range such as 3, 2-5 or 4-";
    return ok;
}

// Progress on a terminal: page n of N, rows, bytes; redrawn at most ten times a second.
struct Progress {
    bool enabled = false;          // stderr is a terminal and -q is off
    int totalPages = 0;            // 0 when unknown
    Clock::time_point lastDraw{};  // when the line was last drawn

    void draw(int page, int row, int rows, uint64_t bytes, bool force = false) {
        if (!enabled) return;
        const auto now = Clock::now();
        if (!force && now - lastDraw < std::chrono::milliseconds(100)) return;
        lastDraw = now;
        const int barWidth = 24;
        const int filled = rows ? static_cast<int>(static_cast<int64_t>(row) * barWidth / rows) : 0;
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(barWidth, '.');
        const std::string of = totalPages ? " of " + std::to_string(totalPages) : "";
        std::fprintf(stderr, "\rpage %d%s [%s] row %d/%d, %.1f MB  ", page, of.c_str(), bar.c_str(), row, rows,
                     static_cast<double>(bytes) / 1e6);
        std::fflush(stderr);
    }
    void clear() {
        if (enabled) std::fprintf(stderr, "\r%*s\r", 72, "");
    }
};

// Nearest-neighbour scaling of rows to a new width and height, for --fit.
struct Scaler {
    int srcWidth = 0, srcHeight = 0;   // source geometry
    int width = 0, height = 0;         // scaled geometry
    host::PixelFormat format{};        // row layout, the same on both sides
    std::vector<uint8_t> source;       // the last source row read
    int sourceRow = -1;                // its number

    void copyRow(uint8_t *out) const {
        const int bpp = format == host::PixelFormat::Rgb8 ? 3 : format == host::PixelFormat::Cmyk8 ? 4 : 1;
        if (format == host::PixelFormat::K1) std::fill_n(out, host::rowBytes(format, width), 0);
        for (int x = 0; x < width; ++x) {
            const int sx = static_cast<int>(static_cast<int64_t>(x) * srcWidth / width);
            if (format == host::PixelFormat::K1) {
                if ((source[static_cast<std::size_t>(sx / 8)] >> (7 - sx % 8)) & 1)
                    out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            } else {
                std::copy_n(&source[static_cast<std::size_t>(sx) * bpp], bpp, out + static_cast<std::size_t>(x) * bpp);
            }
        }
    }
};

// Everything one run needs while it prints.
struct Run {
    Run(const PrintOptions &o, int width) : options(o), lineWidth(width) {}
    const PrintOptions &options;
    host::PrintJob job;
    int lineWidth = 0;        // the job's pixels per line
    int pagesDone = 0;        // pages printed so far
    double inputSeconds = 0;  // processor time reading and decoding the inputs (--timing)
    Progress progress;
    std::string error;

    // Prints every page of one source.
    bool printSource(PageSource &source, const Input &input) {
        PageInfo info;
        const int before = pagesDone;
        for (;;) {
            const double t = threadSeconds(options.timing);
            const bool more = source.nextPage(info);
            inputSeconds += threadSeconds(options.timing) - t;
            if (!more) break;
            if (!printPage(source, input, info)) return false;
        }
        if (!source.error().empty()) {
            error = source.error();
            return false;
        }
        if (pagesDone == before) {
            error = input.path + ": no pages to print (not a readable document, or --pages beyond its last page)";
            return false;
        }
        return true;
    }

    bool printPage(PageSource &source, const Input &input, const PageInfo &info) {
        if (info.width > kMaxWidth) {
            error = input.path + ": page is " + std::to_string(info.width) +
                    " pixels wide; the printer interface allows at most 32767";
            return false;
        }
        job.setSourceProfile(info.iccProfile, info.iccError);
        Scaler scale{info.width, info.height, info.width, info.height, info.format, {}, -1};
        const bool image = input.kind == InputKind::Png || input.kind == InputKind::Pnm;
        if (image && options.fit) {
            scale.width = lineWidth;
            scale.height = std::max(1, static_cast<int>(static_cast<int64_t>(info.height) * lineWidth / info.width));
        }
        int printWidth = scale.width;
        if (printWidth > lineWidth) {  // documents only: pages wider than the paper are cut at its edge
            reportError(input.path + ": page " + std::to_string(pagesDone + 1) + " is " + std::to_string(printWidth) +
                        " pixels wide, cut to the line width " + std::to_string(lineWidth) + " (try --fit)");
            printWidth = lineWidth;
        }
        scale.source.assign(host::rowBytes(info.format, info.width), 0);
        std::vector<uint8_t> row(host::rowBytes(info.format, std::max(scale.width, info.width)), 0);
        const bool scaled = scale.width != info.width || scale.height != info.height;
        const auto rows = [&](int y) -> const uint8_t * {
            const int sy = static_cast<int>(static_cast<int64_t>(y) * info.height / scale.height);
            const double t = threadSeconds(options.timing);
            while (scale.sourceRow < sy) {
                if (!source.readRow(scaled ? scale.source.data() : row.data())) return nullptr;
                ++scale.sourceRow;
            }
            inputSeconds += threadSeconds(options.timing) - t;
            if (scaled) scale.copyRow(row.data());
            if ((y & 63) == 0) progress.draw(pagesDone + 1, y, scale.height, job.stats().bytesWritten);
            return row.data();
        };
        switch (cupsraster::printPage(job, printWidth, scale.height, info.format, rows, nullptr, error)) {
        case cupsraster::RasterOutcome::Done: break;
        case cupsraster::RasterOutcome::JobFailed: error = input.path + ": " + error; return false;
        default: error = source.error(); return false;
        }
        ++pagesDone;
        progress.draw(pagesDone, scale.height, scale.height, job.stats().bytesWritten, true);
        return true;
    }
};

int runPrint(const PrintOptions &options) {
    const auto started = Clock::now();
    std::string error;
    int firstPage = 1, lastPage = 0;
    if (!parsePages(options.pages, firstPage, lastPage, error)) return reportError(error);
    const host::Preset *preset = host::findPreset(options.preset);
    if (!preset) return reportError("unknown preset '" + options.preset + "' (known: " + host::presetNames() + ")");
    const int resolution = options.resolution ? options.resolution : preset->resolution;

    // Check every input before anything is written.
    std::vector<Input> inputs;
    int lineWidth = host::lineWidthPixels(resolution);
    bool documents = false;
    for (const std::string &path : options.inputs) {
        Input input{path, detectInput(path, error)};
        if (input.kind == InputKind::Unknown) return reportError(error);
        if (input.kind == InputKind::Document) {
            documents = true;
        } else if (input.kind == InputKind::CupsRaster) {
            auto source = openCupsRaster(path, resolution, error);
            PageInfo info;
            if (!source) return reportError(error);
            if (!source->nextPage(info)) return reportError(source->error());
            lineWidth = std::max(lineWidth, info.width);  // pages are device pixels, never scaled
        } else {
            auto source = openImage(path, input.kind, error);
            PageInfo info;
            if (!source) return reportError(error);
            if (!source->nextPage(info)) return reportError(source->error().empty() ? path + ": no image" : source->error());
            if (info.width > kMaxWidth)
                return reportError(path + ": image is " + std::to_string(info.width) +
                              " pixels wide; the printer interface allows at most 32767 (try --fit)");
            input.width = info.width;
            input.pages = 1;
            if (!options.fit) lineWidth = std::max(lineWidth, info.width);
        }
        inputs.push_back(input);
    }
    if (documents && findGhostscript().empty())
        return reportError(kNoGhostscript);

    host::HostJobOptions jobOptions;
    jobOptions.preset = options.preset;
    jobOptions.resolution = resolution;
    jobOptions.lineWidth = lineWidth;
    jobOptions.dither = options.dither == "error"     ? host::DitherKind::Error
                        : options.dither == "ordered" ? host::DitherKind::Ordered
                                                      : host::DitherKind::BlueNoise;
    jobOptions.settings = options.settings;
    jobOptions.measureTime = options.timing;
    jobOptions.color = options.color;
    host::parseIntent(options.intent, jobOptions.color.intent);
    std::string warnAbout;  // the input a warning concerns
    jobOptions.warn = [&warnAbout](const std::string &w) { reportError(warnAbout + ": warning: " + w, kExitOk); };

    OutputFile out;
    Run run(options, lineWidth);
    if (!run.job.start(jobOptions, [&](const uint8_t *d, std::size_t n) { return out.write(d, n); }))
        return reportError(run.job.error());
    if (!out.open(options.output, error)) return reportError(error);

    run.progress.enabled = !options.quiet && isatty(STDERR_FILENO);
    if (run.progress.enabled) {
        int total = 0;
        for (Input &input : inputs) {
            if (input.kind == InputKind::Document) {
                const int count = countDocumentPages(input.path);
                const int last = lastPage ? std::min(lastPage, count) : count;
                input.pages = count ? std::max(0, last - firstPage + 1) : 0;
                if (!count) total = -1 << 30;  // unknown: no total shown
            }
            total += input.pages;
        }
        run.progress.totalPages = std::max(total, 0);
    }

    bool gray = true;  // black-only modes render documents in gray
    for (int i = 0; i < run.job.plan().inputPlanes; ++i)
        gray &= run.job.plan().planes[i].letter == 'K' || run.job.plan().planes[i].letter == 'k';
    for (const Input &input : inputs) {
        std::unique_ptr<PageSource> source =
            input.kind == InputKind::Document
                ? openDocument(input.path, RenderOptions{resolution, firstPage, lastPage, gray, options.fit}, error)
            : input.kind == InputKind::CupsRaster ? openCupsRaster(input.path, resolution, error)
                                                  : openImage(input.path, input.kind, error);
        if (!source) {
            run.progress.clear();
            return reportError(error);
        }
        warnAbout = input.path;
        if (!run.printSource(*source, input)) {
            run.progress.clear();
            return reportError(run.error);
        }
    }
    run.progress.clear();
    if (run.pagesDone == 0) return reportError("no pages to print (check --pages)");
    if (!run.job.finish()) return reportError(run.job.error());
    if (!out.commit(error)) return reportError(error);

    const host::JobStats &stats = run.job.stats();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // With the stream on standard output, the report goes to standard error.
    FILE *summary = options.output == "-" || options.output == "/dev/stdout" ? stderr : stdout;
    if (!options.quiet) {
        std::fprintf(summary, "%s: %d page%s, %.2f MB written (%.1f%% of %.2f MB raster) in %.2f s\n", options.output.c_str(),
                    stats.pages, stats.pages == 1 ? "" : "s", static_cast<double>(stats.bytesWritten) / 1e6,
                    stats.rasterBytes ? 100.0 * static_cast<double>(stats.bytesWritten) / static_cast<double>(stats.rasterBytes) : 0.0,
                    static_cast<double>(stats.rasterBytes) / 1e6, seconds);
    }
    if (options.timing) {
        // Processor seconds: Ghostscript renders in its own process, the rest is ours.
        std::fprintf(summary, "timing: wall %.3f s, processor %.3f s: ghostscript %.3f s, input %.3f s, halftoning %.3f s, "
                    "library %.3f s, writing %.3f s\n",
                    seconds, host::cpuSeconds(host::CpuClock::Process) + host::cpuSeconds(host::CpuClock::Children),
                    host::cpuSeconds(host::CpuClock::Children), run.inputSeconds, stats.convertSeconds, stats.librarySeconds,
                    stats.writeSeconds);
    }
    return kExitOk;
}

} // namespace

CLI::App *addPrintCommand(CLI::App &app, int *status) {
    auto options = std::make_shared<PrintOptions>();
    CLI::App *cmd = app.add_subcommand("print", "Print PNG, PNM, PDF or PostScript inputs into one printer stream");
    cmd->footer("Exit status: 0 success, 2 usage error or unusable input (no output file is left behind).\n"
                "Presets: " + host::presetNames() + " (see 'inkband presets').\n"
                "--set fields: " + host::settingFieldNames() + ".");
    cmd->add_option("inputs", options->inputs, "Input files: PNG, PNM (P4/P5/P6), PDF, PostScript or CUPS raster")->required();
    cmd->add_option("-o,--output", options->output, "The stream to write; - for standard output")->required();
    cmd->add_option("-p,--preset", options->preset, "Named settings")->capture_default_str();
    cmd->add_option("--set", options->settings, "Raw settings field=value over the preset (repeatable)")->allow_extra_args(false);
    cmd->add_option("--resolution", options->resolution, "Dots per inch: " + host::resolutionList() + " (default: the preset's)")
        ->check(CLI::IsMember(std::vector<int>(host::resolutions().begin(), host::resolutions().end())));
    cmd->add_option("--pages", options->pages, "Pages of PDF/PostScript inputs, e.g. 3, 2-5 or 4-");
    cmd->add_flag("--fit", options->fit, "Scale images to the printable width (default: 1 pixel = 1 dot)");
    cmd->add_option("--dither", options->dither, "Halftoning: blue (blue noise), error (diffusion) or ordered (Bayer)")
        ->check(CLI::IsMember({"blue", "error", "ordered"}))
        ->capture_default_str();
    cmd->add_option("--profile", options->color.profile, "Printer ICC profile (CMYK, or gray for black-only presets; default: the preset's)");
    cmd->add_option("--input-profile", options->color.inputProfile, "ICC profile of RGB or gray inputs, over any embedded one (default: embedded, else sRGB)");
    cmd->add_option("--intent", options->intent, "Rendering intent: perceptual, relative, saturation or absolute")
        ->check(CLI::IsMember({"perceptual", "relative", "saturation", "absolute"}))
        ->capture_default_str();
    cmd->add_flag("-q,--quiet", options->quiet, "No progress bar and no summary line");
    cmd->add_flag("--timing", options->timing, "Print where the processor time went: Ghostscript, input, halftoning, library, writing");
    cmd->callback([options, status] { *status = runPrint(*options); });
    return cmd;
}

} // namespace inkband::tools
