// image_input.cpp -- PNG (libpng), JPEG (libjpeg), TIFF (libtiff, every page)
// and PNM (P4, P5, P6) pages; the PNM reader also parses Ghostscript's page stream.
#include "host/image_input.h"

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <cstdlib>
#include <cerrno>
#include <cstdarg>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace inkband::host {

namespace {

constexpr int kMaxSide = 1 << 20;  // rows or columns beyond this are refused as unreasonable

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
        jpeg_read_header(&jpeg_, TRUE);
        JOCTET *icc = nullptr;
        unsigned int iccLength = 0;
        if (jpeg_read_icc_profile(&jpeg_, &icc, &iccLength) && icc) icc_.assign(icc, icc + iccLength);
        std::free(icc);
        if (jpeg_.jpeg_color_space == JCS_CMYK || jpeg_.jpeg_color_space == JCS_YCCK)
            return fail("CMYK JPEG images are not supported; convert the image to RGB");
        jpeg_.out_color_space = jpeg_.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_start_decompress(&jpeg_);
        if (jpeg_.output_width > kMaxSide || jpeg_.output_height > kMaxSide) return fail("image too large");
        return true;
    }

    bool nextPage(PageInfo &info) override {
        if (given_) return false;
        given_ = true;
        info.width = static_cast<int>(jpeg_.output_width);
        info.height = static_cast<int>(jpeg_.output_height);
        info.format = jpeg_.output_components == 1 ? PixelFormat::Gray8 : PixelFormat::Rgb8;
        info.iccProfile = icc_;
        return true;
    }

    bool readRow(uint8_t *row) override {
        if (setjmp(jerr_.jump)) return fail(jerr_.message + " at row " + std::to_string(jpeg_.output_scanline));
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&jpeg_, rows, 1) != 1 || jerr_.truncated)
            return fail("truncated image data at row " + std::to_string(jpeg_.output_scanline));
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
    bool given_ = false;             // the one page has been handed out
};

// ---- TIFF -----------------------------------------------------------------

thread_local std::string tiffMessage;  // libtiff's last error on this thread

void tiffError(const char *, const char *format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    tiffMessage = text;
}

// Every directory of a TIFF is a page, read whole through libtiff's RGBA
// interface, which knows every photometric and compression.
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
        pixels_.assign(static_cast<std::size_t>(width) * height, 0);
        tiffMessage.clear();
        if (!TIFFReadRGBAImageOriented(tiff_, width, height, pixels_.data(), ORIENTATION_TOPLEFT, 0))
            return fail(tiffMessage.empty() ? "unreadable page " + std::to_string(pages_) : tiffMessage);
        y_ = 0;
        uint32_t iccLength = 0;
        const void *icc = nullptr;
        info.iccProfile.clear();
        if (TIFFGetField(tiff_, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength)
            info.iccProfile.assign(static_cast<const uint8_t *>(icc),
                                   static_cast<const uint8_t *>(icc) + iccLength);
        info.width = width_;
        info.height = height_;
        info.format = gray_ ? PixelFormat::Gray8 : PixelFormat::Rgb8;
        return true;
    }

    int pageCount() const override { return tiff_ ? static_cast<int>(TIFFNumberOfDirectories(tiff_)) : 0; }

    bool readRow(uint8_t *row) override {
        if (y_ >= height_) return fail("row beyond the page");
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
    std::vector<uint32_t> pixels_;  // the page as libtiff's ABGR words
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

}  // namespace

std::unique_ptr<PageSource> cancellable(std::unique_ptr<PageSource> source, std::string name,
                                        CancelToken *cancel) {
    if (!source || !cancel) return source;
    return std::make_unique<CancellableSource>(std::move(source), std::move(name), cancel);
}

std::unique_ptr<PageSource> openImage(const std::string &path, InputKind kind, std::string &error,
                                      CancelToken *cancel) {
    return cancellable(openImageFile(path, kind, error), path, cancel);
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
