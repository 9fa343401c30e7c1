// image_input.cpp -- PNG (libpng) and PNM (P4, P5, P6) pages, read row by row;
// the PNM reader also parses Ghostscript's page stream.
#include "host/image_input.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace inkband::tools {

namespace {

constexpr int kMaxSide = 1 << 20;  // rows or columns beyond this are refused as unreasonable

// ---- PNG ------------------------------------------------------------------

// libpng's errors end in a longjmp back to the call that set it up; the
// message is kept for the caller.
struct PngMessages {
    std::string error;  // libpng's last error
    std::string icc;    // why libpng dropped the iCCP chunk; empty when it did not
};
void pngError(png_structp png, png_const_charp message) {
    static_cast<PngMessages *>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}
// Other warnings change nothing we print; a dropped profile does.
void pngWarning(png_structp png, png_const_charp message) {
    if (std::strncmp(message, "iCCP", 4) == 0) static_cast<PngMessages *>(png_get_error_ptr(png))->icc = message;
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
        png_set_expand(png_);      // palette to RGB, low-bit gray to 8 bits, transparency to alpha
        png_set_strip_16(png_);    // 16-bit samples to 8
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
            for (int y = 0; y < height_; ++y) rows[static_cast<std::size_t>(y)] = whole_.data() + rowBytes_ * static_cast<std::size_t>(y);
            png_read_image(png_, rows.data());
        }
        return true;
    }

    bool nextPage(PageInfo &info) override {
        if (given_) return false;
        given_ = true;
        info.width = width_;
        info.height = height_;
        info.format = channels_ <= 2 ? host::PixelFormat::Gray8 : host::PixelFormat::Rgb8;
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
                return fail((pngMessage_.error == "Read Error" ? "truncated image data" : pngMessage_.error) + " at row " +
                            std::to_string(y_));
            png_read_row(png_, raw_.data(), nullptr);
            src = raw_.data();
        }
        ++y_;
        composite(src, row);
        return true;
    }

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

    std::string path_;              // for messages
    FILE *file_;                    // the open file
    png_structp png_ = nullptr;     // libpng reader
    png_infop info_ = nullptr;      // libpng image information
    PngMessages pngMessage_;        // libpng's last error and profile warning
    int width_ = 0, height_ = 0;    // image size
    int channels_ = 0;              // samples per pixel after expansion: 1 to 4
    int passes_ = 1;                // interlace passes
    std::size_t rowBytes_ = 0;      // bytes of one expanded row
    std::vector<uint8_t> raw_;      // one expanded row
    std::vector<uint8_t> whole_;    // every row of an interlaced image
    int y_ = 0;                     // next row
    bool given_ = false;            // the one page has been handed out
    std::vector<uint8_t> icc_;      // embedded ICC profile; empty: none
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

} // namespace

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
    info.format = bitmap_ ? host::PixelFormat::K1 : samples_ == 3 ? host::PixelFormat::Rgb8 : host::PixelFormat::Gray8;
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
    if (n >= 2 && head[0] == 'P' && (head[1] == '4' || head[1] == '5' || head[1] == '6')) return InputKind::Pnm;
    if (n >= 4 && (std::memcmp(head, "%PDF", 4) == 0 || std::memcmp(head, "%!", 2) == 0)) return InputKind::Document;
    for (const char *sync : {"RaSt", "RaS2", "RaS3", "tSaR", "2SaR", "3SaR"})  // CUPS raster, either byte order
        if (n >= 4 && std::memcmp(head, sync, 4) == 0) return InputKind::CupsRaster;
    error = path + ": " + (n == 0 ? "empty file" : "unsupported input (not PNG, PNM P4/P5/P6, PDF, PostScript or CUPS raster)");
    return InputKind::Unknown;
}

std::unique_ptr<PageSource> openImage(const std::string &path, InputKind kind, std::string &error) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (kind == InputKind::Pnm) return std::make_unique<PnmFileSource>(path, f);
    auto png = std::make_unique<PngSource>(path, f);
    if (!png->open()) {
        error = png->error();
        return nullptr;
    }
    return png;
}

} // namespace inkband::tools
