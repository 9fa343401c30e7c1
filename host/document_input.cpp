// document_input.cpp -- the choice of renderer for PDF and PostScript, and the
// gs program's pages, read as a PNM stream from its standard output one row at a time.
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "host/ghostscript.h"
#include "host/image_input.h"
#include "host/page_input.h"

namespace inkband::tools {

namespace {

class GhostscriptSource : public PageSource {
public:
    GhostscriptSource(std::string path, host::CancelToken *cancel) : path_(std::move(path)), cancel_(cancel) {}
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
        std::string gsError;
        if (!gs_.finish(!error_.empty(), pages_, gsError) && !stopped(cancel_, path_)) error_ = gsError;
        return false;
    }
    bool readRow(uint8_t *row) override {
        if (stopped(cancel_, path_)) return false;
        if (reader_->readRow(row, error_)) return true;
        stopped(cancel_, path_);  // a stream cut by a cancel says so
        return false;
    }

private:
    std::string path_;                                         // the document, for messages
    host::CancelToken *cancel_;                                // stops gs; null: never
    Ghostscript gs_;                                           // the running gs; stopped by its destructor
    std::unique_ptr<PnmReader> reader_;                        // its page stream
    std::optional<host::CancelToken::Registration> onCancel_;  // interrupts gs_ while it runs
    int pages_ = 0;                                            // page headers read
    bool finished_ = false;                                    // gs has been reaped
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

std::unique_ptr<PageSource> openDocument(const std::string &path, const RenderOptions &options,
                                         std::string &error) {
    switch (options.renderer) {
    case Renderer::GsProgram: return openGhostscriptDocument(path, options, error);
    case Renderer::Libgs: return openLibgsDocument(path, options, error);
    case Renderer::Mupdf:
#if INKBAND_HAVE_MUPDF
        return openMupdfDocument(path, options, error);
#else
        error = path + ": this build has no MuPDF renderer";
        return nullptr;
#endif
    case Renderer::Auto: break;
    }
#if INKBAND_HAVE_MUPDF
    // MuPDF renders PDF in about half Ghostscript's time (bench/host), and
    // every document has its own context, so jobs never wait for it.
    if (!isPostScript(path)) return openMupdfDocument(path, options, error);
#endif
    // Ghostscript in process for colour only: the display device's gray
    // levels differ from pgmraw's by one here and there.
    if (haveLibgs() && !options.gray) {
        error.clear();
        if (auto source = openLibgsDocument(path, options, error)) return source;
        if (!error.empty()) return nullptr;
    }
    return openGhostscriptDocument(path, options, error);  // not built in, or busy with another document
}

#if !INKBAND_HAVE_LIBGS
bool haveLibgs() { return false; }

std::unique_ptr<PageSource> openLibgsDocument(const std::string &path, const RenderOptions &, std::string &error) {
    error = path + ": this build has no Ghostscript in process (libgs); use the gs program";
    return nullptr;
}
#endif

int countDocumentPages(const std::string &path) {
    std::string quoted;  // the path as a PostScript string
    for (char c : path) {
        if (c == '(' || c == ')' || c == '\\') quoted += '\\';
        quoted += c;
    }
    Ghostscript gs;
    std::string error;
    if (!gs.run({"-q", "-dSAFER", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", "--permit-file-read=" + path, "-c",
                 "(" + quoted + ") (r) file runpdfbegin pdfpagecount = quit"},
                error))
        return 0;
    char line[64] = {};
    const bool got = std::fgets(line, sizeof line, gs.stream()) != nullptr;
    return gs.finish(false, 0, error) && got ? std::atoi(line) : 0;
}

}  // namespace inkband::tools
