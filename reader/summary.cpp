/* summary.cpp -- counts and compression per page and plane, text and JSON. */
#include "reader/summary.h"

#include <algorithm>
#include <cstdio>

namespace inkband::reader {

namespace {

// The p suffix keeps packed and unpacked planes of the same bit count apart: 2 bits read "2p" when
// packed, "2" when not.
std::string depthName(const PlaneFormat &format) {
    return std::to_string(format.bits) + (format.packed ? "p" : "");
}

// Bytes of one raster line of `pixels` pixels in a plane's format.
uint64_t lineBytes(int64_t pixels, const PlaneFormat &format) {
    // Rounds up, since a line that ends inside a byte still takes that byte: at 8 pixels per byte,
    // 2405 pixels need (2405 + 7) / 8 = 301 bytes. The divisor must not be 0.
    const int64_t perByte = pixelsOf(1, format);
    return static_cast<uint64_t>((pixels + perByte - 1) / perByte);
}

// std::to_string takes no precision, hence snprintf; a result longer than the buffer would be cut,
// not overrun it.
std::string fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// With right set the spaces go in front, which lines numbers up on their last digit. Text already
// at or over the width comes back whole, so a huge count pushes its row out of line but never
// loses digits.
std::string pad(const std::string &text, std::size_t width, bool right = true) {
    if (text.size() >= width) return text;
    return right ? std::string(width - text.size(), ' ') + text : text + std::string(width - text.size(), ' ');
}

}  // namespace

// An empty stream gives 0 rather than infinity or NaN, for which JSON has no number. 1000 raw
// bytes from 250 stream bytes give 4.
double compressionRatio(uint64_t rawBytes, uint64_t streamBytes) {
    return streamBytes ? static_cast<double>(rawBytes) / static_cast<double>(streamBytes) : 0.0;
}

// Turns the reader's pages into the figures that summaryText and summaryJson print. Each page's
// sheet and the preview colour are not set here and keep their defaults, so they have to be filled
// in before either of those is called if they are to show.
StreamStats summarize(const std::string &file, const ReadResult &result,
                      const std::vector<std::vector<PlaneFormat>> &formats, const std::string &depthSource) {
    // Filled by position, so these values must follow the order in which StreamStats declares its
    // members.
    StreamStats stats{file, result.streamBytes, depthSource, {}, 0};
    for (std::size_t i = 0; i < result.pages.size(); ++i) {
        const Page &page = result.pages[i];
        // Formats are matched to pages by index without a bounds check: the caller must pass an
        // entry for every page, even one without planes.
        const std::vector<PlaneFormat> &pageFormats = formats[i];
        PageStats ps{};
        ps.number = static_cast<int>(i + 1);
        ps.offset = page.offset;
        ps.streamBytes = page.streamBytes;
        ps.bandHeight = page.bandHeight;
        ps.formFeed = page.formFeed;
        ps.mode = page.mode;
        // Unpacks the bit mask into mode numbers, lowest first: 0x0A gives modes 1 and 3. Bit 0 is
        // passed over because mode 0 has no planes.
        for (int m = 1; m < kModeCount; ++m)
            if (page.modeCandidates & (1u << m)) ps.modes.push_back(m);
        for (const PlaneData &plane : page.planes)
            ps.letters += (ps.letters.empty() ? "" : " ") + letterName(plane.letter);
        ps.bands = page.bandCount;
        ps.bandsSent = static_cast<int64_t>(page.bands.size());
        ps.bandsSkipped = page.bandsSkipped;
        ps.skipCommands = page.skipCommands;
        ps.selectionCommands = page.selectionCommands;
        ps.lines = page.lineCount();
        // One width for the whole page: the raw size of each plane below is reckoned from it, not
        // from the plane's own longest line.
        ps.widthPixels = fitPage(page, pageFormats, 1, 1).pageWidth;
        ps.ink = inkBox(page, pageFormats);
        // The index p ties three things together: the plane, its format and bit p of each band's
        // dataMask. Reordering one of them alone would mix up the figures.
        for (std::size_t p = 0; p < page.planes.size(); ++p) {
            const PlaneData &plane = page.planes[p];
            PlaneStats pl{};
            pl.letter = letterName(plane.letter);
            pl.encodedBytes = plane.encodedBytes;
            pl.blocks = plane.blocksSent;
            pl.linesWithData = plane.lines.size();
            pl.widthBytes = plane.widthBytes;
            // Tests dataMask, not sentMask, so a block sent empty counts in blocks but not here.
            for (const SentBand &band : page.bands)
                if (band.dataMask & (1u << p)) ++pl.bandsWithData;
            // A plane without a format keeps an empty depth and 0 raw bytes, and so adds nothing
            // to the page's raw size or ratio.
            if (p < pageFormats.size()) {
                pl.depth = depthName(pageFormats[p]);
                // Counts every raster line of the page, skipped bands included, as an uncompressed
                // raster would hold them: 301 bytes by 3433 lines make 1033333.
                pl.rawBytes = lineBytes(ps.widthPixels, pageFormats[p]) * static_cast<uint64_t>(ps.lines);
            }
            ps.rawBytes += pl.rawBytes;
            ps.planes.push_back(pl);
        }
        stats.rawBytes += ps.rawBytes;
        stats.pages.push_back(std::move(ps));
    }
    return stats;
}

std::string describeColour(const PreviewColour &colour) {
    // The reason is appended to both answers, with its separator only when there is one.
    const std::string why = colour.reason.empty() ? "" : "; " + colour.reason;
    if (colour.profile.empty()) return "ink colours mixed (no soft proof)" + why;
    return "soft proof through " + colour.profile +
           (colour.description.empty() ? "" : " (\"" + colour.description + "\")") + ", " + colour.intent + why;
}

std::string summaryText(const StreamStats &stats) {
    std::string out = stats.file + ": " + std::to_string(stats.streamBytes) + " bytes, " +
                      std::to_string(stats.pages.size()) + (stats.pages.size() == 1 ? " page" : " pages") +
                      "; plane depths " + stats.depthSource + "\n";
    // An empty reason means there is nothing to say about previews; summaryJson applies the same
    // test.
    if (!stats.colour.reason.empty()) out += "previews: " + describeColour(stats.colour) + "\n";
    for (const PageStats &page : stats.pages) {
        out += "page " + std::to_string(page.number) + " (byte " + std::to_string(page.offset) + ", " +
               std::to_string(page.streamBytes) + " bytes): band height " + std::to_string(page.bandHeight);
        if (page.mode) {
            out += ", mode " + std::to_string(page.mode) + " (" + page.letters + ")";
            // The taken mode is itself among the candidates, so one entry means no ambiguity. With
            // modes 2 and 3 and mode 2 taken, the text names just 3.
            if (page.modes.size() > 1) {
                out += ", selections also fit mode";
                for (int m : page.modes)
                    if (m != page.mode) out += " " + std::to_string(m);
            }
        } else {
            out += ", no planes";
        }
        if (page.formFeed) out += ", form feed";
        out += "\n  " + std::to_string(page.bands) + " bands: " + std::to_string(page.bandsSent) + " sent, " +
               std::to_string(page.bandsSkipped) + " skipped in " + std::to_string(page.skipCommands) +
               " skip commands; " + std::to_string(page.selectionCommands) + " plane selections; " +
               std::to_string(page.lines) + " lines x " + std::to_string(page.widthPixels) + " pixels\n";
        // Mode 0 means nothing was selected, so there are no planes whose ink could be placed on a
        // paper.
        if (page.mode)
            out += "  paper: " + describeSheet(page.sheet) +
                   "\n  placement: " + describeInk(page.ink, page.sheet) + "\n";
        if (!page.planes.empty()) {
            // The heading's spacing matches the pad widths in the rows below (5, 5, 12, 7, 6, 6, 8
            // and 12, one space between); change them together.
            out += "  plane depth      encoded  blocks  bands  lines  width B          raw\n";
            for (const PlaneStats &pl : page.planes)
                out += "  " + pad(pl.letter, 5, false) + " " + pad(pl.depth, 5) + " " +
                       pad(std::to_string(pl.encodedBytes), 12) + " " + pad(std::to_string(pl.blocks), 7) + " " +
                       pad(std::to_string(pl.bandsWithData), 6) + " " + pad(std::to_string(pl.linesWithData), 6) +
                       " " + pad(std::to_string(pl.widthBytes), 8) + " " + pad(std::to_string(pl.rawBytes), 12) +
                       "\n";
        }
        out += "  raw raster " + std::to_string(page.rawBytes) + " bytes, ratio " +
               fixed(compressionRatio(page.rawBytes, page.streamBytes), 2) + ":1\n";
    }
    // Divides the sums rather than averaging the page ratios: pages of 1000 raw bytes in 100 and
    // 100 in 50 have ratios 10 and 2, but a stream of those 150 bytes has 7.33.
    out += "total: raw raster " + std::to_string(stats.rawBytes) + " bytes in " +
           std::to_string(stats.streamBytes) + " stream bytes, ratio " +
           fixed(compressionRatio(stats.rawBytes, stats.streamBytes), 2) + ":1\n";
    return out;
}

nlohmann::json summaryJson(const StreamStats &stats) {
    // Made an array explicitly, as is planes below, so that an empty list is written as [] and not
    // as null.
    nlohmann::json pages = nlohmann::json::array();
    for (const PageStats &page : stats.pages) {
        nlohmann::json planes = nlohmann::json::array();
        for (const PlaneStats &pl : page.planes)
            planes.push_back({{"letter", pl.letter},
                              {"depth", pl.depth},
                              {"encodedBytes", pl.encodedBytes},
                              {"blocks", pl.blocks},
                              {"bandsWithData", pl.bandsWithData},
                              {"linesWithData", pl.linesWithData},
                              {"widthBytes", pl.widthBytes},
                              {"rawBytes", pl.rawBytes}});
        // The sheet is null when no paper is known, while ink stays an object whose width is 0
        // when there is none. Unlike the text, the ratio is not rounded to two decimals.
        pages.push_back(
            {{"page", page.number},
             {"offset", page.offset},
             {"bytes", page.streamBytes},
             {"bandHeight", page.bandHeight},
             {"formFeed", page.formFeed},
             {"mode", page.mode},
             {"modeCandidates", page.modes},
             {"bands",
              {{"total", page.bands},
               {"sent", page.bandsSent},
               {"skipped", page.bandsSkipped},
               {"skipCommands", page.skipCommands},
               {"selectionCommands", page.selectionCommands}}},
             {"lines", page.lines},
             {"widthPixels", page.widthPixels},
             {"rawBytes", page.rawBytes},
             {"ratio", compressionRatio(page.rawBytes, page.streamBytes)},
             {"planes", planes},
             {"ink",
              {{"left", page.ink.left},
               {"top", page.ink.top},
               {"width", page.ink.width},
               {"height", page.ink.height}}},
             {"sheet", page.sheet.paper.empty() ? nlohmann::json(nullptr)
                                                : nlohmann::json{{"paper", page.sheet.paper},
                                                                 {"inferred", page.sheet.inferred},
                                                                 {"resolution", page.sheet.resolution},
                                                                 {"paperWidth", page.sheet.paperWidth},
                                                                 {"paperLength", page.sheet.paperLength},
                                                                 {"margin", page.sheet.margin},
                                                                 {"areaWidth", page.sheet.areaWidth},
                                                                 {"areaLength", page.sheet.areaLength}}}});
    }
    // The constant suits a stream that was read without error: summarize carries over neither ok
    // nor error from the ReadResult. Braces holding only pairs that start with a string become a
    // JSON object, so a key added here must keep that form.
    nlohmann::json out = {{"ok", true},
                          {"file", stats.file},
                          {"bytes", stats.streamBytes},
                          {"depths", stats.depthSource},
                          {"pageCount", stats.pages.size()},
                          {"pages", pages},
                          {"rawBytes", stats.rawBytes},
                          {"ratio", compressionRatio(stats.rawBytes, stats.streamBytes)}};
    const PreviewColour &colour = stats.colour;
    // Without a reason the previews key is left out altogether, not set to null, so a consumer has
    // to test for its presence.
    if (!colour.reason.empty())
        out["previews"] = colour.profile.empty() ? nlohmann::json{{"colour", "ink sum"}, {"reason", colour.reason}}
                                                 : nlohmann::json{{"colour", "soft proof"},
                                                                  {"profile", colour.profile},
                                                                  {"description", colour.description},
                                                                  {"intent", colour.intent},
                                                                  {"reason", colour.reason}};
    return out;
}

}  // namespace inkband::reader
