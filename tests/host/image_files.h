// image_files.h -- small test pictures written as JPEG (any colour space,
// with an ICC profile, an Exif block and a JFIF density), and gray ones as
// TIFF (orientation, resolution) and PNG (pHYs).
#pragma once

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace inkband::test {

// A gray picture of cells, each kCell pixels square: cells[row][column].
constexpr int kCell = 8;
using Cells = std::vector<std::vector<int>>;

inline std::vector<uint8_t> pixelsOf(const Cells &cells) {
    const int w = static_cast<int>(cells[0].size()) * kCell, h = static_cast<int>(cells.size()) * kCell;
    std::vector<uint8_t> px(static_cast<std::size_t>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<std::size_t>(y * w + x)] = static_cast<uint8_t>(cells[y / kCell][x / kCell]);
    return px;
}

// An Exif block's first directory: (tag, type, value) entries, SHORTs (type
// 3) in place, RATIONALs (type 5) as value/1 after the directory.
struct Entry {
    uint16_t tag, type;
    uint32_t value;
};
inline std::string exif(const std::vector<Entry> &entries, bool little) {
    std::string t = little ? std::string("II*\0", 4) : std::string("MM\0*", 4);
    const auto put16 = [&](uint32_t v) {
        const char lo = static_cast<char>(v & 0xFF), hi = static_cast<char>((v >> 8) & 0xFF);
        t += little ? std::string{lo, hi} : std::string{hi, lo};
    };
    const auto put32 = [&](uint32_t v) {
        put16(little ? v & 0xFFFF : v >> 16);
        put16(little ? v >> 16 : v & 0xFFFF);
    };
    put32(8);
    put16(static_cast<uint32_t>(entries.size()));
    uint32_t extra = 8 + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    std::vector<uint32_t> rationals;
    for (const Entry &e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(1);
        if (e.type == 5) {
            put32(extra);
            extra += 8;
            rationals.push_back(e.value);
        } else {
            put16(e.value);
            put16(0);
        }
    }
    put32(0);
    for (uint32_t r : rationals) {
        put32(r);
        put32(1);
    }
    return std::string("Exif\0\0", 6) + t;
}

// Writes a gray JPEG with an APP1 segment when app1 is set and a JFIF
// density (unit 0: an aspect only).
// What a JPEG carries besides its pixels.
struct JpegExtras {
    int quality = 100;           // libjpeg's quality, 1 to 100
    std::vector<uint8_t> icc;    // an ICC profile; empty: none
    std::string app1;            // an APP1 (Exif) block; empty: none
    int jfifUnit = 0;            // JFIF density unit: 0 none, 1 per inch, 2 per cm
    int jfifDensity = 1;         // JFIF density both ways
};

// Writes width x height pixels, rows in order, of 1 (gray), 3 (RGB) or 4
// (CMYK, as stored: libjpeg writes Adobe's marker) samples each.
inline void writeJpegPixels(const std::filesystem::path &path, int width, int height, int components,
                            const uint8_t *pixels, const JpegExtras &extras = {}) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, extras.quality, TRUE);
    c.density_unit = static_cast<UINT8>(extras.jfifUnit);
    c.X_density = c.Y_density = static_cast<UINT16>(extras.jfifDensity);
    jpeg_start_compress(&c, TRUE);
    if (!extras.icc.empty())
        jpeg_write_icc_profile(&c, extras.icc.data(), static_cast<unsigned>(extras.icc.size()));
    if (!extras.app1.empty())
        jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET *>(extras.app1.data()),
                          static_cast<unsigned>(extras.app1.size()));
    const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(components);
    for (JDIMENSION y = 0; y < c.image_height; ++y) {
        JSAMPROW rows[1] = {const_cast<uint8_t *>(pixels) + y * stride};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// The gray picture of cells as a JPEG at quality 100.
inline void writeJpeg(const std::filesystem::path &path, const Cells &cells, const std::string &app1,
                      int jfifUnit = 0, int jfifDensity = 1) {
    const std::vector<uint8_t> px = pixelsOf(cells);
    JpegExtras extras;
    extras.app1 = app1;
    extras.jfifUnit = jfifUnit;
    extras.jfifDensity = jfifDensity;
    writeJpegPixels(path, static_cast<int>(cells[0].size()) * kCell, static_cast<int>(cells.size()) * kCell, 1,
                    px.data(), extras);
}

// Writes a gray TIFF with an Orientation tag and, when xRes is set, a
// resolution; with cmyk a CMYK separation whose cyan holds the cells.
inline void writeTiff(const std::filesystem::path &path, const Cells &cells, int orientation, float xRes = 0,
                      float yRes = 0, int unit = RESUNIT_INCH, bool cmyk = false) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    const uint32_t w = static_cast<uint32_t>(cells[0].size() * kCell),
                   h = static_cast<uint32_t>(cells.size() * kCell);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, cmyk ? 4 : 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    if (xRes > 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, xRes);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, yRes);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, unit);
    }
    std::vector<uint8_t> px = pixelsOf(cells);
    if (cmyk) {
        std::vector<uint8_t> ink(px.size() * 4, 0);
        for (std::size_t i = 0; i < px.size(); ++i) ink[4 * i] = px[i];
        px = std::move(ink);
    }
    const std::size_t row = cmyk ? 4 * std::size_t{w} : w;
    for (uint32_t y = 0; y < h; ++y) TIFFWriteScanline(t, px.data() + y * row, y, 0);
    TIFFClose(t);
}

// Writes a gray PNG, with a pHYs chunk when pixelsPerMetre is set.
inline void writePng(const std::filesystem::path &path, const Cells &cells, uint32_t pixelsPerMetre) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    const auto w = static_cast<png_uint_32>(cells[0].size() * kCell),
               h = static_cast<png_uint_32>(cells.size() * kCell);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (pixelsPerMetre) png_set_pHYs(png, info, pixelsPerMetre, pixelsPerMetre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    std::vector<uint8_t> px = pixelsOf(cells);
    for (png_uint_32 y = 0; y < h; ++y) png_write_row(png, px.data() + y * w);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

}  // namespace inkband::test
