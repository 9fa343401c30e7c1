// page_loop.cpp -- pages of a source through placement into the print job;
// a page that stops early still ends, so the stream stays whole.
#include "host/page_loop.h"

#include <algorithm>
#include <cstdio>

namespace inkband::host {

namespace {

constexpr int kCheckRows = 64;  // rows between progress calls and processor clock reads

// Inches of pixels at a resolution, for messages: "8.27".
std::string inches(int pixels, int resolution) {
    // Two decimals, so 2480 pixels at 300 per inch read as "8.27".
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(pixels) / resolution);
    return text;
}

}  // namespace

// An empty list holds all pages, and a last of 0 leaves a range open: "4-" is kept as (4, 0) and
// takes page 4 and up.
bool PageList::contains(int page) const {
    if (ranges.empty()) return true;
    for (const auto &[first, last] : ranges)
        if (page >= first && (last == 0 || page <= last)) return true;
    return false;
}

// Asks contains() for each page from 1 to count, so overlapping ranges count a page once: "1-3,2"
// of 10 pages gives 3.
int PageList::countOf(int count) const {
    int n = 0;
    for (int page = 1; page <= count; ++page) n += contains(page);
    return n;
}

// Empty text succeeds with an empty list, meaning all pages. A failure clears the list as well, so
// the caller has to heed the false result and not go by the list alone.
bool parsePageList(const std::string &text, PageList &list, std::string &error) {
    list.ranges.clear();
    if (text.empty()) return true;
    auto number = [](const std::string &s, int &v) {
        // Six digits at most keep stoi within int, so it cannot throw; signs and spaces are
        // refused with the other non-digits. Page 0 is refused below, which leaves 0 free to mark
        // an open end.
        if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        v = std::stoi(s);
        return v >= 1;
    };
    std::size_t start = 0;
    for (;;) {
        // Without a further comma the item runs to the end of the text. A trailing comma, as in
        // "1,", therefore yields one more, empty item, which number() refuses.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const auto dash = item.find('-');
        int first = 0, last = 0;
        // A single page is parsed into both ends: "3" gives (3, 3). "4-" leaves last at 0, "-5"
        // fails on its empty first number, and "5-2" fails the order test.
        const bool ok = dash == std::string::npos
                            ? number(item, first) && number(item, last)
                            : number(item.substr(0, dash), first) &&
                                  (dash + 1 == item.size() || number(item.substr(dash + 1), last)) &&
                                  (last == 0 || last >= first);
        if (!ok) {
            list.ranges.clear();
            error = "'" + text + "' is not a page list such as 3, 2-5, 4- or 1,3,5-7";
            return false;
        }
        list.ranges.emplace_back(first, last);
        if (comma == text.size()) return true;
        start = comma + 1;
    }
}

PageLoop::PageLoop(PrintJob &job, PageLoopOptions options) : job_(job), options_(std::move(options)) {}

std::string PageLoop::jobFailure() const {
    const std::string where = name_.empty() ? "page " + std::to_string(sourcePage_) : name_;
    return where + ": " + job_.error();
}

// Records the error under the current name_ and sourcePage_, so both must be right before the
// call, and hands end back so that callers can return it directly.
LoopEnd PageLoop::stop(LoopEnd end, std::string message, Bound bound) {
    error_ = PageError{bound, name_, sourcePage_, std::move(message)};
    return end;
}

// A limit of 0 means none. Output bytes are tested before time, so they win when both limits are
// passed; message is touched only when a limit is hit.
Bound PageLoop::overBound(std::string &message) const {
    const JobBounds &b = options_.bounds;
    if (b.maxBytes && job_.stats().bytesWritten > b.maxBytes) {
        message = "the job's output passed its limit of " + std::to_string(b.maxBytes) + " bytes";
        return Bound::Bytes;
    }
    // The clock counts the calling thread's processor time, so pageStart_ must have been read on
    // this same thread. Time spent waiting does not count.
    if (b.maxPageSeconds > 0 && cpuSeconds(CpuClock::Thread) - pageStart_ > b.maxPageSeconds) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", b.maxPageSeconds);
        message = (name_.empty() ? "" : name_ + ": ") + "page " + std::to_string(sourcePage_) +
                  " took more than its limit of " + text + " processor seconds";
        return Bound::PageSeconds;
    }
    return Bound::None;
}

LoopEnd PageLoop::print(PageSource &source, const SourcePages &pages) {
    const std::string &name = pages.name;
    name_ = name;
    sourcePage_ = 0;
    error_ = PageError{};
    const bool canCancel = options_.cancel != nullptr;
    // pagesDone_ is not reset between inputs; the difference from this value tells whether this
    // source printed anything.
    const int before = pagesDone_;
    if (options_.workers > 1 && pages.reopen && source.seekable()) {
        std::vector<int> indices;
        // With pages.listed set, the page list is not applied again: each page the source gives is
        // wanted.
        for (int i = 1; i <= source.pageCount(); ++i)
            if (pages.listed || options_.pages.contains(i)) indices.push_back(i);
        const int wanted = std::min(options_.workers, static_cast<int>(indices.size()));
        // No more threads than pages: 8 workers and 3 wanted pages ask for 3. Fewer than two
        // wanted asks the budget for nothing, and the budget's answer decides how many really run.
        int threads = wanted < 2 ? 0 : options_.budget ? options_.budget->take(wanted) : wanted;
        if (threads >= 2) {
            const std::optional<LoopEnd> end = printPooled(source, pages, indices, threads);
            if (options_.budget) options_.budget->give(threads);
            // Without a result from the pool, the pages go through the serial loop below.
            if (end) return *end;
            threads = 0;  // none handed out, none to give back
        }
        // Returns a grant too small for the pool, such as a single thread.
        if (options_.budget) options_.budget->give(threads);
    }
    std::vector<uint8_t> skipped;
    PageInfo info;
    for (;;) {
        if (canCancel && options_.cancel->cancelled()) return stop(LoopEnd::Canceled, "cancelled");
        ++sourcePage_;
        // Read before nextPage(), so work this thread does to open the page counts towards its
        // time limit.
        pageStart_ = options_.bounds.maxPageSeconds > 0 ? cpuSeconds(CpuClock::Thread) : 0;
        // False means either the end of the input or a failure; source.error() tells them apart
        // after the loop.
        if (!source.nextPage(info)) break;
        if (!pages.listed && !options_.pages.contains(sourcePage_)) {
            // Rows come in order, so a skipped page is read through and dropped. It adds nothing
            // to pagesDone_ and so does not use up the page limit.
            skipped.resize(rowBytes(info.format, info.width));
            for (int y = 0; y < info.height; ++y)
                if (!source.readRow(skipped.data())) break;
            continue;
        }
        // Tested once a further wanted page has opened: with a limit of 2, a two-page input ends
        // normally and a third page stops the job.
        if (options_.bounds.maxPages && pagesDone_ >= options_.bounds.maxPages)
            return stop(LoopEnd::Bounded,
                        "the job passed its limit of " + std::to_string(options_.bounds.maxPages) +
                            (options_.bounds.maxPages == 1 ? " page" : " pages"),
                        Bound::Pages);
        std::string message;
        // Catches bytes passed since the last check in rowsOf() and time used up in opening,
        // before the job has started this page.
        if (const Bound bound = overBound(message); bound != Bound::None)
            return stop(LoopEnd::Bounded, message, bound);
        job_.setSourceProfile(info.iccProfile, info.iccError);
        const LoopEnd end = printPage(source, info, pages);
        if (end != LoopEnd::Done) return end;
    }
    // Takes back the count for the page that did not open, so the error carries the number of the
    // last one that did, or 0.
    --sourcePage_;
    // Comes before the source's error, since a cancelled source also fails with a message and
    // would otherwise be reported as bad input.
    if (canCancel && options_.cancel->cancelled()) return stop(LoopEnd::Canceled, "cancelled");
    if (!source.error().empty()) return stop(LoopEnd::InputFailed, source.error());
    if (pagesDone_ == before)
        return stop(LoopEnd::InputFailed,
                    name +
                        ": no pages to print (not a readable document, or the page list is beyond its last page)");
    return LoopEnd::Done;
}

// Prints the source's page index as page jobPage of the job. Setting pagesDone_ to jobPage - 1
// makes rowsOf() give the hooks the right number: for jobPage 7 it holds 6 until the page ends.
// The page list and the page limit are not consulted here.
LoopEnd PageLoop::printAt(PageSource &source, const SourcePages &pages, int index, int jobPage) {
    name_ = pages.name;
    sourcePage_ = index;
    pagesDone_ = jobPage - 1;
    error_ = PageError{};
    // Reset before anything can fail, so these fields describe this page and not an earlier one:
    // opened_ turns true once the source has the page, pageHeight_ is set once the job has started
    // it.
    opened_ = false;
    pageHeight_ = 0;
    checkedBytes_ = job_.stats().bytesWritten;
    pageStart_ = options_.bounds.maxPageSeconds > 0 ? cpuSeconds(CpuClock::Thread) : 0;
    PageInfo info;
    if (!source.openPage(index, info)) {
        --sourcePage_;  // as print() names a page that would not open
        if (options_.cancel && options_.cancel->cancelled()) return stop(LoopEnd::Canceled, "cancelled");
        // openPage() may fail without an error text, as for an index past the end, so a message is
        // made up here.
        return stop(LoopEnd::InputFailed, source.error().empty()
                                              ? name_ + ": page " + std::to_string(index) + " cannot be opened"
                                              : source.error());
    }
    opened_ = true;
    job_.setSourceProfile(info.iccProfile, info.iccError);
    return printPage(source, info, pages);
}

LoopEnd PageLoop::printPage(PageSource &source, const PageInfo &info, const SourcePages &pages) {
    const std::string at = (name_.empty() ? "" : name_ + ": ") + "page " + std::to_string(sourcePage_);
    if (pages.fit == PageFit::AsIs) {
        // Device pixels: printed as they are from where the page says it lies, cut at the line.
        const int lineWidth = job_.lineWidth();
        // K1 packs eight pixels to a byte, so the left edge is rounded down to a whole byte, 13 to
        // 8, and rows can be read straight into place without shifting bits.
        const int left = std::min(lineWidth, info.format == PixelFormat::K1 ? info.left / 8 * 8 : info.left);
        int width = left + info.width;
        if (width > lineWidth) {
            if (options_.hooks.warn)
                options_.hooks.warn(at + " is " + std::to_string(width) + " pixels wide, cut to the line width " +
                                    std::to_string(lineWidth));
            width = lineWidth;
        }
        const std::size_t offset = rowBytes(info.format, left);
        const uint8_t white = info.format == PixelFormat::Gray8 || info.format == PixelFormat::Rgb8 ? 0xFF : 0x00;
        // Holds the source's full row even when the line is cut, because readRow() writes all of
        // it; only width pixels are passed on. Bytes before offset stay white, as no read touches
        // them.
        std::vector<uint8_t> row(offset + rowBytes(info.format, info.width), white);
        const int top = info.top;
        // With top 2 and 100 rows the page has 102 lines, the first two white. This relies on
        // rowsOf() asking for rows in rising order, each once.
        return rowsOf(source, width, top + info.height, info.format, [&](int y) -> const uint8_t * {
            if (y < top) return row.data();  // white until the page's first row is read
            return source.readRow(row.data() + offset) ? row.data() : nullptr;
        });
    }
    PlacementRequest request = options_.placing;
    request.sourceWidth = info.width;
    request.sourceHeight = info.height;
    // A rendered page's resolution is the renderer's; an image's its own,
    // else a pixel a dot, said once a job.
    request.sourceDpi = pages.dpi ? pages.dpi : info.xDpi;
    request.sourceDpiDown = pages.dpi ? pages.dpi : info.yDpi;
    if (!request.sourceDpi && !noResolutionReported_ && options_.hooks.warn) {
        noResolutionReported_ = true;
        options_.hooks.warn(at + " stores no resolution: placed at one pixel per dot (" +
                            std::to_string(request.resolution) + " pixels per inch)");
    }
    const Placement placed = place(request);
    // The limit is 1 GiB of source rows. The product is taken in size_t, since width times height
    // can pass the range of int.
    if (placed.turned &&
        rowBytes(info.format, info.width) * static_cast<std::size_t>(info.height) > (std::size_t{1} << 30))
        return stop(LoopEnd::InputFailed, at + " is too large to turn (" + std::to_string(info.width) + "x" +
                                              std::to_string(info.height) + " pixels)");
    if ((placed.cutAcross || placed.cutDown) && !cutReported_ && options_.hooks.warn) {
        cutReported_ = true;
        const int dpi = request.resolution;
        options_.hooks.warn(at + " is " + inches(placed.width, dpi) + " x " + inches(placed.height, dpi) +
                            " in as placed, larger than the printable area of " + request.medium->ppdName + " (" +
                            inches(placed.pageWidth, dpi) + " x " + inches(placed.pageHeight, dpi) +
                            " in): " + inches(placed.cutAcross, dpi) + " in across and " +
                            inches(placed.cutDown, dpi) + " in down are cut");
    }
    // Drawn at its own size into the sheet's rows, when the source can: no row copies.
    if (!placed.turned && placed.width == info.width && placed.height == info.height &&
        source.drawPlaced(placed.pageWidth, placed.pageHeight, placed.left, placed.top))
        return rowsOf(source, placed.pageWidth, placed.pageHeight, info.format,
                      [&](int y) { return source.placedRow(y); });
    // The general path, for turned or scaled pages and for sources that cannot draw in place:
    // page.row() pulls source rows through this callback as sheet rows are asked for.
    PlacedPage page(placed, info.width, info.height, info.format,
                    [&](uint8_t *row) { return source.readRow(row); });
    const LoopEnd end =
        rowsOf(source, placed.pageWidth, placed.pageHeight, info.format, [&](int y) { return page.row(y); });
    // By now the page has ended and been counted, so a failure here stops the input but leaves the
    // page in the output.
    if (end == LoopEnd::Done && !page.drain()) return stop(LoopEnd::InputFailed, source.error());
    return end;
}

// Feeds rows 0 to height - 1 from next to the job. Cancelling, a failed read or a passed limit
// leaves the loop but still ends the page; a failure of the job itself returns at once, without
// endPage() or the closing hooks.
LoopEnd PageLoop::rowsOf(PageSource &source, int width, int height, PixelFormat format,
                         const std::function<const uint8_t *(int)> &next) {
    const int jobPage = pagesDone_ + 1;
    const PageHooks &hooks = options_.hooks;
    if (!job_.startPage(width, height, format)) return stop(LoopEnd::JobFailed, jobFailure());
    pageHeight_ = height;
    if (hooks.pageStarted) hooks.pageStarted(jobPage);
    LoopEnd end = LoopEnd::Done;
    std::string message;
    Bound bound = Bound::None;
    for (int y = 0; y < height && end == LoopEnd::Done; ++y) {
        if (options_.cancel && options_.cancel->cancelled()) {
            end = LoopEnd::Canceled;
            message = "cancelled";
            break;
        }
        const uint8_t *row = next(y);
        if (!row) {
            const bool stopped = options_.cancel && options_.cancel->cancelled();  // a read cut short on purpose
            end = stopped ? LoopEnd::Canceled : LoopEnd::InputFailed;
            message = stopped ? "cancelled" : source.error();
            break;
        }
        if (!job_.writeLine(y, row)) return stop(LoopEnd::JobFailed, jobFailure());
        // True for row 0 as well: a page of 200 rows is checked at 0, 64, 128 and 192. Output may
        // thus run past a limit by up to 64 rows before the page is stopped.
        if ((y % kCheckRows) == 0) {
            checkedBytes_ = job_.stats().bytesWritten;
            if (hooks.rows) hooks.rows(jobPage, y, height);
            if ((bound = overBound(message)) != Bound::None) end = LoopEnd::Bounded;
        }
    }
    // The rows so far make a complete page.
    if (!job_.endPage()) return stop(LoopEnd::JobFailed, jobFailure());
    // A page cut short counts as done too, and the hooks below see it finish at its full height
    // before the reason for stopping is returned.
    ++pagesDone_;
    if (hooks.rows) hooks.rows(jobPage, height, height);
    if (hooks.pageEnded) hooks.pageEnded(jobPage);
    return end == LoopEnd::Done ? end : stop(end, message, bound);
}

}  // namespace inkband::host
