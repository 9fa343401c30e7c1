// page_loop.h -- the one page loop of every front end: pages from a page
// source, placed on the paper or taken as device pixels, into a started
// print job, with cancellation, bounds and per-page hooks.
//
//   host::PageLoop loop(job, options);          // job started from a JobPlan
//   for every input:
//     if (loop.print(*source, {name, PageFit::Placed}) != LoopEnd::Done) ...loop.error()
//   job.finish();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/cancel.h"
#include "host/page_input.h"
#include "host/placement.h"
#include "host/print_job.h"

namespace inkband::host {

// Pages as "1,3,5-7" or "4-": ranges from first to last (0: to the end).
struct PageList {
    std::vector<std::pair<int, int>> ranges;  // empty: every page
    bool contains(int page) const;
    int countOf(int count) const;  // pages selected of a document of count pages
};

// Reads a page list; false with a message naming the text.
bool parsePageList(const std::string &text, PageList &list, std::string &error);

// How a source's pages reach the paper.
enum class PageFit {
    Placed,  // placed on the paper's printable area (placement.h)
    AsIs,    // device pixels at the job's resolution, cut at the job's line
};

// Limits on one job; 0 for none.
struct JobBounds {
    int maxPages = 0;           // pages the job may print
    uint64_t maxBytes = 0;      // stream bytes the job may write
    double maxPageSeconds = 0;  // processor seconds of this thread per page
};

// How the loop ended.
enum class LoopEnd {
    Done,         // every page of the source went out
    Canceled,     // the token was cancelled; the page in progress was ended
    InputFailed,  // the source failed or held no page; the page in progress was ended, the job can still finish
    Bounded,      // a bound was reached; the page in progress was ended, the job can still finish
    JobFailed,    // the print job failed; only abort() is left
};

// Which bound a Bounded loop reached.
enum class Bound { None, Pages, Bytes, PageSeconds };

// Why the loop stopped, when it did not end Done.
struct PageError {
    Bound bound = Bound::None;  // the bound reached, for LoopEnd::Bounded
    std::string file;           // the source's name as the front end gave it; empty for none
    int page = 0;               // the page of that source, from 1; 0 before the first
    std::string message;        // the whole message, naming file and page
};

// What the loop tells its caller while it runs.
struct PageHooks {
    std::function<void(int jobPage)> pageStarted;  // before a page's first row, pages of the job from 1
    std::function<void(int jobPage)> pageEnded;    // after a page went out complete
    std::function<void(int jobPage, int row, int rows)> rows;  // every 64 rows
    std::function<void(const std::string &message)> warn;      // a page message that does not stop the job
};

// Worker threads shared by every job of a process, so that jobs side by side
// never run more page threads than the machine has. Thread-safe.
class WorkerBudget {
public:
    explicit WorkerBudget(int threads) : free_(threads) {}
    // Up to wanted threads, as many as are free now (maybe none).
    int take(int wanted);
    // Hands back threads from take().
    void give(int threads);

private:
    std::mutex mutex_;  // guards free_
    int free_;          // threads not taken
};

// Most worker threads one job runs; each holds a page and a renderer.
constexpr int kMaxWorkers = 8;

// The processor cores this process may run on, 1 to kMaxWorkers.
int defaultWorkers();

// Everything the loop keeps across sources.
struct PageLoopOptions {
    PlacementRequest placing;       // paper, resolution, sizing and turn for Placed sources
    PageList pages;                 // pages each source prints, unless the source chose them itself
    CancelToken *cancel = nullptr;  // checked between rows; null: never cancelled
    JobBounds bounds;               // limits of the whole job
    PageHooks hooks;                // progress and page messages
    // Threads that open, render, halftone and encode pages side by side, each
    // page on its own library context, the pages out in order; 1: every page
    // on the calling thread. Only sources that open pages by number and have
    // a reopen are shared out.
    int workers = 1;
    WorkerBudget *budget = nullptr;  // where the threads come from; null: as many as asked
};

// One source as the loop takes it.
struct SourcePages {
    std::string name;               // for messages: the file as the user named it
    PageFit fit = PageFit::Placed;  // how its pages reach the paper
    int dpi = 0;                    // its pixels per inch (rendered documents); 0: a pixel is a dot
    bool listed = false;            // it renders only the listed pages itself, so every page it gives prints
    // Opens the same input again for a worker thread, stopped by cancel;
    // null: its pages go one after the other on the calling thread.
    std::function<std::unique_ptr<PageSource>(CancelToken *cancel, std::string &error)> reopen{};
};

class PageLoop {
public:
    PageLoop(PrintJob &job, PageLoopOptions options);

    // Prints every page of source through the job.
    LoopEnd print(PageSource &source, const SourcePages &pages);

    int pagesDone() const { return pagesDone_; }  // pages of the job so far
    // The most processor seconds a worker thread has spent on the page it
    // prints now; 0 without workers. For a watcher on another thread.
    double workerPageSeconds() const;
    const PageError &error() const { return error_; }  // why the last print() stopped

private:
    struct Pool;
    // The listed pages of source (by index) on worker threads, out in order;
    // nothing when no thread could start (nothing printed then).
    std::optional<LoopEnd> printPooled(PageSource &source, const SourcePages &pages,
                                       const std::vector<int> &indices, int threads);
    // Opens page index of source and prints it as page jobPage of the job.
    LoopEnd printAt(PageSource &source, const SourcePages &pages, int index, int jobPage);
    LoopEnd printPage(PageSource &source, const PageInfo &info, const SourcePages &pages);
    LoopEnd rowsOf(PageSource &source, int width, int height, PixelFormat format,
                   const std::function<const uint8_t *(int)> &next);
    LoopEnd stop(LoopEnd end, std::string message, Bound bound = Bound::None);
    std::string jobFailure() const;  // the job's error, naming the source or page
    // The bound the job has passed at this row, with its message; None when within.
    Bound overBound(std::string &message) const;

    PrintJob &job_;                 // started by the caller
    PageLoopOptions options_;       // as given
    int pagesDone_ = 0;             // pages of the job ended so far
    bool cutReported_ = false;      // the one warning about cut content was given
    bool noResolutionReported_ = false;  // the one warning about an image without a resolution was given
    std::string name_;              // the source being printed
    int sourcePage_ = 0;            // its current page, from 1
    double pageStart_ = 0;          // this thread's processor seconds at the page's start
    PageError error_;               // see error()
    bool opened_ = false;           // printAt opened its page
    int pageHeight_ = 0;            // rows of the page last started
    uint64_t checkedBytes_ = 0;     // the job's bytes written at the page's last bound check
    mutable std::mutex poolMutex_;  // guards pool_ for workerPageSeconds()
    Pool *pool_ = nullptr;          // the workers while printPooled runs
};

}  // namespace inkband::host
