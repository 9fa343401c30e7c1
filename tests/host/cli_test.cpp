// cli_test.cpp -- the inkband program's print, feed and presets commands as a
// user runs them: every input format, bad command lines and bad inputs.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "image_files.h"
#include "documents.h"

namespace fs = std::filesystem;

namespace {

// Result of one run of the program.
struct RunResult {
    // The program's exit status as the shell passes it on, or -1 when the shell did not exit
    // normally.
    int status;       // exit status
    std::string err;  // standard error
    std::string out;  // standard output
};

// Runs the real program through the shell in a directory of its own, so a test can name its files
// without paths and see just what the program left behind.
class Cli : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time apart.
        dir = fs::temp_directory_path() / ("inkband-cli-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier process with the same id may have left, since several tests
        // compare the directory's listing.
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::setenv("PAPERSIZE", "letter", 1);  // the paper when no --paper is given, whatever the machine's
    }
    void TearDown() override { fs::remove_all(dir); }

    // args goes to the shell unquoted, so a test can redirect standard input ("- < two.tif") or
    // pass an empty argument (''). env is a variable assignment in front of the program and holds
    // for this run only, overriding the value set in SetUp.
    RunResult run(const std::string &args, const std::string &env = "") {
        const std::string cmd =
            "cd '" + dir.string() + "' && " + env + " '" INKBAND_PROGRAM "' " + args + " >stdout.txt 2>stderr.txt";
        const int raw = std::system(cmd.c_str());
        RunResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp("stderr.txt"), slurp("stdout.txt")};
        // The captured output is removed so that files() does not list it; the tests that look for
        // leftovers depend on this.
        fs::remove(dir / "stdout.txt");
        fs::remove(dir / "stderr.txt");
        return r;
    }
    // A file that cannot be opened gives an empty string. Two missing files would therefore
    // compare equal, so a test that compares streams should check the exit status as well.
    std::string slurp(const std::string &name) {
        std::ifstream f(dir / name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Binary mode and the string's own length keep zero bytes and line ends as they are; an
    // existing file is replaced.
    void write(const std::string &name, const std::string &bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    // Sorted, because directory_iterator gives no fixed order and the lists are compared whole.
    // Directories are listed along with files.
    std::vector<std::string> files() {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Set in SetUp and deleted with its contents in TearDown.
    fs::path dir;
};

// A test picture: a gray gradient with a dark square; value at (x, y).
uint8_t picture(int x, int y) { return static_cast<uint8_t>(x > 20 && x < 40 && y > 5 && y < 20 ? 10 : x * 4); }
// The gradient reaches 60 * 4 = 240 at the right edge; a width above 64 would wrap past 255 and
// start again from black. 61 is no multiple of 8, so one-bit rows end within a byte, and 27 rows
// do not fill whole bands of 8 lines.
constexpr int kW = 61, kH = 27;

// Writes the picture as a PNG of the given colour type and bit depth.
void writePng(const fs::path &path, int colourType, int bitDepth) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, kW, kH, bitDepth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Entry i is the gray (i, i, i), so an index is its own gray value and the row loop can store
    // picture() values unchanged.
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> palette(256);
        for (int i = 0; i < 256; ++i)
            palette[i] = {static_cast<png_byte>(i), static_cast<png_byte>(i), static_cast<png_byte>(i)};
        png_set_PLTE(png, info, palette.data(), 256);
    }
    png_write_info(png, info);
    const int channels = colourType == PNG_COLOR_TYPE_RGB          ? 3
                         : colourType == PNG_COLOR_TYPE_RGBA       ? 4
                         : colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                   : 1;
    // Holds for depths of 8 and 16; a smaller depth would give 0 bytes and an empty row.
    const int bytes = bitDepth / 8;
    std::vector<png_byte> row(static_cast<std::size_t>(kW * channels * bytes));
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < channels; ++c) {
                // Alpha is the last channel and stays at 255. Opaque pixels do not mix with a
                // background, so the variants with alpha must print like those without.
                const bool alpha = c == channels - 1 && (colourType & PNG_COLOR_MASK_ALPHA);
                const int v = alpha ? 255 : picture(x, y);
                // A 16-bit sample repeats the byte: 10 becomes 0x0A0A, which is 10 * 257, the
                // exact equivalent on the 16-bit scale. Reducing it to 8 bits gives 10 again, and
                // the byte order cannot matter.
                for (int b = 0; b < bytes; ++b)
                    row[static_cast<std::size_t>((x * channels + c) * bytes + b)] = static_cast<png_byte>(v);
            }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Gives the picture as binary PNM: kind '5' is gray with one sample per pixel, '6' is RGB with
// three equal ones. The "# test" line makes the program's header parser skip a comment.
std::string pnm(char kind, int maxval) {
    std::string s = std::string("P") + kind + "\n# test\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n" +
                    std::to_string(maxval) + "\n";
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < (kind == '6' ? 3 : 1); ++c) {
                // 65535 / 255 is exactly 257, so the 16-bit samples lose nothing: 10 becomes 2570,
                // or 0x0A0A.
                const int v = picture(x, y) * maxval / 255;
                // PNM stores samples in two bytes, high byte first, once maxval exceeds 255.
                if (maxval > 255) s += static_cast<char>(v >> 8);
                s += static_cast<char>(v & 0xFF);
            }
    return s;
}

// The first format's stream becomes the reference and the later ones must equal it byte for byte.
// This works because each writer stores the same gray values exactly, with equal colour channels,
// opaque alpha and no lossy compression.
TEST_F(Cli, EveryImageFormatPrintsTheSamePicture) {
    struct Format {
        const char *name;
        // Makes the input file; the PNM entries ignore the path and write the same name through
        // the fixture.
        std::function<void(const fs::path &)> make;
    };
    const Format formats[] = {
        {"gray8.png", [](const fs::path &p) { writePng(p, PNG_COLOR_TYPE_GRAY, 8); }},
        {"gray16.png", [](const fs::path &p) { writePng(p, PNG_COLOR_TYPE_GRAY, 16); }},
        {"grayalpha.png", [](const fs::path &p) { writePng(p, PNG_COLOR_TYPE_GRAY_ALPHA, 8); }},
        {"rgb8.png", [](const fs::path &p) { writePng(p, PNG_COLOR_TYPE_RGB, 8); }},
        {"rgba16.png", [](const fs::path &p) { writePng(p, PNG_COLOR_TYPE_RGBA, 16); }},
        {"palette.png", [](const fs::path &p) { writePng(p, PNG_COLOR_TYPE_PALETTE, 8); }},
        {"gray.pgm", [this](const fs::path &) { write("gray.pgm", pnm('5', 255)); }},
        {"gray16.pgm", [this](const fs::path &) { write("gray16.pgm", pnm('5', 65535)); }},
        {"rgb.ppm", [this](const fs::path &) { write("rgb.ppm", pnm('6', 255)); }},
    };
    std::string reference;
    for (const Format &f : formats) {
        f.make(dir / f.name);
        const RunResult r = run(std::string("print -q -p mono-fine ") + f.name + " -o out.prn");
        ASSERT_EQ(r.status, 0) << f.name << ": " << r.err;
        const std::string stream = slurp("out.prn");
        // Keeps the comparison from succeeding on streams that are all but empty.
        EXPECT_GT(stream.size(), 20u);
        if (reference.empty()) reference = stream;
        EXPECT_EQ(stream, reference) << f.name << " prints differently from gray8.png";
    }
}

// Writes the picture as a gray (quality 100) or RGB JPEG; returns the pixels
// libjpeg reads back, as a PNM of the same kind.
std::string writeJpeg(const fs::path &path, bool rgb) {
    // The channels are the picture divided by 1, 2 and 3, so a value of 240 gives red 240, green
    // 120 and blue 80. Swapped or merged channels would therefore change the print.
    const int components = rgb ? 3 : 1;
    std::vector<JSAMPLE> pixels(static_cast<std::size_t>(kW * kH * components));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int s = 0; s < components; ++s)
                pixels[static_cast<std::size_t>((y * kW + x) * components + s)] =
                    static_cast<JSAMPLE>(picture(x, y) / (s + 1));
    inkband::test::writeJpegPixels(path, kW, kH, components, pixels.data());
    // JPEG is lossy, so the pixels written are not the ones the program will see. The file is
    // decoded again here, and the caller prints that result for comparison. Three samples per
    // pixel are enough for both kinds.
    std::vector<JSAMPLE> row(kW * 3);
    jpeg_error_mgr err{};
    jpeg_decompress_struct d{};
    // libjpeg needs the error manager in place before the decompressor is created, since creating
    // it can already report an error.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    FILE *f = std::fopen(path.c_str(), "rb");
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    std::string pnm =
        std::string(rgb ? "P6" : "P5") + "\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n";
    // jpeg_read_scanlines moves output_scanline on, which ends the loop.
    while (d.output_scanline < d.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&d, rows, 1);
        // output_components is 1 for gray and 3 for RGB, so the rows match the P5 or P6 header.
        pnm.append(reinterpret_cast<const char *>(row.data()), static_cast<std::size_t>(kW * d.output_components));
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return pnm;
}

// Writes the picture as a TIFF of two pages: gray, then RGB with the blue halved.
void writeTiff(const fs::path &path) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (int page = 0; page < 2; ++page) {
        const int samples = page == 0 ? 1 : 3;
        // The tags are set again for each page because TIFFWriteDirectory below closes one
        // directory and starts a fresh one.
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, page == 0 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        // 8 rows per strip split the 27 rows into strips of 8, 8, 8 and 3, so the reader meets
        // several strips and a short last one.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
        std::vector<uint8_t> row(kW * 3);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x)
                for (int s = 0; s < samples; ++s)
                    row[x * samples + s] = static_cast<uint8_t>(s == 2 ? picture(x, y) / 2 : picture(x, y));
            TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
        }
        // Ends the page; what is written after this belongs to the next one.
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

// The same picture as a PPM with the blue halved, the TIFF's second page.
std::string halfBluePpm() {
    // The halving must stay the same integer division as in writeTiff, or the second page would no
    // longer print alike.
    std::string s = "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n";
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) s += static_cast<char>(c == 2 ? picture(x, y) / 2 : picture(x, y));
    return s;
}

// JPEG, multi-page TIFF and standard input print exactly what the same
// pixels print from PNM, and the streams decode.
TEST_F(Cli, JpegTiffAndStandardInputRoundTrip) {
    // writeJpeg makes the JPEG and returns its decoded pixels, so each pair of files holds the
    // same picture.
    write("gray-jpeg.pgm", writeJpeg(dir / "gray.jpg", false));
    write("rgb-jpeg.ppm", writeJpeg(dir / "rgb.jpg", true));
    writeTiff(dir / "two.tif");
    write("gray.pgm", pnm('5', 255));
    write("halfblue.ppm", halfBluePpm());
    // Two command lines that must give the same stream. One reads the format under test, the other
    // plain files, and "<" feeds standard input.
    struct Case {
        const char *args;     // prints a.prn
        const char *same;     // prints b.prn, which must be the same stream
        const char *decoded;  // part of decode's summary of a.prn
    };
    const Case cases[] = {
        {"gray.jpg", "gray-jpeg.pgm", "1 page"},
        {"rgb.jpg", "rgb-jpeg.ppm", "1 page"},
        {"two.tif", "gray.pgm halfblue.ppm", "2 pages"},
        {"--pages 2 two.tif", "halfblue.ppm", "1 page"},
        {"- < two.tif", "two.tif", "2 pages"},
        {"- < rgb.jpg", "rgb.jpg", "1 page"},
        {"gray.pgm - < gray.jpg", "gray.pgm gray.jpg", "2 pages"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult a = run(std::string("print -q -p color-high --resolution 300 -o a.prn ") + c.args);
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(run(std::string("print -q -p color-high --resolution 300 -o b.prn ") + c.same).status, 0);
        EXPECT_EQ(slurp("a.prn"), slurp("b.prn"));
        // Decoding uses the preset the job was printed with. It shows that the stream is well
        // formed, which two equal streams alone would not.
        const RunResult decoded = run("decode -p color-high a.prn");
        EXPECT_EQ(decoded.status, 0) << decoded.err;
        EXPECT_NE(decoded.out.find(c.decoded), std::string::npos) << decoded.out;
    }
    // Seven inputs and the two streams a.prn and b.prn make nine; a spooled copy of standard input
    // would be a tenth.
    EXPECT_EQ(files().size(), 9u) << "standard input left a file behind";
}

// Every line within the paper's printable width, every page within its
// length; the stream counts lines in whole bytes (1-bit) and pages in whole
// 8-line bands (300 dpi).
void expectWithinPaper(const std::string &decoded, int width, int rows) {
    // Both limits are rounded up to a multiple of 8: a width of 2475 becomes 2480 and 3225 rows
    // become 3232.
    width = (width + 7) / 8 * 8;
    rows = (rows + 7) / 8 * 8;
    std::istringstream in(decoded);
    std::string line;
    int pages = 0;
    while (std::getline(in, line)) {
        // Other lines of the summary lack this text and are passed over.
        const auto lines = line.find(" lines x ");
        if (lines == std::string::npos) continue;
        ++pages;
        // The line count is the word before " lines x ": the search goes back to the space in
        // front of it. The pixel count starts 9 characters on, the length of that text. From "3216
        // lines x 2480 pixels" this takes 3216 here and 2480 below.
        const int n = std::atoi(line.c_str() + line.rfind(' ', lines - 1) + 1);
        EXPECT_LE(std::atoi(line.c_str() + lines + 9), width) << line;
        EXPECT_LE(n, rows) << line;
    }
    // Without this a summary that lists no pages would pass unchecked.
    EXPECT_GT(pages, 0) << decoded;
}

TEST_F(Cli, ImagesArePlacedOnThePaper) {
    // 40000 one-bit pixels take 5000 bytes a row, so two rows are 10000 bytes, with each pixel
    // black.
    write("wide.pbm", "P4\n40000 2\n" + std::string(10000, '\xFF'));
    write("tall.pgm", "P5\n2480 3508\n255\n" + std::string(2480 * 3508, '\x80'));  // A4 at 300 dpi
    struct Case {
        const char *args;
        const char *warning;  // part of standard error; "" for none
        int width, rows;      // the printable area at 300 dpi
    };
    // Sizes follow from one pixel per dot at 300 dpi. wide.pbm is 40000 / 300 = 133.33 in long,
    // 125.08 in more than the 8.25 in that Letter can print. Unless --rotate 0 forbids it, the
    // long side is turned to run down the page. tall.pgm has 2480 - 2475 = 5 columns too many on
    // Letter, 0.02 in, and 3508 - 3225 = 283 rows, 0.94 in; on A4 it loses 75 dots each way, 0.25
    // in.
    const Case cases[] = {
        {"wide.pbm --rotate 0 --scaling none",
         "wide.pbm: page 1 is 133.33 x 0.01 in as placed, larger than the printable area of Letter "
         "(8.25 x 10.75 in): 125.08 in across and 0.00 in down are cut (try --fit)",
         2475, 3225},
        {"wide.pbm --scaling none", "wide.pbm: page 1 is 0.01 x 133.33 in as placed", 2475, 3225},
        {"wide.pbm", "", 2475, 3225},  // auto: fitted, since it is larger
        {"wide.pbm --fit", "", 2475, 3225},
        {"tall.pgm --fit", "", 2475, 3225},
        {"tall.pgm", "", 2475, 3225},
        {"tall.pgm --scaling none", "0.02 in across and 0.94 in down are cut", 2475, 3225},
        {"tall.pgm --paper a4 --scaling none", "0.25 in across and 0.25 in down are cut", 2405, 3433},  // margins
        {"tall.pgm --paper a4 --scale 90", "", 2405, 3433},
        {"tall.pgm --paper iso_a5_148x210mm --fill", "are cut", 1673, 2405},
        {"wide.pbm tall.pgm --rotate 0 --scaling none", "wide.pbm: page 1", 2475, 3225},  // one warning a job
        {"wide.pbm --scale 1 --paper a6", "", 1165, 1673},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = run(std::string("print -q -p mono-draft -o out.prn ") + c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        // PNM stores no resolution: said once, before any cut.
        const std::string said = " stores no resolution: placed at one pixel per dot (300 pixels per inch)\n";
        const std::size_t noResolution = r.err.find(said);
        ASSERT_NE(noResolution, std::string::npos) << r.err;
        // Drops the first line, the note about the missing resolution, so that what remains is the
        // warning about cutting or nothing.
        const std::string err = r.err.substr(r.err.find('\n') + 1);
        if (*c.warning) {
            EXPECT_NE(err.find("inkband: warning: "), std::string::npos) << err;
            EXPECT_NE(err.find(c.warning), std::string::npos) << err;
            // Looks for the word again behind its first occurrence; even a job with two pictures
            // that are cut may warn just once.
            EXPECT_EQ(err.find("warning", err.find("warning") + 1), std::string::npos) << "one warning: " << err;
        } else {
            EXPECT_EQ(err, "");
        }
        const RunResult decoded = run("decode -p mono-draft out.prn");
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        expectWithinPaper(decoded.out, c.width, c.rows);
    }
    // Without --paper the system's paper: $PAPERSIZE here.
    const RunResult a4 = run("print -q -p mono-draft --scaling none -o out.prn tall.pgm", "PAPERSIZE=A4");
    EXPECT_NE(a4.err.find("the printable area of A4"), std::string::npos) << a4.err;
    // A paper name the program does not know must fail the job, not fall back to some default
    // size.
    const RunResult unknown = run("print -q -p mono-draft -o out.prn tall.pgm", "PAPERSIZE=b0");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("the system's paper 'b0'"), std::string::npos) << unknown.err;
}

// Images print at their stored resolution (a pixel a dot when none is
// stored, said once), turned upright, and --scaling follows IPP's rules:
// on Letter at 300 dpi, a printable area of 2475 x 3225 dots. The pictures
// are black, 64 x 40 pixels, so decode's ink box is the placed size.
TEST_F(Cli, ImagesPrintAtTheirStoredResolution) {
    namespace t = inkband::test;
    // black is 5 rows of 8 cells and onItsSide is 8 rows of 5, the same picture lying on its side.
    const t::Cells black(5, std::vector<int>(8, 0)), onItsSide(8, std::vector<int>(5, 0));
    // Entries for the Exif data: x150 and y150 set the resolution, and turned marks a picture that
    // must be rotated to stand upright.
    const t::Entry x150{0x011A, 5, 150}, y150{0x011B, 5, 150}, turned{0x0112, 3, 6};
    struct Case {
        const char *file, *args;
        std::function<void(const fs::path &)> make;
        // Must match the size of the ink that decode reports, dot for dot.
        int width, height;  // placed, in dots
        bool noResolution;  // warned about
    };
    // The size is pixels * 300 / resolution: 64 x 40 at 96 per inch gives 200 x 125, and at 200
    // per inch 96 x 60, which --scale 50 halves to 48 x 30. Fitting turns the long side down the
    // page: 3225 rows leave 3225 * 40 / 64 = 2016 dots across. Held upright by --rotate 0, the
    // width limits it instead: 2475 * 40 / 64 = 1547 rows. At 2 per inch the picture measures 32 x
    // 20 in, so auto fits it and none cuts it to the printable area.
    const Case cases[] =
        {
            {"96.png", "", [&](const fs::path &p) { t::writePng(p, black, 3780); }, 200, 125, false},
            {"none.png", "", [&](const fs::path &p) { t::writePng(p, black, 0); }, 64, 40, true},
            {"200.jpg", "", [&](const fs::path &p) { t::writeJpeg(p, black, "", 1, 200); }, 96, 60, false},
            {"exif150.jpg", "",
             [&](const fs::path &p) {
        t::writeJpeg(p, black, t::exif({x150, y150}, true));
             },
             128, 80, false},
            {"side.jpg", "",
             [&](const fs::path &p) { t::writeJpeg(p, onItsSide, t::exif({turned}, false), 1, 200); }, 96, 60,
             false},
            {"100.tif", "", [&](const fs::path &p) { t::writeTiff(p, black, 1, 100, 100); }, 192, 120, false},
            // Landscape content sized to the page is turned to lie along portrait paper.
            {"100.tif", "--scaling fit", [&](const fs::path &p) { t::writeTiff(p, black, 1, 100, 100); }, 2016,
             3225, false},
            {"100.tif", "--fit --rotate 0", [&](const fs::path &p) { t::writeTiff(p, black, 1, 100, 100); }, 2475,
             1547, false},
            {"2.tif", "", [&](const fs::path &p) { t::writeTiff(p, black, 1, 2, 2); }, 2016, 3225,
             false},  // auto fits
            {"2.tif", "--scaling none", [&](const fs::path &p) { t::writeTiff(p, black, 1, 2, 2); }, 2475, 3225,
             false},
            {"none.png", "--scaling fill", [&](const fs::path &p) { t::writePng(p, black, 0); }, 2475, 3225, true},
            {"200.jpg", "--scale 50", [&](const fs::path &p) { t::writeJpeg(p, black, "", 1, 200); }, 48, 30,
             false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.args);
        // The picture is made anew for each case, since several cases share a file name.
        c.make(dir / c.file);
        const RunResult r =
            run(std::string("print -q -p mono-draft --paper letter -o out.prn ") + c.file + " " + c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        // Compares in both directions: the note must appear when no resolution is stored and must
        // be absent when one is.
        EXPECT_EQ(r.err.find("stores no resolution: placed at one pixel per dot") != std::string::npos,
                  c.noResolution)
            << r.err;
        const RunResult decoded = run("decode -p mono-draft --paper letter out.prn");
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        int width = 0, height = 0;
        const std::size_t at = decoded.out.find("placement: ink ");
        ASSERT_NE(at, std::string::npos) << decoded.out;
        // Both numbers have to be read; otherwise the zeros set above would be compared.
        ASSERT_EQ(std::sscanf(decoded.out.c_str() + at, "placement: ink %d x %d", &width, &height), 2);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

TEST_F(Cli, BitmapPagesAndSummary) {
    // P4: 1 = black; a 16 x 2 bitmap and the same as a gray image print alike.
    write("bits.pbm", std::string("P4\n16 2\n") + std::string("\xF0\x0F\x00\xFF", 4));
    // The bits F0 0F are 4 black, 8 white and 4 black pixels, and 00 FF are 8 white and 8 black.
    // The gray file spells out the same two rows with 0 for black and 255 for white. The strings
    // with zero bytes are built with explicit lengths, because a plain literal would end at the
    // first one.
    write("bits.pgm", std::string("P5\n16 2\n255\n") + std::string(4, '\0') + std::string(8, '\xFF') +
                          std::string(4, '\0') + std::string(8, '\xFF') + std::string(8, '\0'));
    RunResult a = run("print -p mono-draft bits.pbm -o a.prn");
    ASSERT_EQ(a.status, 0) << a.err;
    // Without -q the summary goes to standard output when the stream goes to a file.
    EXPECT_NE(a.out.find("a.prn: 1 page,"), std::string::npos) << a.out;
    ASSERT_EQ(run("print -q -p mono-draft bits.pgm -o b.prn").status, 0);
    EXPECT_EQ(slurp("a.prn"), slurp("b.prn"));
    // "-o -" writes the stream to standard output and the summary to standard error.
    const RunResult piped = run("print -p mono-draft bits.pbm -o -");
    ASSERT_EQ(piped.status, 0) << piped.err;
    // Equality with the file shows that nothing but the stream reaches standard output, so it can
    // be piped to a printer.
    EXPECT_EQ(piped.out, slurp("a.prn"));
    EXPECT_NE(piped.err.find("1 page,"), std::string::npos) << piped.err;
    // Two inputs are two pages.
    RunResult two = run("print -p color-high bits.pbm bits.pgm -o two.prn");
    // One name is given twice in two formats' clothing, a bitmap and a gray image, and each input
    // starts a page of its own.
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_NE(two.out.find("2 pages"), std::string::npos) << two.out;
    // Halftoning is the preset's unless --dither names one; fs is plain Floyd-Steinberg.
    write("grey.pgm", std::string("P5\n64 8\n255\n") + std::string(64 * 8, '\x80'));
    // The option under test and the stream it writes.
    struct Run {
        const char *dither, *out;
    };
    for (const Run &r : {Run{"", "x.prn"}, Run{"--dither error", "error.prn"}, Run{"--dither fs", "fs.prn"}})
        ASSERT_EQ(run(std::string("print -q -p color-high grey.pgm ") + r.dither + " -o " + r.out).status, 0)
            << r.dither;
    // The preset's own halftoning for color-high is the one --dither error names, so leaving the
    // option out changes nothing; fs must give a different stream, which shows that the option has
    // an effect.
    EXPECT_EQ(slurp("x.prn"), slurp("error.prn"));
    EXPECT_NE(slurp("x.prn"), slurp("fs.prn"));
}

TEST_F(Cli, BadCommandLinesAndInputsLeaveNoOutput) {
    // The inputs, good and bad, are made before the directory is listed, so that a later
    // difference in the listing can come only from the program.
    writePng(dir / "ok.png", PNG_COLOR_TYPE_RGB, 8);
    const std::string png = slurp("ok.png");
    write("truncated.png", png.substr(0, png.size() / 2));
    writeJpeg(dir / "ok.jpg", true);
    const std::string jpeg = slurp("ok.jpg");
    write("truncated.jpg", jpeg.substr(0, jpeg.size() / 2));
    // Needed just to make the truncated copy.
    fs::remove(dir / "ok.jpg");
    // The length is given because the data holds a zero byte; 3 + 1 + 7 = 11. The start looks like
    // a TIFF, so the file gets as far as the TIFF reader and fails there.
    write("notiff.tif", std::string("II*\0garbage", 11));
    writeTiff(dir / "two.tif");
    write("notes.txt", "hello\n");
    write("empty.png", "");
    // 30 of the 100 pixel bytes are three full rows, so the data runs out at row 3, counted from
    // 0.
    write("short.pgm", "P5\n10 10\n255\n" + std::string(30, 'x'));
    write("badheader.pgm", "P5\n10 -3\n255\n");
    fs::create_directory(dir / "folder");
    // An existing output, to show that a job which fails leaves it alone.
    write("old.prn", "old");
    const std::string cmykProfile = INKBAND_PROFILE_DIR "/color-normal.icc",
                      grayProfile = INKBAND_PROFILE_DIR "/mono-fine.icc";
    {
        std::ifstream f(cmykProfile, std::ios::binary);
        std::stringstream bytes;
        bytes << f.rdbuf();
        // Unlike notes.txt, the first 300 bytes of a real profile still open as one, and the error
        // comes only when lcms2 tries to build a conversion with it.
        write("cut.icc", bytes.str().substr(0, 300));
    }
    struct Case {
        // Passed to the shell as it stands, so some cases redirect standard input or give an empty
        // argument.
        std::string args;
        std::string message;  // part of standard error
    };
    // The cases cover unreadable and damaged inputs, settings outside their lists, options that
    // exclude each other, profiles of the wrong kind and outputs that cannot be written. /dev/full
    // can be opened but fails on writing, which tests the write error apart from the open error.
    // "./ok.png" names the input in another spelling, so comparing the names as text would not be
    // enough to protect it.
    const Case cases[] = {
        {"print missing.png -o out.prn", "missing.png: No such file or directory"},
        {"print notes.txt -o out.prn", "notes.txt: unsupported input"},
        {"print empty.png -o out.prn", "empty.png: empty file"},
        {"print truncated.png -o out.prn", "truncated.png: PNG: truncated image data at row"},
        {"print short.pgm -o out.prn", "short.pgm: truncated image data at row 3 of 10"},
        {"print truncated.jpg -o out.prn", "truncated.jpg: JPEG: truncated image data at row"},
        {"print notiff.tif -o out.prn", "notiff.tif: TIFF: "},
        {"print badheader.pgm -o out.prn", "badheader.pgm: bad or truncated PNM header"},
        {"print folder -o out.prn", "folder: is a directory"},
        {"print ok.png truncated.png -o out.prn", "truncated.png"},
        {"print ok.png -o old.prn -p nope", "unknown preset 'nope'"},
        {"print ok.png --set levelCode=10 --set typeCode=18 -o out.prn", "select no print mode"},
        {"print ok.png --set alternateMode=1 -o out.prn", "inkband feed"},
        {"print ok.png --set colour=1 -o out.prn", "unknown settings field 'colour'"},
        {"print ok.png --set lineWidth=20 -o out.prn", "the job's line width allows 1 to 20"},
        {"print ok.png --set levelCode=99 -o out.prn",
         "--set levelCode: 99 is not a value the printer's mode tables know (valid: 0, 5, 10, 15, 20)"},
        {"print ok.png --set monoRequest=2 -o out.prn", "(valid: 0, 1)"},
        {"print ok.png --set resolution=1 -o out.prn", "(valid: 300, 600)"},
        {"print ok.png --paper Tabloid -o out.prn",
         "--paper: 'Tabloid' is not a paper the printer takes (known: Letter, Legal"},
        {"print ok.png --fit --fill -o out.prn", "--fit excludes --fill"},
        {"print ok.png --scale 0 -o out.prn", "--scale: Value 0 not in range"},
        {"print ok.png --rotate 45 -o out.prn", "45 not in"},
        {"print ok.png --pages 1 -o out.prn", "--pages: ok.png is a single image"},
        {"print two.tif --pages 3- -o out.prn", "--pages 3-: two.tif has 2 pages"},
        {"print - - -o out.prn < ok.png", "standard input (-) can be given only once"},
        {"print - -o out.prn < notes.txt", "-: unsupported input"},
        {"print - -o out.prn < /dev/null", "-: empty file"},
        {"print ok.png --resolution 1200 -o out.prn", "1200 not in {300,600}"},
        {"print ok.png --dither fancy -o out.prn", "fancy not in"},
        {"print ok.png --pages 3-1 -o out.prn", "--pages: '3-1' is not a page list"},
        {"print ok.png --pages 1,,3 -o out.prn", "--pages: '1,,3' is not a page list"},
        {"print ok.png --profile missing.icc -o out.prn", "missing.icc: No such file or directory"},
        {"print ok.png --profile notes.txt -o out.prn", "notes.txt: not an ICC profile lcms2 accepts"},
        {"print ok.png --profile cut.icc -o out.prn", "cut.icc: lcms2 cannot use it with the RGB source profile"},
        {"print ok.png --profile " + grayProfile + " -o out.prn",
         "mono-fine.icc: gray output profile; the printer profile of preset 'color-normal' must be a CMYK output profile"},
        {"print ok.png -p mono-fine --profile " + cmykProfile + " -o out.prn", "must be a gray output profile"},
        {"print ok.png --input-profile " + cmykProfile + " -o out.prn",
         "color-normal.icc: CMYK output profile; the input profile must describe RGB or gray images"},
        {"print ok.png --input-profile notes.txt -o out.prn", "notes.txt: not an ICC profile lcms2 accepts"},
        {"print ok.png --intent vivid -o out.prn", "vivid not in"},
        {"print ok.png", "--output is required"},
        {"print -o out.prn", "inputs is required"},
        {"print ok.png -o nodir/out.prn", "nodir/out.prn: cannot create the output"},
        {"print ok.png -o ''", "-o: the output's name is empty (give a file name, or - for standard output)"},
        {"print ok.png -o /dev/full", "/dev/full: cannot write the output: No space left on device"},
        {"print ok.png -o ok.png", "-o: ok.png is also an input; the stream would replace it"},
        {"print ok.png -o ./ok.png", "-o: ./ok.png is also an input"},
        {"print ok.png --paper '' -o out.prn", "--paper: the value is empty"},
        {"print ok.png --pages '' -o out.prn", "--pages: the value is empty"},
        {"print ok.png --profile '' -o out.prn", "--profile: the value is empty"},
        {"feed -o out.prn -p nope", "unknown preset 'nope'"},
        {"feed", "--output is required"},
        {"frobnicate", "A subcommand is required"},
    };
    const std::vector<std::string> before = files();
    for (const Case &c : cases) {
        const RunResult r = run(c.args);
        // These are EXPECT checks, so one wrong case does not hide the ones after it.
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        // Compares the whole listing, which would also show a temporary file under a name the test
        // does not know.
        EXPECT_EQ(files(), before) << c.args << ": left a file behind";
    }
    EXPECT_EQ(slurp("old.prn"), "old");  // a failed run keeps an existing output as it was
    EXPECT_EQ(slurp("ok.png"), png);     // and every input
}

// Damaged image data the decoders read on (a stray marker in a JPEG's scan,
// a PNG chunk with a bad checksum) prints with one warning line that counts
// the decoder's warnings; --strict fails the job instead, leaving no file.
TEST_F(Cli, DamagedImagesWarnOnceOrFailWithStrict) {
    writeJpeg(dir / "ok.jpg", true);
    const std::string jpeg = slurp("ok.jpg");
    // FF DA begins the scan. The damage goes behind it, into the compressed picture data, where
    // the decoder can warn and read on; a damaged header could make the file unreadable.
    const std::size_t scan = jpeg.find("\xff\xda");
    ASSERT_NE(scan, std::string::npos);
    const std::size_t middle = scan + (jpeg.size() - scan) / 2;
    // The two bytes are inserted and no data is removed, so the file is not truncated as well.
    write("damaged.jpg", jpeg.substr(0, middle) + "\xff\xd3" + jpeg.substr(middle));
    fs::remove(dir / "ok.jpg");
    writePng(dir / "ok.png", PNG_COLOR_TYPE_RGB, 8);
    const std::string png = slurp("ok.png");
    const std::size_t afterHeader = 8 + 25;  // the signature, then IHDR's length, type, 13 bytes and CRC
    // A complete chunk of 16 bytes: the length 4, the type tEXt, the data "a\0bc" and four zero
    // bytes where the checksum belongs, which do not match. A text chunk is not needed to decode
    // the picture, so the reader can go on.
    write("damaged.png",
          png.substr(0, afterHeader) + std::string("\0\0\0\4tEXta\0bc\0\0\0\0", 16) + png.substr(afterHeader));
    fs::remove(dir / "ok.png");
    struct Case {
        const char *file;
        const char *firstWarning;
    };
    // The second text is part of the first message the decoder gives, which the program's line has
    // to quote.
    for (const Case &c : {Case{"damaged.jpg", "Corrupt JPEG data"}, Case{"damaged.png", "tEXt: CRC error"}}) {
        const RunResult warned = run(std::string("print -q ") + c.file + " -o out.prn");
        EXPECT_EQ(warned.status, 0) << c.file << ": " << warned.err;
        const std::string line = std::string("inkband: ") + c.file + ": warning: the image data is damaged (";
        // One line of its own (the test images store no resolution, which is another warning).
        const std::size_t at = warned.err.find(line);
        ASSERT_NE(at, std::string::npos) << c.file << ": " << warned.err;
        // The warning must begin a line of its own and not follow other text on the same line.
        EXPECT_TRUE(at == 0 || warned.err[at - 1] == '\n') << c.file << ": " << warned.err;
        EXPECT_EQ(warned.err.find(line, at + 1), std::string::npos) << c.file << ": " << warned.err;
        EXPECT_NE(warned.err.find(std::string("from the decoder, the first: ") + c.firstWarning),
                  std::string::npos)
            << c.file << ": " << warned.err;
        EXPECT_TRUE(fs::exists(dir / "out.prn")) << c.file;
        // Removed so that the check after the strict run cannot find the file of this one.
        fs::remove(dir / "out.prn");

        const RunResult strict = run(std::string("print -q --strict ") + c.file + " -o out.prn");
        EXPECT_EQ(strict.status, 2) << c.file;
        EXPECT_NE(strict.err.find("; --strict refuses it"), std::string::npos) << c.file << ": " << strict.err;
        EXPECT_FALSE(fs::exists(dir / "out.prn")) << c.file;
    }
}

// A PNG whose iCCP chunk holds no profile prints as sRGB, with one warning.
TEST_F(Cli, CorruptEmbeddedProfileFallsBackToSrgb) {
    writePng(dir / "ok.png", PNG_COLOR_TYPE_RGB, 8);
    const std::string png = slurp("ok.png");
    // "bad" is the profile's name, followed by its terminating zero and a zero for the compression
    // method.
    std::string data = std::string("bad") + '\0' + '\0';  // name, compression method
    // The garbage is compressed properly, so unpacking succeeds and the failure lies in the
    // contents not being a profile.
    const std::string garbage(400, 'x');
    std::vector<Bytef> packed(compressBound(garbage.size()));
    // compress takes the buffer's capacity in this variable and leaves the packed size in it, so
    // the data appended below is cut to what was written.
    uLongf packedSize = packed.size();
    ASSERT_EQ(
        compress(packed.data(), &packedSize, reinterpret_cast<const Bytef *>(garbage.data()), garbage.size()),
        Z_OK);
    data.append(reinterpret_cast<const char *>(packed.data()), packedSize);
    // PNG stores chunk lengths and checksums with the high byte first.
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    // The checksum covers the type and the data but not the length, so those two are joined first.
    // It is correct here, because a wrong one would get the chunk rejected before its profile is
    // looked at.
    const std::string body = "iCCP" + data;
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size())));
    const std::size_t afterHeader = 8 + 25;  // signature, IHDR
    // Inserted directly behind IHDR, since iCCP has to come before the image data.
    write("corrupt.png", png.substr(0, afterHeader) + be32(static_cast<uint32_t>(data.size())) + body + be32(crc) +
                             png.substr(afterHeader));
    // The same pixels without the chunk print as sRGB and give the stream to compare with.
    ASSERT_EQ(run("print ok.png -q -o ok.prn").status, 0);
    const RunResult r = run("print corrupt.png -q -o corrupt.prn");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string warning = "corrupt.png: warning: the embedded ICC profile is corrupt";
    EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
    // The first and the last occurrence are the same when the warning appears exactly once.
    EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << "more than one warning:\n" << r.err;
    EXPECT_EQ(slurp("corrupt.prn"), slurp("ok.prn"));
}

// A PDF of mixed pages: text, colour fills, a colour picture, a gray
// ramp, each a little different; the page at `huge` (from 1, 0: none) is
// a landscape page of 200 x 100 in, too large to turn onto the paper.
std::string mixedPdf(int pages, int huge = 0) {
    // An object's number is its index plus one: 1 is the catalog, 2 the page tree, 3 the font and
    // 4, added below, the picture. Object 2 stays empty until the numbers of the pages are known.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string picture;  // 16 x 16 RGB, hex
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            char rgb[8];
            // The largest values, 15 * 16 and 30 * 8, are both 240, so each channel keeps to two
            // hex digits; six digits and the terminator fit the 8 bytes.
            std::snprintf(rgb, sizeof rgb, "%02x%02x%02x", x * 16, y * 16, (x + y) * 8);
            picture += rgb;
        }
    // The ">" ends the data for the ASCIIHexDecode filter.
    objects.push_back(inkband::host::stream(picture + ">", " /Type /XObject /Subtype /Image /Width 16 /Height 16 "
                                                           "/ColorSpace /DeviceRGB /BitsPerComponent 8 "
                                                           "/Filter /ASCIIHexDecode"));
    std::string kids;
    for (int page = 1; page <= pages; ++page) {
        // The number this page object will get, with its contents right behind it: the first page
        // is object 5 with contents 6, the second 7 with contents 8. Adding another object between
        // the two pushes would break these references.
        const std::size_t number = objects.size() + 1;
        kids += std::to_string(number) + " 0 R ";
        // 14400 x 7200 points at 72 per inch are 200 x 100 in.
        const std::string box = page == huge ? "0 0 14400 7200" : "0 0 300 400";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Contents " +
                          std::to_string(number + 1) +
                          " 0 R /Resources << /Font << /F1 3 0 R >> /XObject << /P 4 0 R >> >> >>");
        const std::string n = std::to_string(page);
        // The text size and the places of the fills and the picture depend on the page number, so
        // pages written in the wrong order would change the stream.
        std::string content =
            "BT /F1 " + std::to_string(10 + page) + " Tf 20 360 Td (Page " + n + ": the quick brown fox) Tj ET\n";
        content += "1 0 0 rg " + std::to_string(20 + 10 * page) + " 200 80 60 re f 0 0.6 1 rg 150 180 90 " +
                   std::to_string(40 + 5 * page) + " re f\n";
        content += "q 120 0 0 120 " + std::to_string(10 * page) + " 40 cm /P Do Q\n";
        // Ten strips of 14 points run from x = 150 to 290, within the page's 300, in grays from
        // 0.0 to 0.9.
        for (int i = 0; i < 10; ++i)
            content += std::to_string(i / 10.0) + " g " + std::to_string(150 + 14 * i) + " 20 14 100 re f\n";
        objects.push_back(inkband::host::stream(content));
    }
    // Fills the slot kept for object 2, now that kids lists the pages.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return inkband::host::makePdf(objects);
}

// Pages on several threads make the stream one thread makes, byte for
// byte, in every kind of halftoning; a page that fails fails the job as it
// fails on one thread.
TEST_F(Cli, PageThreadsWriteTheSameStream) {
    // Seven pages are more than the three threads used below, so threads have to take on further
    // pages while the output stays in page order.
    write("mixed.pdf", mixedPdf(7));
    // Page 4 cannot be printed, with good pages before and after it.
    write("broken.pdf", mixedPdf(7, 4));
    // The jobs vary the preset and the halftoning, and include a page list with a gap and one
    // document given twice, where the page numbers start over.
    const char *const jobs[] = {
        "-p color-normal mixed.pdf",
        "-p photo --dither error mixed.pdf",
        "-p mono-fine mixed.pdf",
        "-p color-high --dither ordered --pages 2-3,5- mixed.pdf",
        "-p color-normal mixed.pdf --fit mixed.pdf",
    };
    for (const char *job : jobs) {
        const RunResult one = run(std::string("print -q --resolution 300 -j 1 -o one.prn ") + job);
        ASSERT_EQ(one.status, 0) << job << ": " << one.err;
        const RunResult three = run(std::string("print -q --resolution 300 -j 3 -o three.prn ") + job);
        ASSERT_EQ(three.status, 0) << job << ": " << three.err;
        // Messages must agree too, in text and order, whichever thread finishes first.
        EXPECT_EQ(three.err, one.err) << job;
        const std::string bytes = slurp("one.prn");
        EXPECT_GT(bytes.size(), 1000u) << job;
        // Compared inside EXPECT_TRUE so that a difference does not print two binary streams.
        EXPECT_TRUE(slurp("three.prn") == bytes) << job;
    }
    const RunResult one = run("print -q --resolution 300 -j 1 -o out.prn broken.pdf");
    // With three threads, later pages may be under way when page 4 fails. The job must still
    // report page 4 with the same text and status, and leave no output.
    const RunResult three = run("print -q --resolution 300 -j 3 -o out.prn broken.pdf");
    EXPECT_EQ(one.status, 2);
    EXPECT_NE(one.err.find("broken.pdf: page 4 is too large to turn"), std::string::npos) << one.err;
    EXPECT_EQ(three.status, one.status);
    EXPECT_EQ(three.err, one.err);
    EXPECT_FALSE(fs::exists(dir / "out.prn"));
}

TEST_F(Cli, FeedPresetsVersionAndHelp) {
    RunResult feed = run("feed -o feed.prn");
    ASSERT_EQ(feed.status, 0) << feed.err;
    // back() needs a stream that is not empty; the status check above comes first for that reason.
    EXPECT_EQ(slurp("feed.prn").back(), '\x0C');  // the job ends in a form feed
    RunResult presets = run("presets");
    ASSERT_EQ(presets.status, 0);
    // The newline put in front lets the first line match as well, so each name is looked for at
    // the start of a line.
    for (const char *line : {"color-normal ", "mono-draft ", "photo "})
        EXPECT_NE(("\n" + presets.out).find(std::string("\n") + line), std::string::npos) << presets.out;
    EXPECT_NE(
        presets.out.find(
            "photo             mode 7, input planes C M Y k (split into 8 output planes), input bits 4 4 4 4"),
        std::string::npos);
    EXPECT_NE(presets.out.find("--dither error"), std::string::npos) << presets.out;
    const RunResult fields = run("presets --fields");
    ASSERT_EQ(fields.status, 0);
    EXPECT_NE(
        fields.out.find("photo             typeCode=52 extraCode=0 monoRequest=0 resolution=600 alternateMode=0 "
                        "levelCode=0 blackVariant=0 levelVariant=0 lineWidth=5100\n"),
        std::string::npos)
        << fields.out;
    // Equal line counts mean that --fields lists as many presets as the plain listing.
    EXPECT_EQ(std::count(fields.out.begin(), fields.out.end(), '\n'),
              std::count(presets.out.begin(), presets.out.end(), '\n'));
    EXPECT_EQ(run("--version").out, "1.0.0\n");
    // Each help names the exit statuses its own command gives.
    const struct {
        // The arguments, and a part of the help text that they must print.
        const char *cmd, *status;
    } helps[] = {
        {"print --help", "Exit status: 0 success, 2 usage error or unusable input (no output file"},
        {"feed --help", "Exit status: 0 success, 2 usage error or failure"},
        {"presets --help", "Exit status: 0 success, 2 usage error.\n"},
        {"decode --help", "Exit status: 0 well-formed stream, 1 malformed stream"},
        {"--help", "Exit status: 0 success, 1 malformed stream (decode), 2 usage error"},
    };
    for (const auto &h : helps) {
        const RunResult help = run(h.cmd);
        EXPECT_EQ(help.status, 0) << h.cmd;
        EXPECT_NE(help.out.find("Usage"), std::string::npos) << h.cmd;
        EXPECT_NE(help.out.find(h.status), std::string::npos) << h.cmd << "\n" << help.out;
    }
}

// Documents: without the gs program its renderer is a clear error; with
// it, a PostScript page prints and --pages selects.
TEST_F(Cli, GhostscriptDocuments) {
    write("box.ps", "%!PS\n100 100 moveto 300 0 rlineto 0 300 rlineto closepath fill showpage\n"
                    "1 0 0 setrgbcolor 200 200 100 100 rectfill showpage\n");
    // With this PATH no gs can be found. The program itself still starts, because the shell runs
    // it by its path and needs no search.
    RunResult missing = run("print --renderer gs box.ps -o out.prn", "PATH=/nonexistent");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("install the package 'ghostscript'"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(dir / "out.prn"));

    // No renderer is named here, so the program's own choice has to print both pages.
    RunResult both = run("print --resolution 300 box.ps -o both.prn");
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_NE(both.out.find("2 pages"), std::string::npos) << both.out;
    RunResult second = run("print --resolution 300 --pages 2 box.ps -o second.prn");
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("1 page,"), std::string::npos) << second.out;

    // A PostScript error stops gs mid-document: an error naming the page and
    // gs's message, never the pages before it as a finished stream.
    write("cut.ps", "%!PS\n100 100 moveto 300 0 rlineto 0 300 rlineto closepath fill showpage\n"
                    "1 0 0 setrgbcolor 200 200 100 100 rectfi");
    for (const char *renderer : {"gs", "libgs"}) {
        // A build without the library cannot run this renderer, so the case is left out.
        if (!INKBAND_HAVE_LIBGS && std::string(renderer) == "libgs") continue;
        RunResult cut = run(std::string("print --resolution 300 --renderer ") + renderer + " cut.ps -o out.prn");
        EXPECT_EQ(cut.status, 2) << renderer;
        EXPECT_NE(cut.err.find("inkband: cut.ps: page 2: Ghostscript: Error: /undefined in rectfi"),
                  std::string::npos)
            << renderer << ": " << cut.err;
        EXPECT_FALSE(fs::exists(dir / "out.prn")) << renderer;
    }

    // Page lists, and a document on standard input.
    write("three.ps", "%!PS\n1 1 3 {pop 100 100 300 300 rectfill showpage} for\n");
    // The loop runs three times and pop discards its counter, which gives three equal pages. Both
    // lists, "1,3" and "2-", select two of them.
    for (const char *args : {"--pages 1,3 three.ps", "--pages 2- three.ps", "--pages 1,3 - < three.ps"}) {
        RunResult r = run(std::string("print --resolution 300 -o two.prn ") + args);
        ASSERT_EQ(r.status, 0) << args << ": " << r.err;
        EXPECT_NE(r.out.find("2 pages"), std::string::npos) << args << ": " << r.out;
    }
    // A page list beyond a PDF's end is refused before anything renders, naming its page count.
    if (INKBAND_HAVE_MUPDF) {
        // The gs program makes a real three-page PDF from three.ps. The status is asserted because
        // the checks below would mean nothing without the file.
        ASSERT_EQ(std::system(("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o '" +
                               (dir / "three.pdf").string() + "' '" + (dir / "three.ps").string() + "'")
                                  .c_str()),
                  0);
        // A single page, an open range that starts behind the end and a list of two pages, none of
        // which the document has.
        for (const char *pages : {"9", "4-", "5,7"}) {
            RunResult beyond = run(std::string("print --pages ") + pages + " three.pdf -o out.prn");
            EXPECT_EQ(beyond.status, 2) << pages;
            EXPECT_NE(beyond.err.find(std::string("--pages ") + pages + ": three.pdf has 3 pages"),
                      std::string::npos)
                << pages << ": " << beyond.err;
            EXPECT_FALSE(fs::exists(dir / "out.prn")) << pages;
        }
    }

    // A landscape page is turned to fit portrait paper, never cut; at its
    // own size it is turned and only the margins are cut.
    write("wide.ps", "%!PS\n<< /PageSize [792 612] >> setpagedevice 0 0 792 612 rectfill showpage\n");
    // The fitted page lies within the printable area, so there must be no warning; at its own
    // size, further down, it is larger and must give one.
    RunResult fitted = run("print -p mono-draft --fit -o fitted.prn wide.ps");
    ASSERT_EQ(fitted.status, 0) << fitted.err;
    EXPECT_EQ(fitted.err.find("warning"), std::string::npos) << fitted.err;
    RunResult decoded = run("decode -p mono-draft fitted.prn");
    // 8.25 x 10.60 in (upright it would be 8.25 x 6.38); one band of white above.
    EXPECT_NE(decoded.out.find("1 skipped in 1 skip commands; 1 plane selections; 3216 lines x 2480 pixels"),
              std::string::npos)
        << decoded.out;
    RunResult actual = run("print -p mono-draft --scaling none -o actual.prn wide.ps");
    ASSERT_EQ(actual.status, 0) << actual.err;
    EXPECT_NE(actual.err.find("page 1 is 8.50 x 11.00 in as placed"), std::string::npos) << actual.err;

    // The first line passes for a PDF, so the file reaches the renderer and fails there. The error
    // has to name the input file.
    write("broken.pdf", "%PDF-1.4\nthis is not a PDF body\n");
    for (const char *renderer : {"gs", "libgs"}) {
        if (!INKBAND_HAVE_LIBGS && std::string(renderer) == "libgs") continue;
        RunResult broken = run(std::string("print --renderer ") + renderer + " broken.pdf -o out.prn");
        EXPECT_EQ(broken.status, 2) << renderer;
        EXPECT_NE(broken.err.find("broken.pdf"), std::string::npos) << renderer << ": " << broken.err;
        EXPECT_FALSE(fs::exists(dir / "out.prn")) << renderer;
    }
}

// Ghostscript in process gives the stream the gs program gives, byte for
// byte: a real PDF's pages (text, vectors, a photograph) and PostScript.
TEST_F(Cli, GhostscriptInProcessMatchesTheProgram) {
    // Skipped rather than passed when there is nothing to compare: this needs the library and,
    // below, an installed document.
    if (!INKBAND_HAVE_LIBGS) GTEST_SKIP() << "built without libgs";
    const std::string pdf = "/usr/share/doc/ghostscript/GS9_Color_Management.pdf";  // package ghostscript-doc
    if (!fs::exists(pdf)) GTEST_SKIP() << pdf << " is not installed";
    write("marks.ps", "%!PS\n/Times-Roman findfont 40 scalefont setfont 0 0.5 0.2 setrgbcolor\n"
                      "72 600 moveto (PostScript) show 0.8 setgray 72 72 400 300 rectfill showpage\n");
    // The three jobs vary the preset, the resolution and the input, two from the PDF and one in
    // PostScript.
    const struct {
        std::string args;  // after "print -q --renderer R -o R.prn"
    } cases[] = {
        {"-p color-normal --resolution 300 --pages 1-2 " + pdf},
        {"-p photo --resolution 600 --pages 5 " + pdf},
        {"-p color-high --resolution 300 marks.ps"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult program = run("print -q --renderer gs -o gs.prn " + c.args);
        const RunResult inProcess = run("print -q --renderer libgs -o libgs.prn " + c.args);
        ASSERT_EQ(program.status, 0) << program.err;
        ASSERT_EQ(inProcess.status, 0) << inProcess.err;
        // Two streams that are equally empty would otherwise count as a match.
        EXPECT_GT(slurp("gs.prn").size(), 1000u);
        EXPECT_TRUE(slurp("gs.prn") == slurp("libgs.prn")) << "the streams differ";
    }
}

// SIGTERM while printing (gs still rendering an endless second page) ends the
// program by that signal with no output and no temporary left behind.
TEST_F(Cli, GhostscriptInterruptedPrintLeavesNothing) {
    // The first page completes and the second never does, so the job cannot finish before the
    // signal arrives.
    write("endless.ps", "%!PS\n100 100 moveto 300 300 lineto stroke showpage\n{} loop\n");
    // Started with fork and exec instead of run(), because the test needs the process id to signal
    // it and the true wait status, without a shell in between.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setpgid(0, 0);  // its own group, so gs ends with it
        // _exit leaves at once, without running the exit handlers or flushing the stdio buffers
        // that the child copied from the test program.
        if (chdir(dir.c_str()) != 0) _exit(126);
        execl(INKBAND_PROGRAM, INKBAND_PROGRAM, "print", "-q", "--resolution", "300", "endless.ps", "-o",
              "out.prn", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Set by the parent as well as the child: whichever runs first, the group exists before it is
    // signalled. If the child has already called exec this call fails, which does no harm, as the
    // child has set its group by then.
    setpgid(child, child);
    // The temporary appears once the job has started and gs is running.
    bool started = false;
    for (int i = 0; i < 3000 && !started; ++i) {  // up to 60 s on a loaded machine
        // The output is written under a temporary name that begins like this, so seeing one means
        // that the job is under way.
        for (const std::string &name : files()) started |= name.rfind("out.prn.tmp-", 0) == 0;
        if (!started) ::usleep(20000);
    }
    ::kill(-child, SIGTERM);
    int status = 0;
    // The wait comes before started is checked, so the child is collected even when the test is
    // about to fail.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(started) << "no temporary output appeared";
    // The program has to die of the signal itself, not catch it and exit with a status, so that
    // its caller can tell that it was interrupted.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // Just the input is left: neither out.prn nor the temporary seen above.
    EXPECT_EQ(files(), std::vector<std::string>{"endless.ps"});
}

}  // namespace
