// document_filter.cpp -- the filter for every document format the printer
// application renders itself: PDF and PostScript through a renderer, JPEG,
// PNG and TIFF through the host's image inputs; each job planned once and
// printed through the host's page loop, cancellable, within its bounds.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "app.h"
#include "host/job_plan.h"
#include "host/page_input.h"
#include "host/page_loop.h"
#include "job_error.h"
#include "raster.h"

namespace inkband::printer_app {

namespace {

// The bounds every job runs within; set once before the first job.
host::JobBounds gBounds{kDefaultMaxJobPages, kDefaultMaxJobBytes, kDefaultMaxPageSeconds};

// Page threads all jobs share: printers side by side take turns at the
// cores, and a job that finds none free prints on its own thread.
host::WorkerBudget &pageThreads() {
    static host::WorkerBudget budget(host::defaultWorkers());
    return budget;
}

// The rendering of a document: the plan's resolution and inks, every page
// fitted to the job's media, the job's page range, stopped by cancel.
host::RenderOptions renderOptions(const pappl_pr_options_t &options, const host::JobPlan &plan,
                                  host::CancelToken *cancel) {
    host::RenderOptions render;
    render.cancel = cancel;
    render.resolution = plan.resolution;
    render.gray = !plan.colour;
    render.mediaWidthPoints = options.header.PageSize[0];
    render.mediaHeightPoints = options.header.PageSize[1];
    const unsigned first = std::max(options.first_page, 1u);
    const bool toEnd = options.last_page == 0 || options.last_page >= static_cast<unsigned>(INT_MAX);
    if (first > 1 || !toEnd)
        render.pages = std::to_string(first) + "-" + (toEnd ? std::string() : std::to_string(options.last_page));
    return render;
}

// The document's pages from the renderer every front end would choose
// (page_input.h), named in the job's log.
std::unique_ptr<host::PageSource> openRenderer(pappl_job_t *job, const char *filename, host::RenderOptions render,
                                               std::string &error) {
    render.renderer = host::chooseRenderer(filename, render, error);
    if (render.renderer == host::Renderer::Auto) return nullptr;
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Rendering with %s.",
                render.renderer == host::Renderer::Mupdf   ? "MuPDF in process"
                : render.renderer == host::Renderer::Libgs ? "Ghostscript in process"
                                                           : "the gs program");
    return host::openDocument(filename, render, error);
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

// Seconds on a thread's processor clock.
double clockSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Processor seconds of the processes thread tid started that still run
// (the gs program); 0 when there are none or /proc cannot tell.
double childSeconds(pid_t tid) {
    std::ifstream children("/proc/self/task/" + std::to_string(tid) + "/children");
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    double seconds = 0;
    for (pid_t child; children >> child;) {
        // One line; read by getline, which turns the read error of a child
        // that ended meanwhile into a failed stream (an iterator would throw).
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string text;
        std::getline(stat, text);
        // Fields after the command, which may hold spaces, in parentheses:
        // state is the 3rd field, utime and stime the 14th and 15th.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        unsigned long long user = 0, system = 0;
        for (int i = 3; i < 14 && fields >> field; ++i) {
        }
        if (fields >> user >> system) seconds += static_cast<double>(user + system) / tick;
    }
    return seconds;
}

// Cancels token once PAPPL cancels the job (Cancel-Job, a deleted printer,
// shutdown), or once the job has spent more than maxPageSeconds of
// processor time on one page: its thread's and the gs program's, inside a
// renderer too. Polls every 100 ms on a thread of its own for as long as
// it lives. Made on the job's thread.
class JobWatcher {
public:
    // workerSeconds: the processor seconds of the page a worker thread
    // prints now (page_loop.h), watched as the job thread's are.
    JobWatcher(pappl_job_t *job, host::CancelToken &token, double maxPageSeconds,
               std::function<double()> workerSeconds)
        : maxPageSeconds_(maxPageSeconds), workerSeconds_(std::move(workerSeconds)), jobClock_(threadClock()),
          jobThread_(gettid()), pageStart_(jobSeconds()), thread_([this, job, &token] { watch(job, token); }) {}
    ~JobWatcher() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    JobWatcher(const JobWatcher &) = delete;
    JobWatcher &operator=(const JobWatcher &) = delete;

    // A page has ended on the job's thread: the next one's time starts.
    void pageEnded() { pageStart_ = jobSeconds(); }
    // The job was stopped for its processor time, not by PAPPL.
    bool overran() const { return overran_; }

private:
    static clockid_t threadClock() {
        clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
        if (pthread_getcpuclockid(pthread_self(), &clock) != 0) clock = CLOCK_THREAD_CPUTIME_ID;
        return clock;
    }

    // The job thread's processor seconds and those of its running children.
    double jobSeconds() const { return clockSeconds(jobClock_) + childSeconds(jobThread_); }

    void watch(pappl_job_t *job, host::CancelToken &token) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
            if (maxPageSeconds_ > 0 &&
                (jobSeconds() - pageStart_ > maxPageSeconds_ || workerSeconds_() > maxPageSeconds_))
                overran_ = true;
            if (overran_ || papplJobIsCanceled(job)) {
                token.cancel();
                return;
            }
            wake_.wait_for(lock, std::chrono::milliseconds(100));
        }
    }

    double maxPageSeconds_;                  // the bound; 0: none
    std::function<double()> workerSeconds_;  // the workers' page seconds
    clockid_t jobClock_;                     // the job thread's processor clock
    pid_t jobThread_;                        // its thread id, whose children render
    std::atomic<double> pageStart_;          // that clock at the current page's start
    std::atomic<bool> overran_{false};       // the bound was passed
    std::mutex mutex_;                       // guards done_
    std::condition_variable wake_;           // ends the wait early when the job ends
    bool done_ = false;                      // the job has ended: stop watching
    std::thread thread_;                     // the watcher; last, so it starts after the rest
};

// The message clients see, with the spool file called by the job's name.
std::string named(pappl_job_t *job, const char *filename, std::string message) {
    const char *name = papplJobGetName(job);
    const std::string as = name && *name ? name : "the document";
    for (std::size_t at; (at = message.find(filename)) != std::string::npos;)
        message.replace(at, std::strlen(filename), as);
    return message;
}

// The job's plan: the family's policy for the job's quality, colour mode and
// media type, at the job's resolution, with the head's whole line.
bool planOf(pappl_job_t *job, const pappl_pr_options_t &options, host::JobPlan &plan, std::string &error) {
    pappl_pr_driver_data_t data;
    if (!papplPrinterGetDriverData(papplJobGetPrinter(job), &data) || !data.extension) {
        error = "The printer has no inkband driver.";
        return false;
    }
    const auto &family = *static_cast<const DriverFamily *>(data.extension);
    host::PlanRequest request;
    request.policy = jobRequestFor(family, options.print_quality, options.print_color_mode, options.media.type);
    request.resolution = static_cast<int>(options.header.HWResolution[0]);
    request.lineWidth = maxLineWidth(request.resolution);
    return host::planJob(request, plan, error);
}

// The paper of the job for placed images: its media size, else the first we take.
const host::Medium *mediumOf(const pappl_pr_options_t &options) {
    const host::Medium *medium = host::findMedium(options.media.size_name);
    return medium ? medium : &host::media().front();
}

// The job's print-scaling as placement's rule; auto when the job names none.
host::Sizing sizingOf(pappl_scaling_t scaling) {
    const char *keyword = scaling == PAPPL_SCALING_FILL       ? "fill"
                          : scaling == PAPPL_SCALING_FIT      ? "fit"
                          : scaling == PAPPL_SCALING_NONE     ? "none"
                          : scaling == PAPPL_SCALING_AUTO_FIT ? "auto-fit"
                                                              : "auto";
    host::Sizing sizing = host::Sizing::AutoFit;
    host::sizingNamed(keyword, sizing);
    return sizing;
}

// The page loop's options for a job: its cancellation and bounds, where
// placed images go, and for images the job's page-ranges (a renderer is
// handed those itself).
host::PageLoopOptions loopOptionsOf(const pappl_pr_options_t &options, const host::JobPlan &plan, bool document,
                                    host::CancelToken &token) {
    host::PageLoopOptions loopOptions;
    loopOptions.cancel = &token;
    loopOptions.bounds = gBounds;
    loopOptions.workers = host::defaultWorkers();
    loopOptions.budget = &pageThreads();
    loopOptions.placing.resolution = plan.resolution;
    loopOptions.placing.medium = mediumOf(options);
    loopOptions.placing.sizing = sizingOf(options.print_scaling);
    if (!document && (options.first_page > 1 || (options.last_page > 0 && options.last_page < INT_MAX)))
        loopOptions.pages.ranges.emplace_back(std::max(options.first_page, 1u),
                                              options.last_page >= INT_MAX ? 0 : options.last_page);
    return loopOptions;
}

// The job's end after a finished stream: its impressions when every page
// printed, else the reason and message; a cancel after a page overran its
// processor time counts as that bound. False when the job failed.
bool reportLoopEnd(pappl_job_t *job, const char *filename, host::LoopEnd end, bool overran,
                   const host::PageLoop &loop) {
    host::PageError why = loop.error();
    if (end == host::LoopEnd::Canceled && overran) {
        end = host::LoopEnd::Bounded;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", gBounds.maxPageSeconds);
        why = {host::Bound::PageSeconds, filename, loop.pagesDone() + 1,
               std::string(filename) + ": page " + std::to_string(loop.pagesDone() + 1) +
                   " took more than its limit of " + seconds + " processor seconds"};
    }
    switch (end) {
    case host::LoopEnd::Done: papplJobSetImpressions(job, loop.pagesDone()); return true;
    case host::LoopEnd::Canceled: return true;  // PAPPL ends the job canceled
    case host::LoopEnd::Bounded:
        reportJobError(job, PAPPL_JREASON_ABORTED_BY_SYSTEM,
                       named(job, filename, why.message) + " (" + boundName(why.bound) + ").");
        return false;
    default:
        reportJobError(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, named(job, filename, why.message));
        return false;
    }
}

// Prints every copy of the document; false once the job's reason and message are set.
bool printDocument(pappl_job_t *job, pappl_pr_options_t &options, pappl_device_t *device, const char *filename) {
    std::string error;
    host::JobPlan plan;
    if (!planOf(job, options, plan, error)) {
        reportJobError(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, error);
        return false;
    }
    const host::InputKind kind = host::detectInput(filename, error);
    const bool document = kind == host::InputKind::Document;
    if (kind == host::InputKind::Unknown || kind == host::InputKind::CupsRaster) {
        reportJobError(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                       error.empty() ? "The document is in no format this printer reads."
                                     : named(job, filename, error));
        return false;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Printing with preset '%s' at %d dpi.", plan.preset->name,
                plan.resolution);

    host::PrintJob print;
    auto sink = [device](const uint8_t *data, std::size_t size) {
        return papplDeviceWrite(device, data, size) == static_cast<ssize_t>(size);
    };
    host::HostJobOptions jobOptions;
    jobOptions.warn = [job, filename](const std::string &warning) {
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "%s", named(job, filename, warning).c_str());
    };
    if (!print.start(plan, jobOptions, sink)) {
        reportJobError(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, print.error());
        return false;
    }
    host::CancelToken token;
    host::PageLoopOptions loopOptions = loopOptionsOf(options, plan, document, token);
    std::unique_ptr<JobWatcher> watcher;  // made before the loop runs, ended before the token is
    loopOptions.hooks.pageEnded = [job, device, &watcher](int) {
        papplDeviceFlush(device);
        papplJobSetImpressionsCompleted(job, 1);
        watcher->pageEnded();
    };
    loopOptions.hooks.warn = jobOptions.warn;
    host::PageLoop loop(print, loopOptions);
    watcher = std::make_unique<JobWatcher>(job, token, gBounds.maxPageSeconds,
                                           [&loop] { return loop.workerPageSeconds(); });

    const int copies = options.copies > 0 ? options.copies : 1;
    host::LoopEnd end = host::LoopEnd::Done;
    for (int copy = 0; copy < copies && end == host::LoopEnd::Done; ++copy) {
        std::unique_ptr<host::PageSource> source =
            document ? openRenderer(job, filename, renderOptions(options, plan, &token), error)
                     : host::openImage(filename, kind, error, &token);
        if (!source) {
            watcher.reset();  // it watches the loop
            print.abort();
            reportJobError(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, named(job, filename, error));
            return false;
        }
        // Rendered pages come at the media's size; images are placed on it.
        host::SourcePages pages{filename, document ? host::PageFit::AsIs : host::PageFit::Placed, 0, document};
        if (document)  // each page thread renders from a document of its own
            pages.reopen = [render = renderOptions(options, plan, nullptr), filename](host::CancelToken *cancel,
                                                                                      std::string &why) {
                host::RenderOptions again = render;
                again.cancel = cancel;
                again.renderer = host::Renderer::Mupdf;  // the only renderer that opens pages by number
                return host::openDocument(filename, again, why);
            };
        end = loop.print(*source, pages);
        if (copy == 0 && source->damageWarnings())
            papplLogJob(job, PAPPL_LOGLEVEL_WARN,
                        "The image data is damaged (%d warnings from the decoder, the first: %s).",
                        source->damageWarnings(), source->firstDamageWarning().c_str());
    }
    const bool overran = watcher->overran();
    watcher.reset();
    if (end == host::LoopEnd::JobFailed) {
        print.abort();
        reportJobError(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, named(job, filename, loop.error().message));
        return false;
    }
    // The pages that went out are complete: the stream ends whole.
    const bool finished = print.finish();
    papplDeviceFlush(device);
    if (!finished) {
        reportJobError(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, print.error());
        return false;
    }
    return reportLoopEnd(job, filename, end, overran, loop);
}

}  // namespace

const char *boundName(host::Bound bound) {
    switch (bound) {
    case host::Bound::Pages: return "max-job-pages";
    case host::Bound::Bytes: return "max-job-bytes";
    case host::Bound::PageSeconds: return "max-page-seconds";
    case host::Bound::None: break;
    }
    return "";
}

bool readJobBounds(int numOptions, cups_option_t *options, std::string &error) {
    struct Field {
        const char *name;  // the -o name
        double max;        // the largest value taken
        bool whole;        // a whole number
        double value;      // as read, or the default
    };
    Field fields[] = {
        {"max-job-pages", INT_MAX, true, static_cast<double>(gBounds.maxPages)},
        {"max-job-bytes", 1e18, true, static_cast<double>(gBounds.maxBytes)},
        {"max-page-seconds", 86400, false, gBounds.maxPageSeconds},
    };
    for (Field &field : fields) {
        const char *text = cupsGetOption(field.name, numOptions, options);
        if (!text) continue;
        char *end = nullptr;
        const double value = std::strtod(text, &end);
        if (end == text || *end || !(value >= 0) || value > field.max ||
            (field.whole && value != static_cast<double>(static_cast<uint64_t>(value)))) {
            error = std::string("bad '") + field.name + "' value '" + text + "' (" +
                    (field.whole ? "a whole number" : "seconds") + " from 0, for no limit, to " +
                    std::to_string(static_cast<uint64_t>(field.max)) + ")";
            return false;
        }
        field.value = value;
    }
    gBounds.maxPages = static_cast<int>(fields[0].value);
    gBounds.maxBytes = static_cast<uint64_t>(fields[1].value);
    gBounds.maxPageSeconds = fields[2].value;
    return true;
}

bool filterDocument(pappl_job_t *job, pappl_device_t *device, void *) {
    pappl_printer_t *printer = papplJobGetPrinter(job);
    pappl_pr_driver_data_t data;
    if (!papplPrinterGetDriverData(printer, &data) || !data.extension) return false;
    const auto &family = *static_cast<const DriverFamily *>(data.extension);
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 0, family.color);
    if (!options) return false;
    const char *filename = waitForDocument(job);
    bool ok = false;
    if (!filename)
        reportJobError(job, PAPPL_JREASON_JOB_DATA_INSUFFICIENT, "No document arrived for the job.");
    else
        ok = printDocument(job, *options, device, filename);
    papplJobDeletePrintOptions(options);
    return ok;
}

}  // namespace inkband::printer_app
