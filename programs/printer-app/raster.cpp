// raster.cpp -- PAPPL's raster callbacks: each page's contone lines go to the
// host library's print job, whose stream goes to the PAPPL device.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "app.h"
#include "host/raster_reader.h"
#include "job_error.h"
#include "raster.h"

namespace inkband::printer_app {

namespace {

// What one PAPPL job carries between its callbacks; one per job, so jobs of
// separate printers run side by side with separate library contexts.
struct JobContext {
    host::PrintJob print;       // the library job, started with the first page
    host::PlanRequest request;  // the job policy's request from quality, colour mode and media
    bool started = false;       // print.start() succeeded
    int resolution = 0;         // dots per inch of the job's first page
    bool pageOpen = false;      // a page is started and not yet ended
    unsigned page = 0;          // PAPPL's number of the current page
    unsigned pageHeight = 0;    // rows the current page announced
    unsigned rowsWritten = 0;   // rows of the current page handed over
    bool failed = false;        // a callback failed; the job writes nothing more
};

JobContext *contextOf(pappl_job_t *job) { return static_cast<JobContext *>(papplJobGetData(job)); }

// Ends the job's output for good: logs, sets the reason and message clients
// see, and drops what the library has not yet handed out.
bool failJob(pappl_job_t *job, JobContext &ctx, pappl_jreason_t reason, const std::string &message) {
    if (!ctx.failed) {
        reportJobError(job, reason, message);
    }
    ctx.failed = true;
    ctx.pageOpen = false;
    ctx.print.abort();
    return false;
}

// "Page N (WxH pixels) cannot print: why".
std::string cannotPrint(const cups_page_header2_t &header, unsigned page, const std::string &why) {
    return "Page " + std::to_string(page) + " (" + std::to_string(header.cupsWidth) + "x" +
           std::to_string(header.cupsHeight) + " pixels) cannot print: " + why;
}

// Checks a page header, starts the library job with the first page and
// checks the page against the job: the per-page part of PAPPL's
// rstartpage and of the PDF filter's page loop. False once failJob() ran.
bool admitPage(pappl_job_t *job, JobContext &ctx, pappl_device_t *device, const cups_page_header2_t &header,
               unsigned page, host::PixelFormat &format) {
    host::RasterLayout layout;
    std::string problem;
    if (!host::rasterLayout(header, layout, problem))
        return failJob(job, ctx, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                       "Page " + std::to_string(page) + ": " + problem + ".");
    if (!layout.direct)  // PAPPL hands rows as stored: only layouts the host takes as they are
        return failJob(job, ctx, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                       "Page " + std::to_string(page) + ": unsupported raster, colour space " +
                           host::colorSpaceName(header.cupsColorSpace) + " at " +
                           std::to_string(header.cupsBitsPerPixel) + " bits per pixel.");
    format = layout.format;
    const int resolution = layout.resolution;
    if (!ctx.started) {
        ctx.request.resolution = resolution;
        ctx.request.lineWidth = maxLineWidth(resolution);
        host::JobPlan plan;
        std::string error;
        if (!host::planJob(ctx.request, plan, error))
            return failJob(job, ctx, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, error);
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Printing with preset '%s' at %d dpi.", plan.preset->name,
                    resolution);
        auto sink = [device](const uint8_t *data, std::size_t size) {
            return papplDeviceWrite(device, data, size) == static_cast<ssize_t>(size);
        };
        if (!ctx.print.start(plan, host::HostJobOptions{}, sink))
            return failJob(job, ctx, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, ctx.print.error());
        ctx.started = true;
        ctx.resolution = resolution;
    } else if (resolution != ctx.resolution) {
        return failJob(job, ctx, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                       "Page " + std::to_string(page) + " is at " + std::to_string(resolution) +
                           " dpi, the job at " + std::to_string(ctx.resolution) + " dpi.");
    }
    if (header.cupsWidth > static_cast<unsigned>(maxLineWidth(resolution)))
        return failJob(job, ctx, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
                       cannotPrint(header, page,
                                   "wider than the printable line of " + std::to_string(maxLineWidth(resolution)) +
                                       " pixels"));
    return true;
}

}  // namespace

bool rasterStartJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *) {
    pappl_pr_driver_data_t data;
    if (!papplPrinterGetDriverData(papplJobGetPrinter(job), &data) || !data.extension) {
        reportJobError(job, PAPPL_JREASON_NONE, "The printer has no inkband driver.");
        return false;
    }
    const auto &family = *static_cast<const DriverFamily *>(data.extension);
    auto ctx = std::make_unique<JobContext>();
    ctx->request.policy =
        jobRequestFor(family, options->print_quality, options->print_color_mode, options->media.type);
    papplJobSetData(job, ctx.release());  // freed by rasterEndJob
    return true;
}

bool rasterStartPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page) {
    JobContext *ctx = contextOf(job);
    if (!ctx || ctx->failed) return false;
    const cups_page_header2_t &header = options->header;
    host::PixelFormat format;
    if (!admitPage(job, *ctx, device, header, page, format)) return false;
    if (!ctx->print.startPage(static_cast<int>(header.cupsWidth), static_cast<int>(header.cupsHeight), format))
        return failJob(job, *ctx, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
                       cannotPrint(header, page, ctx->print.error()));
    ctx->pageOpen = true;
    ctx->page = page;
    ctx->pageHeight = header.cupsHeight;
    ctx->rowsWritten = 0;
    return true;
}

bool rasterWriteLine(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned y,
                     const unsigned char *line) {
    JobContext *ctx = contextOf(job);
    if (!ctx || ctx->failed || !ctx->pageOpen) return false;
    if (!ctx->print.writeLine(static_cast<int>(y), line))
        return failJob(job, *ctx, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, ctx->print.error());
    ++ctx->rowsWritten;
    return true;
}

bool rasterEndPage(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *device, unsigned page) {
    JobContext *ctx = contextOf(job);
    if (!ctx || ctx->failed || !ctx->pageOpen) return false;
    // A cancelled or short page still ends with its last band, so the
    // printer ejects it and the stream stays whole.
    ctx->pageOpen = false;
    if (!ctx->print.endPage())
        return failJob(job, *ctx, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, ctx->print.error());
    papplDeviceFlush(device);
    if (ctx->rowsWritten < ctx->pageHeight && !papplJobIsCanceled(job)) {
        // The page went out whole; the job stops here, aborted.
        std::string message = "Page " + std::to_string(page) + " ended after " + std::to_string(ctx->rowsWritten) +
                              " of " + std::to_string(ctx->pageHeight) + " rows: the document is cut short.";
        reportJobError(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, message);
        return false;
    }
    return true;
}

bool rasterEndJob(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *device) {
    std::unique_ptr<JobContext> ctx(contextOf(job));
    papplJobSetData(job, nullptr);
    if (!ctx) return false;
    bool ok = !ctx->failed;
    if (ok && ctx->pageOpen) ok = ctx->print.endPage();  // PAPPL ends pages itself; this guards a missed end
    if (ok && ctx->started) ok = ctx->print.finish();
    if (!ok && !ctx->failed) failJob(job, *ctx, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, ctx->print.error());
    ctx->print.abort();
    papplDeviceFlush(device);
    // A cut upload never gets here (PAPPL aborts it when it is spooled), and
    // PAPPL aborts a raster file with data after its last page itself.
    return ok;
}

bool copyRawFile(pappl_job_t *job, pappl_device_t *device, bool &cut) {
    cut = false;
    const char *filename = papplJobGetFilename(job);
    int fd = filename ? open(filename, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        reportJobError(job, PAPPL_JREASON_NONE, std::string("Cannot open the document: ") + std::strerror(errno));
        return false;
    }
    unsigned char buffer[65536];
    ssize_t bytes;
    bool ok = true;
    while (ok && (bytes = read(fd, buffer, sizeof buffer)) > 0) {
        if (papplJobIsCanceled(job)) {
            cut = true;  // stopped between two commands of the stream, or inside one
            break;
        }
        ok = papplDeviceWrite(device, buffer, static_cast<std::size_t>(bytes)) == bytes;
    }
    close(fd);
    papplDeviceFlush(device);
    return ok;
}

bool printRawFile(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *device) {
    bool cut;
    return copyRawFile(job, device, cut);
}

}  // namespace inkband::printer_app
