// libgs_renderer.cpp -- PDF and PostScript pages rendered by Ghostscript in
// process: its display device asks for 256-row bands, which reach readRow.
//
// gs runs the whole document inside gsapi_run_file, so it runs on a
// worker thread of its own; its rectangle requests fill one band while the
// reader reads the other, and wait while both are taken. libgs keeps one
// interpreter per process: one document renders at a time.
#include <cstddef>  // gdevdsp.h uses size_t without including it
#include <ghostscript/gdevdsp.h>
#include <ghostscript/ierrors.h>
#include <ghostscript/iapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "host/ghostscript.h"
#include "host/page_input.h"

namespace inkband::host {

namespace {

constexpr int kBandRows = 256;  // rows per rectangle request
// 8-bit chunky rows, top first, no alpha: the same rows as ppmraw and pgmraw.
constexpr unsigned displayFormat(unsigned colors) {
    return colors | unsigned{DISPLAY_ALPHA_NONE} | unsigned{DISPLAY_DEPTH_8} | unsigned{DISPLAY_BIGENDIAN} |
           unsigned{DISPLAY_TOPFIRST} | unsigned{DISPLAY_CHUNKY};
}
constexpr unsigned kFormatRgb = displayFormat(DISPLAY_COLORS_RGB);
constexpr unsigned kFormatGray = displayFormat(DISPLAY_COLORS_GRAY);

// The one interpreter: taken by a document from its opening until gs has
// been deleted.
std::mutex instanceMutex;
std::condition_variable instanceFree;
bool instanceBusy = false;

// Waits for the interpreter when wait is set, looking at cancel every tenth
// of a second; false when busy and not waiting, or cancelled.
bool takeInstance(bool wait, const CancelToken *cancel) {
    std::unique_lock lock(instanceMutex);
    if (instanceBusy && !wait) return false;
    while (!instanceFree.wait_for(lock, std::chrono::milliseconds(100), [] { return !instanceBusy; }))
        if (cancel && cancel->cancelled()) return false;
    instanceBusy = true;
    return true;
}

void releaseInstance() {
    {
        std::lock_guard lock(instanceMutex);
        instanceBusy = false;
    }
    instanceFree.notify_one();
}

struct Geometry {
    int width = 0;   // pixels
    int height = 0;  // rows
    int raster = 0;  // bytes from one row to the next
};

// What gs hands the reader, in order.
struct Event {
    enum Kind { Page, Band, End } kind;
    int band = 0;     // Band: the buffer filled
    int rows = 0;     // Band: rows in it
    Geometry page{};  // Page: its size, as gs announced it then
};

class LibgsSource : public PageSource {
public:
    LibgsSource(std::string path, std::vector<std::string> arguments, bool gray, CancelToken *cancel)
        : path_(std::move(path)), arguments_(std::move(arguments)), format_(gray ? kFormatGray : kFormatRgb),
          pixelBytes_(gray ? 1 : 3), cancel_(cancel) {}

    bool makeScratch(std::string &error) { return scratch_.make(path_, error); }

    // The worker owns the instance taken by the opener from here on.
    void start() {
        worker_ = std::thread([this] { run(); });
        onCancel_.emplace(cancel_, [this] { stop(); });
    }

    ~LibgsSource() override {
        onCancel_.reset();
        stop();
        if (worker_.joinable()) worker_.join();
    }

    bool nextPage(PageInfo &info) override {
        if (stopped(cancel_, path_)) return false;
        std::unique_lock lock(mutex_);
        // Rows of the page before that were not read are dropped.
        while (!ended_) {
            if (reading_ >= 0) releaseBand(lock);
            changed_.wait(lock, [this] { return !events_.empty(); });
            const Event event = events_.front();
            events_.pop_front();
            if (event.kind == Event::End) {
                ended_ = true;
                break;
            }
            if (event.kind == Event::Page) {
                info = PageInfo{};
                info.width = event.page.width;
                info.height = event.page.height;
                info.format = format_ == kFormatGray ? PixelFormat::Gray8 : PixelFormat::Rgb8;
                page_ = event.page;
                rowsLeft_ = 0;
                return true;
            }
            reading_ = event.band;  // a band of the page being skipped
        }
        if (!stopped(cancel_, path_)) error_ = failure_;
        return false;
    }

    bool readRow(uint8_t *row) override {
        if (stopped(cancel_, path_)) return false;
        std::unique_lock lock(mutex_);
        if (rowsLeft_ == 0) {
            if (reading_ >= 0) releaseBand(lock);
            changed_.wait(lock, [this] { return !events_.empty(); });
            const Event event = events_.front();
            if (event.kind != Event::Band) {
                // The page ended early: gs failed in the middle of it, or was stopped.
                if (!stopped(cancel_, path_))
                    error_ = failure_.empty() ? path_ + ": Ghostscript ended a page early" : failure_;
                return false;
            }
            events_.pop_front();
            reading_ = event.band;
            rowsLeft_ = event.rows;
            rowAt_ = bands_[event.band].data();
        }
        std::memcpy(row, rowAt_, static_cast<std::size_t>(page_.width) * pixelBytes_);
        rowAt_ += page_.raster;
        --rowsLeft_;
        return true;
    }

private:
    // Ends the document at gs's next callback or poll (the reader has gone,
    // or the job was cancelled).
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
    }

    // Hands the band being read back to gs. Called with the lock held.
    void releaseBand(std::unique_lock<std::mutex> &) {
        free_[reading_] = true;
        reading_ = -1;
        rowsLeft_ = 0;
        changed_.notify_all();
    }

    void push(Event event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        }
        changed_.notify_all();
    }

    // ---- gs's side, on the worker thread ----

    void run() {
        void *instance = nullptr;
        int code = gsapi_new_instance(&instance, this);
        if (code >= 0) {
            gsapi_set_stdio_with_handle(instance, nullptr, &LibgsSource::output, &LibgsSource::output, this);
            gsapi_set_poll_with_handle(instance, &LibgsSource::poll, this);
            gsapi_register_callout(instance, &LibgsSource::callout, this);
            gsapi_set_arg_encoding(instance, GS_ARG_ENCODING_UTF8);
            std::vector<char *> argv = {const_cast<char *>("gs")};
            for (std::string &a : arguments_) argv.push_back(a.data());
            code = gsapi_init_with_args(instance, static_cast<int>(argv.size()), argv.data());
            if (code == 0) {
                confine(instance);
                int ignored = 0;
                code = gsapi_run_file(instance, path_.c_str(), 0, &ignored);
            }
            const int exitCode = gsapi_exit(instance);
            if (code == 0 || code == gs_error_Quit) code = exitCode;
            gsapi_delete_instance(instance);
        }
        flushOutput();
        releaseInstance();
        {
            std::lock_guard lock(mutex_);
            const bool failed = (code < 0 && code != gs_error_Quit) || messages_.failed();
            if (failed && !stopping_) {
                std::string reason = messages_.reason();
                if (reason.empty() && code < 0) reason = "error " + std::to_string(code);
                failure_ = ghostscriptError(path_, pagesDone_, reason);
            }
            events_.push_back({Event::End});
        }
        changed_.notify_all();
    }

    // SAFER lets a document write, read and delete files in the temporary
    // folders gs found in the environment at start (TMPDIR, TEMP, TMP, else
    // /temp and /tmp): in process, the whole program's. Those grants are
    // taken back and the document's own folder granted instead.
    void confine(void *instance) {
        std::vector<std::string> dirs = {"/temp", "/tmp"};
        for (const char *name : {"TMPDIR", "TEMP", "TMP"})
            if (const char *dir = std::getenv(name); dir && *dir) dirs.emplace_back(dir);
        for (int type : {GS_PERMIT_FILE_READING, GS_PERMIT_FILE_WRITING, GS_PERMIT_FILE_CONTROL}) {
            for (std::string dir : dirs) {
                while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
                gsapi_remove_control_path(instance, type, (dir + "/*").c_str());
            }
            gsapi_add_control_path(instance, type, (scratch_.path() + "/*").c_str());
        }
        gsapi_add_control_path(instance, GS_PERMIT_FILE_READING, path_.c_str());
    }

    static int output(void *handle, const char *text, int length) {
        auto *self = static_cast<LibgsSource *>(handle);
        for (int i = 0; i < length; ++i) {
            if (text[i] == '\n') {
                self->flushOutput();
            } else if (self->line_.size() < 4096) {
                self->line_ += text[i];
            }
        }
        return length;
    }

    void flushOutput() {
        if (line_.empty()) return;
        if (line_.back() == '\r') line_.pop_back();
        std::lock_guard lock(mutex_);
        messages_.add(line_.c_str());
        line_.clear();
    }

    bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

    static int poll(void *handle) {
        return static_cast<LibgsSource *>(handle)->stopping() ? gs_error_interrupt : 0;
    }

    static int callout(void *, void *handle, const char *device, int id, int size, void *data) {
        if (!device || std::strcmp(device, "display") != 0 || id != DISPLAY_CALLOUT_GET_CALLBACK ||
            size < static_cast<int>(sizeof(gs_display_get_callback_t)))
            return -1;  // not ours
        auto *get = static_cast<gs_display_get_callback_t *>(data);
        get->callback = &callbacks;
        get->caller_handle = handle;
        return 0;
    }

    static LibgsSource *self(void *handle) { return static_cast<LibgsSource *>(handle); }

    static int opened(void *handle, void *) { return self(handle)->stopping() ? gs_error_interrupt : 0; }
    static int ignored(void *, void *) { return 0; }
    static int presize(void *handle, void *, int width, int height, int raster, unsigned format) {
        LibgsSource *s = self(handle);
        if (format != s->format_) return gs_error_rangecheck;
        s->next_ = {width, height, raster};
        return s->stopping() ? gs_error_interrupt : 0;
    }
    static int size(void *, void *, int, int, int, unsigned, unsigned char *) { return 0; }
    static int page(void *handle, void *, int, int) { return self(handle)->stopping() ? gs_error_interrupt : 0; }
    static void *memalloc(void *, void *, size_t) { return nullptr; }  // no page bitmap: rectangle requests
    static int memfree(void *, void *, void *) { return 0; }

    // Each request ends the one before: the band it filled goes to the
    // reader, and the next rows go into a free band, top to bottom.
    static int rectangle(void *handle, void *, void **memory, int *ox, int *oy, int *raster, int *planeRaster,
                         int *x, int *y, int *w, int *h) {
        return self(handle)->nextRectangle(memory, ox, oy, raster, planeRaster, x, y, w, h);
    }

    int nextRectangle(void **memory, int *ox, int *oy, int *raster, int *planeRaster, int *x, int *y, int *w,
                      int *h) {
        std::unique_lock lock(mutex_);
        if (filling_ >= 0) {
            events_.push_back({Event::Band, filling_, fillingRows_});
            filling_ = -1;
            changed_.notify_all();
        } else if (nextRow_ == 0) {
            if (next_.raster <= 0 || *raster > next_.raster) next_.raster = *raster;
            announced_ = next_;
            events_.push_back({Event::Page, 0, 0, announced_});
            changed_.notify_all();
        }
        *w = *h = 0;
        if (stopping_) return gs_error_interrupt;
        if (nextRow_ >= announced_.height) {  // the page is complete
            nextRow_ = 0;
            ++pagesDone_;
            return 0;
        }
        changed_.wait(lock, [this] { return stopping_ || free_[0] || free_[1]; });
        if (stopping_) return gs_error_interrupt;
        filling_ = free_[0] ? 0 : 1;
        free_[filling_] = false;
        fillingRows_ = std::min(kBandRows, announced_.height - nextRow_);
        lock.unlock();  // the reader does not touch a band it was not handed
        std::vector<uint8_t> &band = bands_[filling_];
        band.resize(static_cast<std::size_t>(announced_.raster) * kBandRows);
        *memory = band.data();
        *ox = 0;
        *oy = nextRow_;
        *raster = announced_.raster;
        *planeRaster = 0;
        *x = 0;
        *y = nextRow_;
        *w = announced_.width;
        *h = fillingRows_;
        nextRow_ += fillingRows_;
        return 0;
    }

    static display_callback callbacks;

    // Fixed at construction.
    std::string path_;                                   // the document, for messages
    std::vector<std::string> arguments_;                 // gs's command line after the program name, no document
    ScratchFolder scratch_;                              // the document's temporary folder
    unsigned format_;                                    // DisplayFormat: 8-bit RGB or gray
    std::size_t pixelBytes_;                             // bytes per pixel of format_
    CancelToken *cancel_;                                // stops gs; null: never
    std::thread worker_;                                 // runs gs
    std::optional<CancelToken::Registration> onCancel_;  // stops gs while the source lives

    // Shared between gs and the reader, under mutex_.
    std::mutex mutex_;
    std::condition_variable changed_;     // an event, a freed band or stopping_
    std::deque<Event> events_;            // pages and bands the reader has not taken
    bool free_[2] = {true, true};         // the band is neither being filled nor read
    std::vector<uint8_t> bands_[2];       // resized by gs's side while it owns them
    std::atomic<bool> stopping_ = false;  // reader gone or job cancelled: end the document (set under mutex_)
    GhostscriptMessages messages_;        // what gs wrote
    std::string failure_;                 // why the document failed, naming file and page
    Geometry announced_;                  // the page gs renders now; each page event carries its own copy
    int pagesDone_ = 0;                   // pages gs has completed

    // gs's side only.
    Geometry next_;        // the latest size gs announced, for its next page
    int nextRow_ = 0;      // first row of the next request
    int filling_ = -1;     // band being filled, -1 between pages
    int fillingRows_ = 0;  // rows in it
    std::string line_;     // gs's output up to its next newline

    // The reader's side only.
    Geometry page_;                   // the page being read
    int reading_ = -1;                // band being read, -1 when none
    int rowsLeft_ = 0;                // rows of it not yet read
    const uint8_t *rowAt_ = nullptr;  // the next of them
    bool ended_ = false;              // gs has finished
};

display_callback LibgsSource::callbacks = {
    sizeof(display_callback),
    DISPLAY_VERSION_MAJOR,
    DISPLAY_VERSION_MINOR,
    &LibgsSource::opened,
    &LibgsSource::ignored,  // preclose
    &LibgsSource::ignored,  // close
    &LibgsSource::presize,
    &LibgsSource::size,
    &LibgsSource::ignored,  // sync
    &LibgsSource::page,
    nullptr,  // update
    &LibgsSource::memalloc,
    &LibgsSource::memfree,
    nullptr,  // separation
    nullptr,  // adjust_band_height
    &LibgsSource::rectangle,
};

}  // namespace

bool haveLibgs() { return true; }

std::unique_ptr<PageSource> openLibgsDocument(const std::string &path, const RenderOptions &options,
                                              std::string &error) {
    GhostscriptRequest request = documentRequest(path, options);
    request.device = "display";
    request.outputFile.clear();
    request.options.push_back("-dDisplayFormat=" + std::to_string(options.gray ? kFormatGray : kFormatRgb));
    if (!takeInstance(options.renderer != Renderer::Auto, options.cancel)) {
        error.clear();  // busy: Auto takes the gs program
        if (options.cancel && options.cancel->cancelled()) error = path + ": the job was cancelled";
        return nullptr;
    }
    std::vector<std::string> arguments = ghostscriptArguments(request);
    arguments.resize(arguments.size() - 2);  // "-f" and the document: run once the folders are confined
    auto source = std::make_unique<LibgsSource>(path, std::move(arguments), options.gray, options.cancel);
    if (!source->makeScratch(error)) {
        releaseInstance();
        return nullptr;
    }
    try {
        source->start();
    } catch (const std::system_error &e) {
        releaseInstance();
        error = path + ": cannot start Ghostscript's thread: " + e.what();
        return nullptr;
    }
    return source;
}

}  // namespace inkband::host
