// document_input.cpp -- PDF and PostScript pages rendered by Ghostscript, read
// as a PNM stream from its standard output one row at a time.
#include <cstdlib>

#include "host/ghostscript.h"
#include "host/image_input.h"
#include "host/page_input.h"

namespace inkband::tools {

namespace {

class GhostscriptSource : public PageSource {
public:
    explicit GhostscriptSource(std::string path) : path_(std::move(path)) {}

    bool start(const GhostscriptRequest &request, std::string &error) {
        if (!gs_.start(request, error)) return false;
        reader_ = std::make_unique<PnmReader>(path_, gs_.stream());
        return true;
    }

    bool nextPage(PageInfo &info) override {
        if (finished_) return false;
        if (reader_->readHeader(info, error_)) {
            ++pages_;
            return true;
        }
        // The stream ended or broke: gs's status and messages say why. A
        // stream we refuse is not read on, so gs is stopped, not waited for.
        finished_ = true;
        std::string gsError;
        if (!gs_.finish(!error_.empty(), pages_, gsError)) error_ = gsError;
        return false;
    }
    bool readRow(uint8_t *row) override { return reader_->readRow(row, error_); }

private:
    std::string path_;                   // the document, for messages
    Ghostscript gs_;                     // the running gs; stopped by its destructor
    std::unique_ptr<PnmReader> reader_;  // its page stream
    int pages_ = 0;                      // page headers read
    bool finished_ = false;              // gs has been reaped
};

}  // namespace

std::unique_ptr<PageSource> openDocument(const std::string &path, const RenderOptions &options,
                                         std::string &error) {
    // INKBAND_RENDERER=mupdf: bench/host/mupdf-speed.sh's way in until the
    // print command names a renderer.
    const char *chosen = std::getenv("INKBAND_RENDERER");
    if (options.renderer == RenderOptions::Renderer::Mupdf || (chosen && std::string(chosen) == "mupdf")) {
#if INKBAND_HAVE_MUPDF
        return openMupdfDocument(path, options, error);
#else
        error = path + ": this build has no MuPDF";
        return nullptr;
#endif
    }
    GhostscriptRequest request;
    request.document = path;
    request.device = options.gray ? "pgmraw" : "ppmraw";
    request.xResolution = request.yResolution = options.resolution;
    if (!options.pages.empty()) request.options = {"-sPageList=" + options.pages};
    auto source = std::make_unique<GhostscriptSource>(path);
    if (!source->start(request, error)) return nullptr;
    return source;
}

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
