// pdf_filter.cpp -- the application/pdf and application/postscript filter:
// MuPDF or Ghostscript renders the pages band by band, and each page goes
// through the raster callbacks.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "app.h"
#include "host/page_input.h"
#include "raster.h"

namespace inkband::printer_app {

namespace {

// The rendering PAPPL asked for: the job's resolution and media, every page
// fitted to it, grey or RGB as PAPPL picked for the colour mode.
tools::RenderOptions renderOptions(const pappl_pr_options_t &options) {
    const cups_page_header2_t &header = options.header;
    tools::RenderOptions render;
    render.resolution = static_cast<int>(header.HWResolution[0]);
    render.gray = header.cupsColorSpace != CUPS_CSPACE_SRGB;
    render.mediaWidthPoints = header.PageSize[0];
    render.mediaHeightPoints = header.PageSize[1];
    const unsigned first = std::max(options.first_page, 1u);
    const bool toEnd = options.last_page == 0 || options.last_page >= static_cast<unsigned>(INT_MAX);
    if (first > 1 || !toEnd)
        render.pages = std::to_string(first) + "-" + (toEnd ? std::string() : std::to_string(options.last_page));
    return render;
}

// PDF: MuPDF in process when built in (a context per job, so printers never
// wait for each other). PostScript, and PDF without MuPDF: Ghostscript in
// process when no other job holds it, else the gs program.
std::unique_ptr<tools::PageSource> openRenderer(pappl_job_t *job, const char *filename,
                                                tools::RenderOptions render, std::string &error) {
#if INKBAND_HAVE_MUPDF
    const char *format = papplJobGetFormat(job);
    if (format && !std::strcmp(format, "application/pdf")) {
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Rendering with MuPDF in process.");
        return tools::openMupdfDocument(filename, render, error);
    }
#endif
    if (tools::haveLibgs()) {
        render.renderer = tools::Renderer::Auto;  // do not wait for another printer's job
        if (auto source = tools::openLibgsDocument(filename, render, error)) {
            papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Rendering with Ghostscript in process.");
            return source;
        }
        if (!error.empty()) return nullptr;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Rendering with the gs program.");
    return tools::openGhostscriptDocument(filename, render, error);
}

// The raster header of a rendered page: PAPPL's, with the page's size and layout.
void describePage(cups_page_header2_t &header, const tools::PageInfo &info) {
    const bool gray = info.format == host::PixelFormat::Gray8;
    header.cupsWidth = static_cast<unsigned>(info.width);
    header.cupsHeight = static_cast<unsigned>(info.height);
    header.cupsColorSpace = gray ? CUPS_CSPACE_SW : CUPS_CSPACE_SRGB;
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.cupsBitsPerColor = 8;
    header.cupsBitsPerPixel = gray ? 8 : 24;
    header.cupsNumColors = gray ? 1 : 3;
    header.cupsBytesPerLine = static_cast<unsigned>(host::rowBytes(info.format, info.width));
}

// Renders the document once and prints its pages; stops at cancellation,
// which ends the page in progress and stops the renderer. An empty problem
// is success; "-" means the raster path has set the job's reason.
std::string renderOnce(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, const char *filename,
                       unsigned &pageNumber) {
    std::string error;
    std::unique_ptr<tools::PageSource> source = openRenderer(job, filename, renderOptions(*options), error);
    if (!source) return error;
    const unsigned before = pageNumber;
    std::vector<uint8_t> row;
    tools::PageInfo info;
    while (!papplJobIsCanceled(job)) {
        if (!source->nextPage(info)) {
            if (!source->error().empty()) return source->error();
            break;
        }
        describePage(options->header, info);
        if (!rasterStartPage(job, options, device, pageNumber + 1)) return "-";
        row.resize(host::rowBytes(info.format, info.width));
        bool rowsRead = true;
        for (int y = 0; y < info.height && rowsRead && !papplJobIsCanceled(job); ++y) {
            rowsRead = source->readRow(row.data());
            if (rowsRead && !rasterWriteLine(job, options, device, static_cast<unsigned>(y), row.data()))
                return "-";
        }
        const bool ended = rasterEndPage(job, options, device, pageNumber + 1);
        ++pageNumber;
        papplJobSetImpressionsCompleted(job, 1);
        if (!rowsRead) return source->error();  // gs's own failure explains a page cut short
        if (!ended) return "-";
    }
    if (papplJobIsCanceled(job)) return {};
    if (pageNumber == before) return "Ghostscript rendered no pages: the document is damaged or empty.";
    return {};
}

// The job's document file. PAPPL may start a job made by Create-Job before
// Send-Document has delivered its file; wait for it as long as PAPPL waits
// between the two operations.
const char *waitForDocument(pappl_job_t *job) {
    constexpr int kPolls = 60 * 10;  // 60 seconds in steps of 100 ms
    const char *filename = papplJobGetFilename(job);
    for (int i = 0; !filename && i < kPolls && !papplJobIsCanceled(job); ++i) {
        usleep(100000);
        filename = papplJobGetFilename(job);
    }
    return filename;
}

}  // namespace

bool filterPdf(pappl_job_t *job, pappl_device_t *device, void *) {
    pappl_printer_t *printer = papplJobGetPrinter(job);
    pappl_pr_driver_data_t data;
    if (!papplPrinterGetDriverData(printer, &data) || !data.extension) return false;
    const auto &family = *static_cast<const DriverFamily *>(data.extension);
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 0, family.color);
    if (!options) return false;
    const char *filename = waitForDocument(job);
    if (!filename) {
        reportJobError(job, PAPPL_JREASON_JOB_DATA_INSUFFICIENT, "No document arrived for the job.");
        papplJobDeletePrintOptions(options);
        return false;
    }
    if (!rasterStartJob(job, options, device)) {
        papplJobDeletePrintOptions(options);
        return false;
    }

    std::string problem;
    unsigned pageNumber = 0;
    const int copies = options->copies > 0 ? options->copies : 1;
    for (int copy = 0; copy < copies && problem.empty() && !papplJobIsCanceled(job); ++copy)
        problem = renderOnce(job, options, device, filename, pageNumber);
    if (!problem.empty() && problem != "-") {
        reportJobError(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, problem);
    }
    bool ended = rasterEndJob(job, options, device);
    if (problem.empty()) papplJobSetImpressions(job, static_cast<int>(pageNumber));
    papplJobDeletePrintOptions(options);
    return problem.empty() && ended;
}

}  // namespace inkband::printer_app
