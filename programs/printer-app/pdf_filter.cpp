// pdf_filter.cpp -- the application/pdf filter: Ghostscript renders the pages
// to PWG raster on a pipe, and each page goes through the raster callbacks.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app.h"

extern char **environ;

namespace inkband::printer_app {

namespace {

// Pages taller than this (host/device.h) are refused before any
// buffer is sized from them.
const unsigned kMaxPageRows = static_cast<unsigned>(host::maxPageRows());

// Ghostscript's command line for one rendering of the document.
std::vector<std::string> ghostscriptArguments(const pappl_pr_options_t &options, const char *filename)
{
    const cups_page_header2_t &header = options.header;
    std::vector<std::string> args = {
        "gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOINTERPOLATE", "-sstdout=%stderr",
        "-sDEVICE=pwgraster",
        "-r" + std::to_string(header.HWResolution[0]) + "x" + std::to_string(header.HWResolution[1]),
        "-dDEVICEWIDTHPOINTS=" + std::to_string(header.PageSize[0]),
        "-dDEVICEHEIGHTPOINTS=" + std::to_string(header.PageSize[1]),
        "-dFIXEDMEDIA", "-dPDFFitPage",
        // Grey or RGB contone, as PAPPL picked for the colour mode.
        "-dcupsColorSpace=" + std::to_string(header.cupsColorSpace == CUPS_CSPACE_SRGB ? CUPS_CSPACE_SRGB
                                                                                         : CUPS_CSPACE_SW),
        "-dcupsBitsPerColor=8",
        "-sOutputFile=%stdout",
    };
    if (options.first_page > 1)
        args.push_back("-dFirstPage=" + std::to_string(options.first_page));
    if (options.last_page > 0 && options.last_page < static_cast<unsigned>(INT_MAX))
        args.push_back("-dLastPage=" + std::to_string(options.last_page));
    args.push_back("-f");
    args.push_back(filename);
    return args;
}

// Outcome of one Ghostscript run.
struct Rendering {
    unsigned pages = 0;        // pages that went through the raster callbacks
    bool spawned = false;      // gs started at all
    int spawnError = 0;        // errno of a failed start
    int exitStatus = 0;        // gs's exit status, or 128 + signal
    bool cutShort = false;     // a page's rows ended early
    bool badHeader = false;    // a page header we refuse
    bool callbackFailed = false;  // the raster path gave up (reason already set)
    std::string complaint;     // Ghostscript's last error line, if any
};

// Ghostscript's messages for one run go to a file in the spool folder; its
// progress lines are dropped, the rest goes to the job's log.
struct MessageFile {
    char name[1024] = "";  // the file, once created
    int fd = -1;           // open for gs's stderr

    explicit MessageFile(pappl_job_t *job) { fd = papplJobOpenFile(job, name, sizeof name, nullptr, "gs", "w"); }
    ~MessageFile()
    {
        if (fd >= 0)
            close(fd);
        if (name[0])
            unlink(name);
    }

    // Logs the messages; returns the last line that is no progress report.
    std::string report(pappl_job_t *job) const
    {
        std::string last;
        FILE *file = name[0] ? std::fopen(name, "r") : nullptr;
        if (!file)
            return last;
        char line[512];
        for (int count = 0; std::fgets(line, sizeof line, file) && count < 200; ++count) {
            line[std::strcspn(line, "\r\n")] = '\0';
            const char *text = line + std::strspn(line, " \t*");  // gs indents and stars its errors
            if (!text[0] || !std::strncmp(text, "INFO:", 5) || !std::strncmp(text, "DEBUG", 5))
                continue;
            papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Ghostscript: %s", text);
            last = text;
        }
        std::fclose(file);
        return last;
    }
};

// Runs gs once and prints what it renders; stops at cancellation.
Rendering renderOnce(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, const char *filename,
                     unsigned &pageNumber)
{
    Rendering result;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.spawnError = errno;
        return result;
    }
    std::vector<std::string> args = ghostscriptArguments(*options, filename);
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    MessageFile messages(job);
    if (messages.fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, messages.fd, STDERR_FILENO);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "gs", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        result.spawnError = rc;
        return result;
    }
    result.spawned = true;

    cups_raster_t *raster = cupsRasterOpen(pipeFds[0], CUPS_RASTER_READ);
    cups_page_header2_t header;
    std::vector<unsigned char> row;
    bool canceled = false;
    while (raster && !canceled && !result.callbackFailed && cupsRasterReadHeader2(raster, &header)) {
        if (header.cupsWidth == 0 || header.cupsHeight == 0 || header.cupsHeight > kMaxPageRows ||
            header.cupsBytesPerLine == 0 || header.cupsBytesPerLine > 0x100000) {
            result.badHeader = true;
            break;
        }
        ++pageNumber;
        options->header = header;
        if (!rasterStartPage(job, options, device, pageNumber)) {
            result.callbackFailed = true;
            break;
        }
        row.assign(header.cupsBytesPerLine, 0);
        unsigned y = 0;
        for (; y < header.cupsHeight; ++y) {
            if (papplJobIsCanceled(job)) {
                canceled = true;
                break;
            }
            if (cupsRasterReadPixels(raster, row.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine)
                break;
            if (!rasterWriteLine(job, options, device, y, row.data())) {
                result.callbackFailed = true;
                break;
            }
        }
        if (result.callbackFailed)
            break;
        if (y < header.cupsHeight && !canceled)
            result.cutShort = true;
        if (!rasterEndPage(job, options, device, pageNumber)) {
            result.callbackFailed = true;
            break;
        }
        ++result.pages;
        papplJobSetImpressionsCompleted(job, 1);
        if (result.cutShort)
            break;
    }
    if (raster)
        cupsRasterClose(raster);
    if (canceled || result.callbackFailed || result.badHeader || result.cutShort)
        kill(pid, SIGTERM);  // nothing more is read from it
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.complaint = messages.report(job);
    return result;
}

// The job's document file. PAPPL may start a job made by Create-Job before
// Send-Document has delivered its file; wait for it as long as PAPPL waits
// between the two operations.
const char *waitForDocument(pappl_job_t *job)
{
    constexpr int kPolls = 60 * 10;  // 60 seconds in steps of 100 ms
    const char *filename = papplJobGetFilename(job);
    for (int i = 0; !filename && i < kPolls && !papplJobIsCanceled(job); ++i) {
        usleep(100000);
        filename = papplJobGetFilename(job);
    }
    return filename;
}

}  // namespace

bool filterPdf(pappl_job_t *job, pappl_device_t *device, void *)
{
    pappl_printer_t *printer = papplJobGetPrinter(job);
    pappl_pr_driver_data_t data;
    if (!papplPrinterGetDriverData(printer, &data) || !data.extension)
        return false;
    const auto &family = *static_cast<const DriverFamily *>(data.extension);
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 0, family.color);
    if (!options)
        return false;
    const char *filename = waitForDocument(job);
    if (!filename) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "No document arrived for the job.");
        papplJobSetReasons(job, PAPPL_JREASON_JOB_DATA_INSUFFICIENT, PAPPL_JREASON_NONE);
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
    for (int copy = 0; copy < copies && problem.empty() && !papplJobIsCanceled(job); ++copy) {
        Rendering run = renderOnce(job, options, device, filename, pageNumber);
        if (!run.spawned)
            problem = run.spawnError == ENOENT
                ? "Ghostscript (the gs program, package ghostscript) is not installed."
                : std::string("Cannot start Ghostscript: ") + std::strerror(run.spawnError);
        else if (run.callbackFailed)
            problem = "-";  // the raster path has set the reason and message
        else if (papplJobIsCanceled(job))
            break;
        else if (run.badHeader)
            problem = "Ghostscript produced a page this printer cannot take.";
        else if (run.exitStatus != 0 || run.cutShort)
            problem = "Ghostscript could not render the document (exit status " + std::to_string(run.exitStatus) +
                      ", " + std::to_string(run.pages) + " pages rendered)" +
                      (run.complaint.empty() ? "." : ": " + run.complaint);
        else if (run.pages == 0)
            problem = "Ghostscript rendered no pages: the document is damaged or empty" +
                      (run.complaint.empty() ? std::string(".") : " (" + run.complaint + ")");
    }
    if (!problem.empty() && problem != "-") {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", problem.c_str());
        papplJobSetMessage(job, "%s", problem.c_str());
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    }
    bool ended = rasterEndJob(job, options, device);
    if (problem.empty())
        papplJobSetImpressions(job, static_cast<int>(pageNumber));
    papplJobDeletePrintOptions(options);
    return problem.empty() && ended;
}

}  // namespace inkband::printer_app
