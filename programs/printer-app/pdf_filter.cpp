// pdf_filter.cpp -- the application/pdf and application/postscript filter:
// Ghostscript renders the pages to PWG raster on a pipe, and each page goes
// through the raster callbacks.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>

#include "app.h"
#include "host/ghostscript.h"
#include "raster.h"

namespace inkband::printer_app {

namespace {

using tools::Ghostscript;
using tools::GhostscriptRequest;

// Ghostscript's request for one rendering of the document: PWG raster at the
// job's resolution and media, grey or RGB contone as PAPPL picked for the colour mode.
GhostscriptRequest ghostscriptRequest(const pappl_pr_options_t &options, const char *filename, bool postscript) {
    const cups_page_header2_t &header = options.header;
    GhostscriptRequest request;
    request.document = filename;
    request.device = "pwgraster";
    request.xResolution = static_cast<int>(header.HWResolution[0]);
    request.yResolution = static_cast<int>(header.HWResolution[1]);
    request.firstPage = static_cast<int>(std::max(options.first_page, 1u));
    if (options.last_page > 0 && options.last_page < static_cast<unsigned>(INT_MAX))
        request.lastPage = static_cast<int>(options.last_page);
    request.options = {
        "-dNOINTERPOLATE",
        "-dDEVICEWIDTHPOINTS=" + std::to_string(header.PageSize[0]),
        "-dDEVICEHEIGHTPOINTS=" + std::to_string(header.PageSize[1]),
        "-dFIXEDMEDIA",
        "-dPDFFitPage",
        "-dcupsColorSpace=" +
            std::to_string(header.cupsColorSpace == CUPS_CSPACE_SRGB ? CUPS_CSPACE_SRGB : CUPS_CSPACE_SW),
        "-dcupsBitsPerColor=8",
    };
    if (postscript)  // PDFFitPage scales PDF pages only
        request.options.push_back("-dPSFitPage");
    return request;
}

// Runs gs once and prints what it renders; stops at cancellation. An empty
// problem is success; "-" means the raster path has set the job's reason.
std::string renderOnce(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, const char *filename,
                       unsigned &pageNumber) {
    Ghostscript gs;
    std::string error;
    const char *format = papplJobGetFormat(job);
    const bool postscript = format && !std::strcmp(format, "application/postscript");
    if (!gs.start(ghostscriptRequest(*options, filename, postscript), error)) return error;
    const unsigned before = pageNumber;
    cupsraster::RasterReader reader(fileno(gs.stream()));
    const cupsraster::RasterOutcome outcome = rasterPrintPages(job, options, device, reader, pageNumber, error);
    const bool stop = outcome != cupsraster::RasterOutcome::Done;  // nothing more is read from it
    std::string gsError;
    const bool rendered = gs.finish(stop, static_cast<int>(pageNumber - before), gsError);
    for (const std::string &line : gs.messages())
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Ghostscript: %s", line.c_str());
    switch (outcome) {
    case cupsraster::RasterOutcome::JobFailed: return "-";
    case cupsraster::RasterOutcome::Canceled: return {};
    case cupsraster::RasterOutcome::RasterFailed:  // gs's own failure explains a page cut short
        return rendered ? "Ghostscript produced a page this printer cannot take: " + error : gsError;
    case cupsraster::RasterOutcome::Done: break;
    }
    if (!rendered) return gsError;
    if (pageNumber == before)
        return "Ghostscript rendered no pages: the document is damaged or empty" +
               (gs.messages().empty() ? std::string(".") : " (" + gs.messages().back() + ")");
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
