// mupdf_renderer.cpp -- PDF pages rendered in process by MuPDF: each page's
// display list drawn band by band into a pixmap of 256 rows, read row by row.
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "host/page_input.h"

namespace inkband::host {

namespace {

constexpr int kBandRows = 256;                 // rows drawn at a time
constexpr std::size_t kStoreBytes = 24 << 20;  // MuPDF's cache of decoded images and fonts

// One document's MuPDF state. Only the mu* functions below call MuPDF: its
// errors unwind by longjmp, so they hold no object with a destructor and
// report failure as false with MuPDF's message in msg.
struct MuDocument {
    fz_context *ctx = nullptr;        // this document's own context, so no locking
    fz_document *doc = nullptr;       // the open PDF
    fz_display_list *list = nullptr;  // the current page's drawing
    fz_pixmap *band = nullptr;        // the band last drawn; white, no alpha
    fz_rect bounds{};                 // the current page's box in points
    fz_matrix ctm{};                  // points to the page's pixels
    fz_irect clip{};                  // the page's box in pixels; nothing is drawn outside it
    int pageCount = 0;                // pages in the document
    fz_cookie cookie{};               // abort set from another thread stops the page being read or drawn
};

// Whether the cookie's abort has been set, by whatever thread.
bool aborted(const MuDocument &m) { return __atomic_load_n(&m.cookie.abort, __ATOMIC_RELAXED) != 0; }

using Message = char[256];

void keepQuiet(void *, const char *) {}  // MuPDF's messages reach the user through our errors

void caught(fz_context *ctx, Message msg) { std::snprintf(msg, sizeof(Message), "%s", fz_caught_message(ctx)); }

// Opens path as PDF with an empty password when it has one.
bool muOpen(MuDocument &m, const char *path, Message msg) {
    m.ctx = fz_new_context(nullptr, nullptr, kStoreBytes);
    if (!m.ctx) {
        std::snprintf(msg, sizeof(Message), "out of memory");
        return false;
    }
    fz_set_error_callback(m.ctx, keepQuiet, nullptr);
    fz_set_warning_callback(m.ctx, keepQuiet, nullptr);
    fz_set_aa_level(m.ctx, 0);  // crisp edges, as Ghostscript draws for printers; they halftone better
    bool ok = true;
    fz_try(m.ctx) {
        m.doc = &pdf_open_document(m.ctx, path)->super;
        if (fz_needs_password(m.ctx, m.doc) && !fz_authenticate_password(m.ctx, m.doc, ""))
            fz_throw(m.ctx, FZ_ERROR_GENERIC, "the document is encrypted and needs a password");
        m.pageCount = fz_count_pages(m.ctx, m.doc);
    }
    fz_catch(m.ctx) {
        caught(m.ctx, msg);
        ok = false;
    }
    return ok;
}

// Replaces the current page's drawing with page index's; gives its box.
// The page is interpreted under the cookie: a page whose drawing never ends
// stops there when aborted.
bool muLoadPage(MuDocument &m, int index, Message msg) {
    fz_drop_display_list(m.ctx, m.list);
    m.list = nullptr;
    fz_page *page = nullptr;
    fz_device *dev = nullptr;
    fz_var(page);
    fz_var(dev);
    bool ok = true;
    fz_try(m.ctx) {
        page = fz_load_page(m.ctx, m.doc, index);
        m.bounds = fz_bound_page(m.ctx, page);
        m.list = fz_new_display_list(m.ctx, m.bounds);
        dev = fz_new_list_device(m.ctx, m.list);
        fz_run_page(m.ctx, page, dev, fz_identity, &m.cookie);
        fz_close_device(m.ctx, dev);
        if (aborted(m)) fz_throw(m.ctx, FZ_ERROR_GENERIC, "aborted");
    }
    fz_always(m.ctx) {
        fz_drop_device(m.ctx, dev);
        fz_drop_page(m.ctx, page);
    }
    fz_catch(m.ctx) {
        caught(m.ctx, msg);
        ok = false;
    }
    return ok;
}

// Draws rows y .. y + kBandRows, columns x .. x + width of the current page
// into m.band, which is made anew when the width or the colour changes.
bool muDrawBand(MuDocument &m, int x, int width, int y, bool gray, Message msg) {
    fz_device *dev = nullptr;
    fz_var(dev);
    bool ok = true;
    fz_try(m.ctx) {
        fz_colorspace *cs = gray ? fz_device_gray(m.ctx) : fz_device_rgb(m.ctx);
        if (m.band && (m.band->w != width || m.band->colorspace != cs)) {
            fz_drop_pixmap(m.ctx, m.band);
            m.band = nullptr;
        }
        if (!m.band)
            m.band = fz_new_pixmap_with_bbox(m.ctx, cs, fz_make_irect(0, 0, width, kBandRows), nullptr, 0);
        m.band->x = x;
        m.band->y = y;
        fz_clear_pixmap_with_value(m.ctx, m.band, 255);
        const fz_irect area = fz_intersect_irect(m.clip, fz_make_irect(x, y, x + width, y + kBandRows));
        if (!fz_is_empty_irect(area)) {
            dev = fz_new_draw_device_with_bbox(m.ctx, fz_identity, m.band, &area);
            fz_run_display_list(m.ctx, m.list, dev, m.ctm, fz_rect_from_irect(area), &m.cookie);
            fz_close_device(m.ctx, dev);
            if (aborted(m)) fz_throw(m.ctx, FZ_ERROR_GENERIC, "aborted");
        }
    }
    fz_always(m.ctx) { fz_drop_device(m.ctx, dev); }
    fz_catch(m.ctx) {
        caught(m.ctx, msg);
        ok = false;
    }
    return ok;
}

void muClose(MuDocument &m) {
    if (!m.ctx) return;
    fz_drop_pixmap(m.ctx, m.band);
    fz_drop_display_list(m.ctx, m.list);
    fz_drop_document(m.ctx, m.doc);
    fz_drop_context(m.ctx);
    m = MuDocument{};
}

// Whether page (from 1) is in a list such as "1,3,5-7" or "4-"; the print
// command has checked its form.
bool listed(const std::string &pages, int page) {
    if (pages.empty()) return true;
    for (std::size_t start = 0; start <= pages.size();) {
        const std::size_t end = std::min(pages.find(',', start), pages.size());
        const std::string item = pages.substr(start, end - start);
        const std::size_t dash = item.find('-');
        const int first = std::atoi(item.c_str());
        const int last = dash == std::string::npos ? first
                         : dash + 1 == item.size() ? page
                                                   : std::atoi(&item[dash + 1]);
        if (page >= first && page <= last) return true;
        start = end + 1;
    }
    return false;
}

// Pixels for a length in points, rounded as Ghostscript sizes its pages.
int pixels(double points, int dpi) { return static_cast<int>(points * dpi / 72.0 + 0.5); }

class MupdfSource : public PageSource {
public:
    MupdfSource(std::string path, const RenderOptions &options) : path_(std::move(path)), options_(options) {
        onCancel_.emplace(options.cancel, [this] { __atomic_store_n(&mu_.cookie.abort, 1, __ATOMIC_RELAXED); });
    }
    ~MupdfSource() override {
        onCancel_.reset();
        muClose(mu_);
    }
    MupdfSource(const MupdfSource &) = delete;
    MupdfSource &operator=(const MupdfSource &) = delete;

    bool open(std::string &error) {
        Message msg;
        if (!muOpen(mu_, path_.c_str(), msg)) {
            error = path_ + ": MuPDF: " + msg;
            return false;
        }
        if (mu_.pageCount <= 0) {
            error = path_ + ": MuPDF: the document has no pages";
            return false;
        }
        return true;
    }

    int pageCount() const override {
        int count = 0;
        for (int page = 1; page <= mu_.pageCount; ++page) count += listed(options_.pages, page);
        return count;
    }

    bool seekable() const override { return true; }

    bool openPage(int index, PageInfo &info) override {
        int page = 0, n = 0;
        while (n < index && page < mu_.pageCount) n += listed(options_.pages, ++page);
        if (index < 1 || n < index) return false;
        page_ = page - 1;  // nextPage's step lands on it
        return nextPage(info);
    }

    bool nextPage(PageInfo &info) override {
        if (stopped(options_.cancel, path_) || !error_.empty()) return false;
        while (++page_ <= mu_.pageCount && !listed(options_.pages, page_)) {
        }
        if (page_ > mu_.pageCount) return false;
        Message msg;
        if (!muLoadPage(mu_, page_ - 1, msg)) return fail(msg);
        place();
        if (width_ <= 0 || height_ <= 0) return fail("the page has no area");
        info = PageInfo{};
        info.width = width_;
        info.height = height_;
        info.format = options_.gray ? PixelFormat::Gray8 : PixelFormat::Rgb8;
        row_ = 0;
        bandEnd_ = 0;
        return true;
    }

    bool readRow(uint8_t *row) override {
        if (stopped(options_.cancel, path_) || !error_.empty() || row_ >= height_) return false;
        if (row_ == bandEnd_) {
            Message msg;
            if (!muDrawBand(mu_, 0, width_, row_, options_.gray, msg)) return fail(msg);
            bandEnd_ = row_ + kBandRows;
        }
        const fz_pixmap *band = mu_.band;
        std::memcpy(row, band->samples + (row_ - band->y) * band->stride,
                    static_cast<std::size_t>(width_) * band->n);
        ++row_;
        return true;
    }

    bool drawPlaced(int pageWidth, int pageHeight, int left, int top) override {
        sheet_ = {pageWidth, pageHeight, left, top};
        blank_.assign(rowBytes(options_.gray ? PixelFormat::Gray8 : PixelFormat::Rgb8, pageWidth), 0xFF);
        bandEnd_ = 0;
        return true;
    }

    // The band's pixmap spans the sheet's columns and the page's, so that a
    // sheet row is a stretch of a band row, and MuPDF draws the area readRow
    // has it draw: bands start on the same page rows and cover all of the
    // page's columns (a narrower area crops images otherwise), so the pixels
    // are the same.
    const uint8_t *placedRow(int y) override {
        if (stopped(options_.cancel, path_) || !error_.empty()) return nullptr;
        const int row = y - sheet_.top;
        if (row < 0 || row >= height_) return blank_.data();
        if (row >= bandEnd_ || row < bandEnd_ - kBandRows) {
            const int start = row - row % kBandRows;
            Message msg;
            if (!muDrawBand(mu_, firstColumn(), std::max(width_, sheet_.width - sheet_.left) - firstColumn(),
                            start, options_.gray, msg)) {
                fail(msg);
                return nullptr;
            }
            bandEnd_ = start + kBandRows;
        }
        const fz_pixmap *band = mu_.band;
        return band->samples + static_cast<std::size_t>(row - band->y) * band->stride +
               static_cast<std::size_t>(-sheet_.left - firstColumn()) * band->n;
    }

private:
    // The sheet drawPlaced draws into.
    struct Sheet {
        int width = 0;   // pixels per row
        int height = 0;  // rows
        int left = 0;    // sheet column of the page's first column
        int top = 0;     // sheet row of the page's first row
    };

    // The band's first column in the page's pixels.
    int firstColumn() const { return std::min(0, -sheet_.left); }

    // The page's size in pixels and its transform: at its own size, or fitted
    // to the media and centred on it, turned a quarter as Ghostscript's
    // PDFFitPage does when the page lies the other way round.
    void place() {
        const double mediaW = options_.mediaWidthPoints, mediaH = options_.mediaHeightPoints;
        fz_rect b = mu_.bounds;
        double w = b.x1 - b.x0, h = b.y1 - b.y0, scale = options_.resolution / 72.0, dx = 0, dy = 0;
        fz_matrix turn = fz_identity;
        const bool fit = mediaW > 0 && mediaH > 0 && w > 0 && h > 0;
        if (fit && w != h && mediaW != mediaH && (w > h) != (mediaW > mediaH)) {
            turn = fz_rotate(270);  // the page's left edge comes to the bottom
            b = fz_transform_rect(b, turn);
            std::swap(w, h);
        }
        if (fit) {
            width_ = pixels(mediaW, options_.resolution);
            height_ = pixels(mediaH, options_.resolution);
            scale *= std::min(mediaW / w, mediaH / h);
            dx = (width_ - w * scale) / 2;
            dy = (height_ - h * scale) / 2;
        } else {
            width_ = pixels(w, options_.resolution);
            height_ = pixels(h, options_.resolution);
        }
        const float s = static_cast<float>(scale);
        mu_.ctm =
            fz_concat(fz_concat(turn, fz_translate(-b.x0, -b.y0)),
                      fz_concat(fz_scale(s, s), fz_translate(static_cast<float>(dx), static_cast<float>(dy))));
        mu_.clip = fz_intersect_irect(fz_round_rect(fz_transform_rect(mu_.bounds, mu_.ctm)),
                                      fz_make_irect(0, 0, width_, height_));
    }

    bool fail(const char *msg) {
        if (!stopped(options_.cancel, path_))
            error_ = path_ + ": page " + std::to_string(page_) + ": MuPDF: " + msg;
        return false;
    }

    std::string path_;                                   // the document, for messages
    RenderOptions options_;                              // resolution, page list, colour, media
    MuDocument mu_;                                      // MuPDF's state
    std::optional<CancelToken::Registration> onCancel_;  // aborts mu_'s cookie until mu_ is closed
    int page_ = 0;                                       // the current page, from 1
    int width_ = 0;                                      // its size in pixels
    int height_ = 0;
    int row_ = 0;                 // the next row readRow gives
    int bandEnd_ = 0;             // the row after the band drawn last
    Sheet sheet_;                 // drawPlaced's sheet
    std::vector<uint8_t> blank_;  // a white sheet row
};

// Whether the file starts as PDF does; PostScript and anything else are
// left to Ghostscript.
bool isPdf(const std::string &path, std::string &error) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    char head[1024] = {};
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    const std::string start(head, n);
    if (start.find("%PDF-") != std::string::npos) return true;
    error = path + (start.compare(0, 2, "%!") == 0 ? ": MuPDF renders PDF, not PostScript"
                                                   : ": MuPDF renders PDF, and this is not a PDF file");
    return false;
}

}  // namespace

std::unique_ptr<PageSource> openMupdfDocument(const std::string &path, const RenderOptions &options,
                                              std::string &error) {
    if (!isPdf(path, error)) return nullptr;
    auto source = std::make_unique<MupdfSource>(path, options);
    if (!source->open(error)) return nullptr;
    return source;
}

int mupdfPageCount(const std::string &path) {
    std::string error;
    if (!isPdf(path, error)) return 0;
    MuDocument mu;
    Message msg;
    const int count = muOpen(mu, path.c_str(), msg) ? mu.pageCount : 0;
    muClose(mu);
    return count;
}

}  // namespace inkband::host
