// page_pool.cpp -- a source's pages on worker threads: each worker opens the
// input itself and prints whole pages through a job of its own (a library
// context per worker), the calling thread writes the finished pages in order.
// A page's bytes do not depend on the pages before it, so the stream is the
// one a single thread writes.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "host/page_loop.h"

namespace inkband::host {

int WorkerBudget::take(int wanted) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int granted = std::clamp(free_, 0, std::max(wanted, 0));
    free_ -= granted;
    return granted;
}

void WorkerBudget::give(int threads) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_ += threads;
}

int defaultWorkers() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, kMaxWorkers);
}

namespace {

constexpr const char *kWorkerName = "inkband-page";  // the workers' thread name, as top -H shows it

// A message of a worker's page, given out when the page is.
struct PageWarning {
    bool fromJob = false;  // the print job's warning; else the page loop's
    std::string text;      // as the job or the loop gave it
};

// One page as a worker finished it.
struct PageResult {
    bool ready = false;                 // the worker is done with it
    LoopEnd end = LoopEnd::Done;        // how its page ended
    PageError error;                    // why, when not Done
    bool opened = false;                // the page opened
    bool out = false;                   // a page went out, complete or ended early
    int height = 0;                     // its rows
    std::vector<uint8_t> bytes;         // its stream bytes
    JobStats stats;                     // its totals
    uint64_t checkedBytes = 0;          // its bytes written at its last bound check
    std::vector<PageWarning> warnings;  // in the order given
};

}  // namespace

// What the calling thread and the workers share.
struct PageLoop::Pool {
    std::mutex mutex;                 // guards everything below
    std::condition_variable work;     // a page to take, or stop
    std::condition_variable done;     // a page is ready
    std::vector<PageResult> results;  // by position in the page list
    std::size_t next = 0;             // the next position a worker takes
    std::size_t limit = 0;            // positions past it are never taken
    std::size_t emitted = 0;          // positions written out
    std::size_t window = 0;           // positions taken but not written out, at most
    bool stop = false;                // take nothing more
    CancelToken cancel;               // the workers' token: the job's cancel, or the loop stopping
    // Each worker's processor clock and its reading at the start of the
    // page it prints; a negative start while it prints none.
    std::vector<clockid_t> clocks;
    std::vector<double> pageStarts;
};

namespace {

double clockSeconds(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

double PageLoop::workerPageSeconds() const {
    std::lock_guard<std::mutex> loopLock(poolMutex_);
    if (!pool_) return 0;
    std::lock_guard<std::mutex> lock(pool_->mutex);
    double most = 0;
    for (std::size_t i = 0; i < pool_->clocks.size(); ++i)
        if (pool_->pageStarts[i] >= 0)
            most = std::max(most, clockSeconds(pool_->clocks[i]) - pool_->pageStarts[i]);
    return most;
}

std::optional<LoopEnd> PageLoop::printPooled(PageSource &source, const SourcePages &pages,
                                             const std::vector<int> &indices, int threads) {
    Pool pool;
    pool.results.resize(indices.size());
    pool.limit = indices.size();
    if (options_.bounds.maxPages)  // the page after the last allowed still opens, for the bound's message
        pool.limit = std::min<std::size_t>(
            pool.limit, static_cast<std::size_t>(std::max(0, options_.bounds.maxPages - pagesDone_) + 1));
    pool.window = 2 * static_cast<std::size_t>(threads);
    CancelToken::Registration link(options_.cancel, [&pool] { pool.cancel.cancel(); });
    const int firstPage = pagesDone_ + 1;

    pool.clocks.assign(static_cast<std::size_t>(threads), CLOCK_THREAD_CPUTIME_ID);
    pool.pageStarts.assign(static_cast<std::size_t>(threads), -1);
    auto worker = [&](std::size_t slot) {
        pthread_setname_np(pthread_self(), kWorkerName);
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            if (pthread_getcpuclockid(pthread_self(), &pool.clocks[slot]) != 0) pool.clocks[slot] = -1;
        }
        PageResult *current = nullptr;  // the page being printed; its messages go there
        HostJobOptions jobOptions = job_.options();
        jobOptions.warn = [&current](const std::string &w) { current->warnings.push_back({true, w}); };
        PageLoopOptions loopOptions;
        loopOptions.placing = options_.placing;
        loopOptions.pages = options_.pages;
        loopOptions.cancel = &pool.cancel;
        loopOptions.bounds.maxPageSeconds = options_.bounds.maxPageSeconds;  // the others are the whole job's
        loopOptions.hooks.warn = [&current](const std::string &w) { current->warnings.push_back({false, w}); };
        std::unique_ptr<PrintJob> job;
        std::unique_ptr<PageLoop> loop;
        std::unique_ptr<PageSource> input;
        for (;;) {
            std::size_t at = 0;
            {
                std::unique_lock<std::mutex> lock(pool.mutex);
                pool.work.wait(lock, [&] {
                    return pool.stop || pool.next >= pool.limit || pool.next < pool.emitted + pool.window;
                });
                pool.pageStarts[slot] = -1;
                if (pool.stop || pool.next >= pool.limit) return;
                at = pool.next++;
                current = &pool.results[at];
                if (pool.clocks[slot] != -1) pool.pageStarts[slot] = clockSeconds(pool.clocks[slot]);
            }
            PageResult &r = *current;
            const int index = indices[at];
            if (pool.cancel.cancelled()) {  // a page not begun when the job stopped is not begun at all
                r.end = LoopEnd::Canceled;
                r.error = PageError{Bound::None, pages.name, index - 1, "cancelled"};
                std::lock_guard<std::mutex> lock(pool.mutex);
                r.ready = true;
                pool.done.notify_all();
                continue;
            }
            const int jobPage = firstPage + static_cast<int>(at);
            std::string error;
            if (!job) {
                job = std::make_unique<PrintJob>();
                if (!job->start(job_.jobPlan(), jobOptions, [&current](const uint8_t *d, std::size_t n) {
                        current->bytes.insert(current->bytes.end(), d, d + n);
                        return true;
                    })) {
                    r.end = LoopEnd::JobFailed;
                    r.error = PageError{Bound::None, pages.name, index, pages.name + ": " + job->error()};
                    job.reset();
                }
                if (job) loop = std::make_unique<PageLoop>(*job, loopOptions);
            }
            if (job && !input && !(input = pages.reopen(&pool.cancel, error))) {
                r.end = pool.cancel.cancelled() ? LoopEnd::Canceled : LoopEnd::InputFailed;
                r.error = PageError{Bound::None, pages.name, index - 1, error};
            }
            if (job && input) {
                const JobStats before = job->stats();
                job->numberNextPage(jobPage);
                loop->cutReported_ = false;  // the calling thread gives the job's one warning
                r.end = loop->printAt(*input, pages, index, jobPage);
                r.error = loop->error();
                r.opened = loop->opened_;
                r.out = loop->pagesDone() >= jobPage;
                r.height = loop->pageHeight_;
                r.checkedBytes = loop->checkedBytes_ - before.bytesWritten;
                const JobStats &after = job->stats();
                r.stats.pages = after.pages - before.pages;
                r.stats.lines = after.lines - before.lines;
                r.stats.rasterBytes = after.rasterBytes - before.rasterBytes;
                r.stats.convertSeconds = after.convertSeconds - before.convertSeconds;
                r.stats.librarySeconds = after.librarySeconds - before.librarySeconds;
                r.stats.writeSeconds = after.writeSeconds - before.writeSeconds;
                if (r.end != LoopEnd::Done) input.reset();  // a failed source stays failed
                if (r.end == LoopEnd::JobFailed) {
                    loop.reset();
                    job.reset();
                }
            }
            {
                std::lock_guard<std::mutex> lock(pool.mutex);
                r.ready = true;
            }
            pool.done.notify_all();
        }
    };

    std::vector<std::thread> workers;
    struct Joiner {  // every return below stops and joins the workers first
        Pool &pool;
        std::vector<std::thread> &threads;
        PageLoop &loop;
        ~Joiner() {
            {
                std::lock_guard<std::mutex> lock(pool.mutex);
                pool.stop = true;
            }
            pool.cancel.cancel();
            pool.work.notify_all();
            for (std::thread &t : threads) t.join();
            std::lock_guard<std::mutex> lock(loop.poolMutex_);
            loop.pool_ = nullptr;
        }
    } joiner{pool, workers, *this};
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        pool_ = &pool;
    }
    try {
        for (int i = 0; i < threads; ++i) workers.emplace_back(worker, static_cast<std::size_t>(i));
    } catch (const std::system_error &) {  // the threads that started do the work
        if (workers.empty()) return std::nullopt;
    }

    const PageHooks &hooks = options_.hooks;
    const bool canCancel = options_.cancel != nullptr;
    for (std::size_t at = 0; at < pool.limit; ++at) {
        // A cancel before the page's turn stops here, one during its wait
        // ends it early as it would end on one thread.
        if (canCancel && options_.cancel->cancelled()) {
            sourcePage_ = indices[at];
            return stop(LoopEnd::Canceled, "cancelled");
        }
        PageResult r;
        {
            std::unique_lock<std::mutex> lock(pool.mutex);
            pool.done.wait(lock, [&] { return pool.results[at].ready; });
            r = std::move(pool.results[at]);
            pool.results[at] = PageResult{};
            pool.emitted = at + 1;
        }
        pool.work.notify_all();
        const int index = indices[at];
        const int jobPage = pagesDone_ + 1;
        sourcePage_ = index;
        if (!r.opened) {
            error_ = r.error;
            return r.end;
        }
        if (options_.bounds.maxPages && pagesDone_ >= options_.bounds.maxPages)
            return stop(LoopEnd::Bounded,
                        "the job passed its limit of " + std::to_string(options_.bounds.maxPages) +
                            (options_.bounds.maxPages == 1 ? " page" : " pages"),
                        Bound::Pages);
        pageStart_ = options_.bounds.maxPageSeconds > 0 ? cpuSeconds(CpuClock::Thread) : 0;
        std::string message;
        if (const Bound bound = overBound(message); bound != Bound::None)
            return stop(LoopEnd::Bounded, message, bound);
        // A page that passes the byte bound is cut where one thread cuts it:
        // printed again here, where the bytes before it are known.
        if (options_.bounds.maxBytes && job_.stats().bytesWritten + r.checkedBytes > options_.bounds.maxBytes) {
            const LoopEnd end = printAt(source, pages, index, jobPage);
            if (end != LoopEnd::Done) return end;
            continue;
        }
        for (const PageWarning &w : r.warnings) {
            if (w.fromJob) {
                if (job_.options().warn) job_.options().warn(w.text);
            } else if (hooks.warn && (pages.fit != PageFit::Placed || !cutReported_)) {
                cutReported_ =
                    cutReported_ || pages.fit == PageFit::Placed;  // a placed page's one warning is the cut
                hooks.warn(w.text);
            }
        }
        if (r.out) {
            if (hooks.pageStarted) hooks.pageStarted(jobPage);
            if (hooks.rows) hooks.rows(jobPage, 0, r.height);
            if (!job_.addPage(r.bytes, r.stats)) return stop(LoopEnd::JobFailed, jobFailure());
            ++pagesDone_;
            if (hooks.rows) hooks.rows(jobPage, r.height, r.height);
            if (hooks.pageEnded) hooks.pageEnded(jobPage);
        }
        if (r.end != LoopEnd::Done) {
            error_ = r.error;
            return r.end;
        }
    }
    sourcePage_ = indices.back();
    if (canCancel && options_.cancel->cancelled()) return stop(LoopEnd::Canceled, "cancelled");
    return LoopEnd::Done;
}

}  // namespace inkband::host
