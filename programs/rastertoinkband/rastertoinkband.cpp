/* rastertoinkband.cpp -- the CUPS filter: CUPS raster in (file or stdin), the
 * printer's command stream out on stdout, status lines for the scheduler on stderr.
 *
 *   rastertoinkband job-id user title copies options [file]
 *
 * Exit status 0 when every page went out (or the job was canceled by SIGTERM
 * and its stream ended cleanly), 1 on any error. Environment: PPD (the queue's
 * PPD), INKBAND_DUMP_PLANES=FILE (debugging: every plane line handed to the
 * library; set by whoever runs the filter, never by a job's options). */
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "host/device.h"
#include "host/page_loop.h"
#include "host/raster_reader.h"
#include "job_options.h"
#include "plane_dump.h"

namespace inkband::filter {

namespace {

volatile std::sig_atomic_t canceled = 0;  // set by SIGTERM: end the page and stop

extern "C" void onTerminate(int) { canceled = 1; }

// Writes all bytes to fd, through interrupted and short writes.
// errno of the first failed write of the stream; 0 while every write went out.
int gWriteErrno = 0;

bool writeAll(int fd, const uint8_t *data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (!gWriteErrno) gWriteErrno = done < 0 ? errno : EIO;
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// The queue's marker attributes: the job's inks as the device description
// names them (the PPD's cupsMarkerName entries give their text).
void reportMarkers(const host::ModePlan &plan) {
    std::string names, colors, types;
    for (const host::Ink &ink : host::inks())
        for (int i = 0; i < plan.inputPlanes; ++i)
            if (plan.planes[i].letter == ink.letter) {
                names += (names.empty() ? "" : ",") + std::string(ink.keyword);
                colors += (colors.empty() ? "" : ",") + std::string(ink.rgb);
                types += (types.empty() ? "" : ",") + std::string("ink");
                break;
            }
    if (!names.empty())
        std::fprintf(stderr, "ATTR: marker-names=%s marker-colors=%s marker-types=%s\n", names.c_str(),
                     colors.c_str(), types.c_str());
}

// The raster's pages, and SIGTERM turned into the job's cancellation on
// this thread, where the token may be called.
class CancellablePages : public host::PageSource {
public:
    CancellablePages(host::RasterReader &reader, host::CancelToken &token) : pages_(reader, ""), token_(token) {}
    bool nextPage(host::PageInfo &info) override { return watch(pages_.nextPage(info)); }
    bool readRow(uint8_t *row) override { return watch(pages_.readRow(row)); }

private:
    bool watch(bool ok) {
        if (canceled) token_.cancel();
        if (!ok) error_ = pages_.error();
        return ok;
    }
    host::RasterPages pages_;   // the raster's pages
    host::CancelToken &token_;  // cancelled once SIGTERM came
};

// The filter's one error reporter: a CUPS "ERROR:" line, which the scheduler
// shows with the job, naming the filter; exit status 1. A job that failed
// because its stream could not be written says so, with the system's reason.
int failWith(const std::string &message) {
    const std::string shown =
        gWriteErrno ? std::string("cannot write the stream to standard output: ") + std::strerror(gWriteErrno)
                    : message;
    std::fprintf(stderr, "ERROR: rastertoinkband: %s\n", shown.c_str());
    return 1;
}

}  // namespace

}  // namespace inkband::filter

int main(int argc, char **argv) {
    using namespace inkband;
    using namespace inkband::filter;
    if (argc < 6 || argc > 7) {
        std::fputs("Usage: rastertoinkband job-id user title copies options [file]\n", stderr);
        return 1;
    }
    std::setvbuf(stderr, nullptr, _IOLBF, 0);  // one status line per write for the scheduler

    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);  // a closed output is a write error, not a silent death

    int fd = 0;
    if (argc == 7 && (fd = ::open(argv[6], O_RDONLY | O_CLOEXEC)) < 0)
        return failWith(std::string("cannot open the raster file ") + argv[6] + ": " + std::strerror(errno));

    const auto started = std::chrono::steady_clock::now();
    host::RasterReader reader(fd, &canceled);
    host::RasterPage first;
    const host::NextPage next = reader.peekPage(first);
    if (next == host::NextPage::End) return failWith("no pages found in the raster input");
    if (next == host::NextPage::Failed && canceled) return 0;  // canceled before anything was written
    if (next == host::NextPage::Failed) return failWith(reader.error());

    std::string error;
    filter::JobChoices choices;
    host::HostJobOptions options;
    host::JobPlan plan;
    if (!filter::readChoices(argv[5], std::getenv("PPD"), first, choices, error) ||
        !filter::jobOptionsFor(choices, first, options, error) ||
        !host::planJob(host::planRequestOf(options), plan, error))
        return failWith(error);
    options.measureTime = true;  // the DEBUG line's steps; sampled rows cost well under 1%
    std::fprintf(stderr, "DEBUG: rastertoinkband: preset %s at %d dpi (colour model %s, quality %s, media %s)\n",
                 plan.preset->name, plan.resolution,
                 choices.colorModel.empty() ? "from raster" : choices.colorModel.c_str(), choices.quality.c_str(),
                 choices.mediaType.c_str());

    filter::PlaneDump dump;
    host::PrintJob job;
    if (const char *dumpPath = std::getenv("INKBAND_DUMP_PLANES"); dumpPath && *dumpPath) {
        if (!dump.open(dumpPath, error)) return failWith(error);
        job.setPlaneDump([&dump](const host::PlaneLine &line) { dump.write(line); });
    }
    if (!job.start(plan, options, [](const uint8_t *data, std::size_t size) { return writeAll(1, data, size); }))
        return failWith(job.error());
    reportMarkers(job.plan());

    host::CancelToken token;
    host::PageLoopOptions loopOptions;
    loopOptions.cancel = &token;
    loopOptions.hooks.pageStarted = [](int page) { std::fprintf(stderr, "INFO: Printing page %d\n", page); };
    // One copy: the PPD leaves copies to the renderer, and every raster page is printed once.
    loopOptions.hooks.pageEnded = [](int page) { std::fprintf(stderr, "PAGE: %d 1\n", page); };
    loopOptions.hooks.warn = [](const std::string &message) {
        std::fprintf(stderr, "WARNING: rastertoinkband: %s\n", message.c_str());
    };
    host::PageLoop loop(job, loopOptions);
    CancellablePages pages(reader, token);
    const host::LoopEnd end = loop.print(pages, {"", host::PageFit::AsIs});
    if (end == host::LoopEnd::JobFailed) {
        job.abort();
        return failWith(loop.error().message);
    }
    if (!job.finish()) return failWith(job.error());  // the pages that went out are complete
    if (fd > 0) ::close(fd);
    std::string dumpError;
    if (!dump.close(dumpError)) return failWith(dumpError);

    const host::JobStats &stats = job.stats();
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(
        stderr,
        "DEBUG: rastertoinkband: %d pages, %llu bytes in %.3f s: raster reading %.3f s, colour and halftoning "
        "%.3f s, library %.3f s, writing %.3f s\n",
        stats.pages, static_cast<unsigned long long>(stats.bytesWritten), total, reader.readSeconds(),
        stats.convertSeconds, stats.librarySeconds, stats.writeSeconds);
    if (end == host::LoopEnd::InputFailed) return failWith(loop.error().message);
    if (end == host::LoopEnd::Canceled) {
        std::fputs("INFO: Job canceled; the stream ends after the current page\n", stderr);
        return 0;
    }
    std::fputs("INFO: Ready to print.\n", stderr);
    return 0;
}
