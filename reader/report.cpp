/* report.cpp -- the HTML report: images as data: URIs, band map and byte
 * plot as inline SVG; no request leaves the page (its CSP forbids any). */
#include "reader/report.h"

#include <algorithm>
#include <cstdio>

#include "reader/png_writer.h"

namespace inkband::reader {

namespace {

// Builds one HTML string by appending fragments in document order. buildReport writes the head and
// the stream summary, then a section per page: it has encodePage render the page into PNGs held in
// memory, embeds them through imageTag and base64, and adds the plane table and two SVG drawings.
// Pages, their statistics and their plane formats come in as parallel lists joined by index. The
// band map and the byte plot share bandX and a 30-pixel left margin, so a band sits at the same x
// in both.
constexpr int kPlotWidth = 900;   // band map and byte plot width in CSS pixels
constexpr int kMapRow = 14;       // band map height per plane
constexpr int kPlotHeight = 140;  // byte plot height

struct LetterColour {
    uint8_t letter;      // plane letter, top bit cleared
    const char *colour;  // CSS colour of the ink
};

constexpr LetterColour kLetterColours[] = {
    {'C', "#00a8ee"}, {'M', "#ec008c"}, {'Y', "#e6d200"}, {'K', "#222222"},
    {'k', "#555555"}, {'c', "#7fd3f7"}, {'m', "#f79cd0"},
};

// The top bit is masked off before the lookup, so 0xC3 finds the entry for 'C' (0x43). Case
// matters: 'K' and 'k' are separate entries. Letters outside the table get a neutral gray, so
// callers never receive null.
const char *colourOf(uint8_t letter) {
    for (const LetterColour &c : kLetterColours)
        if (c.letter == (letter & 0x7F)) return c.colour;
    return "#888888";
}

// Works byte by byte, so multi-byte UTF-8 sequences pass through unchanged. Single quotes are not
// replaced, which is why attribute values holding escaped text must be delimited by double quotes.
std::string escape(const std::string &text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The decimal separator follows the C locale, and SVG coordinates need a point, so the numeric
// locale must be one that uses it.
std::string num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// The two sizes are kept beside the PNG bytes because the img tags and the scale caption need them
// after rendering.
struct PageImages {
    std::vector<uint8_t> preview;              // composite PNG
    std::vector<std::vector<uint8_t>> planes;  // one gray PNG per plane
    Geometry previewSize;                      // composite size
    Geometry thumbSize;                        // plane thumbnail size
};

// Renders the page twice, since the preview and the thumbnails have different scales. Rows go
// straight from renderPage into the PNG writers, so no uncompressed image is held. On false,
// images may be partly filled and must not be used.
bool encodePage(const Page &page, const std::vector<PlaneFormat> &formats, const Sheet &sheet,
                const SoftProof *proof, PageImages &images) {
    images.previewSize = fitSheet(page, formats, sheet, kPreviewMaxWidth, kPreviewMaxHeight);
    images.thumbSize = fitSheet(page, formats, sheet, kThumbMaxWidth, kThumbMaxHeight);
    PngWriter preview;
    if (!preview.start(&images.preview, images.previewSize.width, images.previewSize.height, 3)) return false;
    // finish runs only after a successful render, and the PNG is complete only once it has
    // returned true.
    if (!renderPage(
            page, formats, images.previewSize,
            [&](int, const uint8_t *rgb, const std::vector<std::vector<uint8_t>> &) { return preview.row(rgb); },
            proof) ||
        !preview.finish())
        return false;
    // The smaller of the two counts bounds every plane index below, so neither list is read past
    // its end.
    const std::size_t count = std::min(page.planes.size(), formats.size());
    // Sized before any writer starts, because each writer is given the address of its element;
    // resizing this list later would leave those pointers dangling.
    images.planes.resize(count);
    // Writers cannot be copied or moved, so the vector is built at its final size and cannot grow.
    std::vector<PngWriter> thumbs(count);
    for (std::size_t p = 0; p < count; ++p)
        if (!thumbs[p].start(&images.planes[p], images.thumbSize.width, images.thumbSize.height, 1)) return false;
    // One pass feeds all the thumbnails: each callback hands over the same image row of every
    // plane. No proof is passed, as the composite is ignored here.
    if (!renderPage(page, formats, images.thumbSize,
                    [&](int, const uint8_t *, const std::vector<std::vector<uint8_t>> &gray) {
        for (std::size_t p = 0; p < count; ++p)
            if (!thumbs[p].row(gray[p].data())) return false;
        return true;
        }))
        return false;
    for (PngWriter &thumb : thumbs)
        if (!thumb.finish()) return false;
    return true;
}

// Escapes alt itself, so callers pass plain text. The base64 alphabet has no character that needs
// escaping inside the src attribute.
std::string imageTag(const std::vector<uint8_t> &png, const Geometry &size, const char *cssClass,
                     const std::string &alt) {
    return "<img class=\"" + std::string(cssClass) + "\" width=\"" + std::to_string(size.width) + "\" height=\"" +
           std::to_string(size.height) + "\" alt=\"" + escape(alt) + "\" src=\"data:image/png;base64," +
           base64(png) + "\">";
}

// Maps a band index to its left edge: band 25 of 100 lies at 225 of 900. bands must not be zero;
// both callers raise it to at least 1.
double bandX(int64_t band, int64_t bands) {
    return static_cast<double>(band) * kPlotWidth / static_cast<double>(bands);
}

// One rectangle per run of bands that share a state in a plane's row.
std::string bandMap(const Page &page) {
    const int64_t bands = std::max<int64_t>(page.bandCount, 1);
    const int rows = static_cast<int>(page.planes.size());
    // The extra 18 pixels hold the axis labels under the rows; four planes give 4 * 14 + 18 = 74.
    const int height = rows * kMapRow + 18;
    std::string svg = "<svg class=\"bandmap\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(kPlotWidth + 40) + "\" height=\"" + std::to_string(height) +
                      "\" role=\"img\"><title>band map</title>";
    auto rect = [&](int row, int64_t from, int64_t to, const char *fill, const std::string &tip) {
        // The 0.6 minimum keeps narrow runs visible. With 3000 bands a single band would be 0.3
        // pixels wide; widened, it overlaps its right neighbour, which is drawn later and so
        // covers the excess.
        const double x = bandX(from, bands), w = std::max(bandX(to, bands) - x, 0.6);
        // tip is inserted as it stands, so callers must escape any plane name in it.
        svg += "<rect x=\"" + num(x + 30) + "\" y=\"" + std::to_string(row * kMapRow) + "\" width=\"" + num(w) +
               "\" height=\"" + std::to_string(kMapRow - 2) + "\" fill=\"" + fill + "\"><title>" + tip +
               "</title></rect>";
    };
    for (int p = 0; p < rows; ++p) {
        const std::string name = letterName(page.planes[p].letter);
        svg += "<text x=\"0\" y=\"" + std::to_string(p * kMapRow + 10) + "\" font-size=\"11\">" + escape(name) +
               "</text>";
        // The walk relies on page.bands being in ascending band order. With bands 0 and 1 holding
        // data, band 4 sent empty and a bandCount of 6, the row becomes data 0-1, skipped 2-3,
        // empty 4-4, skipped 5-5.
        int64_t next = 0;      // first band not drawn yet
        int64_t runStart = 0;  // first band of the open run of sent bands
        int state = -1;        // open run: 0 empty, 1 data
        // end is exclusive, hence the end - 1 in the tip. Resetting state to -1 makes a second
        // call do nothing and forces the next sent band to open a new run, even if it has the same
        // state as the one before a gap.
        auto closeRun = [&](int64_t end) {
            if (state < 0) return;
            rect(p, runStart, end, state ? colourOf(page.planes[p].letter) : "#c9d3d8",
                 escape(name) + " bands " + std::to_string(runStart) + "-" + std::to_string(end - 1) +
                     (state ? ": data" : ": sent, empty"));
            state = -1;
        };
        for (const SentBand &band : page.bands) {
            if (band.band > next) {
                closeRun(next);
                rect(p, next, band.band, "#f3f3f3",
                     "bands " + std::to_string(next) + "-" + std::to_string(band.band - 1) + ": skipped");
            }
            // Bit p of the mask belongs to plane p, in the order of page.planes.
            const int s = (band.dataMask >> p) & 1;
            if (s != state) {
                closeRun(band.band);
                runStart = band.band;
                state = s;
            }
            next = band.band + 1;
        }
        // The last run has no later band to close it.
        closeRun(next);
        if (page.bandCount > next)
            rect(p, next, page.bandCount, "#f3f3f3",
                 "bands " + std::to_string(next) + "-" + std::to_string(page.bandCount - 1) + ": skipped");
    }
    svg += "<text x=\"30\" y=\"" + std::to_string(height - 3) + "\" font-size=\"11\">band 0</text>";
    svg += "<text x=\"" + std::to_string(kPlotWidth + 30) + "\" y=\"" + std::to_string(height - 3) +
           "\" font-size=\"11\" text-anchor=\"end\">band " + std::to_string(bands - 1) + "</text></svg>";
    return svg;
}

// Stacked bars: each sent band's plane blocks (and its selection command).
std::string bytePlot(const Page &page) {
    const int64_t bands = std::max<int64_t>(page.bandCount, 1);
    // Starts at 1 so that a page without any encoded bytes does not divide by zero when bars are
    // scaled.
    uint64_t most = 1;
    for (const SentBand &band : page.bands) {
        // Command bytes count towards the scale and the tooltip total, while the rectangles below
        // show plane blocks only. With 20 command bytes and blocks of 100 and 80 in the largest
        // band, most is 200 and the bars are 70 and 56 pixels high, 126 of the 140 available.
        uint64_t total = band.commandBytes;
        for (uint32_t b : band.blockBytes) total += b;
        most = std::max(most, total);
    }
    const double barWidth = std::max(static_cast<double>(kPlotWidth) / static_cast<double>(bands), 0.6);
    std::string svg = "<svg class=\"byteplot\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(kPlotWidth + 40) + "\" height=\"" + std::to_string(kPlotHeight + 34) +
                      "\" role=\"img\"><title>encoded bytes per band</title>";
    svg += "<line x1=\"30\" y1=\"" + std::to_string(kPlotHeight + 10) + "\" x2=\"" +
           std::to_string(kPlotWidth + 30) + "\" y2=\"" + std::to_string(kPlotHeight + 10) +
           "\" stroke=\"#999\"/>";
    for (const SentBand &band : page.bands) {
        // SVG y grows downwards, so stacking starts at the baseline and subtracts each height.
        double y = kPlotHeight + 10;
        uint64_t total = band.commandBytes;
        for (uint32_t b : band.blockBytes) total += b;
        const double x = bandX(band.band, bands) + 30;
        svg += "<g><title>band " + std::to_string(band.band) + ": " + std::to_string(total) + " bytes;";
        if (band.commandBytes) svg += " selection " + std::to_string(band.commandBytes);
        // blockBytes is indexed by plane here and below, so each band needs an entry for every
        // plane of the page.
        for (std::size_t p = 0; p < page.planes.size(); ++p)
            if (band.blockBytes[p])
                svg += " " + escape(letterName(page.planes[p].letter)) + " " + std::to_string(band.blockBytes[p]);
        svg += "</title>";
        for (std::size_t p = 0; p < page.planes.size(); ++p) {
            if (!band.blockBytes[p]) continue;
            const double h = static_cast<double>(band.blockBytes[p]) * kPlotHeight / static_cast<double>(most);
            // Moved up before drawing because a rectangle's y is its top edge.
            y -= h;
            svg += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(barWidth) + "\" height=\"" +
                   num(h) + "\" fill=\"" + colourOf(page.planes[p].letter) + "\"/>";
        }
        svg += "</g>";
    }
    svg += "<text x=\"28\" y=\"16\" font-size=\"11\" text-anchor=\"end\">" + std::to_string(most) + "</text>";
    svg += "<text x=\"28\" y=\"" + std::to_string(kPlotHeight + 10) +
           "\" font-size=\"11\" text-anchor=\"end\">0</text>";
    svg += "<text x=\"30\" y=\"" + std::to_string(kPlotHeight + 26) + "\" font-size=\"11\">band 0</text>";
    svg += "<text x=\"" + std::to_string(kPlotWidth + 30) + "\" y=\"" + std::to_string(kPlotHeight + 26) +
           "\" font-size=\"11\" text-anchor=\"end\">band " + std::to_string(bands - 1) + "</text></svg>";
    return svg;
}

// The two fixed colours must stay equal to the literals bandMap uses for empty and skipped bands.
std::string legend(const Page &page) {
    std::string html = "<p class=\"legend\">";
    for (const PlaneData &plane : page.planes)
        html += "<span><i style=\"background:" + std::string(colourOf(plane.letter)) + "\"></i>" +
                escape(letterName(plane.letter)) + " data</span>";
    html += "<span><i style=\"background:#c9d3d8\"></i>sent, empty</span>"
            "<span><i style=\"background:#f3f3f3\"></i>skipped</span></p>";
    return html;
}

// Uses fitPage rather than fitSheet: on a sheet the image takes the paper's size, which would hide
// that a page has no raster. previewCount and buildReport both rely on this test, so the expected
// count matches the previews written.
bool hasRaster(const Page &page, const std::vector<PlaneFormat> &formats) {
    const Geometry g = fitPage(page, formats, kPreviewMaxWidth, kPreviewMaxHeight);
    return g.width > 0 && g.height > 0;
}

// The class names must match those written by legend, imageTag and buildReport.
constexpr const char *kStyle =
    "body{font:14px/1.4 system-ui,sans-serif;margin:24px;color:#222;background:#fafafa}"
    "section.page{background:#fff;border:1px solid #ddd;padding:16px;margin:16px 0}"
    "img{image-rendering:auto;border:1px solid #ccc;background:#fff}"
    ".images{display:flex;gap:16px;align-items:flex-start;flex-wrap:wrap}"
    ".planes{display:flex;gap:8px;flex-wrap:wrap}"
    "figure{margin:0}figcaption{font-size:12px;color:#555}"
    "table{border-collapse:collapse}td,th{padding:2px 8px;text-align:right;border-bottom:1px solid #eee}"
    "th:first-child,td:first-child{text-align:left}"
    ".legend span{margin-right:12px;font-size:12px}.legend i{display:inline-block;width:10px;height:10px;"
    "margin-right:4px;border:1px solid #aaa}";

// Counts the previews that decoded and shows the count on the body element.
constexpr const char *kScript =
    "window.addEventListener('load',function(){var n=0;"
    "document.querySelectorAll('img.preview').forEach(function(i){if(i.complete&&i.naturalWidth>0)n++;});"
    "document.body.setAttribute('data-rendered',String(n));});";

}  // namespace

// Packs three bytes into 24 bits and emits four 6-bit digits: 4D 61 6E becomes TWFu. A tail of one
// or two bytes is padded with '=', so 4D alone becomes TQ==. Empty input gives an empty string.
std::string base64(const std::vector<uint8_t> &bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Dividing before multiplying rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8
    // characters, the exact length.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for inputs shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        const uint32_t v = bytes[i] << 16;
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
    }
    return out;
}

// formats needs an entry for each page, including those without raster.
int previewCount(const ReadResult &result, const std::vector<std::vector<PlaneFormat>> &formats) {
    int count = 0;
    for (std::size_t i = 0; i < result.pages.size(); ++i)
        if (hasRaster(result.pages[i], formats[i])) ++count;
    return count;
}

// stats.pages and formats must each have an entry for every page in result.pages. html is
// overwritten from the start; on failure it holds an unfinished document, and only then is error
// set.
bool buildReport(const StreamStats &stats, const ReadResult &result,
                 const std::vector<std::vector<PlaneFormat>> &formats, const SoftProof *proof, std::string &html,
                 std::string &error) {
    // The policy blocks everything by default, then admits just what the page embeds: data: images
    // and its inline style and script. A linked resource would not load.
    html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
           "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">"
           "<title>inkband decode: " +
           escape(stats.file) + "</title><style>" + kStyle + "</style></head>\n";
    // kScript later sets data-rendered on the same element, so comparing the two attributes shows
    // whether all previews decoded.
    html += "<body data-pages-expected=\"" + std::to_string(previewCount(result, formats)) + "\">\n";
    html += "<h1>" + escape(stats.file) + "</h1>\n<p>" + std::to_string(stats.streamBytes) + " bytes, " +
            std::to_string(stats.pages.size()) + (stats.pages.size() == 1 ? " page" : " pages") + "; raw raster " +
            std::to_string(stats.rawBytes) + " bytes, compression " +
            num(compressionRatio(stats.rawBytes, stats.streamBytes)) + ":1; plane depths " +
            escape(stats.depthSource) +
            ".</p>\n<p class=\"colour\">Previews: " + escape(describeColour(stats.colour)) + ".</p>\n";
    for (std::size_t i = 0; i < result.pages.size(); ++i) {
        const Page &page = result.pages[i];
        const PageStats &ps = stats.pages[i];
        html += "<section class=\"page\"><h2>Page " + std::to_string(ps.number) + "</h2>\n<p>";
        html += "Band height " + std::to_string(ps.bandHeight) + "; " +
                (ps.mode ? "mode " + std::to_string(ps.mode) + " (" + escape(ps.letters) + ")"
                         : std::string("no planes")) +
                "; " + std::to_string(ps.bands) + " bands, " + std::to_string(ps.bandsSent) + " sent, " +
                std::to_string(ps.bandsSkipped) + " skipped; " + std::to_string(ps.lines) + " lines &times; " +
                std::to_string(ps.widthPixels) + " pixels; " + std::to_string(ps.streamBytes) +
                " stream bytes, ratio " + num(compressionRatio(ps.rawBytes, ps.streamBytes)) + ":1" +
                (ps.formFeed ? "; form feed" : "") + ".</p>\n";
        if (ps.mode)
            html += "<p class=\"sheet\">Paper: " + escape(describeSheet(ps.sheet)) +
                    ".<br>Placement: " + escape(describeInk(ps.ink, ps.sheet)) + ".</p>\n";
        // This branch closes its own section because continue skips the closing markup, along with
        // the images, table and plots.
        if (!hasRaster(page, formats[i])) {
            html += "<p>No raster data on this page.</p></section>\n";
            continue;
        }
        // Declared inside the loop so that one page's PNGs are freed before the next page is
        // encoded.
        PageImages images;
        if (!encodePage(page, formats[i], ps.sheet, proof, images)) {
            error = "page " + std::to_string(ps.number) + ": cannot encode its images";
            return false;
        }
        html += "<div class=\"images\"><figure>" +
                imageTag(images.preview, images.previewSize, "preview",
                         "page " + std::to_string(ps.number) + " preview") +
                "<figcaption>" + std::string(proof ? "soft proof" : "composite") +
                (images.previewSize.sheet ? " on the paper, the printable area dashed" : "") +
                ", 1:" + std::to_string(images.previewSize.scale) +
                "</figcaption></figure>\n"
                "<div class=\"planes\">";
        // ps.planes must cover at least the encoded planes. The letter goes unescaped to imageTag,
        // which escapes it, but is escaped here for the caption.
        for (std::size_t p = 0; p < images.planes.size(); ++p)
            html += "<figure>" +
                    imageTag(images.planes[p], images.thumbSize, "plane", "plane " + ps.planes[p].letter) +
                    "<figcaption>" + escape(ps.planes[p].letter) + " (" + ps.planes[p].depth +
                    ")</figcaption></figure>";
        html += "</div></div>\n<table><tr><th>plane</th><th>depth</th><th>encoded bytes</th><th>blocks</th>"
                "<th>bands with data</th><th>lines with data</th><th>raw bytes</th></tr>";
        for (const PlaneStats &pl : ps.planes)
            html += "<tr><td>" + escape(pl.letter) + "</td><td>" + pl.depth + "</td><td>" +
                    std::to_string(pl.encodedBytes) + "</td><td>" + std::to_string(pl.blocks) + "</td><td>" +
                    std::to_string(pl.bandsWithData) + "</td><td>" + std::to_string(pl.linesWithData) +
                    "</td><td>" + std::to_string(pl.rawBytes) + "</td></tr>";
        html += "</table>\n<h3>Band map</h3>" + legend(page) + bandMap(page) +
                "\n<h3>Encoded bytes per band</h3>" + bytePlot(page) + "\n</section>\n";
    }
    // The load event fires after the embedded images have been processed, so the script can judge
    // each preview by its natural width.
    html += "<script>" + std::string(kScript) + "</script>\n</body></html>\n";
    return true;
}

}  // namespace inkband::reader
