// cli_test.cpp -- the inkband program's print, feed and presets commands as a
// user runs them: every input format, bad command lines and bad inputs.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Result of one run of the program.
struct RunResult {
    int status;          // exit status
    std::string err;     // standard error
    std::string out;     // standard output
};

class Cli : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("inkband-cli-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    RunResult run(const std::string &args, const std::string &env = "") {
        const std::string cmd = "cd '" + dir.string() + "' && " + env + " '" INKBAND_PROGRAM "' " + args +
                                " >stdout.txt 2>stderr.txt";
        const int raw = std::system(cmd.c_str());
        RunResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp("stderr.txt"), slurp("stdout.txt")};
        fs::remove(dir / "stdout.txt");
        fs::remove(dir / "stderr.txt");
        return r;
    }
    std::string slurp(const std::string &name) {
        std::ifstream f(dir / name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    void write(const std::string &name, const std::string &bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    std::vector<std::string> files() {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

// A test picture: a gray gradient with a dark square; value at (x, y).
uint8_t picture(int x, int y) { return static_cast<uint8_t>(x > 20 && x < 40 && y > 5 && y < 20 ? 10 : x * 4); }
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
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> palette(256);
        for (int i = 0; i < 256; ++i) palette[i] = {static_cast<png_byte>(i), static_cast<png_byte>(i), static_cast<png_byte>(i)};
        png_set_PLTE(png, info, palette.data(), 256);
    }
    png_write_info(png, info);
    const int channels = colourType == PNG_COLOR_TYPE_RGB ? 3 : colourType == PNG_COLOR_TYPE_RGBA ? 4
                         : colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
    const int bytes = bitDepth / 8;
    std::vector<png_byte> row(static_cast<std::size_t>(kW * channels * bytes));
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < channels; ++c) {
                const bool alpha = c == channels - 1 && (colourType & PNG_COLOR_MASK_ALPHA);
                const int v = alpha ? 255 : picture(x, y);
                for (int b = 0; b < bytes; ++b) row[static_cast<std::size_t>((x * channels + c) * bytes + b)] = static_cast<png_byte>(v);
            }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

std::string pnm(char kind, int maxval) {
    std::string s = std::string("P") + kind + "\n# test\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n" +
                    std::to_string(maxval) + "\n";
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < (kind == '6' ? 3 : 1); ++c) {
                const int v = picture(x, y) * maxval / 255;
                if (maxval > 255) s += static_cast<char>(v >> 8);
                s += static_cast<char>(v & 0xFF);
            }
    return s;
}

TEST_F(Cli, EveryImageFormatPrintsTheSamePicture) {
    struct Format {
        const char *name;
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
        EXPECT_GT(stream.size(), 20u);
        if (reference.empty()) reference = stream;
        EXPECT_EQ(stream, reference) << f.name << " prints differently from gray8.png";
    }
}

TEST_F(Cli, BitmapPagesAndSummary) {
    // P4: 1 = black; a 16 x 2 bitmap and the same as a gray image print alike.
    write("bits.pbm", std::string("P4\n16 2\n") + std::string("\xF0\x0F\x00\xFF", 4));
    write("bits.pgm", std::string("P5\n16 2\n255\n") + std::string(4, '\0') + std::string(8, '\xFF') +
                          std::string(4, '\0') + std::string(8, '\xFF') + std::string(8, '\0'));
    RunResult a = run("print -p mono-draft bits.pbm -o a.prn");
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_NE(a.out.find("a.prn: 1 page,"), std::string::npos) << a.out;
    ASSERT_EQ(run("print -q -p mono-draft bits.pgm -o b.prn").status, 0);
    EXPECT_EQ(slurp("a.prn"), slurp("b.prn"));
    // "-o -" writes the stream to standard output and the summary to standard error.
    const RunResult piped = run("print -p mono-draft bits.pbm -o -");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, slurp("a.prn"));
    EXPECT_NE(piped.err.find("1 page,"), std::string::npos) << piped.err;
    // Two inputs are two pages.
    RunResult two = run("print -p color-high bits.pbm bits.pgm -o two.prn");
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_NE(two.out.find("2 pages"), std::string::npos) << two.out;
}

TEST_F(Cli, BadCommandLinesAndInputsLeaveNoOutput) {
    writePng(dir / "ok.png", PNG_COLOR_TYPE_RGB, 8);
    const std::string png = slurp("ok.png");
    write("truncated.png", png.substr(0, png.size() / 2));
    write("notes.txt", "hello\n");
    write("empty.png", "");
    write("short.pgm", "P5\n10 10\n255\n" + std::string(30, 'x'));
    write("badheader.pgm", "P5\n10 -3\n255\n");
    write("wide.pbm", "P4\n40000 1\n" + std::string(5000, '\0'));
    write("old.prn", "old");
    const std::string cmykProfile = INKBAND_PROFILE_DIR "/color-normal.icc", grayProfile = INKBAND_PROFILE_DIR "/mono-fine.icc";
    {
        std::ifstream f(cmykProfile, std::ios::binary);
        std::stringstream bytes;
        bytes << f.rdbuf();
        write("cut.icc", bytes.str().substr(0, 300));
    }
    struct Case {
        std::string args;
        std::string message;  // part of standard error
    };
    const Case cases[] = {
        {"print missing.png -o out.prn", "missing.png: No such file or directory"},
        {"print notes.txt -o out.prn", "notes.txt: unsupported input"},
        {"print empty.png -o out.prn", "empty.png: empty file"},
        {"print truncated.png -o out.prn", "truncated.png: PNG: truncated image data at row"},
        {"print short.pgm -o out.prn", "short.pgm: truncated image data at row 3 of 10"},
        {"print badheader.pgm -o out.prn", "badheader.pgm: bad or truncated PNM header"},
        {"print wide.pbm -o out.prn", "40000 pixels wide; the printer interface allows at most 32767"},
        {"print ok.png truncated.png -o out.prn", "truncated.png"},
        {"print ok.png -o old.prn -p nope", "unknown preset 'nope'"},
        {"print ok.png --set levelCode=10 --set typeCode=18 -o out.prn", "select no print mode"},
        {"print ok.png --set alternateMode=1 -o out.prn", "inkband feed"},
        {"print ok.png --set colour=1 -o out.prn", "unknown settings field 'colour'"},
        {"print ok.png --set lineWidth=20 -o out.prn", "ok.png: page 1 is 61 pixels wide"},
        {"print ok.png --resolution 1200 -o out.prn", "1200 not in {300,600}"},
        {"print ok.png --dither fancy -o out.prn", "fancy not in"},
        {"print ok.png --pages 3-1 -o out.prn", "--pages: '3-1' is not a page range"},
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
        {"feed -o out.prn -p nope", "unknown preset 'nope'"},
        {"feed", "--output is required"},
        {"frobnicate", "A subcommand is required"},
    };
    const std::vector<std::string> before = files();
    for (const Case &c : cases) {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(files(), before) << c.args << ": left a file behind";
    }
    EXPECT_EQ(slurp("old.prn"), "old");  // a failed run keeps an existing output as it was
}

// A PNG whose iCCP chunk holds no profile prints as sRGB, with one warning.
TEST_F(Cli, CorruptEmbeddedProfileFallsBackToSrgb) {
    writePng(dir / "ok.png", PNG_COLOR_TYPE_RGB, 8);
    const std::string png = slurp("ok.png");
    std::string data = std::string("bad") + '\0' + '\0';  // name, compression method
    const std::string garbage(400, 'x');
    std::vector<Bytef> packed(compressBound(garbage.size()));
    uLongf packedSize = packed.size();
    ASSERT_EQ(compress(packed.data(), &packedSize, reinterpret_cast<const Bytef *>(garbage.data()), garbage.size()), Z_OK);
    data.append(reinterpret_cast<const char *>(packed.data()), packedSize);
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    const std::string body = "iCCP" + data;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size())));
    const std::size_t afterHeader = 8 + 25;  // signature, IHDR
    write("corrupt.png", png.substr(0, afterHeader) + be32(static_cast<uint32_t>(data.size())) + body + be32(crc) +
                             png.substr(afterHeader));
    ASSERT_EQ(run("print ok.png -q -o ok.prn").status, 0);
    const RunResult r = run("print corrupt.png -q -o corrupt.prn");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string warning = "corrupt.png: warning: the embedded ICC profile is corrupt";
    EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << "more than one warning:\n" << r.err;
    EXPECT_EQ(slurp("corrupt.prn"), slurp("ok.prn"));
}

TEST_F(Cli, FeedPresetsVersionAndHelp) {
    RunResult feed = run("feed -o feed.prn");
    ASSERT_EQ(feed.status, 0) << feed.err;
    EXPECT_EQ(slurp("feed.prn").back(), '\x0C');  // the job ends in a form feed
    RunResult presets = run("presets");
    ASSERT_EQ(presets.status, 0);
    for (const char *line : {"color-normal ", "mono-draft ", "photo "})
        EXPECT_NE(("\n" + presets.out).find(std::string("\n") + line), std::string::npos) << presets.out;
    EXPECT_NE(presets.out.find("photo             mode 7, planes C M Y k (split into 8)"), std::string::npos);
    EXPECT_EQ(run("--version").out, "1.0.0\n");
    for (const char *cmd : {"print --help", "feed --help", "presets --help", "--help"}) {
        const RunResult help = run(cmd);
        EXPECT_EQ(help.status, 0) << cmd;
        EXPECT_NE(help.out.find("Usage"), std::string::npos) << cmd;
    }
}

// Documents go through the gs program: missing Ghostscript is a clear error;
// with it, a PostScript page prints and --pages selects.
TEST_F(Cli, GhostscriptDocuments) {
    write("box.ps", "%!PS\n100 100 moveto 300 0 rlineto 0 300 rlineto closepath fill showpage\n"
                    "1 0 0 setrgbcolor 200 200 100 100 rectfill showpage\n");
    RunResult missing = run("print box.ps -o out.prn", "PATH=/nonexistent");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("install the package 'ghostscript'"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(dir / "out.prn"));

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
    RunResult cut = run("print --resolution 300 cut.ps -o out.prn");
    EXPECT_EQ(cut.status, 2);
    EXPECT_NE(cut.err.find("inkband: cut.ps: page 2: Ghostscript: Error: /undefined in rectfi"), std::string::npos)
        << cut.err;
    EXPECT_FALSE(fs::exists(dir / "out.prn"));

    write("broken.pdf", "%PDF-1.4\nthis is not a PDF body\n");
    RunResult broken = run("print broken.pdf -o out.prn");
    EXPECT_EQ(broken.status, 2);
    EXPECT_NE(broken.err.find("broken.pdf"), std::string::npos) << broken.err;
    EXPECT_FALSE(fs::exists(dir / "out.prn"));
}

// SIGTERM while printing (gs still rendering an endless second page) ends the
// program by that signal with no output and no temporary left behind.
TEST_F(Cli, GhostscriptInterruptedPrintLeavesNothing) {
    write("endless.ps", "%!PS\n100 100 moveto 300 300 lineto stroke showpage\n{} loop\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setpgid(0, 0);  // its own group, so gs ends with it
        if (chdir(dir.c_str()) != 0) _exit(126);
        execl(INKBAND_PROGRAM, INKBAND_PROGRAM, "print", "-q", "--resolution", "300", "endless.ps", "-o", "out.prn",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    setpgid(child, child);
    // The temporary appears once the job has started and gs is running.
    bool started = false;
    for (int i = 0; i < 3000 && !started; ++i) {  // up to 60 s on a loaded machine
        for (const std::string &name : files()) started |= name.rfind("out.prn.tmp-", 0) == 0;
        if (!started) ::usleep(20000);
    }
    ::kill(-child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(started) << "no temporary output appeared";
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(files(), std::vector<std::string>{"endless.ps"});
}

} // namespace
