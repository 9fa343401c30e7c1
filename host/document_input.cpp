// document_input.cpp -- the choice of renderer for PDF and PostScript, and the
// gs program's pages, read as a PNM stream from its standard output one row at a time.
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "host/ghostscript.h"
#include "host/image_input.h"
#include "host/page_input.h"

namespace inkband::host {

namespace {

class GhostscriptSource : public PageSource {
public:
    GhostscriptSource(std::string path, CancelToken *cancel) : path_(std::move(path)), cancel_(cancel) {}
    ~GhostscriptSource() override { onCancel_.reset(); }  // before gs_ is reaped

    bool start(const GhostscriptRequest &request, std::string &error) {
        if (!gs_.start(request, error)) return false;
        reader_ = std::make_unique<PnmReader>(path_, gs_.stream());
        // A cancel kills gs, which ends its stream: the reader wakes at once.
        onCancel_.emplace(cancel_, [this] { gs_.interrupt(); });
        return true;
    }

    bool nextPage(PageInfo &info) override {
        if (finished_) return false;
        if (!stopped(cancel_, path_) && reader_->readHeader(info, error_)) {
            ++pages_;
            return true;
        }
        // The stream ended or broke: gs's status and messages say why. A
        // stream we refuse is not read on, so gs is stopped, not waited for.
        finished_ = true;
        onCancel_.reset();
        const bool cancelled = stopped(cancel_, path_);
        std::string gsError;
        if (!gs_.finish(cancelled || !error_.empty(), pages_, gsError) && !cancelled) error_ = gsError;
        return false;
    }
    bool readRow(uint8_t *row) override {
        if (stopped(cancel_, path_)) return false;
        if (reader_->readRow(row, error_)) return true;
        stopped(cancel_, path_);  // a stream cut by a cancel says so
        return false;
    }

private:
    std::string path_;                                   // the document, for messages
    CancelToken *cancel_;                                // stops gs; null: never
    Ghostscript gs_;                                     // the running gs; stopped by its destructor
    std::unique_ptr<PnmReader> reader_;                  // its page stream
    std::optional<CancelToken::Registration> onCancel_;  // interrupts gs_ while it runs
    int pages_ = 0;                                      // page headers read
    bool finished_ = false;                              // gs has been reaped
};

// A number of points for gs's command line, as PAPPL's media sizes give them.
std::string points(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// PostScript starts "%!"; everything else openDocument takes is PDF.
bool isPostScript(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char head[2] = {};
    const bool ps = std::fread(head, 1, 2, file) == 2 && head[0] == '%' && head[1] == '!';
    std::fclose(file);
    return ps;
}

}  // namespace

GhostscriptRequest documentRequest(const std::string &path, const RenderOptions &options) {
    GhostscriptRequest request;
    request.document = path;
    request.device = options.gray ? "pgmraw" : "ppmraw";
    request.xResolution = request.yResolution = options.resolution;
    if (!options.pages.empty()) request.options.push_back("-sPageList=" + options.pages);
    if (options.mediaWidthPoints > 0 && options.mediaHeightPoints > 0) {
        request.options.insert(request.options.end(),
                               {"-dNOINTERPOLATE", "-dDEVICEWIDTHPOINTS=" + points(options.mediaWidthPoints),
                                "-dDEVICEHEIGHTPOINTS=" + points(options.mediaHeightPoints), "-dFIXEDMEDIA",
                                "-dPDFFitPage"});
        if (isPostScript(path)) request.options.push_back("-dPSFitPage");  // PDFFitPage scales PDF pages only
    }
    return request;
}

std::unique_ptr<PageSource> openGhostscriptDocument(const std::string &path, const RenderOptions &options,
                                                    std::string &error) {
    auto source = std::make_unique<GhostscriptSource>(path, options.cancel);
    if (!source->start(documentRequest(path, options), error)) return nullptr;
    return source;
}

Renderer chooseRenderer(const std::string &path, const RenderOptions &options, std::string &error) {
    Renderer chosen = options.renderer;
    if (chosen == Renderer::Auto) {
        const bool postScript = isPostScript(path);
        // MuPDF renders PDF in about half Ghostscript's time (bench/host), and
        // every document has its own context, so jobs never wait for it.
        // Ghostscript in process takes PostScript only: its display device
        // loses about 3.5 MB each time the page size is set anew, which its
        // PDF interpreter does twice a page.
        chosen = INKBAND_HAVE_MUPDF && !postScript                        ? Renderer::Mupdf
                 : haveLibgs() && postScript && options.cancel == nullptr ? Renderer::Libgs
                                                                          : Renderer::GsProgram;
    }
    if (chosen == Renderer::Mupdf && !INKBAND_HAVE_MUPDF) {
        error = path + ": this build has no MuPDF renderer";
        return Renderer::Auto;
    }
    if (chosen == Renderer::Libgs && !haveLibgs()) {
        error = path + ": this build has no Ghostscript in process (libgs); use the gs program";
        return Renderer::Auto;
    }
    if (chosen == Renderer::GsProgram && findGhostscript().empty()) {
        error = path + ": " + kNoGhostscript;
        return Renderer::Auto;
    }
    return chosen;
}

std::unique_ptr<PageSource> openDocument(const std::string &path, const RenderOptions &options,
                                         std::string &error) {
    switch (chooseRenderer(path, options, error)) {
    case Renderer::Auto: return nullptr;
    case Renderer::GsProgram: return openGhostscriptDocument(path, options, error);
    case Renderer::Mupdf:
#if INKBAND_HAVE_MUPDF
        return openMupdfDocument(path, options, error);
#else
        return nullptr;  // refused by chooseRenderer
#endif
    case Renderer::Libgs: break;
    }
    error.clear();
    if (auto source = openLibgsDocument(path, options, error)) return source;
    if (!error.empty() || options.renderer == Renderer::Libgs) return nullptr;
    // Busy with another document: the gs program, which Auto may need after all.
    RenderOptions program = options;
    program.renderer = Renderer::GsProgram;
    return chooseRenderer(path, program, error) == Renderer::Auto ? nullptr
                                                                  : openGhostscriptDocument(path, options, error);
}

#if !INKBAND_HAVE_LIBGS
bool haveLibgs() { return false; }

std::unique_ptr<PageSource> openLibgsDocument(const std::string &path, const RenderOptions &, std::string &error) {
    error = path + ": this build has no Ghostscript in process (libgs); use the gs program";
    return nullptr;
}
#endif

int countDocumentPages(const std::string &path) {
#if INKBAND_HAVE_MUPDF
    if (!isPostScript(path)) return mupdfPageCount(path);
#endif
    (void)path;
    return 0;
}

}  // namespace inkband::host
