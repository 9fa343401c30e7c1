// print_job.cpp -- the print host loop: settings, pages, one library call per
// raster line, every listed buffer written in order through a buffered sink.
#include "host/print_job.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "host/color.h"
#include "host/device.h"
#include "host/halftone.h"

namespace inkband::host {

namespace {

constexpr std::size_t kSinkBuffer = 1 << 18;  // stream bytes gathered before a sink call
constexpr int kBlock = 256;                   // pixels per step of the fused pass, a multiple of ditherRange's 64

// Seconds on the monotonic clock.
double monotonicSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// JobStats' seconds without a clock read on every row. A thread's processor
// clock is a system call that under a hypervisor costs microseconds, more
// than many a row's steps, and its own cost lands in what it measures. So
// one row in kSampleStride has its steps timed on the monotonic clock (read
// in user space), the steps that come once a page or once a sink buffer
// always are, and each page's end scales the samples to every row.
class StepTimer {
public:
    enum Step { Convert, Library, Write, kSteps };

    explicit StepTimer(bool on) : on_(on) {}

    // Whether this row is one of the sampled ones; counts it.
    bool sampleRow() {
        if (!on_) return false;
        ++rows_;
        if (rows_ % kSampleStride != 1) return false;
        ++sampledRows_;
        return true;
    }

    // Now on the monotonic clock, when timing.
    double now() const { return on_ ? monotonicSeconds() : 0; }

    // Seconds between two now()s: a sampled row's step, or a step that is always timed.
    void addSampled(Step step, double seconds) { sampled_[step] += seconds; }
    void addExact(Step step, double seconds) { exact_[step] += seconds; }
    double exact(Step step) const { return exact_[step]; }

    // Adds the page's estimate to stats and starts the next count.
    void endPage(JobStats &stats) {
        if (!on_) return;
        const double scale = sampledRows_ ? static_cast<double>(rows_) / static_cast<double>(sampledRows_) : 0;
        stats.convertSeconds += sampled_[Convert] * scale + exact_[Convert];
        stats.librarySeconds += sampled_[Library] * scale + exact_[Library];
        stats.writeSeconds += sampled_[Write] * scale + exact_[Write];
        rows_ = sampledRows_ = 0;
        for (int i = 0; i < kSteps; ++i) sampled_[i] = exact_[i] = 0;
    }

private:
    static constexpr int64_t kSampleStride = 31;  // odd, so samples visit every row of a band in turn
    bool on_;                                     // HostJobOptions::measureTime
    int64_t rows_ = 0;                            // rows of the page so far
    int64_t sampledRows_ = 0;                     // of them, the timed ones
    double sampled_[kSteps] = {};                 // seconds of the timed rows' steps
    double exact_[kSteps] = {};                   // seconds of the steps timed every time
};

// First and last pixel with a non-zero value in packed plane bytes from..to,
// the only ones that may hold ink, or false when they print nothing.
bool inkExtent(const uint8_t *bytes, std::size_t from, std::size_t to, int bits, int &first, int &last) {
    auto word = [&](std::size_t at) {
        uint64_t w;
        std::memcpy(&w, bytes + at, sizeof w);
        return w;
    };
    std::size_t a = from;
    while (a + 32 <= to && (word(a) | word(a + 8) | word(a + 16) | word(a + 24)) == 0) a += 32;
    while (a + 8 <= to && word(a) == 0) a += 8;
    while (a < to && bytes[a] == 0) ++a;
    if (a == to) return false;
    std::size_t b = to;  // one past the last byte that is not zero
    while (b >= a + 32 && (word(b - 8) | word(b - 16) | word(b - 24) | word(b - 32)) == 0) b -= 32;
    while (b >= a + 8 && word(b - 8) == 0) b -= 8;
    while (bytes[b - 1] == 0) --b;
    // The first pixel sits in the byte's top bits.
    first = static_cast<int>((a * 8 + static_cast<std::size_t>(__builtin_clz(bytes[a]) - 24)) /
                             static_cast<std::size_t>(bits));
    last = static_cast<int>(((b - 1) * 8 + 7 - static_cast<std::size_t>(__builtin_ctz(bytes[b - 1]))) /
                            static_cast<std::size_t>(bits));
    return true;
}

}  // namespace

std::size_t rowBytes(PixelFormat format, int width) {
    const auto w = static_cast<std::size_t>(width < 0 ? 0 : width);
    switch (format) {
    case PixelFormat::Gray8: return w;
    case PixelFormat::Rgb8: return 3 * w;
    case PixelFormat::Cmyk8: return 4 * w;
    case PixelFormat::K1: return (w + 7) / 8;
    }
    return 0;
}

std::string statusText(int status) {
    switch (status) {
    case OUT_OK: return "success";
    case OUT_E_INVALID: return "invalid argument, line or settings (OUT_E_INVALID)";
    case OUT_E_NOMEM: return "out of memory (OUT_E_NOMEM)";
    case OUT_E_STATE: return "call not allowed in the job's current state (OUT_E_STATE)";
    case OUT_E_REFUSED: return "call refused by the job's state table (OUT_E_REFUSED)";
    case OUT_E_LIMIT:
        return "the line does not fit the band's plane block or list (OUT_E_LIMIT); the page is too wide for this mode";
    default: return "unknown status " + std::to_string(status);
    }
}

struct PrintJob::State {
    enum class Phase { Idle, Open, InPage, Failed, Done };
    Phase phase = Phase::Idle;                                // where the job is
    HostJobOptions options;                                   // as given to start()
    JobPlan jobPlan;                                          // as given to start()
    ByteSink sink;                                            // where the stream goes
    PrintSettings settings{};                                 // job and page record
    ModePlan plan;                                            // what the settings select
    OutputContext *context = nullptr;                         // the library job
    int page = -1;                                            // current or last page, from 0
    int width = 0;                                            // current page's pixels per row
    int height = 0;                                           // current page's rows
    PixelFormat format = PixelFormat::Gray8;                  // current page's row layout
    int32_t lastY = -1;                                       // last row handed over on this page
    InkRow ink;                                               // the row's ink amounts
    bool colour = false;                                      // the plan prints colour inks (else black only)
    bool skipBlank = false;                                   // blank tiles halftone to zero bytes: skip them
    ColorConverter color;                                     // profiles and their tables
    PlaneDither dither[INKBAND_MAX_INPUT_PLANES];             // per input plane
    std::vector<uint8_t> planeRow[INKBAND_MAX_INPUT_PLANES];  // halftoned bytes, one spare
    std::vector<uint8_t> pending;                             // stream bytes not yet given to the sink
    JobStats stats;                                           // totals
    StepTimer timer{false};                                   // JobStats' seconds, with measureTime
    std::string error;                                        // first failure
    PlaneDumpHook dump;                                       // test hook

    bool fail(std::string message) {
        if (phase != Phase::Failed) error = std::move(message);
        phase = Phase::Failed;
        OutputClose(&context);
        pending.clear();
        return false;
    }

    bool flushPending() {
        if (pending.empty()) return true;
        const double t = timer.now();
        const bool ok = sink(pending.data(), pending.size());
        timer.addExact(StepTimer::Write, timer.now() - t);
        if (!ok) return fail("write failed");
        stats.bytesWritten += pending.size();
        pending.clear();
        return true;
    }

    // Writes a list's items in order, then tells the library they are sent.
    bool sendList(const OutputList *list, const char *what) {
        for (int16_t i = 0; list && i < list->count; ++i) {
            const OutputItem &item = list->items[i];
            pending.insert(pending.end(), item.data, item.data + item.length);
        }
        if (pending.size() >= kSinkBuffer && !flushPending()) return false;
        const int16_t status = OutputComplete(&context);
        if (status != OUT_OK)
            return fail(std::string(what) + ": the library refused completion: " + statusText(status));
        return true;
    }

    // The ink amounts plane i prints at pixels x0 to x1 - 1, from the converted row.
    const uint8_t *planeInk(int i, int x0, int x1) {
        const char letter = plan.planes[i].letter;
        switch (letter) {
        case 'C': return ink.cyan.data();
        case 'M': return ink.magenta.data();
        case 'Y': return ink.yellow.data();
        default: break;
        }
        bool bothBlacks = false;
        for (int j = 0; j < plan.inputPlanes; ++j)
            if (plan.planes[j].letter != letter && (plan.planes[j].letter == 'K' || plan.planes[j].letter == 'k'))
                bothBlacks = true;
        if (!bothBlacks) return ink.black.data();
        uint8_t (*split)(uint8_t) = letter == 'K' ? darkBlack : lightBlack;
        for (int x = x0; x < x1; ++x)
            ink.scratch[static_cast<std::size_t>(x)] = split(ink.black[static_cast<std::size_t>(x)]);
        return ink.scratch.data();
    }
};

PrintJob::PrintJob() : state_(std::make_unique<State>()) {}

PrintJob::~PrintJob() { abort(); }

bool PrintJob::start(const HostJobOptions &options, ByteSink sink) {
    JobPlan plan;
    std::string message;
    if (!planJob(planRequestOf(options), plan, message)) return state_->fail(message);
    return start(plan, options, std::move(sink));
}

bool PrintJob::start(const JobPlan &plan, const HostJobOptions &options, ByteSink sink) {
    State &s = *state_;
    if (s.phase != State::Phase::Idle) return s.fail("start: the job has already started");
    if (!plan.preset || plan.mode.mode == 0) return s.fail("start: the plan selects no print mode");
    if (!sink) return s.fail("start: no output sink");
    s.plan = plan.mode;
    s.jobPlan = plan;
    s.colour = plan.colour;
    std::string message;
    if (!s.color.open(options.color, plan.profilePreset, s.colour, message)) return s.fail(message);
    int blacks = 0;
    for (int i = 0; i < s.plan.inputPlanes; ++i)
        blacks += s.plan.planes[i].letter == 'K' || s.plan.planes[i].letter == 'k';
    s.color.setSplitBlack(blacks == 2);

    s.options = options;
    if (s.options.dither == DitherKind::Default) s.options.dither = plan.preset->dither;
    s.timer = StepTimer(options.measureTime);
    s.sink = std::move(sink);
    s.settings = plan.settings;
    if (OutputOpen(&s.context) != OUT_OPEN_OK) return s.fail("cannot open a library job (out of memory)");
    const int16_t status = OutputInitTwo(&s.context, &s.settings, INKBAND_INTERFACE_VERSION);
    if (status != OUT_OK) return s.fail("the library refuses the job settings: " + statusText(status));
    s.phase = State::Phase::Open;
    return true;
}

bool PrintJob::startPage(int width, int height, PixelFormat format) {
    State &s = *state_;
    if (s.phase == State::Phase::Failed) return false;
    if (s.phase != State::Phase::Open) return s.fail("startPage: no job open, or a page is still open");
    if (width < 1 || width > s.settings.lineWidth)
        return s.fail("page " + std::to_string(s.page + 2) + " is " + std::to_string(width) +
                      " pixels wide; the job's line width allows 1 to " + std::to_string(s.settings.lineWidth));
    if (height < 1) return s.fail("page " + std::to_string(s.page + 2) + " has no rows");
    std::string message;
    if (!s.color.prepare(format, message)) return s.fail(message);
    if (const std::string unused = s.color.unusedEmbedded(format); !unused.empty() && s.options.warn)
        s.options.warn(unused);
    const double t = s.timer.now();
    const int16_t status = OutputInitPart(&s.context, &s.settings);
    s.timer.addExact(StepTimer::Library, s.timer.now() - t);
    if (status != OUT_OK) return s.fail("the library refuses the page settings: " + statusText(status));
    ++s.page;
    s.width = width;
    s.height = height;
    s.format = format;
    s.lastY = -1;
    initInkRow(s.ink, width, s.colour);
    s.skipBlank = s.options.dither != DitherKind::Error && s.color.blankIsInkless(format);
    for (int i = 0; i < s.plan.inputPlanes; ++i) {
        const InputPlane &f = s.plan.planes[i];
        initPlaneDither(s.dither[i], s.options.dither, f.levels, f.bits, i, width);
        s.planeRow[i].assign(planeBytes(width, f.bits) + 1, 0);
    }
    pairPlanes(s.dither, s.plan.inputPlanes);
    s.phase = State::Phase::InPage;
    return true;
}

bool PrintJob::writeLine(int y, const uint8_t *row) {
    State &s = *state_;
    if (s.phase == State::Phase::Failed) return false;
    if (s.phase != State::Phase::InPage) return s.fail("writeLine: no page open");
    if (y <= s.lastY || y >= s.height)
        return s.fail("writeLine: row " + std::to_string(y) + " is out of order or beyond the page's " +
                      std::to_string(s.height) + " rows");
    if (!row) return s.fail("writeLine: no row data");

    const bool sampled = s.timer.sampleRow();
    const double t = sampled ? s.timer.now() : 0;
    // Threshold kinds skip blank rows and blank margins: they print nothing
    // there. Error diffusion takes whole rows, as it carries error across
    // margins; the modulated kind skips blank rows too, which leave it no
    // state, but plain Floyd-Steinberg carries error across them as well.
    const bool whole = diffusesError(s.options.dither);
    int x0 = 0, x1 = s.width;
    const bool inked =
        s.options.dither == DitherKind::FloydSteinberg || inkedRange(s.format, row, s.width, x0, x1);
    if (whole) x1 = s.width;
    x0 = whole ? 0 : x0 & ~63;
    if (inked && whole) s.color.convertRow(s.format, row, x0, x1, s.ink);
    if (inked && !whole) {
        for (int i = 0; i < s.plan.inputPlanes; ++i) {
            const int bits = s.plan.planes[i].bits;
            uint8_t *bytes = s.planeRow[i].data();
            const std::size_t from = static_cast<std::size_t>(x0) * static_cast<std::size_t>(bits) / 8;
            const std::size_t to = planeBytes(x1, bits);
            std::memset(bytes, 0, from);  // the library rewrote last row's bytes in place
            std::memset(bytes + to, 0, planeBytes(s.width, bits) - to);
        }
        // One pass over the row in blocks that stay in the first-level cache:
        // each block's ink, then every plane's levels and bytes from it. A
        // blank 64-pixel tile has no ink, so its bytes are zero as they stand.
        for (int b = x0; b < x1;) {
            const int limit = std::min(x1, b + kBlock);
            if (s.skipBlank) {
                while (b < limit && blankPixels(s.format, row, b, std::min(limit, b + 64))) {
                    const int e = std::min(limit, b + 64);
                    for (int i = 0; i < s.plan.inputPlanes; ++i) {
                        const int bits = s.plan.planes[i].bits;
                        const std::size_t from = static_cast<std::size_t>(b) * static_cast<std::size_t>(bits) / 8;
                        std::memset(s.planeRow[i].data() + from, 0, planeBytes(e, bits) - from);
                    }
                    b = e;
                }
                if (b == limit) continue;
            }
            int e = std::min(limit, b + 64);
            while (s.skipBlank && e < limit && !blankPixels(s.format, row, e, std::min(limit, e + 64)))
                e = std::min(limit, e + 64);
            if (!s.skipBlank) e = limit;
            s.color.convertRow(s.format, row, b, e, s.ink);
            for (int i = 0; i < s.plan.inputPlanes; ++i)
                ditherRange(s.dither[i], s.planeInk(i, b, e), y, b, e, s.planeRow[i].data());
            b = e;
        }
    }
    RasterLine line;
    std::memset(&line, 0, sizeof line);
    line.y = y;
    for (int i = 0; i < s.plan.inputPlanes; ++i) {
        const InputPlane &f = s.plan.planes[i];
        uint8_t *bytes = s.planeRow[i].data();
        const std::size_t size = planeBytes(s.width, f.bits);
        s.stats.rasterBytes += size;
        if (!inked) {
            if (s.dump) s.dump(PlaneLine{s.page, y, i, f.letter, nullptr, 0, line.spans[i]});
            continue;
        }
        if (whole) ditherRow(s.dither[i], s.planeInk(i, 0, s.width), y, bytes);
        PlaneSpan &span = line.spans[i];
        int first = 0, last = 0;
        const std::size_t from = static_cast<std::size_t>(x0) * static_cast<std::size_t>(f.bits) / 8;
        if (inkExtent(bytes, from, std::min(size, planeBytes(x1, f.bits)), f.bits, first, last)) {
            // Blank margins become a short span; the pixels outside it are
            // already zero, edge bytes included.
            span.data = bytes;
            span.startPixel = static_cast<int16_t>(first);
            span.endPixel = static_cast<int16_t>(s.width);
            span.trimPixels = static_cast<int16_t>(s.width - 1 - last);
        }
        if (s.dump) s.dump(PlaneLine{s.page, y, i, f.letter, span.data, span.data ? size : 0, span});
    }
    const double t2 = sampled ? s.timer.now() : 0;

    OutputList *list = nullptr;
    const int16_t status = OutputProduceTwo(&s.context, &line, &list);
    if (status != OUT_OK)
        return s.fail("page " + std::to_string(s.page + 1) + ", row " + std::to_string(y) + ": " +
                      statusText(status));
    s.lastY = y;
    ++s.stats.lines;
    const double written = s.timer.exact(StepTimer::Write);
    const bool sent = s.sendList(list, "row");
    if (sampled) {  // a sink call on the way is already counted as writing
        s.timer.addSampled(StepTimer::Convert, t2 - t);
        s.timer.addSampled(StepTimer::Library, s.timer.now() - t2 - (s.timer.exact(StepTimer::Write) - written));
    }
    return sent;
}

bool PrintJob::endPage() {
    State &s = *state_;
    if (s.phase == State::Phase::Failed) return false;
    if (s.phase != State::Phase::InPage) return s.fail("endPage: no page open");
    OutputList *list = nullptr;
    const double t = s.timer.now();
    const int16_t status = OutputFlush(&s.context, &list);
    s.timer.addExact(StepTimer::Library, s.timer.now() - t);
    if (status != OUT_OK) return s.fail("page " + std::to_string(s.page + 1) + " end: " + statusText(status));
    if (!s.sendList(list, "page end")) return false;
    // The page's end reaches the device now, not when the next page fills the buffer.
    if (!s.flushPending()) return false;
    s.timer.endPage(s.stats);
    ++s.stats.pages;
    s.phase = State::Phase::Open;
    return true;
}

bool PrintJob::finish() {
    State &s = *state_;
    if (s.phase == State::Phase::Failed) return false;
    if (s.phase != State::Phase::Open) return s.fail("finish: a page is still open, or no job");
    OutputClose(&s.context);
    if (!s.flushPending()) return false;
    s.phase = State::Phase::Done;
    return true;
}

void PrintJob::abort() {
    State &s = *state_;
    OutputClose(&s.context);
    s.pending.clear();
    if (s.phase != State::Phase::Done && s.phase != State::Phase::Idle) s.phase = State::Phase::Failed;
    if (s.error.empty() && s.phase == State::Phase::Failed) s.error = "aborted";
}

void PrintJob::setSourceProfile(std::span<const uint8_t> icc, const std::string &unreadable) {
    State &s = *state_;
    std::string warning;
    s.color.setEmbedded(icc, warning);
    if (!unreadable.empty())
        warning = "the embedded ICC profile is corrupt (" + unreadable + "); printing as sRGB";
    if (!warning.empty() && s.options.warn) s.options.warn(warning);
}

const ModePlan &PrintJob::plan() const { return state_->plan; }
int PrintJob::lineWidth() const { return state_->settings.lineWidth; }
const JobStats &PrintJob::stats() const { return state_->stats; }
const std::string &PrintJob::error() const { return state_->error; }
void PrintJob::setPlaneDump(PlaneDumpHook hook) { state_->dump = std::move(hook); }
const JobPlan &PrintJob::jobPlan() const { return state_->jobPlan; }
const HostJobOptions &PrintJob::options() const { return state_->options; }
void PrintJob::numberNextPage(int page) { state_->page = page - 2; }

bool PrintJob::addPage(std::span<const uint8_t> bytes, const JobStats &page) {
    State &s = *state_;
    if (s.phase == State::Phase::Failed) return false;
    if (s.phase != State::Phase::Open) return s.fail("addPage: no job open, or a page is still open");
    if (!s.flushPending()) return false;
    if (!bytes.empty() && !s.sink(bytes.data(), bytes.size())) return s.fail("write failed");
    ++s.page;
    s.stats.pages += page.pages;
    s.stats.lines += page.lines;
    s.stats.bytesWritten += bytes.size();
    s.stats.rasterBytes += page.rasterBytes;
    s.stats.convertSeconds += page.convertSeconds;
    s.stats.librarySeconds += page.librarySeconds;
    s.stats.writeSeconds += page.writeSeconds;
    return true;
}

PlanRequest planRequestOf(const HostJobOptions &options) {
    PlanRequest request;
    request.preset = options.preset;
    request.resolution = options.resolution;
    request.lineWidth = options.lineWidth;
    request.settings = options.settings;
    return request;
}

bool writeFeedJob(const JobPlan &plan, const ByteSink &sink, std::string &error) {
    PrintSettings settings = plan.settings;
    settings.alternateMode = 1;

    OutputContext *context = nullptr;
    if (OutputOpen(&context) != OUT_OPEN_OK) {
        error = "cannot open a library job (out of memory)";
        return false;
    }
    std::vector<uint8_t> stream;
    OutputList *list = nullptr;
    int16_t status = OutputInitTwo(&context, &settings, INKBAND_INTERFACE_VERSION);
    const char *step = "job settings";
    if (status == OUT_OK) {
        step = "page settings";
        status = OutputInitPart(&context, &settings);
    }
    if (status == OUT_OK) {
        step = "page end";
        status = OutputFlush(&context, &list);
    }
    if (status == OUT_OK) {
        for (int16_t i = 0; i < list->count; ++i)
            stream.insert(stream.end(), list->items[i].data, list->items[i].data + list->items[i].length);
        status = OutputComplete(&context);
    }
    OutputClose(&context);
    if (status != OUT_OK) {
        error = std::string("the library refuses the feed job's ") + step + ": " + statusText(status);
        return false;
    }
    if (!sink(stream.data(), stream.size())) {
        error = "write failed";
        return false;
    }
    return true;
}

double cpuSeconds(CpuClock clock) {
    if (clock == CpuClock::Thread) {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
    rusage u{};
    getrusage(clock == CpuClock::Process ? RUSAGE_SELF : RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

}  // namespace inkband::host
