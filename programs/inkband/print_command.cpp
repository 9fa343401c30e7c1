// print_command.cpp -- `inkband print INPUT... -o OUT.prn`: images and documents
// placed on the paper and through the print host into one stream, with
// progress and a summary line.
#include "commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <vector>

#include "host/color.h"
#include "host/device.h"
#include "host/policy.h"
#include "host/print_job.h"
#include "host/output_file.h"
#include "host/placement.h"
#include "host/page_input.h"
#include "host/job_plan.h"
#include "host/page_loop.h"
#include "report.h"

namespace inkband::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Processor time of this thread, for --timing; 0 otherwise.
double threadSeconds(bool measure) { return measure ? host::cpuSeconds(host::CpuClock::Thread) : 0; }

constexpr int kMaxWidth = 32767;  // pixel positions are signed 16-bit

// The print command's options as parsed.
struct PrintOptions {
    std::vector<std::string> inputs;  // files in print order; - for standard input
    std::string output;               // stream to write
    std::string preset = host::kDefaultPreset;
    std::vector<std::string> settings;  // --set field=value
    int resolution = 0;                 // 0: the preset's
    std::string pages;                  // --pages list for documents, TIFF and raster
    std::string paper;                  // --paper; empty: the system's
    std::string scaling = "auto";       // IPP's print-scaling keyword
    bool fit = false;                   // --fit: --scaling fit
    bool fill = false;                  // --fill: --scaling fill
    int scale = 0;                      // percent; 0: not asked
    std::string rotate = "auto";        // auto, 0 or 90
    std::string dither;                 // blue, error, ordered or fs; empty: the preset's
    bool quiet = false;                 // no progress, no summary
    bool strict = false;                // damaged image data fails the job instead of a warning
    bool timing = false;                // print where the time went
    host::ColorOptions color;           // --profile, --input-profile, --raw-ink
    std::string intent = "perceptual";  // --intent
    std::string renderer = "auto";      // --renderer for PDF and PostScript
    int jobs = 0;                       // --jobs: page threads; 0: the cores there are
};

// --renderer's names.
host::Renderer rendererNamed(const std::string &name) {
    return name == "gs"      ? host::Renderer::GsProgram
           : name == "libgs" ? host::Renderer::Libgs
           : name == "mupdf" ? host::Renderer::Mupdf
                             : host::Renderer::Auto;
}

// One input checked before printing starts.
struct Input {
    std::string path;      // as given
    std::string file;      // what is opened: path, or the spooled standard input
    host::InputKind kind;  // image or document
    int pages = 0;         // pages it will print; 0 when unknown
};

// Standard input copied to a private temporary file, so it can be sniffed,
// read twice and handed to Ghostscript; removed with this object.
struct SpooledInput {
    // path is set only once the folder exists, so a non-empty path tells the destructor that there
    // is something to remove, and runPrint that - was already used.
    std::string dir, path;  // empty until spooled
    // The file goes first because rmdir removes only an empty folder. If the file could not be
    // created, remove fails without harm and the folder still goes.
    ~SpooledInput() {
        if (path.empty()) return;
        std::remove(path.c_str());
        rmdir(dir.c_str());
    }
    // Copies standard input to its end and returns false with error set on failure. After a
    // failure past mkdtemp, path stays set so the destructor still cleans up.
    bool spool(std::string &error) {
        const char *tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/inkband-stdin-XXXXXX";
        // mkdtemp overwrites the X's in name's own buffer and makes a folder only this user can
        // enter, so the file inside needs no special mode.
        if (!mkdtemp(name.data())) {
            error = "-: cannot make a temporary folder for standard input: " + std::string(std::strerror(errno));
            return false;
        }
        dir = name;
        path = dir + "/stdin";
        FILE *out = std::fopen(path.c_str(), "wb");
        bool ok = out != nullptr;
        std::vector<char> buffer(1 << 16);
        // fread returns 0 both at the end of input and on a read error, so the ferror check after
        // the loop is what tells a complete copy from a broken one.
        for (std::size_t n; ok && (n = std::fread(buffer.data(), 1, buffer.size(), stdin)) > 0;)
            ok = std::fwrite(buffer.data(), 1, n, out) == n;
        ok = ok && !std::ferror(stdin);
        // The last buffered bytes are written by fclose, so a full disk may show up only here. The
        // file is closed even when an earlier step failed.
        if (out && std::fclose(out) != 0) ok = false;
        if (!ok) error = "-: cannot read standard input into " + path + ": " + std::strerror(errno);
        return ok;
    }
    // A message about the spooled file, naming standard input instead.
    std::string named(std::string message) const {
        // The check is also needed for the loop below: find matches an empty string at position 0,
        // so an empty path would insert "-" forever.
        if (path.empty()) return message;
        for (std::size_t at; (at = message.find(path)) != std::string::npos;)
            message.replace(at, path.size(), "-");
        return message;
    }
};

// Progress on a terminal: page n of N, rows, bytes; redrawn at most ten times a second.
struct Progress {
    bool enabled = false;          // stderr is a terminal and -q is off
    int totalPages = 0;            // 0 when unknown
    // Starts at the clock's epoch, long enough ago in practice that the first draw is not held
    // back.
    Clock::time_point lastDraw{};  // when the line was last drawn

    // row counts from 0 to rows, and force skips the time limit so that a page's finished state is
    // shown however quickly it came.
    void draw(int page, int row, int rows, uint64_t bytes, bool force = false) {
        if (!enabled) return;
        const auto now = Clock::now();
        if (!force && now - lastDraw < std::chrono::milliseconds(100)) return;
        lastDraw = now;
        const int barWidth = 24;
        // Widened to 64 bits so that row times 24 cannot overflow on tall pages, and guarded
        // against a page of no rows. Row 1650 of 3300 fills 12 of the 24 places; resize then pads
        // the rest with dots.
        const int filled = rows ? static_cast<int>(static_cast<int64_t>(row) * barWidth / rows) : 0;
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(barWidth, '.');
        const std::string of = totalPages ? " of " + std::to_string(totalPages) : "";
        // The carriage return rewrites the same line, and the trailing spaces cover what is left
        // when the new text is slightly shorter.
        std::fprintf(stderr, "\rpage %d%s [%s] row %d/%d, %.1f MB  ", page, of.c_str(), bar.c_str(), row, rows,
                     static_cast<double>(bytes) / 1e6);
        std::fflush(stderr);
    }
    void clear() {
        // Blanks 72 columns and returns to the line's start, so the next message does not land
        // behind the bar.
        if (enabled) std::fprintf(stderr, "\r%*s\r", 72, "");
    }
};

// Inputs that are one image each, where --pages has nothing to choose.
bool singleImage(host::InputKind kind) {
    return kind == host::InputKind::Png || kind == host::InputKind::Jpeg || kind == host::InputKind::Pnm;
}

// The paper of the job: --paper, else the system's.
const host::Medium *paperOf(const PrintOptions &options, std::string &error) {
    const std::string paperName = options.paper.empty() ? host::systemPaperName() : options.paper;
    const host::Medium *medium = host::findPaper(paperName);
    if (!medium)
        error =
            (options.paper.empty() ? "the system's paper '" + paperName + "' (from $PAPERSIZE or /etc/papersize)"
                                   : "--paper: '" + paperName + "'") +
            " is not a paper the printer takes (known: " + host::paperNames() + ")";
    return medium;
}

// False with a message naming the page count when --pages selects none of
// an input's count pages (0: not known before rendering).
bool pagesWithin(const PrintOptions &options, const host::PageList &pages, const std::string &path, int count,
                 std::string &error) {
    if (pages.ranges.empty() || count <= 0 || pages.countOf(count) > 0) return true;
    error = "--pages " + options.pages + ": " + path + " has " + std::to_string(count) +
            (count == 1 ? " page" : " pages");
    return false;
}

// Checks every input before anything is written: its kind, for documents
// that their renderer is there, for CUPS raster the line its pages need
// (lineWidth grows to it).
bool checkInputs(const PrintOptions &options, const host::PageList &pages, int resolution, SpooledInput &spooled,
                 std::vector<Input> &inputs, int &lineWidth, std::string &error) {
    for (const std::string &path : options.inputs) {
        Input input{path, path, host::InputKind::Unknown};
        if (path == "-") {
            if (!spooled.path.empty()) {
                error = "standard input (-) can be given only once";
                return false;
            }
            if (!spooled.spool(error)) return false;
            input.file = spooled.path;
        }
        input.kind = host::detectInput(input.file, error);
        if (input.kind == host::InputKind::Unknown) return false;
        if (!pages.ranges.empty() && singleImage(input.kind)) {
            error = "--pages: " + path +
                    " is a single image; --pages chooses pages of PDF, PostScript, TIFF and CUPS raster inputs";
            return false;
        }
        if (input.kind == host::InputKind::Document) {
            host::RenderOptions render;
            render.renderer = rendererNamed(options.renderer);
            if (host::chooseRenderer(input.file, render, error) == host::Renderer::Auto) return false;
            // Said before anything is rendered, where the pages can be counted (PDF).
            if (!pagesWithin(options, pages, path, pages.ranges.empty() ? 0 : host::countDocumentPages(input.file),
                             error))
                return false;
        } else if (input.kind == host::InputKind::CupsRaster) {
            auto source = host::openCupsRaster(input.file, resolution, error);
            host::PageInfo info;
            if (!source) return false;
            if (!source->nextPage(info)) {
                error = source->error();
                return false;
            }
            // Pages are device pixels, never placed: the line is the head's, as the filter prints them.
            lineWidth = std::max({lineWidth, host::lineWidthPixels(resolution), info.width});
        } else if (input.kind != host::InputKind::Document) {
            auto source = host::openImage(input.file, input.kind, error);
            host::PageInfo info;
            if (!source) return false;
            if (!source->nextPage(info)) {
                error = source->error().empty() ? path + ": no image" : source->error();
                return false;
            }
            input.pages = input.kind == host::InputKind::Tiff ? 0 : 1;
            if (!pagesWithin(options, pages, path, source->pageCount(), error)) return false;
        }
        inputs.push_back(input);
    }
    return true;
}

// Pages the job will print for the progress line; 0 when unknown.
int totalPages(std::vector<Input> &inputs, const host::PageList &pages) {
    int total = 0;
    for (Input &input : inputs) {
        if (input.kind == host::InputKind::Document) {
            const int count = host::countDocumentPages(input.file);
            input.pages = pages.countOf(count);
            if (!count) return 0;
        } else if (input.pages == 0) {
            return 0;
        }
        total += input.pages;
    }
    return total;
}

void printSummary(const PrintOptions &options, const host::JobStats &stats, double seconds, double inputSeconds) {
    // With the stream on standard output, the report goes to standard error.
    FILE *summary = options.output == "-" || options.output == "/dev/stdout" ? stderr : stdout;
    if (!options.quiet) {
        std::fprintf(summary, "%s: %d page%s, %.2f MB written (%.1f%% of %.2f MB raster) in %.2f s\n",
                     options.output.c_str(), stats.pages, stats.pages == 1 ? "" : "s",
                     static_cast<double>(stats.bytesWritten) / 1e6,
                     stats.rasterBytes
                         ? 100.0 * static_cast<double>(stats.bytesWritten) / static_cast<double>(stats.rasterBytes)
                         : 0.0,
                     static_cast<double>(stats.rasterBytes) / 1e6, seconds);
    }
    if (options.timing) {
        // Processor seconds: the gs program's are its process's; MuPDF renders
        // on this thread (input), Ghostscript in process on its own thread.
        std::fprintf(summary,
                     "timing: wall %.3f s, processor %.3f s: gs program %.3f s, input %.3f s, halftoning %.3f s, "
                     "library %.3f s, writing %.3f s\n",
                     seconds,
                     host::cpuSeconds(host::CpuClock::Process) + host::cpuSeconds(host::CpuClock::Children),
                     host::cpuSeconds(host::CpuClock::Children), inputSeconds, stats.convertSeconds,
                     stats.librarySeconds, stats.writeSeconds);
    }
}

// The print host's options: --dither, --timing and the colour options;
// warnings name the input in warnAbout.
host::HostJobOptions jobOptionsOf(const PrintOptions &options, const std::string &warnAbout) {
    host::HostJobOptions jobOptions;
    jobOptions.dither = options.dither == "blue"      ? host::DitherKind::BlueNoise
                        : options.dither == "error"   ? host::DitherKind::Error
                        : options.dither == "ordered" ? host::DitherKind::Ordered
                        : options.dither == "fs"      ? host::DitherKind::FloydSteinberg
                                                      : host::DitherKind::Default;
    jobOptions.measureTime = options.timing;
    jobOptions.color = options.color;
    host::parseIntent(options.intent, jobOptions.color.intent);
    jobOptions.warn = [&warnAbout](const std::string &w) { reportError(warnAbout + ": warning: " + w, kExitOk); };
    return jobOptions;
}

// Damaged data an image decoder read on (corrupt JPEG data, a PNG chunk with
// a bad checksum), in one line; empty when there was none.
std::string damageOf(const host::PageSource &source) {
    const int count = source.damageWarnings();
    if (!count) return {};
    return "the image data is damaged (" + std::to_string(count) + (count == 1 ? " warning" : " warnings") +
           " from the decoder, the first: " + source.firstDamageWarning() + ")";
}

// Where pages go on the paper: --scaling (or --fit, --fill), --scale and --rotate.
host::PlacementRequest placingOf(const PrintOptions &options, int resolution, const host::Medium *medium) {
    host::PlacementRequest placing;
    placing.resolution = resolution;
    placing.medium = medium;
    host::sizingNamed(options.scaling, placing.sizing);  // checked by the option
    if (options.fit) placing.sizing = host::Sizing::Fit;
    if (options.fill) placing.sizing = host::Sizing::Fill;
    if (options.scale) placing.sizing = host::Sizing::Scale;
    placing.scalePercent = options.scale ? options.scale : 100;
    placing.turn = options.rotate == "0"    ? host::Turn::None
                   : options.rotate == "90" ? host::Turn::Quarter
                                            : host::Turn::Auto;
    return placing;
}

// How documents are rendered for the plan: its resolution and gray or
// colour, --pages and --renderer.
host::RenderOptions renderOptionsOf(const PrintOptions &options, const host::JobPlan &plan) {
    host::RenderOptions render;
    render.resolution = plan.resolution;
    render.pages = options.pages;
    render.gray = !plan.colour;
    render.renderer = rendererNamed(options.renderer);
    return render;
}

// The pages of one checked input; null with a message when it cannot be opened.
std::unique_ptr<host::PageSource> openInput(const Input &input, const host::RenderOptions &render,
                                            std::string &error) {
    switch (input.kind) {
    case host::InputKind::Document: return host::openDocument(input.file, render, error);
    case host::InputKind::CupsRaster: return host::openCupsRaster(input.file, render.resolution, error);
    default: return host::openImage(input.file, input.kind, error);
    }
}

// How the page loop takes an input's pages: raster pages as they are,
// documents at the job's resolution, with only the listed pages rendered;
// a document opens again for each page thread.
host::SourcePages sourcePagesOf(const Input &input, const host::RenderOptions &render) {
    host::SourcePages as{input.path};
    as.fit = input.kind == host::InputKind::CupsRaster ? host::PageFit::AsIs : host::PageFit::Placed;
    as.dpi = input.kind == host::InputKind::Document ? render.resolution : 0;
    as.listed = input.kind == host::InputKind::Document;  // the renderer gives only the listed pages
    if (input.kind == host::InputKind::Document)
        as.reopen = [file = input.file, render](host::CancelToken *cancel, std::string &error) {
            host::RenderOptions again = render;
            again.cancel = cancel;
            return host::openDocument(file, again, error);
        };
    return as;
}

int runPrint(const PrintOptions &options) {
    const auto started = Clock::now();
    std::string error;
    SpooledInput spooled;
    const auto fail = [&](const std::string &message) { return reportError(spooled.named(message)); };
    if (options.output.empty())
        return fail("-o: the output's name is empty (give a file name, or - for standard output)");
    // The stream replaces the output file when the job is complete: never an input.
    for (const std::string &input : options.inputs) {
        std::error_code ec;
        if (input != "-" && options.output != "-" && std::filesystem::equivalent(input, options.output, ec))
            return fail("-o: " + options.output + " is also an input; the stream would replace it");
    }
    host::PageList pages;
    if (!host::parsePageList(options.pages, pages, error)) return fail("--pages: " + error);
    host::PlanRequest request;
    request.preset = options.preset;
    request.resolution = options.resolution;
    request.settings = options.settings;
    // The preset's resolution decides the printable line before the plan is made.
    const host::Preset *preset = host::findPreset(options.preset);
    if (!preset) return fail(host::unknownPresetMessage(options.preset));
    const int resolution = options.resolution ? options.resolution : preset->resolution;
    const host::Medium *medium = paperOf(options, error);
    if (!medium) return fail(error);

    std::vector<Input> inputs;
    int lineWidth = host::printableWidth(*medium, resolution);
    if (!checkInputs(options, pages, resolution, spooled, inputs, lineWidth, error)) return fail(error);
    if (lineWidth > kMaxWidth)
        return fail("a line of " + std::to_string(lineWidth) +
                    " pixels is more than the printer interface allows (32767)");
    request.lineWidth = lineWidth;
    host::JobPlan plan;
    if (!host::planJob(request, plan, error)) return fail(error);

    std::string warnAbout;  // the input a warning concerns
    host::OutputFile out;
    host::PrintJob job;
    if (!job.start(plan, jobOptionsOf(options, warnAbout),
                   [&](const uint8_t *d, std::size_t n) { return out.write(d, n); }))
        return fail(job.error());
    if (!out.open(options.output, error)) return fail(error);
    // A job that failed because the output did says so, with the system's reason.
    const auto failed = [&](const std::string &message) {
        return fail(out.writeError().empty() ? message : out.writeError());
    };

    Progress progress;
    progress.enabled = !options.quiet && isatty(STDERR_FILENO);
    if (progress.enabled) progress.totalPages = totalPages(inputs, pages);

    host::PageLoopOptions loopOptions;
    loopOptions.placing = placingOf(options, plan.resolution, medium);
    loopOptions.pages = pages;
    loopOptions.workers = options.jobs ? options.jobs : host::defaultWorkers();
    loopOptions.hooks.rows = [&](int page, int row, int rows) {
        progress.draw(page, row, rows, job.stats().bytesWritten, row == rows);
    };
    loopOptions.hooks.warn = [](const std::string &message) {
        const bool cut = message.ends_with(" are cut");
        reportError("warning: " + message + (cut ? " (try --fit)" : ""), kExitOk);
    };
    host::PageLoop loop(job, loopOptions);

    const host::RenderOptions render = renderOptionsOf(options, plan);
    // --timing's input share is this thread's time less the job's steps: a
    // processor clock read around every row would cost more than the reading.
    const double threadStart = threadSeconds(options.timing);
    for (const Input &input : inputs) {
        std::unique_ptr<host::PageSource> source = openInput(input, render, error);
        if (!source) {
            progress.clear();
            return fail(error);
        }
        warnAbout = input.path;
        if (loop.print(*source, sourcePagesOf(input, render)) != host::LoopEnd::Done) {
            progress.clear();
            return failed(loop.error().message);
        }
        if (const std::string damage = damageOf(*source); !damage.empty()) {
            progress.clear();
            if (options.strict) return fail(input.path + ": " + damage + "; --strict refuses it");
            reportError(spooled.named(input.path + ": warning: " + damage), kExitOk);
        }
    }
    progress.clear();
    if (loop.pagesDone() == 0) return fail("no pages to print (check --pages)");
    if (!job.finish()) return failed(job.error());
    if (!out.commit(error)) return fail(error);

    const host::JobStats &stats = job.stats();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const double jobSteps = stats.convertSeconds + stats.librarySeconds + stats.writeSeconds;
    const double inputSeconds = std::max(0.0, threadSeconds(options.timing) - threadStart - jobSteps);
    printSummary(options, stats, seconds, inputSeconds);
    return kExitOk;
}

// What to print and how the job is set up.
void addJobOptions(CLI::App *cmd, PrintOptions &o) {
    cmd->add_option("inputs", o.inputs,
                    "Input files: PNG, JPEG, TIFF, PNM (P4/P5/P6), PDF, PostScript or CUPS raster; "
                    "- for standard input")
        ->required();
    cmd->add_option("-o,--output", o.output, "The stream to write; - for standard output")->required();
    cmd->add_option("-p,--preset", o.preset, "Named settings")->capture_default_str()->check(kNotEmpty);
    cmd->add_option("--set", o.settings, "Raw settings field=value over the preset (repeatable)")
        ->allow_extra_args(false);
    cmd->add_option("--resolution", o.resolution,
                    "Dots per inch: " + host::resolutionList() + " (default: the preset's)")
        ->check(CLI::IsMember(std::vector<int>(host::resolutions().begin(), host::resolutions().end())));
    cmd->add_option("--pages", o.pages,
                    "Pages of PDF, PostScript, TIFF and CUPS raster inputs, e.g. 3, 2-5, 4- or 1,3,5-7")
        ->check(kNotEmpty);
    cmd->add_option("--renderer", o.renderer,
                    "Who renders PDF and PostScript: gs (the gs program), libgs (Ghostscript in process), "
                    "mupdf (MuPDF in process, PDF only) or auto (PDF: mupdf when built in, else gs; "
                    "PostScript: libgs when built in and no other document holds it, else gs)")
        ->check(CLI::IsMember({"auto", "gs", "libgs", "mupdf"}))
        ->capture_default_str();
}

// The paper and where each page goes on it.
void addPaperOptions(CLI::App *cmd, PrintOptions &o) {
    cmd->add_option("--paper", o.paper,
                    "Paper by name, any case: " + host::paperNames() +
                        " (default: $PAPERSIZE or /etc/papersize, else Letter)")
        ->check(kNotEmpty);
    CLI::Option *scaling =
        cmd->add_option("--scaling", o.scaling,
                        "IPP's print-scaling: auto or auto-fit (its own size when that fits the printable area, "
                        "else fit), fit (the largest size that shows all of it, up or down), fill (cover the "
                        "printable area; the overflow is cut) or none (its own size, centred; what is larger is "
                        "cut). Its own size: an image at its stored resolution (one pixel a dot when it stores "
                        "none), a document page at its size")
            ->check(CLI::IsMember({"auto", "auto-fit", "fill", "fit", "none"}))
            ->capture_default_str();
    CLI::Option *fit = cmd->add_flag("--fit", o.fit, "--scaling fit");
    CLI::Option *fill = cmd->add_flag("--fill", o.fill, "--scaling fill");
    CLI::Option *scale =
        cmd->add_option("--scale", o.scale, "Scale to PERCENT of its own size")->check(CLI::Range(1, 1000));
    fit->excludes(fill)->excludes(scale)->excludes(scaling);
    fill->excludes(scale)->excludes(scaling);
    scale->excludes(scaling);
    cmd->add_option("--rotate", o.rotate,
                    "auto: a quarter turn for landscape content on portrait paper when it is "
                    "scaled to the page or would be cut; 0: never; 90: always, anticlockwise")
        ->check(CLI::IsMember({"auto", "0", "90"}))
        ->capture_default_str();
}

// Colour management: the profiles and the rendering intent.
void addColourOptions(CLI::App *cmd, PrintOptions &o) {
    cmd->add_option("--profile", o.color.profile,
                    "Printer ICC profile (CMYK, or gray for black-only presets; default: the preset's)")
        ->check(kNotEmpty);
    cmd->add_option("--input-profile", o.color.inputProfile,
                    "ICC profile of RGB or gray inputs, over any embedded one (default: embedded, else sRGB)")
        ->check(kNotEmpty);
    cmd->add_option("--intent", o.intent, "Rendering intent: perceptual, relative, saturation or absolute")
        ->check(CLI::IsMember({"perceptual", "relative", "saturation", "absolute"}))
        ->capture_default_str();
    cmd->add_flag("--raw-ink", o.color.rawInk,
                  "Print CMYK inputs' values as the inks' amounts, untouched: no embedded profile, ink curves or "
                  "total ink limit (for calibration targets; RGB and gray inputs are not affected)");
}

// Halftoning and what the program says while it works.
void addOutputOptions(CLI::App *cmd, PrintOptions &o) {
    cmd->add_option("--dither", o.dither,
                    "Halftoning: blue (blue noise), error (modulated error diffusion), ordered (Bayer) or fs "
                    "(plain Floyd-Steinberg); default: the preset's (`inkband presets`)")
        ->check(CLI::IsMember({"blue", "error", "ordered", "fs"}));
    cmd->add_flag("-q,--quiet", o.quiet, "No progress bar and no summary line (warnings and errors still show)");
    cmd->add_flag("--strict", o.strict,
                  "Fail on damaged image data (corrupt JPEG data, a PNG chunk with a bad checksum), which "
                  "otherwise prints as the decoder makes it out, with a warning");
    cmd->add_option("-j,--jobs", o.jobs,
                    "Threads that print pages side by side (PDF through MuPDF); 1: one page after the other "
                    "(default: the processor cores, at most " +
                        std::to_string(host::kMaxWorkers) + ")")
        ->check(CLI::Range(1, 64));
    cmd->add_flag("--timing", o.timing,
                  "Print where the processor time went: Ghostscript, input, halftoning, library, writing");
}

}  // namespace

CLI::App *addPrintCommand(CLI::App &app, int *status) {
    auto options = std::make_shared<PrintOptions>();
    CLI::App *cmd = app.add_subcommand("print", "Print images and documents into one printer stream");
    cmd->footer("Pages are centred in the paper's printable area; content cut at its edges is warned about.\n"
                "Exit status: 0 success, 2 usage error or unusable input (no output file is left behind).\n"
                "Presets: " +
                host::presetNames() +
                " (see 'inkband presets').\n"
                "--set fields: " +
                host::settingFieldNames() + ".");
    addJobOptions(cmd, *options);
    addPaperOptions(cmd, *options);
    addOutputOptions(cmd, *options);
    addColourOptions(cmd, *options);
    cmd->callback([options, status] { *status = runPrint(*options); });
    return cmd;
}

}  // namespace inkband::cli
