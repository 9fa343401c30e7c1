// print_command.cpp -- `inkband print INPUT... -o OUT.prn`: images and documents
// placed on the paper and through the print host into one stream, with
// progress and a summary line.
#include "print_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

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
#include "host/placement.h"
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
    std::vector<std::string> inputs;  // files in print order; - for standard input
    std::string output;               // stream to write
    std::string preset = host::kDefaultPreset;
    std::vector<std::string> settings;  // --set field=value
    int resolution = 0;                 // 0: the preset's
    // Used twice: runPrint parses it into the PageList that skips TIFF and raster pages, and hands
    // the text unparsed to the document renderer.
    std::string pages;                  // --pages list for documents, TIFF and raster
    std::string paper;                  // --paper; empty: the system's
    // At most one of fit, fill and scale is set, since addPaperOptions makes them exclude one
    // another.
    bool fit = false;                   // scale to show the whole content
    bool fill = false;                  // scale to cover the printable area
    int scale = 0;                      // percent; 0: not asked
    std::string rotate = "auto";        // auto, 0 or 90
    std::string dither = "blue";        // blue, error or ordered
    bool quiet = false;                 // no progress, no summary
    bool timing = false;                // print where the time went
    host::ColorOptions color;           // --profile, --input-profile
    std::string intent = "perceptual";  // --intent
    std::string renderer = "auto";      // --renderer for PDF and PostScript
};

// --renderer's names.
Renderer rendererNamed(const std::string &name) {
    // Names outside these three fall through to Auto. The parser's IsMember check lets only "auto"
    // get that far.
    return name == "gs"      ? Renderer::GsProgram
           : name == "libgs" ? Renderer::Libgs
           : name == "mupdf" ? Renderer::Mupdf
                             : Renderer::Auto;
}

// One input checked before printing starts.
struct Input {
    std::string path;  // as given
    // Opening and sniffing use file, while messages use path, so a user who gave - reads about -
    // and not about a temporary file.
    std::string file;  // what is opened: path, or the spooled standard input
    InputKind kind;    // image or document
    // Set to 1 for a single image during the checks, and for a document only when the progress
    // line needs a total.
    int pages = 0;     // pages it will print; 0 when unknown
};

// Pages as "1,3,5-7" or "4-": ranges from first to last (0: to the end).
struct PageList {
    std::vector<std::pair<int, int>> ranges;  // empty: every page
    bool contains(int page) const {
        if (ranges.empty()) return true;
        // Ranges may overlap and come in any order. One match is enough, so a list only selects
        // pages: it neither repeats nor reorders them.
        for (const auto &[first, last] : ranges)
            if (page >= first && (last == 0 || page <= last)) return true;
        return false;
    }
    // Pages selected of a document of count pages.
    int countOf(int count) const {
        // Each page is tested instead of adding up range lengths, so overlaps count once and
        // ranges past the end add nothing: "1,3,5-7" on 6 pages gives 1, 3, 5 and 6, so 4.
        int n = 0;
        for (int page = 1; page <= count; ++page) n += contains(page);
        return n;
    }
};

// Splits text at the commas and turns each item into a first and last page. Empty text leaves the
// list empty, which contains() takes as every page. On failure the list may still hold the items
// before the bad one, so callers must not use it.
bool parsePages(const std::string &text, PageList &list, std::string &error) {
    list.ranges.clear();
    if (text.empty()) return true;
    // Accepts 1 to 6 digits and nothing else, so stoi can neither throw nor overflow. Page 0 is
    // refused, which keeps 0 free to mean an open end in last.
    auto number = [](const std::string &s, int &v) {
        if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        v = std::stoi(s);
        return v >= 1;
    };
    std::size_t start = 0;
    for (;;) {
        // With no comma left, find gives npos and min turns it into the end of the text. A
        // trailing comma as in "1," leads to one more, empty item, which number() refuses.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const auto dash = item.find('-');
        int first = 0, last = 0;
        // "3" is read into both ends, giving 3 to 3. "4-" leaves last at 0, meaning to the end.
        // "-3" fails on its empty first number, "4-0" because 0 is no page, and "5-2" because it
        // runs backwards.
        const bool ok = dash == std::string::npos
                            ? number(item, first) && number(item, last)
                            : number(item.substr(0, dash), first) &&
                                  (dash + 1 == item.size() || number(item.substr(dash + 1), last)) &&
                                  (last == 0 || last >= first);
        if (!ok) {
            error = "--pages: '" + text + "' is not a page list such as 3, 2-5, 4- or 1,3,5-7";
            return false;
        }
        list.ranges.emplace_back(first, last);
        if (comma == text.size()) return true;
        start = comma + 1;
    }
}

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

// Inches of pixels at a resolution, for messages: "8.27".
std::string inches(int pixels, int resolution) {
    char text[32];
    // 2481 pixels at 300 per inch give "8.27". The cast keeps the division from dropping the
    // fraction.
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(pixels) / resolution);
    return text;
}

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

// Everything one run needs while it prints.
struct Run {
    Run(const PrintOptions &o, int width) : options(o), lineWidth(width) {}
    // A reference, so the options must outlive the run; runPrint's caller holds them until it
    // returns.
    const PrintOptions &options;
    host::PrintJob job;
    int lineWidth = 0;               // the job's pixels per line
    // Shared by the whole run. printPlaced fills in a copy for each page, so one page's size
    // cannot carry over to the next.
    host::PlacementRequest placing;  // paper, resolution, sizing and turn; the source's size per page
    PageList pages;                  // --pages, applied here to TIFF and raster pages
    // Counts over all inputs. Messages and the progress line use pagesDone + 1, which is the
    // page's place in the job, not its number in its own file.
    int pagesDone = 0;               // pages printed so far
    bool cutReported = false;        // the one warning about cut content was given
    Progress progress;
    std::string error;

    // Prints every page of one source.
    bool printSource(PageSource &source, const Input &input) {
        PageInfo info;
        // Remembered because pagesDone spans all inputs: only a comparison shows whether this
        // source added a page.
        const int before = pagesDone;
        std::vector<uint8_t> skipped;
        // Counts skipped pages too, so page matches the source's own numbering and can be tested
        // against --pages. That does not hold for documents, whose source yields only the selected
        // pages.
        for (int page = 1;; ++page) {
            // False means either the end or a failure; the error check after the loop tells them
            // apart.
            const bool more = source.nextPage(info);
            if (!more) break;
            // Ghostscript renders only the listed pages; other sources give all.
            if (input.kind != InputKind::Document && !pages.contains(page)) {
                // A skipped page's rows are still read, into a scratch buffer, to move the source
                // past them before the next nextPage.
                skipped.resize(host::rowBytes(info.format, info.width));
                for (int y = 0; y < info.height; ++y)
                    if (!source.readRow(skipped.data())) break;
                continue;
            }
            // Set for each printed page, before its rows, because the profile comes with the
            // page's info and may differ within one source.
            job.setSourceProfile(info.iccProfile, info.iccError);
            const bool ok = input.kind == InputKind::CupsRaster ? printRaster(source, input, info)
                                                                : printPlaced(source, input, info);
            if (!ok) return false;
        }
        // Tested before the page count, so a source that broke on its first page reports its own
        // reason and not "no pages to print".
        if (!source.error().empty()) {
            error = source.error();
            return false;
        }
        // An input that yields nothing fails the whole run, even if earlier inputs printed: 3
        // pages before and 3 after is an error.
        if (pagesDone == before) {
            error = input.path + ": no pages to print (not a readable document, or --pages beyond its last page)";
            return false;
        }
        return true;
    }

    // CUPS raster pages are device pixels: printed as they are, cut at the line.
    bool printRaster(PageSource &source, const Input &input, const PageInfo &info) {
        int printWidth = info.width;
        // runPrint widened the line for the first page of each raster input only, so a later,
        // wider page can still exceed it. The message is a warning here: its returned status is
        // dropped and printing goes on.
        if (printWidth > lineWidth) {
            reportError(input.path + ": page " + std::to_string(pagesDone + 1) + " is " +
                        std::to_string(printWidth) + " pixels wide, cut to the line width " +
                        std::to_string(lineWidth));
            printWidth = lineWidth;
        }
        // Sized for the full source width, not the cut one, because readRow delivers the whole
        // row; printRows then takes only the first printWidth pixels.
        std::vector<uint8_t> row(host::rowBytes(info.format, info.width), 0);
        return printRows(source, input, printWidth, info.height, info.format, [&](int) -> const uint8_t * {
            return source.readRow(row.data()) ? row.data() : nullptr;
        });
    }

    // Images and documents: placed on the paper's printable area.
    bool printPlaced(PageSource &source, const Input &input, const PageInfo &info) {
        host::PlacementRequest request = placing;
        request.sourceWidth = info.width;
        request.sourceHeight = info.height;
        // Documents are rendered at the job's resolution, so their pixels have a real size. For
        // images 0 is passed, and at actual size one pixel becomes one dot.
        request.sourceDpi = input.kind == InputKind::Document ? placing.resolution : 0;
        const host::Placement at = host::place(request);
        // Only turned pages are held to this limit of 2^30 bytes, 1 GiB. At 3 bytes a pixel,
        // 18000x18000 (972 million bytes) passes and 20000x20000 (1.2 billion) is refused. The
        // cast keeps the product in size_t.
        if (at.turned && host::rowBytes(info.format, info.width) * static_cast<std::size_t>(info.height) >
                             (std::size_t{1} << 30)) {
            error = input.path + ": page " + std::to_string(pagesDone + 1) + " is too large to turn (" +
                    std::to_string(info.width) + "x" + std::to_string(info.height) + " pixels); use --rotate 0";
            return false;
        }
        // The flag belongs to the run, so only the first cut page of all inputs is reported and
        // later ones are cut silently.
        if ((at.cutAcross || at.cutDown) && !cutReported) {
            cutReported = true;
            const int dpi = placing.resolution;
            std::fprintf(
                stderr,
                "inkband: warning: %s: page %d is %s x %s in as placed, larger than the printable area of %s "
                "(%s x %s in): %s in across and %s in down are cut (try --fit)\n",
                input.path.c_str(), pagesDone + 1, inches(at.width, dpi).c_str(), inches(at.height, dpi).c_str(),
                placing.medium->ppdName, inches(at.pageWidth, dpi).c_str(), inches(at.pageHeight, dpi).c_str(),
                inches(at.cutAcross, dpi).c_str(), inches(at.cutDown, dpi).c_str());
        }
        host::PlacedPage page(at, info.width, info.height, info.format,
                              [&](uint8_t *row) { return source.readRow(row); });
        // drain runs only after all of the page's rows were printed. If it fails, fail() takes
        // over the source's error and makes the whole expression false.
        return printRows(source, input, at.pageWidth, at.pageHeight, info.format,
                         [&](int y) { return page.row(y); }) &&
               (page.drain() || fail(source));
    }

    // Returns false so that it can end a condition or a return statement.
    bool fail(const PageSource &source) {
        error = source.error();
        return false;
    }

    // The common end of both paths: next supplies row y, or null when the source could not deliver
    // it. Only a page that finished is added to pagesDone.
    bool printRows(PageSource &source, const Input &input, int width, int height, host::PixelFormat format,
                   const std::function<const uint8_t *(int)> &next) {
        const auto rows = [&](int y) -> const uint8_t * {
            const uint8_t *row = next(y);
            // Rows 0, 64, 128 and so on ask for a redraw, so the clock is not read for every row;
            // draw() then applies its own limit of ten a second.
            if ((y & 63) == 0) progress.draw(pagesDone + 1, y, height, job.stats().bytesWritten);
            return row;
        };
        switch (cupsraster::printPage(job, width, height, format, rows, nullptr, error)) {
        case cupsraster::RasterOutcome::Done: break;
        // The job's message does not name the input, so the path is put in front. Other failures
        // are put down to the source, whose own error replaces the text.
        case cupsraster::RasterOutcome::JobFailed: error = input.path + ": " + error; return false;
        default: return fail(source);
        }
        // Counted before the last draw, which therefore passes pagesDone without the + 1 and still
        // shows the same page number, now with a full bar.
        ++pagesDone;
        progress.draw(pagesDone, height, height, job.stats().bytesWritten, true);
        return true;
    }
};

// Inputs that are one image each, where --pages has nothing to choose.
bool singleImage(InputKind kind) {
    // TIFF is left out because one file can hold several pages.
    return kind == InputKind::Png || kind == InputKind::Jpeg || kind == InputKind::Pnm;
}

// Works in stages: options and every input are checked, the job is started, the output opened,
// each source printed, and only then is the job finished and the output committed. A failure at
// any stage returns through fail with kExitUsage, before the commit has succeeded.
int runPrint(const PrintOptions &options) {
    const auto started = Clock::now();
    std::string error;
    SpooledInput spooled;
    const auto fail = [&](const std::string &message) { return reportError(spooled.named(message)); };
    PageList pages;
    if (!parsePages(options.pages, pages, error)) return fail(error);
    const host::Preset *preset = host::findPreset(options.preset);
    if (!preset) return fail("unknown preset '" + options.preset + "' (known: " + host::presetNames() + ")");
    const int resolution = options.resolution ? options.resolution : preset->resolution;
    const std::string paperName = options.paper.empty() ? host::systemPaperName() : options.paper;
    const host::Medium *medium = host::findPaper(paperName);
    if (!medium)
        return fail((options.paper.empty()
                         ? "the system's paper '" + paperName + "' (from $PAPERSIZE or /etc/papersize)"
                         : "--paper: '" + paperName + "'") +
                    " is not a paper the printer takes (known: " + host::paperNames() + ")");

    // Check every input before anything is written.
    std::vector<Input> inputs;
    // One line width serves the whole job. It starts at the paper's printable width and only
    // grows, when a raster input needs more.
    int lineWidth = host::printableWidth(*medium, resolution);
    bool documents = false;
    for (const std::string &path : options.inputs) {
        Input input{path, path, InputKind::Unknown};
        if (path == "-") {
            // Standard input is used up by the first copy, so a second - would have nothing to
            // read.
            if (!spooled.path.empty()) return fail("standard input (-) can be given only once");
            if (!spooled.spool(error)) return fail(error);
            input.file = spooled.path;
        }
        input.kind = detectInput(input.file, error);
        if (input.kind == InputKind::Unknown) return fail(error);
        if (!pages.ranges.empty() && singleImage(input.kind))
            return fail(
                "--pages: " + path +
                " is a single image; --pages chooses pages of PDF, PostScript, TIFF and CUPS raster inputs");
        if (input.kind == InputKind::Document) {
            documents = true;
        } else if (input.kind == InputKind::CupsRaster) {
            // Opened here only for the first page's width and to find errors early. The source is
            // closed at the end of this block and opened again for printing, which is why standard
            // input has to be a file by now.
            auto source = openCupsRaster(input.file, resolution, error);
            PageInfo info;
            if (!source) return fail(error);
            if (!source->nextPage(info)) return fail(source->error());
            // Pages are device pixels, never placed: the line is the head's, as the filter prints them.
            lineWidth = std::max({lineWidth, host::lineWidthPixels(resolution), info.width});
        } else {
            auto source = openImage(input.file, input.kind, error);
            PageInfo info;
            if (!source) return fail(error);
            // An image source without a first page may have no error to show, hence the fallback
            // text.
            if (!source->nextPage(info))
                return fail(source->error().empty() ? path + ": no image" : source->error());
            // Only the first page was read, so a TIFF's page count stays unknown.
            input.pages = input.kind == InputKind::Tiff ? 0 : 1;
        }
        inputs.push_back(input);
    }
    if (documents && findGhostscript().empty()) return fail(kNoGhostscript);
    // Checked after the loop, since any raster input may have widened the line: 32767 still
    // passes, 32768 does not.
    if (lineWidth > kMaxWidth)
        return fail("a line of " + std::to_string(lineWidth) +
                    " pixels is more than the printer interface allows (32767)");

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
    // Must follow the copy of options.color, which would otherwise overwrite the intent parsed
    // here. The parser has already limited the text to the four known names.
    host::parseIntent(options.intent, jobOptions.color.intent);
    // The warn callback holds a reference to this string, so it is declared before run and
    // outlives the job. The printing loop changes it before each input.
    std::string warnAbout;  // the input a warning concerns
    jobOptions.warn = [&warnAbout](const std::string &w) { reportError(warnAbout + ": warning: " + w, kExitOk); };

    // Declared before run for the same reason: the job's write callback refers to out, and locals
    // are destroyed in reverse order.
    OutputFile out;
    Run run(options, lineWidth);
    run.pages = pages;
    run.placing.resolution = resolution;
    run.placing.medium = medium;
    run.placing.sizing = options.fit     ? host::Sizing::Fit
                         : options.fill  ? host::Sizing::Fill
                         : options.scale ? host::Sizing::Scale
                                         : host::Sizing::Actual;
    run.placing.scalePercent = options.scale ? options.scale : 100;
    run.placing.turn = options.rotate == "0"    ? host::Turn::None
                       : options.rotate == "90" ? host::Turn::Quarter
                                                : host::Turn::Auto;
    // Started before the output is opened, so settings the job refuses are reported while the
    // output is still untouched.
    if (!run.job.start(jobOptions, [&](const uint8_t *d, std::size_t n) { return out.write(d, n); }))
        return fail(run.job.error());
    if (!out.open(options.output, error)) return fail(error);

    // With standard error sent to a file or pipe there is no bar, so its carriage returns stay out
    // of logs.
    run.progress.enabled = !options.quiet && isatty(STDERR_FILENO);
    // Documents are counted only when the total will be shown, which spares quiet and redirected
    // runs the work.
    if (run.progress.enabled) {
        int total = 0;
        for (Input &input : inputs) {
            if (input.kind == InputKind::Document) {
                const int count = countDocumentPages(input.file);
                input.pages = pages.countOf(count);
                // One unknown count pushes the total so far below zero that later pages cannot
                // bring it back: 5 known pages, an unknown input and 4 more still end negative.
                // The max below makes that 0, which hides the total.
                if (!count) total = -1 << 30;  // unknown: no total shown
            } else if (input.pages == 0) {
                total = -1 << 30;
            }
            total += input.pages;
        }
        run.progress.totalPages = std::max(total, 0);
    }

    // Cleared by the first input plane that is not K or k. The plan is read here, after start,
    // because start is what receives the preset and settings.
    bool gray = true;  // black-only modes render documents in gray
    for (int i = 0; i < run.job.plan().inputPlanes; ++i)
        gray &= run.job.plan().planes[i].letter == 'K' || run.job.plan().planes[i].letter == 'k';
    RenderOptions documentOptions;
    documentOptions.resolution = resolution;
    // The renderer does the selecting for documents, so printSource must not filter them again.
    documentOptions.pages = options.pages;
    documentOptions.gray = gray;
    documentOptions.renderer = rendererNamed(options.renderer);
    // --timing's input share is this thread's time less the job's steps: a
    // processor clock read around every row would cost more than the reading.
    const double threadStart = threadSeconds(options.timing);
    for (const Input &input : inputs) {
        std::unique_ptr<PageSource> source =
            input.kind == InputKind::Document     ? openDocument(input.file, documentOptions, error)
            : input.kind == InputKind::CupsRaster ? openCupsRaster(input.file, resolution, error)
                                                  : openImage(input.file, input.kind, error);
        if (!source) {
            // The bar is wiped before the message, which would otherwise continue on its line.
            run.progress.clear();
            return fail(error);
        }
        warnAbout = input.path;
        if (!run.printSource(*source, input)) {
            run.progress.clear();
            return fail(run.error);
        }
    }
    run.progress.clear();
    if (run.pagesDone == 0) return fail("no pages to print (check --pages)");
    // finish comes before commit because the job may still write its last bytes through out;
    // committing first could leave an incomplete stream as the result.
    if (!run.job.finish()) return fail(run.job.error());
    if (!out.commit(error)) return fail(error);

    const host::JobStats &stats = run.job.stats();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // With the stream on standard output, the report goes to standard error.
    FILE *summary = options.output == "-" || options.output == "/dev/stdout" ? stderr : stdout;
    if (!options.quiet) {
        // The percentage compares the stream with the uncompressed raster: 2.5 MB from 100 MB
        // shows 2.5%. A raster of 0 bytes gives 0 instead of a division by zero.
        std::fprintf(summary, "%s: %d page%s, %.2f MB written (%.1f%% of %.2f MB raster) in %.2f s\n",
                     options.output.c_str(), stats.pages, stats.pages == 1 ? "" : "s",
                     static_cast<double>(stats.bytesWritten) / 1e6,
                     stats.rasterBytes
                         ? 100.0 * static_cast<double>(stats.bytesWritten) / static_cast<double>(stats.rasterBytes)
                         : 0.0,
                     static_cast<double>(stats.rasterBytes) / 1e6, seconds);
    }
    // Printed even with --quiet, which turns off only the progress and the summary.
    if (options.timing) {
        // Processor seconds: the gs program's are its process's; MuPDF renders
        // on this thread (input), Ghostscript in process on its own thread.
        const double jobSteps = stats.convertSeconds + stats.librarySeconds + stats.writeSeconds;
        // With 5.0 s on this thread and 3.2 s in the job's steps, input gets 1.8 s. Separate clock
        // readings can differ slightly, so a small negative result is raised to 0.
        const double inputSeconds = std::max(0.0, threadSeconds(true) - threadStart - jobSteps);
        std::fprintf(summary,
                     "timing: wall %.3f s, processor %.3f s: gs program %.3f s, input %.3f s, halftoning %.3f s, "
                     "library %.3f s, writing %.3f s\n",
                     seconds,
                     host::cpuSeconds(host::CpuClock::Process) + host::cpuSeconds(host::CpuClock::Children),
                     host::cpuSeconds(host::CpuClock::Children), inputSeconds, stats.convertSeconds,
                     stats.librarySeconds, stats.writeSeconds);
    }
    return kExitOk;
}

// What to print and how the job is set up.
void addJobOptions(CLI::App *cmd, PrintOptions &o) {
    // CLI11 keeps references to the fields bound here and fills them while parsing, so o must
    // outlive this call and stay in place.
    cmd->add_option("inputs", o.inputs,
                    "Input files: PNG, JPEG, TIFF, PNM (P4/P5/P6), PDF, PostScript or CUPS raster; "
                    "- for standard input")
        ->required();
    cmd->add_option("-o,--output", o.output, "The stream to write; - for standard output")->required();
    cmd->add_option("-p,--preset", o.preset, "Named settings")->capture_default_str();
    // Each --set takes exactly one value. Otherwise the option would also swallow what follows it,
    // such as the input in "--set a=1 photo.png".
    cmd->add_option("--set", o.settings, "Raw settings field=value over the preset (repeatable)")
        ->allow_extra_args(false);
    // Only listed resolutions pass, so 0 in the field means the option was not given.
    cmd->add_option("--resolution", o.resolution,
                    "Dots per inch: " + host::resolutionList() + " (default: the preset's)")
        ->check(CLI::IsMember(std::vector<int>(host::resolutions().begin(), host::resolutions().end())));
    cmd->add_option("--pages", o.pages,
                    "Pages of PDF, PostScript, TIFF and CUPS raster inputs, e.g. 3, 2-5, 4- or 1,3,5-7");
    cmd->add_option("--renderer", o.renderer,
                    "Who renders PDF and PostScript: gs (the gs program), libgs (Ghostscript in process), "
                    "mupdf (MuPDF in process, PDF only) or auto (PDF: mupdf when built in; "
                    "PostScript: libgs in colour when built in and free, else gs)")
        ->check(CLI::IsMember({"auto", "gs", "libgs", "mupdf"}))
        ->capture_default_str();
}

// The paper and where each page goes on it.
void addPaperOptions(CLI::App *cmd, PrintOptions &o) {
    // Not checked by the parser: runPrint looks the name up, together with the system's paper when
    // this is empty.
    cmd->add_option("--paper", o.paper,
                    "Paper by name, any case: " + host::paperNames() +
                        " (default: $PAPERSIZE or /etc/papersize, else Letter)");
    CLI::Option *fit = cmd->add_flag(
        "--fit", o.fit,
        "Scale each page or image down, if need be, to the largest size that shows all of it; never up "
        "(default: actual size: an image pixel to a dot, a document page at its own size)");
    CLI::Option *fill =
        cmd->add_flag("--fill", o.fill, "Scale to cover the whole printable area; the overflow is cut");
    // The range starts at 1, which keeps 0 free to mean that no scale was asked for.
    CLI::Option *scale =
        cmd->add_option("--scale", o.scale, "Scale to PERCENT of the actual size")->check(CLI::Range(1, 1000));
    // These two lines cover all three pairs: fit with fill, fit with scale, and fill with scale.
    // CLI11 applies an exclusion in both directions.
    fit->excludes(fill)->excludes(scale);
    fill->excludes(scale);
    cmd->add_option("--rotate", o.rotate,
                    "auto: a quarter turn for landscape content on portrait paper when it is "
                    "scaled to the page or would be cut; 0: never; 90: always, anticlockwise")
        ->check(CLI::IsMember({"auto", "0", "90"}))
        ->capture_default_str();
}

// Halftoning and what the program says while it works.
// Colour management: the profiles and the rendering intent.
void addColourOptions(CLI::App *cmd, PrintOptions &o) {
    // The two profile paths go straight into o.color, whereas the intent is kept as text and
    // converted in runPrint.
    cmd->add_option("--profile", o.color.profile,
                    "Printer ICC profile (CMYK, or gray for black-only presets; default: the preset's)");
    cmd->add_option("--input-profile", o.color.inputProfile,
                    "ICC profile of RGB or gray inputs, over any embedded one (default: embedded, else sRGB)");
    cmd->add_option("--intent", o.intent, "Rendering intent: perceptual, relative, saturation or absolute")
        ->check(CLI::IsMember({"perceptual", "relative", "saturation", "absolute"}))
        ->capture_default_str();
}

void addOutputOptions(CLI::App *cmd, PrintOptions &o) {
    cmd->add_option("--dither", o.dither, "Halftoning: blue (blue noise), error (diffusion) or ordered (Bayer)")
        ->check(CLI::IsMember({"blue", "error", "ordered"}))
        ->capture_default_str();
    cmd->add_flag("-q,--quiet", o.quiet, "No progress bar and no summary line (warnings and errors still show)");
    cmd->add_flag("--timing", o.timing,
                  "Print where the processor time went: Ghostscript, input, halftoning, library, writing");
}

}  // namespace

CLI::App *addPrintCommand(CLI::App &app, int *status) {
    // Parsing happens after this function has returned. The callback's copy of the pointer keeps
    // the options alive for as long as the subcommand exists.
    auto options = std::make_shared<PrintOptions>();
    CLI::App *cmd = app.add_subcommand("print", "Print images and documents into one printer stream");
    cmd->footer("Pages are centred in the paper's printable area; content larger than it is cut, with a warning.\n"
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
    // Runs once the subcommand's arguments are parsed, so the fields are filled by then. status is
    // kept as a plain pointer and must still be valid at that time.
    cmd->callback([options, status] { *status = runPrint(*options); });
    return cmd;
}

}  // namespace inkband::tools
