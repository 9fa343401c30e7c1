// print_job.h -- the line-oriented print host shared by the inkband program, the
// CUPS filter and the printer application: contone rows in, printer stream out.
//
//   inkband::host::PrintJob job;
//   JobPlan plan;                            // planJob (job_plan.h): preset, resolution, --set
//   HostJobOptions options;                 // dither, colour, timing, warnings
//   if (!job.start(plan, options, sink)) fail(job.error());
//   for every page (or through a PageLoop, page_loop.h):
//     job.startPage(width, height, PixelFormat::Rgb8);
//     for y in 0 .. height-1: job.writeLine(y, row);   // rows in rising y
//     job.endPage();
//   job.finish();                            // or job.abort() on any failure
//
// Every call returns false with a message in error() on failure; after a
// failure only abort() (or the destructor) is meaningful. The job owns one
// library context; the same options and rows always give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/job_plan.h"
#include "host/presets.h"
#include "inkband.h"

namespace inkband::host {

// Layout of one contone row handed to writeLine; width pixels each.
enum class PixelFormat {
    Gray8,  // 1 byte per pixel, 0 black .. 255 white
    Rgb8,   // 3 bytes per pixel, R G B, 255 white
    Cmyk8,  // 4 bytes per pixel, C M Y K ink amounts, 0 none .. 255 full
    K1,     // 1 bit per pixel, first pixel in the top bit, 1 = black ink
};

// How colours outside the printer's gamut are brought in (lcms2's codes, in order).
enum class RenderingIntent {
    Perceptual,  // the whole image compressed into the gamut (default)
    Relative,    // colours inside kept exactly, paper white as white
    Saturation,  // vivid colours for charts and graphics
    Absolute,    // as relative, but the paper's tint simulated
};

// The job's colour management (color.h).
struct ColorOptions {
    std::string profile;       // printer profile file; empty: the preset's default
    std::string inputProfile;  // source profile for RGB or gray input; empty: embedded, else sRGB or gray 2.2
    RenderingIntent intent = RenderingIntent::Perceptual;
    bool rawInk = false;  // CMYK input printed as given: no profile, ink curves or ink limit (calibration targets)
};

// Bytes one row of width pixels takes in a format.
std::size_t rowBytes(PixelFormat format, int width);

// Everything a job needs to know before its first page. The first four
// fields are a request (planRequestOf) for the front ends that have not
// planned the job themselves.
struct HostJobOptions {
    std::string preset = "color-normal";            // a name from presets()
    int resolution = 0;                             // one of device.h's; 0 takes the preset's
    int lineWidth = 0;                              // pixels per line; 0: the printable line at the resolution
    DitherKind dither = DitherKind::Default;        // halftoning; Default: the preset's
    std::vector<std::string> settings;              // "field=value" overrides, applied in order
    bool measureTime = false;                       // fill JobStats' seconds (estimates; see JobStats)
    ColorOptions color;                             // profiles and intent
    std::function<void(const std::string &)> warn;  // a warning that does not stop the job; null: dropped
};

// Receives the stream in order; returns false when it cannot write (the job
// then fails with "write failed").
using ByteSink = std::function<bool(const uint8_t *data, std::size_t size)>;

// One plane of one raster line as the host hands it to the library, before
// the library's in-place changes; for tests and previews.
struct PlaneLine {
    int page;              // page number, from 0
    int32_t y;             // raster line on the page
    int plane;             // input plane number
    char letter;           // its ink letter
    const uint8_t *bytes;  // the plane's line bytes (null for an empty span)
    std::size_t size;      // bytes behind `bytes` that the span covers
    PlaneSpan span;        // the span as handed over
};
using PlaneDumpHook = std::function<void(const PlaneLine &line)>;

// Running totals of a job.
struct JobStats {
    int pages = 0;              // pages ended
    int64_t lines = 0;          // raster lines handed to the library
    uint64_t bytesWritten = 0;  // stream bytes given to the sink
    uint64_t rasterBytes = 0;   // plane bytes of every line at full width
    // Seconds of the calling thread's steps, with HostJobOptions::measureTime
    // only, added at each page's end: one row in 31 timed on the monotonic
    // clock and scaled to the page. That is processor time while the thread
    // has the processor to itself; on a busy machine it also counts what
    // others ran during the timed steps.
    double convertSeconds = 0;  // colour conversion and halftoning
    double librarySeconds = 0;  // library calls
    double writeSeconds = 0;    // sink calls
};

class PrintJob {
public:
    PrintJob();
    ~PrintJob();  // abort() when the job is still open
    PrintJob(const PrintJob &) = delete;
    PrintJob &operator=(const PrintJob &) = delete;

    // Opens the library job for a plan (job_plan.h); of options it takes
    // the halftoning, colour, timing and warnings. The sink must outlive the job.
    bool start(const JobPlan &plan, const HostJobOptions &options, ByteSink sink);
    // The same, planning the job from options' request first.
    bool start(const HostJobOptions &options, ByteSink sink);

    // The ICC profile embedded in the source of the pages that follow (empty:
    // none), or why the input reader could not read it (unreadable). A
    // corrupt one is dropped with a warning through options.warn.
    void setSourceProfile(std::span<const uint8_t> icc, const std::string &unreadable = {});

    // Starts a page of width x height pixels whose rows come in format.
    // width must be 1 to the job's line width; height at least 1.
    bool startPage(int width, int height, PixelFormat format);

    // Converts, halftones and hands over row y (rowBytes(format, width)
    // bytes, read only). y rises from call to call and stays below height;
    // rows never written print nothing.
    bool writeLine(int y, const uint8_t *row);

    // Ends the page: the last band goes out and the sink receives every byte of the page.
    bool endPage();

    // Ends the job and flushes the sink. No page may be open.
    bool finish();

    // Drops the job at any point; nothing more reaches the sink.
    void abort();

    // The plan of the job's pages and its line in pixels (valid after start()).
    const ModePlan &plan() const;
    int lineWidth() const;
    const JobStats &stats() const;
    const std::string &error() const;

    // Called for every plane of every line before the library sees it.
    void setPlaneDump(PlaneDumpHook hook);

    // What start() took, for jobs of the same plan on other threads (page_loop.h).
    const JobPlan &jobPlan() const;
    const HostJobOptions &options() const;
    // The next page is page `page` of the whole job (from 1), in messages and the plane dump.
    void numberNextPage(int page);
    // Writes a page another job of the same plan encoded on its own context
    // (each page's bytes stand alone) as this job's next page; page holds
    // that page's totals. No page may be open.
    bool addPage(std::span<const uint8_t> bytes, const JobStats &page);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The request part of options: preset, resolution, line width, overrides.
PlanRequest planRequestOf(const HostJobOptions &options);

// Writes the alternate mode's one-page job (page header and form feed) for
// a plan's settings to sink. False with a message on failure.
bool writeFeedJob(const JobPlan &plan, const ByteSink &sink, std::string &error);

// The library's status code in words.
std::string statusText(int status);

// Processor seconds, for --timing and JobStats: this thread's (so shares stay
// meaningful on a busy machine), the whole process's, or that of the finished
// children (Ghostscript).
enum class CpuClock { Thread, Process, Children };
double cpuSeconds(CpuClock clock);

}  // namespace inkband::host
