// image_input.cpp -- PNG (libpng), JPEG (libjpeg), TIFF (libtiff, every page)
// and PNM (P4, P5, P6) pages; the PNM reader also parses Ghostscript's page stream.
#include "host/image_input.h"

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstdarg>
#include <csetjmp>
#include <cstring>
#include <utility>
#include <vector>

namespace inkband::host {

namespace {

constexpr int kMaxSide = 1 << 20;  // rows or columns beyond this are refused as unreasonable

// Pixels per inch from a resolution and its unit, TIFF's and Exif's codes:
// 2 inch, 3 centimetre; 0 for no unit or a value out of reason.
double perInch(double value, int unit) {
    const double dpi = unit == 2 ? value : unit == 3 ? value * 2.54 : 0;
    return dpi >= 1 && dpi <= 100000 ? dpi : 0;
}

// What an Exif block says about the picture's placing.
struct ExifFacts {
    int orientation = 1;        // 1 to 8; 1 when not stored or out of range
    double xDpi = 0, yDpi = 0;  // stored resolution; 0: none
};

// Reads the first directory of the TIFF structure in an APP1 "Exif" segment.
// Every count and offset is checked against the segment, so a hostile one
// reads nothing outside it.
ExifFacts readExif(const uint8_t *data, std::size_t size) {
    ExifFacts facts;
    if (size < 6 + 8 || std::memcmp(data, "Exif\0\0", 6) != 0) return facts;
    const uint8_t *t = data + 6;
    const std::size_t n = size - 6;
    const bool little = t[0] == 'I' && t[1] == 'I';
    if (!little && !(t[0] == 'M' && t[1] == 'M')) return facts;
    const auto u16 = [&](std::size_t at) -> uint32_t {
        return little ? uint32_t{t[at]} | uint32_t{t[at + 1]} << 8 : uint32_t{t[at]} << 8 | uint32_t{t[at + 1]};
    };
    const auto u32 = [&](std::size_t at) -> uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    if (u16(2) != 42) return facts;
    const uint32_t ifd = u32(4);
    if (ifd < 8 || ifd > n - 2) return facts;
    const auto rational = [&](std::size_t entry) {
        const uint32_t at = u32(entry + 8);
        if (at > n - 8) return 0.0;
        const uint32_t den = u32(at + 4);
        return den ? static_cast<double>(u32(at)) / den : 0.0;
    };
    double xRes = 0, yRes = 0;
    int unit = 2;  // inches unless stored
    const uint32_t entries = std::min<uint32_t>(u16(ifd), static_cast<uint32_t>((n - ifd - 2) / 12));
    for (uint32_t i = 0; i < entries; ++i) {
        const std::size_t e = ifd + 2 + 12 * std::size_t{i};
        const uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
        if (count != 1) continue;
        if (tag == 0x0112 && type == 3) {
            const uint32_t o = u16(e + 8);
            facts.orientation = o >= 1 && o <= 8 ? static_cast<int>(o) : 1;
        } else if (tag == 0x0128 && type == 3) {
            unit = static_cast<int>(u16(e + 8));
        } else if (tag == 0x011A && type == 5) {
            xRes = rational(e);
        } else if (tag == 0x011B && type == 5) {
            yRes = rational(e);
        }
    }
    facts.xDpi = perInch(xRes, unit);
    facts.yDpi = perInch(yRes, unit);
    if (!facts.xDpi || !facts.yDpi) facts.xDpi = facts.yDpi = 0;
    return facts;
}

// ---- PNG ------------------------------------------------------------------

// libpng's errors end in a longjmp back to the call that set it up; the
// message is kept for the caller.
struct PngMessages {
    std::string error;    // libpng's last error
    std::string icc;      // why libpng dropped the iCCP chunk; empty when it did not
    int warnings = 0;     // other warnings: damaged data libpng read on
    std::string warning;  // the first of them
};
void pngError(png_structp png, png_const_charp message) {
    static_cast<PngMessages *>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}
// A dropped profile is reported as such; other warnings are counted.
void pngWarning(png_structp png, png_const_charp message) {
    auto *messages = static_cast<PngMessages *>(png_get_error_ptr(png));
    if (std::strncmp(message, "iCCP", 4) == 0)
        messages->icc = message;
    else if (!messages->warnings++)
        messages->warning = message;
}

class PngSource : public PageSource {
public:
    PngSource(std::string path, FILE *file) : path_(std::move(path)), file_(file) {}
    ~PngSource() override {
        png_destroy_read_struct(&png_, &info_, nullptr);
        if (file_) std::fclose(file_);
    }

    bool open() {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &pngMessage_, pngError, pngWarning);
        if (png_) info_ = png_create_info_struct(png_);
        if (!png_ || !info_) return fail("out of memory");
        if (setjmp(png_jmpbuf(png_))) return fail(pngMessage_.error);
        png_init_io(png_, file_);
        png_set_user_limits(png_, kMaxSide, kMaxSide);
        png_read_info(png_, info_);
        readIccProfile();
        png_uint_32 xPerMetre = 0, yPerMetre = 0;
        int unit = 0;
        if (png_get_pHYs(png_, info_, &xPerMetre, &yPerMetre, &unit) && unit == PNG_RESOLUTION_METER) {
            xDpi_ = perInch(xPerMetre / 100.0, 3);
            yDpi_ = perInch(yPerMetre / 100.0, 3);
        }
        png_set_expand(png_);    // palette to RGB, low-bit gray to 8 bits, transparency to alpha
        png_set_strip_16(png_);  // 16-bit samples to 8
        passes_ = png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        width_ = static_cast<int>(png_get_image_width(png_, info_));
        height_ = static_cast<int>(png_get_image_height(png_, info_));
        channels_ = png_get_channels(png_, info_);
        rowBytes_ = png_get_rowbytes(png_, info_);
        raw_.resize(rowBytes_);
        if (passes_ > 1) {  // interlaced: the rows only exist once every pass is read
            whole_.resize(rowBytes_ * static_cast<std::size_t>(height_));
            std::vector<png_bytep> rows(static_cast<std::size_t>(height_));
            for (int y = 0; y < height_; ++y)
                rows[static_cast<std::size_t>(y)] = whole_.data() + rowBytes_ * static_cast<std::size_t>(y);
            png_read_image(png_, rows.data());
        }
        return true;
    }

    bool nextPage(PageInfo &info) override {
        if (given_) return false;
        given_ = true;
        info.width = width_;
        info.height = height_;
        info.format = channels_ <= 2 ? PixelFormat::Gray8 : PixelFormat::Rgb8;
        info.iccProfile = icc_;
        info.iccError = pngMessage_.icc;
        info.orientation = 1;
        info.xDpi = xDpi_ && yDpi_ ? xDpi_ : 0;
        info.yDpi = xDpi_ && yDpi_ ? yDpi_ : 0;
        return true;
    }

    bool readRow(uint8_t *row) override {
        const uint8_t *src = nullptr;
        if (passes_ > 1) {
            src = whole_.data() + rowBytes_ * static_cast<std::size_t>(y_);
        } else {
            if (setjmp(png_jmpbuf(png_)))
                return fail((pngMessage_.error == "Read Error" ? "truncated image data" : pngMessage_.error) +
                            " at row " + std::to_string(y_));
            png_read_row(png_, raw_.data(), nullptr);
            src = raw_.data();
        }
        ++y_;
        composite(src, row);
        return true;
    }

    int damageWarnings() const override { return pngMessage_.warnings; }
    std::string firstDamageWarning() const override { return pngMessage_.warning; }

private:
    // The iCCP chunk's profile, kept for the colour conversion to judge.
    void readIccProfile() {
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(png_, info_, &name, &compression, &profile, &length) == PNG_INFO_iCCP && profile)
            icc_.assign(profile, profile + length);
    }

    // Alpha is composited over white paper; the colour samples pass through.
    void composite(const uint8_t *src, uint8_t *row) const {
        const int colours = channels_ <= 2 ? 1 : 3;
        const bool alpha = channels_ == 2 || channels_ == 4;
        for (int x = 0; x < width_; ++x) {
            const uint8_t *p = src + static_cast<std::size_t>(x) * channels_;
            const int a = alpha ? p[colours] : 255;
            for (int c = 0; c < colours; ++c)
                row[x * colours + c] = static_cast<uint8_t>((p[c] * a + 255 * (255 - a) + 127) / 255);
        }
    }

    bool fail(const std::string &message) {
        error_ = path_ + ": " + (message.empty() ? "unreadable PNG" : "PNG: " + message);
        return false;
    }

    std::string path_;            // for messages
    FILE *file_;                  // the open file
    png_structp png_ = nullptr;   // libpng reader
    png_infop info_ = nullptr;    // libpng image information
    PngMessages pngMessage_;      // libpng's last error and profile warning
    int width_ = 0, height_ = 0;  // image size
    int channels_ = 0;            // samples per pixel after expansion: 1 to 4
    int passes_ = 1;              // interlace passes
    std::size_t rowBytes_ = 0;    // bytes of one expanded row
    std::vector<uint8_t> raw_;    // one expanded row
    std::vector<uint8_t> whole_;  // every row of an interlaced image
    int y_ = 0;                   // next row
    bool given_ = false;          // the one page has been handed out
    std::vector<uint8_t> icc_;    // embedded ICC profile; empty: none
    double xDpi_ = 0, yDpi_ = 0;  // the pHYs chunk's resolution; 0: none
};

// ---- JPEG -----------------------------------------------------------------

// libjpeg's errors end in a longjmp back to the call that set it up.
struct JpegError {
    jpeg_error_mgr manager;  // libjpeg's part; first, so the pointers convert
    std::jmp_buf jump;       // where a failure lands
    std::string message;     // libjpeg's text for it
    bool truncated = false;  // the data ended early: libjpeg only warns and fills in gray
    int warnings = 0;        // other warnings: damaged data libjpeg decoded on
    std::string warning;     // the first of them
};

void jpegExit(j_common_ptr info) {
    auto *error = reinterpret_cast<JpegError *>(info->err);
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    error->message = text;
    std::longjmp(error->jump, 1);
}
void jpegMessage(j_common_ptr) {}
// Other warnings (stray bytes, a bad marker) still give the picture, as
// viewers show it; they are counted, for a warning or --strict's refusal.
void jpegEmit(j_common_ptr info, int level) {
    if (level >= 0) return;  // trace messages
    auto *error = reinterpret_cast<JpegError *>(info->err);
    if (info->err->msg_code == JWRN_JPEG_EOF) {
        error->truncated = true;
    } else if (!error->warnings++) {
        char text[JMSG_LENGTH_MAX];
        info->err->format_message(info, text);
        error->warning = text;
    }
}

class JpegSource : public PageSource {
public:
    JpegSource(std::string path, FILE *file) : path_(std::move(path)), file_(file) {}
    ~JpegSource() override {
        jpeg_destroy_decompress(&jpeg_);
        std::fclose(file_);
    }

    bool open() {
        jpeg_.err = jpeg_std_error(&jerr_.manager);
        jerr_.manager.error_exit = jpegExit;
        jerr_.manager.output_message = jpegMessage;
        jerr_.manager.emit_message = jpegEmit;
        jpeg_create_decompress(&jpeg_);
        if (setjmp(jerr_.jump)) return fail(jerr_.message);
        jpeg_stdio_src(&jpeg_, file_);
        jpeg_save_markers(&jpeg_, JPEG_APP0 + 2, 0xFFFF);  // where an embedded ICC profile lives
        jpeg_save_markers(&jpeg_, JPEG_APP0 + 1, 0xFFFF);  // Exif: orientation and resolution
        jpeg_read_header(&jpeg_, TRUE);
        for (jpeg_saved_marker_ptr m = jpeg_.marker_list; m; m = m->next)
            if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
                exif_ = readExif(m->data, m->data_length);
                break;
            }
        // JFIF's density first, as readers take it; Exif's where JFIF gives only an aspect.
        if (jpeg_.saw_JFIF_marker && (jpeg_.density_unit == 1 || jpeg_.density_unit == 2)) {
            exif_.xDpi = perInch(jpeg_.X_density, jpeg_.density_unit + 1);
            exif_.yDpi = perInch(jpeg_.Y_density, jpeg_.density_unit + 1);
            if (!exif_.xDpi || !exif_.yDpi) exif_.xDpi = exif_.yDpi = 0;
        }
        JOCTET *icc = nullptr;
        unsigned int iccLength = 0;
        if (jpeg_read_icc_profile(&jpeg_, &icc, &iccLength) && icc) icc_.assign(icc, icc + iccLength);
        std::free(icc);
        cmyk_ = jpeg_.jpeg_color_space == JCS_CMYK || jpeg_.jpeg_color_space == JCS_YCCK;
        // Adobe's writers (marked by their APP14 segment) store CMYK inverted: 0 is full ink.
        inverted_ = cmyk_ && jpeg_.saw_Adobe_marker;
        jpeg_.out_color_space = cmyk_ ? JCS_CMYK : jpeg_.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_start_decompress(&jpeg_);
        if (jpeg_.output_width > kMaxSide || jpeg_.output_height > kMaxSide) return fail("image too large");
        return true;
    }

    bool nextPage(PageInfo &info) override {
        if (given_) return false;
        given_ = true;
        info.width = static_cast<int>(jpeg_.output_width);
        info.height = static_cast<int>(jpeg_.output_height);
        info.format = cmyk_                          ? PixelFormat::Cmyk8
                      : jpeg_.output_components == 1 ? PixelFormat::Gray8
                                                     : PixelFormat::Rgb8;
        info.iccProfile = icc_;
        info.orientation = exif_.orientation;
        info.xDpi = exif_.xDpi;
        info.yDpi = exif_.yDpi;
        return true;
    }

    bool readRow(uint8_t *row) override {
        if (setjmp(jerr_.jump)) return fail(jerr_.message + " at row " + std::to_string(jpeg_.output_scanline));
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&jpeg_, rows, 1) != 1 || jerr_.truncated)
            return fail("truncated image data at row " + std::to_string(jpeg_.output_scanline));
        if (inverted_)
            for (std::size_t i = 0; i < 4 * std::size_t{jpeg_.output_width}; ++i)
                row[i] = static_cast<uint8_t>(255 - row[i]);
        return true;
    }

    int damageWarnings() const override { return jerr_.warnings; }
    std::string firstDamageWarning() const override { return jerr_.warning; }

private:
    bool fail(const std::string &message) {
        if (error_.empty()) error_ = path_ + ": JPEG: " + message;
        return false;
    }

    std::string path_;               // for messages
    FILE *file_;                     // the open file
    jpeg_decompress_struct jpeg_{};  // libjpeg's decoder
    JpegError jerr_{};               // its error handling
    std::vector<uint8_t> icc_;       // the embedded ICC profile; empty: none
    ExifFacts exif_;                 // orientation and resolution, JFIF's density over Exif's
    bool cmyk_ = false;              // CMYK (or YCCK) samples, handed on as device ink
    bool inverted_ = false;          // CMYK stored inverted, as Adobe's writers do
    bool given_ = false;             // the one page has been handed out
};

// ---- TIFF -----------------------------------------------------------------

thread_local std::string tiffMessage;  // libtiff's last error on this thread

void tiffError(const char *, const char *format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    tiffMessage = text;
}

// Every directory of a TIFF is a page, read whole: CMYK (separated) pages
// sample by sample as device ink, every other photometric and compression
// through libtiff's RGBA interface.
class TiffSource : public PageSource {
public:
    explicit TiffSource(std::string path) : path_(std::move(path)) {}
    ~TiffSource() override {
        if (tiff_) TIFFClose(tiff_);
    }

    bool open() {
        TIFFSetErrorHandler(tiffError);
        TIFFSetWarningHandler(nullptr);
        tiffMessage.clear();
        tiff_ = TIFFOpen(path_.c_str(), "r");
        return tiff_ ? true : fail("cannot open");
    }

    bool nextPage(PageInfo &info) override {
        if (pages_ > 0 && !TIFFReadDirectory(tiff_)) return false;  // no more pages
        ++pages_;
        uint32_t width = 0, height = 0;
        uint16_t samples = 1, photometric = PHOTOMETRIC_RGB;
        TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_PHOTOMETRIC, &photometric);
        if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
            uint64_t{width} * height > (uint64_t{1} << 28))
            return fail("unsupported image size " + std::to_string(width) + "x" + std::to_string(height) +
                        " on page " + std::to_string(pages_));
        width_ = static_cast<int>(width);
        height_ = static_cast<int>(height);
        gray_ = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && samples <= 2;
        cmyk_ = photometric == PHOTOMETRIC_SEPARATED;
        tiffMessage.clear();
        // The rows as stored: the upright source turns them by the tag.
        uint16_t orientation = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_ORIENTATION, &orientation);
        if (orientation < 1 || orientation > 8) orientation = ORIENTATION_TOPLEFT;
        if (cmyk_) {
            pixels_.clear();
            if (!readSeparated(samples)) return false;
        } else {
            ink_.clear();
            pixels_.assign(static_cast<std::size_t>(width) * height, 0);
            if (!TIFFReadRGBAImageOriented(tiff_, width, height, pixels_.data(), orientation, 0))
                return fail(tiffMessage.empty() ? "unreadable page " + std::to_string(pages_) : tiffMessage);
        }
        y_ = 0;
        uint32_t iccLength = 0;
        const void *icc = nullptr;
        info.iccProfile.clear();
        if (TIFFGetField(tiff_, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength)
            info.iccProfile.assign(static_cast<const uint8_t *>(icc),
                                   static_cast<const uint8_t *>(icc) + iccLength);
        info.width = width_;
        info.height = height_;
        info.format = cmyk_ ? PixelFormat::Cmyk8 : gray_ ? PixelFormat::Gray8 : PixelFormat::Rgb8;
        info.orientation = orientation;
        float xRes = 0, yRes = 0;
        uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_RESOLUTIONUNIT, &unit);
        const bool stored =
            TIFFGetField(tiff_, TIFFTAG_XRESOLUTION, &xRes) && TIFFGetField(tiff_, TIFFTAG_YRESOLUTION, &yRes);
        info.xDpi = stored ? perInch(xRes, unit) : 0;
        info.yDpi = stored ? perInch(yRes, unit) : 0;
        if (!info.xDpi || !info.yDpi) info.xDpi = info.yDpi = 0;
        return true;
    }

    int pageCount() const override { return tiff_ ? static_cast<int>(TIFFNumberOfDirectories(tiff_)) : 0; }

    bool readRow(uint8_t *row) override {
        if (y_ >= height_) return fail("row beyond the page");
        if (cmyk_) {
            const std::size_t bytes = 4 * static_cast<std::size_t>(width_);
            std::memcpy(row, ink_.data() + bytes * static_cast<std::size_t>(y_++), bytes);
            return true;
        }
        const uint32_t *src = pixels_.data() + static_cast<std::size_t>(y_++) * width_;
        for (int x = 0; x < width_; ++x) {
            const uint32_t p = src[x];
            const int a = static_cast<int>(TIFFGetA(p));  // composited over white paper
            const auto over = [a](uint32_t v) {
                return static_cast<uint8_t>((static_cast<int>(v) * a + 255 * (255 - a) + 127) / 255);
            };
            if (gray_) {
                row[x] = over(TIFFGetR(p));
            } else {
                row[3 * x] = over(TIFFGetR(p));
                row[3 * x + 1] = over(TIFFGetG(p));
                row[3 * x + 2] = over(TIFFGetB(p));
            }
        }
        return true;
    }

private:
    // A separated page's C M Y K samples into ink_, strips or tiles, either
    // planar layout: 8 bits as stored, 16 bits scaled to 8. Any other ink
    // set, depth or sample format is refused. An alpha sample composites
    // the inks over white paper.
    bool readSeparated(uint16_t samples) {
        const std::string page = " on page " + std::to_string(pages_);
        uint16_t inkSet = INKSET_CMYK, bits = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
        uint16_t extras = 0;
        uint16_t *extraKinds = nullptr;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_INKSET, &inkSet);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_EXTRASAMPLES, &extras, &extraKinds);
        if (inkSet != INKSET_CMYK || samples < 4 || samples - extras != 4)
            return fail("separated image with " + std::to_string(samples - extras) + " inks (not CMYK)" + page +
                        "; only CMYK separations are read");
        if ((bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT)
            return fail("CMYK with " + std::to_string(bits) + "-bit " +
                        (format == SAMPLEFORMAT_UINT ? "" : "non-integer ") + "samples" + page +
                        "; 8- and 16-bit integer CMYK are read");
        const bool alpha =
            extras > 0 && (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA);
        const bool premultiplied = alpha && extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
        const auto w = static_cast<std::size_t>(width_), h = static_cast<std::size_t>(height_);
        ink_.assign(4 * w * h, 0);
        std::vector<uint8_t> cover(alpha ? w * h : 0, 255);
        // One stored sample: C M Y K into ink_, the first extra into cover.
        const auto put = [&](std::size_t x, std::size_t y, int sample, const uint8_t *at) {
            uint16_t wide = 0;  // in the host's byte order, as libtiff hands it
            if (bits == 16) std::memcpy(&wide, at, sizeof wide);
            const int v = bits == 16 ? (wide * 255 + 32767) / 65535 : *at;
            if (sample < 4)
                ink_[4 * (y * w + x) + static_cast<std::size_t>(sample)] = static_cast<uint8_t>(v);
            else if (sample == 4 && alpha)
                cover[y * w + x] = static_cast<uint8_t>(v);
        };
        const int planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
        const int perPixel = planar == PLANARCONFIG_SEPARATE ? 1 : samples;  // samples in a stored pixel
        const std::size_t sampleBytes = bits / 8;
        if (TIFFIsTiled(tiff_)) {
            uint32_t tw = 0, th = 0;
            TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &th);
            const tmsize_t size = TIFFTileSize(tiff_);
            if (tw == 0 || th == 0 || size <= 0 ||
                static_cast<std::size_t>(size) <
                    std::size_t{tw} * th * static_cast<std::size_t>(perPixel) * sampleBytes)
                return fail("bad tile size" + page);
            std::vector<uint8_t> tile(static_cast<std::size_t>(size));
            for (std::size_t ty = 0; ty < h; ty += th)
                for (std::size_t tx = 0; tx < w; tx += tw)
                    for (int plane = 0; plane < planes; ++plane) {
                        if (TIFFReadTile(tiff_, tile.data(), static_cast<uint32_t>(tx), static_cast<uint32_t>(ty),
                                         0, static_cast<uint16_t>(plane)) < 0)
                            return fail(tiffMessage.empty() ? "unreadable tile" + page : tiffMessage);
                        for (std::size_t y = ty; y < std::min(ty + th, h); ++y)
                            for (std::size_t x = tx; x < std::min(tx + tw, w); ++x)
                                for (int i = 0; i < perPixel; ++i)
                                    put(x, y, plane + i,
                                        tile.data() +
                                            (((y - ty) * tw + (x - tx)) * static_cast<std::size_t>(perPixel) +
                                             static_cast<std::size_t>(i)) *
                                                sampleBytes);
                    }
        } else {
            const tmsize_t size = TIFFScanlineSize(tiff_);
            if (size <= 0 || static_cast<std::size_t>(size) < w * static_cast<std::size_t>(perPixel) * sampleBytes)
                return fail("bad row size" + page);
            std::vector<uint8_t> line(static_cast<std::size_t>(size));
            for (int plane = 0; plane < planes; ++plane)
                for (std::size_t y = 0; y < h; ++y) {
                    if (TIFFReadScanline(tiff_, line.data(), static_cast<uint32_t>(y),
                                         static_cast<uint16_t>(plane)) < 0)
                        return fail(tiffMessage.empty() ? "unreadable row " + std::to_string(y) + page
                                                        : tiffMessage);
                    for (std::size_t x = 0; x < w; ++x)
                        for (int i = 0; i < perPixel; ++i)
                            put(x, y, plane + i,
                                line.data() +
                                    (x * static_cast<std::size_t>(perPixel) + static_cast<std::size_t>(i)) *
                                        sampleBytes);
                }
        }
        if (alpha && !premultiplied)
            for (std::size_t p = 0; p < w * h; ++p)
                for (std::size_t i = 0; i < 4; ++i)
                    ink_[4 * p + i] = static_cast<uint8_t>((ink_[4 * p + i] * cover[p] + 127) / 255);
        return true;
    }

    bool fail(const std::string &message) {
        error_ = path_ + ": TIFF: " +
                 (tiffMessage.empty() || message == tiffMessage ? message : message + " (" + tiffMessage + ")");
        return false;
    }

    std::string path_;              // for messages
    TIFF *tiff_ = nullptr;          // the open file
    int pages_ = 0;                 // directories read
    int width_ = 0, height_ = 0;    // current page's size
    bool gray_ = false;             // one gray sample per pixel
    bool cmyk_ = false;             // separated: read as device ink into ink_
    std::vector<uint32_t> pixels_;  // the page as libtiff's ABGR words
    std::vector<uint8_t> ink_;      // a CMYK page as C M Y K bytes per pixel
    int y_ = 0;                     // next row
};

// ---- PNM ------------------------------------------------------------------

class PnmFileSource : public PageSource {
public:
    PnmFileSource(std::string path, FILE *file) : reader_(std::move(path), file) {}
    ~PnmFileSource() override { std::fclose(reader_.file()); }
    bool nextPage(PageInfo &info) override {
        if (given_) return false;
        given_ = true;
        if (!reader_.readHeader(info, error_)) {
            if (error_.empty()) error_ = reader_.name() + ": empty file";
            return false;
        }
        return true;
    }
    bool readRow(uint8_t *row) override { return reader_.readRow(row, error_); }

private:
    PnmReader reader_;    // the stream parser
    bool given_ = false;  // the one page has been handed out
};

}  // namespace

// PNM header: magic, width, height and (but for P4) maxval, separated by
// whitespace and comments, then one whitespace byte.
bool PnmReader::readHeader(PageInfo &info, std::string &error) {
    int c = std::fgetc(file_);
    if (c == EOF) return false;  // a clean end between images
    const int kind = std::fgetc(file_);
    if (c != 'P' || (kind != '4' && kind != '5' && kind != '6')) {
        error = name_ + ": not a PNM image (P4, P5 or P6) at image " + std::to_string(images_ + 1);
        return false;
    }
    auto number = [&](long &value) {
        int ch = std::fgetc(file_);
        for (;;) {
            if (ch == '#') {
                while (ch != '\n' && ch != EOF) ch = std::fgetc(file_);
            } else if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
                ch = std::fgetc(file_);
            } else {
                break;
            }
        }
        if (ch < '0' || ch > '9') return false;
        value = 0;
        while (ch >= '0' && ch <= '9') {
            value = value * 10 + (ch - '0');
            if (value > 1 << 24) return false;
            ch = std::fgetc(file_);
        }
        return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';  // exactly one whitespace byte follows
    };
    long width = 0, height = 0, maxval = 1;
    if (!number(width) || !number(height) || (kind != '4' && !number(maxval))) {
        error = name_ + ": bad or truncated PNM header";
        return false;
    }
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || maxval < 1 || maxval > 65535) {
        error = name_ + ": unsupported PNM size " + std::to_string(width) + "x" + std::to_string(height) +
                " or maxval " + std::to_string(maxval);
        return false;
    }
    ++images_;
    width_ = static_cast<int>(width);
    maxval_ = static_cast<int>(maxval);
    samples_ = kind == '6' ? 3 : 1;
    bitmap_ = kind == '4';
    y_ = 0;
    height_ = static_cast<int>(height);
    info.width = width_;
    info.height = height_;
    info.format = bitmap_ ? PixelFormat::K1 : samples_ == 3 ? PixelFormat::Rgb8 : PixelFormat::Gray8;
    info.orientation = 1;  // PNM stores neither orientation nor resolution
    info.xDpi = info.yDpi = 0;
    const std::size_t bytes = bitmap_ ? (static_cast<std::size_t>(width_) + 7) / 8
                                      : static_cast<std::size_t>(width_) * samples_ * (maxval_ > 255 ? 2 : 1);
    raw_.resize(bytes);
    return true;
}

bool PnmReader::readRow(uint8_t *row, std::string &error) {
    const bool asStored = bitmap_ || maxval_ == 255;  // read straight into the caller's row
    uint8_t *into = asStored ? row : raw_.data();
    if (y_ >= height_ || std::fread(into, 1, raw_.size(), file_) != raw_.size()) {
        error = name_ + ": truncated image data at row " + std::to_string(y_) + " of " + std::to_string(height_);
        return false;
    }
    ++y_;
    if (asStored) return true;
    const std::size_t n = static_cast<std::size_t>(width_) * samples_;
    for (std::size_t i = 0; i < n; ++i) {
        const long v = maxval_ > 255 ? (raw_[2 * i] << 8 | raw_[2 * i + 1]) : raw_[i];
        row[i] = static_cast<uint8_t>(std::min<long>(255, (v * 255 + maxval_ / 2) / maxval_));
    }
    return true;
}

InputKind detectInput(const std::string &path, std::string &error) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = path + ": is a directory";
        return InputKind::Unknown;
    }
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return InputKind::Unknown;
    }
    unsigned char head[8] = {};
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    const bool readError = std::ferror(f);
    std::fclose(f);
    if (readError) {
        error = path + ": cannot read (" + std::strerror(errno) + ")";
        return InputKind::Unknown;
    }
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n == 8 && std::memcmp(head, kPng, 8) == 0) return InputKind::Png;
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return InputKind::Jpeg;
    if (n >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0))
        return InputKind::Tiff;
    if (n >= 2 && head[0] == 'P' && (head[1] == '4' || head[1] == '5' || head[1] == '6')) return InputKind::Pnm;
    if (n >= 4 && (std::memcmp(head, "%PDF", 4) == 0 || std::memcmp(head, "%!", 2) == 0))
        return InputKind::Document;
    for (const char *sync : {"RaSt", "RaS2", "RaS3", "tSaR", "2SaR", "3SaR"})  // CUPS raster, either byte order
        if (n >= 4 && std::memcmp(head, sync, 4) == 0) return InputKind::CupsRaster;
    error = path + ": " +
            (n == 0 ? "empty file"
                    : "unsupported input (not PNG, JPEG, TIFF, PNM P4/P5/P6, PDF, PostScript or CUPS raster)");
    return InputKind::Unknown;
}

namespace {

// Another source, checked for cancellation between its rows.
class CancellableSource : public PageSource {
public:
    CancellableSource(std::unique_ptr<PageSource> source, std::string name, CancelToken *cancel)
        : source_(std::move(source)), name_(std::move(name)), cancel_(cancel) {}

    bool nextPage(PageInfo &info) override {
        if (stopped(cancel_, name_)) return false;
        return pass(source_->nextPage(info));
    }
    bool readRow(uint8_t *row) override {
        if (stopped(cancel_, name_)) return false;
        return pass(source_->readRow(row));
    }

private:
    bool pass(bool ok) {
        if (!ok) error_ = source_->error();
        return ok;
    }

    std::unique_ptr<PageSource> source_;  // the source read
    std::string name_;                    // the input, for messages
    CancelToken *cancel_;                 // checked before every page and row
};

std::unique_ptr<PageSource> openImageFile(const std::string &path, InputKind kind, std::string &error);

// Another source's pages turned upright by their stored orientation. A page
// that is not upright is read whole first: its first row may be the last
// stored row, or a stored column.
class UprightSource : public PageSource {
public:
    UprightSource(std::unique_ptr<PageSource> source, std::string name, CancelToken *cancel)
        : source_(std::move(source)), name_(std::move(name)), cancel_(cancel) {}

    // What the stored pages know of themselves passes through unchanged.
    int pageCount() const override { return source_->pageCount(); }
    int damageWarnings() const override { return source_->damageWarnings(); }
    std::string firstDamageWarning() const override { return source_->firstDamageWarning(); }

    bool nextPage(PageInfo &info) override {
        if (!source_->nextPage(info)) {
            error_ = source_->error();
            return false;
        }
        orientation_ = info.format == PixelFormat::K1 ? 1 : info.orientation;
        info.orientation = 1;
        if (orientation_ == 1) return true;
        width_ = info.width;
        height_ = info.height;
        pixel_ = rowBytes(info.format, 1);
        const std::size_t row = rowBytes(info.format, width_);
        if (row * static_cast<std::size_t>(height_) > (std::size_t{1} << 30)) {
            error_ = name_ + ": the image is too large to turn upright (" + std::to_string(width_) + "x" +
                     std::to_string(height_) + " pixels)";
            return false;
        }
        page_.resize(row * static_cast<std::size_t>(height_));
        for (int y = 0; y < height_; ++y) {
            if (stopped(cancel_, name_)) return false;
            if (!source_->readRow(page_.data() + row * static_cast<std::size_t>(y))) {
                error_ = source_->error();
                return false;
            }
        }
        if (transposed()) {
            std::swap(info.width, info.height);
            std::swap(info.xDpi, info.yDpi);
        }
        y_ = 0;
        return true;
    }

    bool readRow(uint8_t *row) override {
        if (orientation_ == 1) {
            if (source_->readRow(row)) return true;
            error_ = source_->error();
            return false;
        }
        // Upright pixel (x, y_) is stored at column sc, row sr: along the
        // stored rows or down the stored columns, either way round.
        const int across = transposed() ? height_ : width_;
        const bool mirrorColumns =
            orientation_ == 2 || orientation_ == 3 || orientation_ == 7 || orientation_ == 8;
        const bool mirrorRows = orientation_ == 3 || orientation_ == 4 || orientation_ == 6 || orientation_ == 7;
        const std::size_t storedRow = static_cast<std::size_t>(width_) * pixel_;
        for (int x = 0; x < across; ++x) {
            const int u = transposed() ? y_ : x, v = transposed() ? x : y_;
            const int sc = mirrorColumns ? width_ - 1 - u : u, sr = mirrorRows ? height_ - 1 - v : v;
            std::memcpy(row + static_cast<std::size_t>(x) * pixel_,
                        page_.data() + storedRow * static_cast<std::size_t>(sr) +
                            pixel_ * static_cast<std::size_t>(sc),
                        pixel_);
        }
        ++y_;
        return true;
    }

private:
    bool transposed() const { return orientation_ >= 5; }  // stored rows are upright columns

    std::unique_ptr<PageSource> source_;  // the stored pages
    std::string name_;                    // the input, for messages
    CancelToken *cancel_;                 // checked while a page is read whole
    int orientation_ = 1;                 // the current page's, 1 to 8
    int width_ = 0, height_ = 0;          // its stored size
    std::size_t pixel_ = 0;               // bytes per pixel
    std::vector<uint8_t> page_;           // the stored page, when not upright
    int y_ = 0;                           // next upright row
};

}  // namespace

std::unique_ptr<PageSource> cancellable(std::unique_ptr<PageSource> source, std::string name,
                                        CancelToken *cancel) {
    if (!source || !cancel) return source;
    return std::make_unique<CancellableSource>(std::move(source), std::move(name), cancel);
}

std::unique_ptr<PageSource> openImage(const std::string &path, InputKind kind, std::string &error,
                                      CancelToken *cancel) {
    std::unique_ptr<PageSource> source = openImageFile(path, kind, error);
    if (source) source = std::make_unique<UprightSource>(std::move(source), path, cancel);
    return cancellable(std::move(source), path, cancel);
}

namespace {

std::unique_ptr<PageSource> openImageFile(const std::string &path, InputKind kind, std::string &error) {
    if (kind == InputKind::Tiff) {
        auto tiff = std::make_unique<TiffSource>(path);
        if (!tiff->open()) {
            error = tiff->error();
            return nullptr;
        }
        return tiff;
    }
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (kind == InputKind::Pnm) return std::make_unique<PnmFileSource>(path, f);
    if (kind == InputKind::Jpeg) {
        auto jpeg = std::make_unique<JpegSource>(path, f);
        if (!jpeg->open()) {
            error = jpeg->error();
            return nullptr;
        }
        return jpeg;
    }
    auto png = std::make_unique<PngSource>(path, f);
    if (!png->open()) {
        error = png->error();
        return nullptr;
    }
    return png;
}

}  // namespace

}  // namespace inkband::host
