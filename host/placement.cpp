// placement.cpp -- paper by name and from the system's setting, the printable
// area, and the one decision of scale, turn, offset and cut for every input.
#include "host/placement.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace inkband::host {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The first word of a paper configuration file, skipping comment lines.
std::string firstWord(const char *path) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        const auto start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') continue;
        return line.substr(start, line.find_first_of(" \t\r", start) - start);
    }
    return {};
}

// Rounded to the nearest dot: the margin is an eighth of an inch, which
// hundredths of a millimetre only round to.
int dotsOf(int hundredthsOfMm, int resolution) {
    return static_cast<int>((int64_t{hundredthsOfMm} * resolution + 1270) / 2540);
}

// Bytes per pixel, 0 for the 1-bit format.
int pixelBytes(PixelFormat format) {
    return format == PixelFormat::Rgb8    ? 3
           : format == PixelFormat::Cmyk8 ? 4
           : format == PixelFormat::Gray8 ? 1
                                          : 0;
}

}  // namespace

const Medium *findPaper(std::string_view name) {
    for (const Medium &m : media())
        if (sameName(name, m.ppdName) || sameName(name, m.pwgName)) return &m;
    return nullptr;
}

std::string paperNames() {
    std::string names;
    for (const Medium &m : media()) names += (names.empty() ? "" : ", ") + std::string(m.ppdName);
    return names;
}

std::string systemPaperName() {
    if (const char *env = std::getenv("PAPERSIZE"); env && *env) return env;
    const char *conf = std::getenv("PAPERCONF");
    std::string word = firstWord(conf && *conf ? conf : "/etc/papersize");
    return word.empty() ? "Letter" : word;
}

int printableWidth(const Medium &medium, int resolution) {
    return dotsOf(medium.width - 2 * marginHundredthsOfMm(), resolution);
}

int printableLength(const Medium &medium, int resolution) {
    return dotsOf(medium.length - 2 * marginHundredthsOfMm(), resolution);
}

bool sizingNamed(std::string_view keyword, Sizing &sizing) {
    if (keyword == "auto" || keyword == "auto-fit")
        sizing = Sizing::AutoFit;
    else if (keyword == "fit")
        sizing = Sizing::Fit;
    else if (keyword == "fill")
        sizing = Sizing::Fill;
    else if (keyword == "none")
        sizing = Sizing::Actual;
    else
        return false;
    return true;
}

Placement place(const PlacementRequest &r) {
    Placement p;
    p.pageWidth = printableWidth(*r.medium, r.resolution);
    p.pageHeight = printableLength(*r.medium, r.resolution);
    // Dots per source pixel at the source's own size, across and down.
    const double down = r.sourceDpiDown > 0 ? r.sourceDpiDown : r.sourceDpi;
    const double w0 = r.sourceWidth * (r.sourceDpi > 0 ? r.resolution / r.sourceDpi : 1.0);
    const double h0 = r.sourceHeight * (down > 0 ? r.resolution / down : 1.0);
    const bool overflows = w0 > p.pageWidth || h0 > p.pageHeight;
    const bool across = (w0 > h0 && p.pageWidth < p.pageHeight) || (w0 < h0 && p.pageWidth > p.pageHeight);
    // Auto turns content that lies across the paper when it is sized to the
    // page or would be cut otherwise; content that fits as it is stays upright.
    p.turned = r.turn == Turn::Quarter || (r.turn == Turn::Auto && across &&
                                           (r.sizing == Sizing::Fit || r.sizing == Sizing::Fill || overflows));
    const double cw = p.turned ? h0 : w0, ch = p.turned ? w0 : h0;
    const double fitFactor = std::min(p.pageWidth / cw, p.pageHeight / ch);
    const double fillFactor = std::max(p.pageWidth / cw, p.pageHeight / ch);
    const double factor = r.sizing == Sizing::Fit       ? fitFactor
                          : r.sizing == Sizing::AutoFit ? std::min(1.0, fitFactor)
                          : r.sizing == Sizing::Fill    ? fillFactor
                          : r.sizing == Sizing::Scale   ? r.scalePercent / 100.0
                                                        : 1.0;
    p.width = std::max(1, static_cast<int>(std::lround(cw * factor)));
    p.height = std::max(1, static_cast<int>(std::lround(ch * factor)));
    if (r.sizing == Sizing::Fit || r.sizing == Sizing::AutoFit) {  // rounding never makes it overflow
        p.width = std::min(p.width, p.pageWidth);
        p.height = std::min(p.height, p.pageHeight);
    } else if (r.sizing == Sizing::Fill) {  // and never leaves a white edge
        p.width = std::max(p.width, p.pageWidth);
        p.height = std::max(p.height, p.pageHeight);
    }
    p.left = (p.pageWidth - p.width) / 2;
    p.top = (p.pageHeight - p.height) / 2;
    p.cutAcross = std::max(0, p.width - p.pageWidth);
    p.cutDown = std::max(0, p.height - p.pageHeight);
    return p;
}

PlacedPage::PlacedPage(const Placement &placement, int sourceWidth, int sourceHeight, PixelFormat format,
                       ReadRow read)
    : at_(placement), srcWidth_(sourceWidth), srcHeight_(sourceHeight), format_(format), read_(std::move(read)) {
    const std::size_t sourceBytes = rowBytes(format, sourceWidth);
    source_.resize(at_.turned ? sourceBytes * static_cast<std::size_t>(sourceHeight) : sourceBytes);
    const uint8_t white = format == PixelFormat::Gray8 || format == PixelFormat::Rgb8 ? 0xFF : 0x00;
    blank_.assign(rowBytes(format, at_.pageWidth), white);
    out_ = blank_;
}

bool PlacedPage::readThrough(int sourceRow) {
    const std::size_t bytes = rowBytes(format_, srcWidth_);
    for (; rowsRead_ <= sourceRow && rowsRead_ < srcHeight_; ++rowsRead_) {
        uint8_t *into = at_.turned ? source_.data() + bytes * static_cast<std::size_t>(rowsRead_) : source_.data();
        if (!read_(into)) return false;
    }
    return true;
}

const uint8_t *PlacedPage::sourceRow(int sy) const {
    return at_.turned ? source_.data() + rowBytes(format_, srcWidth_) * static_cast<std::size_t>(sy)
                      : source_.data();
}

const uint8_t *PlacedPage::row(int y) {
    const int cy = y - at_.top;
    if (cy < 0 || cy >= at_.height) return blank_.data();
    const int x0 = std::max(0, at_.left), x1 = std::min(at_.pageWidth, at_.left + at_.width);
    const int bpp = pixelBytes(format_);
    // Source row of this page row, or source column when turned (the
    // content's top runs down the left side).
    int fixed = 0;
    if (at_.turned) {
        fixed = srcWidth_ - 1 - static_cast<int>(int64_t{cy} * srcWidth_ / at_.height);
        if (!readThrough(srcHeight_ - 1)) return nullptr;
    } else {
        fixed = static_cast<int>(int64_t{cy} * srcHeight_ / at_.height);
        if (!readThrough(fixed)) return nullptr;
    }
    if (x0 >= x1) return blank_.data();
    if (columns_.empty()) {  // the other coordinate of page columns x0 .. x1 - 1, once a page
        columns_.resize(static_cast<std::size_t>(x1 - x0));
        const int64_t span = at_.turned ? srcHeight_ : srcWidth_;
        for (int x = x0; x < x1; ++x)
            columns_[static_cast<std::size_t>(x - x0)] = static_cast<int>((x - at_.left) * span / at_.width);
    }
    if (bpp == 0) {  // 1-bit rows are small: start from white and set the black bits
        out_ = blank_;
        for (int x = x0; x < x1; ++x) {
            const int c = columns_[static_cast<std::size_t>(x - x0)];
            const int sx = at_.turned ? fixed : c;
            const uint8_t *src = sourceRow(at_.turned ? c : fixed);
            if ((src[sx / 8] >> (7 - sx % 8)) & 1)
                out_[static_cast<std::size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        return out_.data();
    }
    // Columns outside x0 .. x1 stay white from the constructor; only the
    // content's columns are written.
    uint8_t *out = out_.data() + static_cast<std::size_t>(x0) * static_cast<std::size_t>(bpp);
    const std::size_t pixel = static_cast<std::size_t>(bpp);
    if (!at_.turned && at_.width == srcWidth_) {  // actual size: one copy
        std::memcpy(out, sourceRow(fixed) + static_cast<std::size_t>(x0 - at_.left) * pixel,
                    static_cast<std::size_t>(x1 - x0) * pixel);
        return out_.data();
    }
    if (at_.turned) {
        for (int x = x0; x < x1; ++x, out += pixel) {
            const uint8_t *src = sourceRow(columns_[static_cast<std::size_t>(x - x0)]) +
                                 static_cast<std::size_t>(fixed) * pixel;
            std::memcpy(out, src, pixel);
        }
        return out_.data();
    }
    // Scaled along the row: page rows that come from the same source row are
    // the same row, made once.
    if (fixed == scaledRow_) return out_.data();
    scaledRow_ = fixed;
    if (runs_.empty()) {  // page columns whose source columns follow each other, copied as one
        for (int i = 0, n = x1 - x0; i < n;) {
            int length = 1;
            while (i + length < n && columns_[static_cast<std::size_t>(i + length)] ==
                                         columns_[static_cast<std::size_t>(i)] + length)
                ++length;
            runs_.push_back({i, columns_[static_cast<std::size_t>(i)], length});
            i += length;
        }
    }
    const uint8_t *src = sourceRow(fixed);
    for (const Run &run : runs_)
        std::memcpy(out + static_cast<std::size_t>(run.first) * pixel,
                    src + static_cast<std::size_t>(run.source) * pixel, static_cast<std::size_t>(run.length) * pixel);
    return out_.data();
}

bool PlacedPage::drain() { return readThrough(srcHeight_ - 1); }

}  // namespace inkband::host
