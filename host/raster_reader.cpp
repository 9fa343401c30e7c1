/* raster_reader.cpp -- CUPS raster input: page header checks naming the page
 * and field, and rows unpacked from chunky, banded or planar 1/8/16-bit samples. */
#include "host/raster_reader.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <unistd.h>

#include "host/device.h"

namespace inkband::host {

namespace {

// Pulls pages out of a file descriptor through libcups. A header is read, checked and copied into
// page_, then readRow delivers that page's rows one call at a time. Header requests run from
// nextPage through peekPage to readHeader and rasterLayout, while the input bytes arrive through
// the readInput callback, whose count and end flag later tell a clean end from a truncated one.
// rowsLeft_ ties the halves together: a new header is refused while rows remain, and a row is
// refused once none do. Rows go straight to the caller, through line_ and a converter, or out of
// planar_.
constexpr uint64_t kMaxPlanarBytes = uint64_t(1) << 30;  // largest planar page held in memory

using Clock = std::chrono::steady_clock;

// Samples per pixel of the colour spaces we take, 0 for the others.
int colorsOf(unsigned space) {
    // The 0 doubles as the reject signal in rasterLayout, so a space added here is accepted at
    // once and must also suit the format choice and the converters.
    switch (space) {
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW:
    case CUPS_CSPACE_K: return 1;
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB: return 3;
    case CUPS_CSPACE_CMYK: return 4;
    default: return 0;
    }
}

// A sample of bits 8 or 16 (native order after libcups) as 8 bits.
inline uint8_t sample8(const uint8_t *p, std::size_t index, unsigned bits) {
    if (bits == 8) return p[index];
    uint16_t v;
    // The copy avoids assuming that p is aligned for 16-bit access. Keeping the high byte
    // truncates rather than rounds: 0x80ff becomes 0x80.
    std::memcpy(&v, p + 2 * index, 2);
    return static_cast<uint8_t>(v >> 8);
}

}  // namespace

// Names more spaces than colorsOf accepts, so that a refusal can say RGBA or CMY instead of a bare
// number.
std::string colorSpaceName(unsigned space) {
    switch (space) {
    case CUPS_CSPACE_W: return "W";
    case CUPS_CSPACE_SW: return "SW";
    case CUPS_CSPACE_K: return "K";
    case CUPS_CSPACE_RGB: return "RGB";
    case CUPS_CSPACE_SRGB: return "SRGB";
    case CUPS_CSPACE_CMYK: return "CMYK";
    case CUPS_CSPACE_RGBA: return "RGBA";
    case CUPS_CSPACE_CMY: return "CMY";
    case CUPS_CSPACE_KCMY: return "KCMY";
    case CUPS_CSPACE_CIELab: return "CIELab";
    case CUPS_CSPACE_ADOBERGB: return "ADOBERGB";
    default: return std::to_string(space);
    }
}

// An enum field of a header as the file's bytes hold it: a file may hold any
// value there, which reading the field as its enum type may not meet.
template <typename Enum>
unsigned rawValue(const Enum &field) {
    // The copy below takes sizeof(unsigned) bytes, so an enum of another size would be read past
    // its end or only in part.
    static_assert(sizeof(Enum) == sizeof(unsigned));
    unsigned value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

bool rasterLayout(const cups_page_header2_t &h, RasterLayout &layout, std::string &error) {
    // Both enum fields are checked as raw values before anything reads them as enums.
    const unsigned space = rawValue(h.cupsColorSpace);
    const int colors = colorsOf(space);
    if (colors == 0) {
        error = "cupsColorSpace " + colorSpaceName(space) + " is not supported (W, SW, K, RGB, SRGB or CMYK)";
        return false;
    }
    if (const unsigned order = rawValue(h.cupsColorOrder); order > CUPS_ORDER_PLANAR) {
        error = "cupsColorOrder " + std::to_string(order) + " is not chunky, banded or planar";
        return false;
    }
    const unsigned bpc = h.cupsBitsPerColor;
    // One bit is limited to single-colour pages because the multi-colour paths unpack with
    // sample8, which handles 8 and 16 bits only.
    if (!(bpc == 8 || bpc == 16 || (bpc == 1 && colors == 1))) {
        error = "cupsBitsPerColor " + std::to_string(bpc) + " is not supported with " + colorSpaceName(space) +
                " (8 or 16; 1 for W, SW and K)";
        return false;
    }
    // With one sample per pixel the three orders store the same bytes, so such a page counts as
    // chunky whatever its header says. For 8-bit RGB the expected bits per pixel are 24 when
    // chunky, but 8 when banded or planar.
    const bool chunky = h.cupsColorOrder == CUPS_ORDER_CHUNKED || colors == 1;
    const unsigned bpp = chunky ? bpc * static_cast<unsigned>(colors) : bpc;
    if (h.cupsBitsPerPixel != bpp) {
        error = "cupsBitsPerPixel " + std::to_string(h.cupsBitsPerPixel) + " does not match cupsBitsPerColor " +
                std::to_string(bpc) + " with " + std::to_string(colors) + " colours (expected " +
                std::to_string(bpp) + ")";
        return false;
    }
    if (h.cupsWidth == 0 || h.cupsWidth > kMaxWidth) {
        error = "cupsWidth " + std::to_string(h.cupsWidth) + " is out of range (1 to " +
                std::to_string(kMaxWidth) + " pixels)";
        return false;
    }
    const uint64_t width = h.cupsWidth;
    // A banded line holds one byte-padded run per colour, a planar line a single colour. At width
    // 100, 8-bit CMYK needs 400 bytes chunky or banded and 100 planar; 1-bit K at width 10 needs
    // 2. The match must be exact, since line_ is sized from the header while the converters index
    // by width and colours.
    const uint64_t expected = h.cupsColorOrder == CUPS_ORDER_BANDED
                                  ? (width * bpc + 7) / 8 * static_cast<uint64_t>(colors)
                                  : (width * h.cupsBitsPerPixel + 7) / 8;
    if (h.cupsBytesPerLine != expected) {
        error = "cupsBytesPerLine " + std::to_string(h.cupsBytesPerLine) + " does not match cupsWidth " +
                std::to_string(width) + " at " + std::to_string(h.cupsBitsPerPixel) +
                " bits per pixel (expected " + std::to_string(expected) + ")";
        return false;
    }
    const unsigned xres = h.HWResolution[0], yres = h.HWResolution[1];
    if (xres != yres || !isSupportedResolution(static_cast<int>(xres))) {
        error = "HWResolution " + std::to_string(xres) + "x" + std::to_string(yres) + " is not supported (" +
                resolutionList() + " dpi, the same both ways)";
        return false;
    }
    // Pages are bounded by the longest page the device takes, so no header can
    // make a job run on for billions of rows.
    const unsigned maxRows = static_cast<unsigned>(maxPageRows(static_cast<int>(xres)));
    // The row limit depends on the resolution, so this check has to follow the one that accepts
    // xres.
    if (h.cupsHeight == 0 || h.cupsHeight > maxRows) {
        error = "cupsHeight " + std::to_string(h.cupsHeight) + " is out of range (1 to " +
                std::to_string(maxRows) + " rows at " + std::to_string(xres) + " dpi)";
        return false;
    }
    // Written only after every check has passed, so a refused header leaves layout as the caller
    // had it.
    layout.colors = colors;
    layout.resolution = static_cast<int>(xres);
    layout.format = bpc == 1      ? PixelFormat::K1
                    : colors == 1 ? PixelFormat::Gray8
                    : colors == 3 ? PixelFormat::Rgb8
                                  : PixelFormat::Cmyk8;
    // 8-bit chunky light values, and 1-bit K ink, are stored as the host takes them.
    layout.direct = chunky && (bpc == 8 ? space != CUPS_CSPACE_K : bpc == 1 && space == CUPS_CSPACE_K);
    return true;
}

RasterReader::RasterReader(int fd, const volatile std::sig_atomic_t *cancel) : fd_(fd), cancel_(cancel) {}

RasterReader::~RasterReader() {
    // raster_ is still null when no header was asked for or the open failed. The descriptor itself
    // is left to the caller.
    if (raster_) cupsRasterClose(raster_);
}

ssize_t RasterReader::readInput(void *context, unsigned char *buffer, size_t bytes) {
    auto *self = static_cast<RasterReader *>(context);
    for (;;) {
        const ssize_t got = ::read(self->fd_, buffer, bytes);
        // With *cancel_ set, the interrupted read falls through and returns -1, which makes
        // libcups give up instead of blocking again.
        if (got < 0 && errno == EINTR && !(self->cancel_ && *self->cancel_)) continue;  // not canceled: read on
        // Only a zero return counts as the end; readHeader and the row readers choose their
        // messages by this flag.
        if (got == 0) self->endOfInput_ = true;
        if (got > 0) self->inputBytes_ += static_cast<uint64_t>(got);
        return got;
    }
}

bool RasterReader::fail(std::string message) {
    error_ = std::move(message);
    return false;
}

NextPage RasterReader::peekPage(RasterPage &page) {
    // While a page is pending readHeader is not called, so its check for unread rows does not trip
    // over the page just peeked. End and Failed leave pending_ false, so the next call asks
    // readHeader again.
    if (!pending_) {
        const NextPage next = readHeader();
        if (next != NextPage::Page) return next;
        pending_ = true;
    }
    page = page_;
    return NextPage::Page;
}

NextPage RasterReader::nextPage(RasterPage &page) {
    const NextPage next = peekPage(page);
    pending_ = false;
    return next;
}

NextPage RasterReader::readHeader() {
    // On chunky and banded pages, rows left mean the stream still stands in pixel data, which
    // would be taken for a header.
    if (rowsLeft_ > 0) {
        fail("page " + std::to_string(page_.number) + ": " + std::to_string(rowsLeft_) + " rows not read");
        return NextPage::Failed;
    }
    if (!opened_) {
        // Set before the attempt, so the stream is opened at most once. Opening reads the sync
        // word, which is why it waits for the first page request instead of running in the
        // constructor.
        opened_ = true;
        raster_ = cupsRasterOpenIO(readInput, this, CUPS_RASTER_READ);
        if (!raster_) {
            if (inputBytes_ == 0) return NextPage::End;  // no input at all: no pages
            fail("not a CUPS raster stream: no known sync word at the start");
            return NextPage::Failed;
        }
    }
    if (!raster_) return NextPage::End;

    const int number = pagesRead_ + 1;
    const std::string at = "page " + std::to_string(number) + ": ";
    // libcups reports a clean end and a broken header alike, so the byte count taken here decides:
    // unchanged at the end of input means nothing of a further header arrived.
    const uint64_t before = inputBytes_;
    cups_page_header2_t h;
    if (!cupsRasterReadHeader2(raster_, &h)) {
        if (endOfInput_ && inputBytes_ == before) return NextPage::End;  // no byte after the last page
        if (endOfInput_)
            fail(at + "the raster ends within the page header");
        else
            fail(at + "the page header is corrupt (cupsHeight, cupsBytesPerLine, cupsBitsPerColor or "
                      "cupsBitsPerPixel out of range)");
        return NextPage::Failed;
    }
    // Counted before the checks below, so a header that parses but is refused still uses up its
    // page number.
    pagesRead_ = number;

    RasterLayout layout;
    std::string problem;
    if (!rasterLayout(h, layout, problem)) {
        fail(at + problem);
        return NextPage::Failed;
    }
    const NextPage bad = NextPage::Failed;
    const unsigned space = h.cupsColorSpace;
    const int colors = layout.colors;
    const unsigned xres = h.HWResolution[0];
    const std::string resolution = std::to_string(xres) + "x" + std::to_string(h.HWResolution[1]);
    const uint64_t width = h.cupsWidth;
    const bool chunky = h.cupsColorOrder == CUPS_ORDER_CHUNKED || colors == 1;
    // Page 1 sets the colour space and resolution for the job. Size, depth and colour order are
    // not compared and may differ from page to page.
    if (number == 1) {
        firstSpace_ = h.cupsColorSpace;
        firstResolution_ = static_cast<int>(xres);
    } else if (h.cupsColorSpace != firstSpace_) {
        fail(at + "cupsColorSpace changed from " + colorSpaceName(firstSpace_) + " on page 1 to " +
             colorSpaceName(space) + " within the job");
        return bad;
    } else if (static_cast<int>(xres) != firstResolution_) {
        fail(at + "HWResolution changed from " + std::to_string(firstResolution_) + " dpi on page 1 to " +
             resolution + " within the job");
        return bad;
    }
    // The product is what planar_ will occupy at one byte per sample, even for 16-bit input:
    // 8000x11000 in CMYK takes 352,000,000 bytes and passes. It cannot overflow 64 bits, as width
    // is at most 32767 and colours at most 4.
    if (!chunky && h.cupsColorOrder == CUPS_ORDER_PLANAR &&
        width * h.cupsHeight * static_cast<uint64_t>(colors) > kMaxPlanarBytes) {
        fail(at + "a planar page of " + std::to_string(width) + "x" + std::to_string(h.cupsHeight) +
             " pixels is too large to hold");
        return bad;
    }

    // Page state changes only from here on, after the last check. A refused header therefore
    // leaves rowsLeft_ at 0, and readRow refuses to read.
    page_ = RasterPage{};
    page_.number = number;
    page_.width = static_cast<int>(h.cupsWidth);
    page_.height = static_cast<int>(h.cupsHeight);
    page_.resolution = layout.resolution;
    page_.format = layout.format;
    page_.header = h;
    colors_ = colors;
    direct_ = layout.direct;
    rowsLeft_ = page_.height;
    line_.resize(h.cupsBytesPerLine);
    // An empty planar_ tells readRow that the new page's planes are not loaded yet.
    planar_.clear();
    planarRow_ = 0;
    return NextPage::Page;
}

void RasterReader::convertChunky(const uint8_t *in, uint8_t *out) const {
    const cups_page_header2_t &h = page_.header;
    const std::size_t samples = static_cast<std::size_t>(page_.width) * static_cast<std::size_t>(colors_);
    const bool ink = h.cupsColorSpace == CUPS_CSPACE_K;  // K counts ink; the row formats count light for gray
    if (h.cupsBitsPerColor == 1) {
        const std::size_t bytes = line_.size();  // W or SW: 1-bit K is read as stored
        for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(~in[i]);
        // Masking must follow the inversion, which turns zero padding into ones. At width 10 the
        // tail is 2 and the mask 0xc0, keeping the last byte's top two pixels.
        if (const unsigned tail = static_cast<unsigned>(page_.width) % 8)
            out[bytes - 1] &= static_cast<uint8_t>(0xff << (8 - tail));  // padding prints nothing
        return;
    }
    for (std::size_t i = 0; i < samples; ++i) {
        const uint8_t v = sample8(in, i, h.cupsBitsPerColor);
        // Only K is flipped, so full ink 255 becomes 0, black as light. CMYK samples stay ink
        // counts.
        out[i] = ink ? static_cast<uint8_t>(255 - v) : v;
    }
}

void RasterReader::convertBanded(const uint8_t *in, uint8_t *out) const {
    const unsigned bits = page_.header.cupsBitsPerColor;
    // Divides evenly, because rasterLayout required the line to be whole bands. For 16-bit RGB at
    // width 100 the line is 600 bytes and a band 200, so green of pixel 5 is read at byte 210 and
    // lands in out[16].
    const std::size_t band = line_.size() / static_cast<std::size_t>(colors_);
    const std::size_t width = static_cast<std::size_t>(page_.width);
    for (int c = 0; c < colors_; ++c) {
        const uint8_t *src = in + static_cast<std::size_t>(c) * band;
        for (std::size_t x = 0; x < width; ++x) out[x * colors_ + c] = sample8(src, x, bits);
    }
}

bool RasterReader::readPlanarPage() {
    const std::size_t width = static_cast<std::size_t>(page_.width);
    const std::size_t height = static_cast<std::size_t>(page_.height);
    const unsigned bits = page_.header.cupsBitsPerColor;
    // The stream holds all rows of one colour before the next colour starts, so not even the first
    // row is complete until the last plane is being read.
    planar_.assign(width * height * static_cast<std::size_t>(colors_), 0);
    for (int c = 0; c < colors_; ++c) {
        for (std::size_t y = 0; y < height; ++y) {
            if (cupsRasterReadPixels(raster_, line_.data(), static_cast<unsigned>(line_.size())) != line_.size())
                return fail("page " + std::to_string(page_.number) + ": the raster " +
                            (endOfInput_ ? "ends" : "is corrupt") + " at row " + std::to_string(y) +
                            " of colour " + std::to_string(c) + " (planar, " + std::to_string(height) + " rows)");
            // Starts at this colour's sample in the row's first pixel and then steps a whole pixel
            // at a time: at width 100 in CMYK, row 2 of colour 1 fills bytes 801, 805 and so on.
            uint8_t *dst = planar_.data() + y * width * colors_ + c;
            for (std::size_t x = 0; x < width; ++x) dst[x * colors_] = sample8(line_.data(), x, bits);
        }
    }
    return true;
}

bool RasterReader::readRow(uint8_t *row) {
    const auto start = Clock::now();
    bool ok = true;
    const cups_page_header2_t &h = page_.header;
    const std::size_t rowSize = rowBytes(page_.format, page_.width);
    if (rowsLeft_ <= 0) {
        ok = fail("page " + std::to_string(page_.number) + ": no rows left to read");
    } else if (h.cupsColorOrder == CUPS_ORDER_PLANAR && colors_ > 1) {
        // The first row of a planar page loads all of it; later calls only copy.
        if (planar_.empty()) ok = readPlanarPage();
        if (ok) std::memcpy(row, planar_.data() + planarRow_++ * rowSize, rowSize);
    } else {
        // A direct read writes line_.size() bytes into row, so the stored line length must equal
        // the row size of page_.format for every layout marked direct.
        uint8_t *target = direct_ ? row : line_.data();  // stored as the host takes it: no unpacking
        const int y = page_.height - rowsLeft_;
        if (cupsRasterReadPixels(raster_, target, static_cast<unsigned>(line_.size())) != line_.size())
            ok = fail("page " + std::to_string(page_.number) + ": the raster " +
                      (endOfInput_ ? "ends" : "is corrupt") + " at row " + std::to_string(y) + " of " +
                      std::to_string(page_.height));
        else if (!direct_ && (h.cupsColorOrder == CUPS_ORDER_CHUNKED || colors_ == 1))
            convertChunky(target, row);
        else if (!direct_)
            convertBanded(target, row);
    }
    // A failure drops the remaining rows: further readRow calls fail at once, and the next header
    // request is not refused for unread rows. It also keeps a partly filled planar_ from being
    // handed out.
    if (ok)
        --rowsLeft_;
    else
        rowsLeft_ = 0;
    // Failed calls count too, as does time spent waiting for input.
    readSeconds_ += std::chrono::duration<double>(Clock::now() - start).count();
    return ok;
}

}  // namespace inkband::host
