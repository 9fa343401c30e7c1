// filter_test.cpp -- the rastertoinkband program as CUPS runs it: status lines,
// exit statuses, option and PPD mapping, bad rasters ending every started page,
// and SIGTERM ending the stream at a command boundary.
#include <gtest/gtest.h>

#include <cups/raster.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/device.h"
#include "raster_writer.h"
#include "stream_reader.h"

namespace {

// Builds small CUPS rasters in memory, runs the filter program on them in a forked child, and
// judges it by exit status, standard error and the stream it wrote. Most tests go through
// runFilter, which passes the raster as a file, waits for the child and returns all three results;
// the SIGTERM test builds its own pipes because it needs the child alive and blocked. Streams are
// read back with readback::reconstructJob, so a test can count pages and ink instead of comparing
// fixed bytes. The last two tests also run the inkband command and compare its output with the
// filter's.
const char *const kFilter = INKBAND_FILTER;  // the program under test
const char *const kPpd = INKBAND_PPD;        // the built PPD
const char *const kInkband = INKBAND_CLI;    // the inkband program

// One page: an RGB or CMYK 8-bit gradient with an inked bar, width x height.
struct PageSpec {
    // Tests build pages by position, as in {CUPS_CSPACE_RGB, 2550, 3300}, so the order of these
    // fields matters; an empty {} gives the 120 x 40 RGB gradient.
    cups_cspace_t space = CUPS_CSPACE_RGB;
    unsigned width = 120;
    unsigned height = 40;
    int fill = -1;  // every sample this value; -1: the gradient
};

// Waits, for at most ten seconds, until process pid sleeps in a read of its
// standard input (/proc/PID/syscall: the call's number, then its arguments).
bool waitForReadOfStdin(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    // A monotonic clock keeps the limit at ten seconds even if the system time is changed during
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream file(path);
        long number = -1;
        std::string fd;
        // While the process is not blocked the file holds the word "running", so reading a number
        // fails and the loop polls again. A read of descriptor 0 shows the number SYS_read and
        // then 0x0. If the process is gone the extraction fails as well, and the function returns
        // false at the deadline.
        if (file >> number >> fd && number == SYS_read && fd == "0x0") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Writes one header and its rows for each page, in order. A cut of 0 is used for whole rasters;
// the tests pass 700 or 20000 to get one that ends inside page 2.
std::vector<uint8_t> rasterBytes(const std::vector<PageSpec> &pages, std::size_t cut = 0) {
    return cupstest::writeRaster(
        CUPS_RASTER_WRITE_COMPRESSED,
        [&](cups_raster_t *r) {
        for (const PageSpec &p : pages) {
            const unsigned colors = p.space == CUPS_CSPACE_CMYK ? 4 : 3;
            cups_page_header2_t h;
            // Header fields not set below must be zero, not leftover stack bytes, since the whole
            // structure is handed to the raster writer.
            std::memset(&h, 0, sizeof h);
            h.cupsColorSpace = p.space;
            h.cupsBitsPerColor = 8;
            // These sizes must agree with each other and with the rows written below. A 120-pixel
            // RGB row has 24 bits a pixel and 360 bytes; the same row in CMYK has 32 bits and 480
            // bytes.
            h.cupsBitsPerPixel = 8 * colors;
            h.cupsNumColors = colors;
            h.cupsWidth = p.width;
            h.cupsHeight = p.height;
            h.cupsBytesPerLine = p.width * colors;
            // The preset test expects "at 300 dpi" and the inkband runs pass --resolution 300, so
            // changing this value breaks both.
            h.HWResolution[0] = h.HWResolution[1] = 300;
            h.NumCopies = 1;
            cupsRasterWriteHeader2(r, &h);
            std::vector<uint8_t> line(h.cupsBytesPerLine);
            for (unsigned y = 0; y < p.height; ++y) {
                // The gradient wraps at 256: byte 50 of row 2 is 250 + 6 = 256, stored as 0. A
                // fill of 0 or more replaces it on every row, which gives the ink-limit test its
                // solid page.
                for (unsigned i = 0; i < line.size(); ++i)
                    line[i] = static_cast<uint8_t>(p.fill >= 0 ? p.fill : (i * 5 + y * 3) & 0xff);
                cupsRasterWritePixels(r, line.data(), h.cupsBytesPerLine);
            }
        }
        },
        cut);
}

// The process id keeps test programs running at the same time apart. Within one process the same
// name gives the same path, so callers delete their files before the name is used again.
std::string tempPath(const char *name) {
    return testing::TempDir() + "rastertoinkband-" + std::to_string(getpid()) + "-" + name;
}

// A file that cannot be opened gives an empty string, not an error. Callers rely on this when a
// run left no output file.
std::string readText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What one run of the filter gave.
struct FilterRun {
    int status = -1;           // exit status, or -1 when it did not exit
    std::vector<uint8_t> out;  // standard output: the stream
    std::string err;           // standard error: the status lines
};

// Runs the filter on raster bytes given as its file argument; ppd null runs it without PPD.
FilterRun runFilter(const std::vector<uint8_t> &raster, const std::string &options, const char *ppd = nullptr,
                    int argCount = 6, const char *stdoutPath = nullptr) {
    // The paths are made before the fork because tempPath uses getpid, which would give a
    // different name in the child.
    const std::string in = tempPath("in.ras"), out = tempPath("out.prn"), err = tempPath("err.txt");
    {
        // The block closes the file before the fork, so the child finds the whole raster on disk
        // and inherits no unwritten buffer.
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char *>(raster.data()), static_cast<std::streamsize>(raster.size()));
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // A given stdoutPath is opened as it is, neither created nor truncated, because it names a
        // device such as /dev/full.
        const int o =
            stdoutPath ? open(stdoutPath, O_WRONLY) : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        // The variable is set or removed explicitly, so a PPD in the environment of the test run
        // cannot change the result.
        if (ppd)
            setenv("PPD", ppd, 1);
        else
            unsetenv("PPD");
        const char *argv[] = {"rastertoinkband", "7", "user", "title", "1", options.c_str(), in.c_str(), nullptr};
        // argCount counts the arguments after the program name. With 6 this overwrites the null
        // already at index 7; with 4 it puts the null at index 5, dropping the options and the
        // file.
        argv[argCount + 1] = nullptr;
        execv(kFilter, const_cast<char *const *>(argv));
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, and 127 differs from the 0 and 1 the tests expect.
        _exit(127);
    }
    int status = 0;
    // The output files are read only after the child has ended, when they are complete.
    waitpid(pid, &status, 0);
    FilterRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string text = readText(out);
    run.out.assign(text.begin(), text.end());
    run.err = readText(err);
    // With a stdoutPath this run created no out file, and that unlink simply fails.
    unlink(in.c_str());
    unlink(out.c_str());
    unlink(err.c_str());
    return run;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(Filter, PrintsEveryPageWithStatusLines) {
    const FilterRun run = runFilter(rasterBytes({{}, {}}), "");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(has(run.err, "PAGE: 1 1\n")) << run.err;
    EXPECT_TRUE(has(run.err, "PAGE: 2 1\n")) << run.err;
    EXPECT_TRUE(
        has(run.err, "ATTR: marker-names=cyan,magenta,yellow,black marker-colors=#00FFFF,#FF00FF,#FFFF00,#000000"))
        << run.err;
    EXPECT_TRUE(has(run.err, "DEBUG: rastertoinkband: 2 pages")) << run.err;
    const readback::JobImage image = readback::reconstructJob(run.out);
    ASSERT_TRUE(image.ok()) << image.error;
    EXPECT_EQ(image.pages.size(), 2u);
}

// The DEBUG line's steps are measured, not left at zero: a letter page at
// 300 dpi takes milliseconds of halftoning and library work.
TEST(Filter, TimingLineMeasuresTheSteps) {
    // 2550 x 3300 pixels at 300 dpi is 8.5 x 11 inches.
    const FilterRun run = runFilter(rasterBytes({{CUPS_CSPACE_RGB, 2550, 3300}}), "");
    ASSERT_EQ(run.status, 0) << run.err;
    double halftoning = 0, library = 0;
    const std::size_t at = run.err.find("colour and halftoning ");
    // Must stop the test here, because the scan below starts at this offset in the text.
    ASSERT_NE(at, std::string::npos) << run.err;
    ASSERT_EQ(
        std::sscanf(run.err.c_str() + at, "colour and halftoning %lf s, library %lf s", &halftoning, &library), 2)
        << run.err;
    EXPECT_GT(halftoning, 0) << run.err;
    EXPECT_GT(library, 0) << run.err;
}

TEST(Filter, OptionsAndPpdPickThePreset) {
    struct Case {
        const char *options;
        bool ppd;             // run with the built PPD
        cups_cspace_t space;  // the raster's colour space
        const char *preset;   // expected in the DEBUG line
    };
    // Rows run with and without the PPD, since option names and values have to map the same way
    // from either source. The last row shows that an explicit inkband-preset wins over
    // ColorModel=Gray.
    const Case cases[] = {
        {"", false, CUPS_CSPACE_RGB, "color-normal"},
        {"", true, CUPS_CSPACE_RGB, "color-normal"},
        {"ColorModel=Gray cupsPrintQuality=Draft", true, CUPS_CSPACE_RGB, "mono-draft"},
        {"print-color-mode=monochrome", false, CUPS_CSPACE_CMYK, "mono-fine"},
        {"print-quality=5", true, CUPS_CSPACE_RGB, "color-high"},
        {"cupsPrintQuality=Draft", false, CUPS_CSPACE_CMYK, "color-draft"},
        {"MediaType=Photo", true, CUPS_CSPACE_RGB, "photo"},
        {"MediaType=Glossy", false, CUPS_CSPACE_RGB, "color-dual-black"},
        {"MediaType=Matte cupsPrintQuality=High", true, CUPS_CSPACE_RGB, "color-soft"},
        {"inkband-preset=color-high ColorModel=Gray", true, CUPS_CSPACE_RGB, "color-high"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        PageSpec page;
        page.space = c.space;
        const FilterRun run = runFilter(rasterBytes({page}), c.options, c.ppd ? kPpd : nullptr);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(has(run.err, std::string("preset ") + c.preset + " at 300 dpi")) << run.err;
        std::string markers;  // the inks the device description says the preset prints
        for (const inkband::host::Ink &ink : inkband::host::inks())
            if (inkband::host::printsWith(ink, c.preset))
                markers += (markers.empty() ? "" : ",") + std::string(ink.keyword);
        // The space after the list makes the match exact at its end: an expected "cyan,magenta"
        // would not be found in "cyan,magenta,yellow ".
        EXPECT_TRUE(has(run.err, "ATTR: marker-names=" + markers + " ")) << run.err;
        EXPECT_TRUE(readback::reconstructJob(run.out).ok());
    }
}

TEST(Filter, BadInputEndsStartedPagesAndFails) {
    const std::vector<uint8_t> good = rasterBytes({{}, {}});
    struct Case {
        const char *name;
        std::vector<uint8_t> raster;
        const char *options;
        bool ppd;
        const char *error;  // the ERROR line's text
        std::size_t pages;  // complete pages in the stream
    };
    PageSpec cmyk;
    cmyk.space = CUPS_CSPACE_CMYK;
    // The page count tells how far each job got. The truncated raster had started page 2, so that
    // page is ended and counts, giving 2; the colour space change is found before page 2 starts,
    // giving 1; the other cases fail before any page, giving 0.
    const Case cases[] = {
        {"truncated in page 2", rasterBytes({{}, {}}, 700), "", false,
         "ERROR: rastertoinkband: page 2: the raster ends at row", 2},
        {"colour space changes", rasterBytes({{}, cmyk}), "", false,
         "ERROR: rastertoinkband: page 2: cupsColorSpace changed from RGB on page 1 to CMYK within the job", 1},
        {"unknown option value", good, "cupsPrintQuality=Ultra", false,
         "ERROR: rastertoinkband: option cupsPrintQuality=Ultra is not one of Draft, Normal, High", 0},
        {"value the PPD lacks", good, "MediaType=Transparency", true,
         "ERROR: rastertoinkband: option MediaType=Transparency is not one of Plain, Matte, Glossy, Photo", 0},
        {"unknown preset", good, "inkband-preset=poster", false,
         "ERROR: rastertoinkband: option inkband-preset=poster", 0},
        {"raw ink not a boolean", good, "inkband-raw-ink=maybe", false,
         "ERROR: rastertoinkband: option inkband-raw-ink=maybe is not one of true, false", 0},
        {"unreadable PPD", good, "", true, "ERROR: rastertoinkband: cannot read the PPD", 0},
        {"no pages", {}, "", false, "ERROR: rastertoinkband: no pages found", 0},
        {"not a raster",
         {'%', '!', 'P', 'S', '\n'},
         "",
         false,
         "ERROR: rastertoinkband: not a CUPS raster stream",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool unreadablePpd = std::string(c.name) == "unreadable PPD";
        const FilterRun run =
            runFilter(c.raster, c.options, c.ppd ? (unreadablePpd ? "/nonexistent.ppd" : kPpd) : nullptr);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(has(run.err, c.error)) << run.err;
        const readback::JobImage image = readback::reconstructJob(run.out);
        EXPECT_TRUE(image.ok()) << image.error;  // never a cut command
        EXPECT_EQ(image.pages.size(), c.pages);
    }
    // A stream that cannot be written names the output and the system's reason.
    const FilterRun full = runFilter(good, "", nullptr, 6, "/dev/full");
    EXPECT_EQ(full.status, 1);
    // /dev/full can be opened but fails writes with ENOSPC, whose message is the last part of this
    // text.
    EXPECT_TRUE(has(full.err,
                    "ERROR: rastertoinkband: cannot write the stream to standard output: No space left on device"))
        << full.err;
    // Four arguments leave out the options, one fewer than the usage line requires.
    const FilterRun usage = runFilter(good, "", nullptr, 4);
    EXPECT_EQ(usage.status, 1);
    EXPECT_TRUE(has(usage.err, "Usage: rastertoinkband job-id user title copies options [file]")) << usage.err;
}

TEST(Filter, SigtermEndsTheStreamAtACommandBoundary) {
    // Page 1 whole and page 2 in part arrive on stdin, which then stays open:
    // the filter blocks in a read until SIGTERM.
    PageSpec big;
    big.height = 400;
    // A full page is 400 rows of 360 bytes before compression; the cut leaves page 2 with some of
    // its rows.
    const std::vector<uint8_t> raster = rasterBytes({big, big}, 20000);
    int input[2], status[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(status), 0);
    const std::string out = tempPath("term.prn");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(input[0], 0);
        dup2(status[1], 2);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        // The child drops its copy of the write end, so that the test process alone decides when
        // standard input ends.
        close(input[1]);
        close(status[0]);
        unsetenv("PPD");
        // With no file argument the filter reads its raster from standard input; the empty string
        // is the options argument.
        execl(kFilter, "rastertoinkband", "7", "user", "title", "1", "", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(input[0]);
    // Without this close the test would itself hold the write end, and the read loop after the
    // signal would never see end of file.
    close(status[1]);
    ASSERT_EQ(write(input[1], raster.data(), raster.size()), static_cast<ssize_t>(raster.size()));
    std::string err;
    char buffer[4096];
    // If the filter exits early, read returns 0 and the assertion fails with the text so far
    // instead of looping forever.
    while (!has(err, "INFO: Printing page 2")) {  // page 1 is out, page 2 is waiting for rows
        const ssize_t got = read(status[0], buffer, sizeof buffer);
        ASSERT_GT(got, 0) << err;
        err.append(buffer, static_cast<std::size_t>(got));
    }
    // The status line alone does not show that the filter has used up the rows it was sent, so the
    // signal waits until it sleeps in the read. The result is checked only after the child has
    // been reaped, so a failed wait leaves no process behind.
    const bool blocked = waitForReadOfStdin(pid);
    kill(pid, SIGTERM);
    // Reading on to end of file collects the final status lines and keeps the filter from blocking
    // on a full pipe before it exits.
    for (ssize_t got; (got = read(status[0], buffer, sizeof buffer)) > 0;)
        err.append(buffer, static_cast<std::size_t>(got));
    int wait = 0;
    waitpid(pid, &wait, 0);
    // Closed only after the child has ended: an earlier close would end its input, and the exit
    // could no longer be put down to SIGTERM.
    close(input[1]);
    close(status[0]);
    ASSERT_TRUE(blocked) << "the filter never waited for page 2's rows";
    ASSERT_TRUE(WIFEXITED(wait));
    EXPECT_EQ(WEXITSTATUS(wait), 0) << err;
    EXPECT_TRUE(has(err, "INFO: Job canceled")) << err;
    EXPECT_TRUE(has(err, "PAGE: 2 1")) << err;  // the cut page was ended
    const std::string text = readText(out);
    unlink(out.c_str());
    const readback::JobImage image = readback::reconstructJob(std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(image.ok()) << image.error;
    // The page cut by the signal counts as well, because it was ended properly.
    EXPECT_EQ(image.pages.size(), 2u);
}

// A CMYK raster of full ink prints within the device's total ink limit;
// inkband-raw-ink=true prints every ink full, as `inkband print --raw-ink`
// does. color-draft's planes are one bit a pixel: dots count the ink.
TEST(Filter, RawInkPrintsCmykUntouchedElseWithinTheInkLimit) {
    PageSpec full;
    full.space = CUPS_CSPACE_CMYK;
    full.fill = 255;
    const std::vector<uint8_t> raster = rasterBytes({full});
    // 120 x 40 gives 4800 pixels, so four full planes hold 19200 dots.
    const double pixels = double(full.width) * full.height;
    std::vector<uint8_t> rawStream;
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "limited");
        const FilterRun run =
            runFilter(raster, std::string("inkband-preset=color-draft") + (raw ? " inkband-raw-ink=true" : ""));
        ASSERT_EQ(run.status, 0) << run.err;
        const readback::JobImage image = readback::reconstructJob(run.out);
        ASSERT_TRUE(image.ok()) << image.error;
        ASSERT_EQ(image.pages.size(), 1u);
        double dots = 0;
        // Each plane row is (120 + 7) / 8 = 15 bytes, and the set bits in them are the printed
        // dots.
        for (char letter : {'C', 'M', 'Y', 'K'})
            for (unsigned y = 0; y < full.height; ++y)
                for (uint8_t b : image.pages[0].row(static_cast<uint8_t>(letter), y, (full.width + 7) / 8))
                    dots += __builtin_popcount(b);
        if (raw) {
            EXPECT_EQ(dots, 4 * pixels);
            rawStream = run.out;
        } else {
            // Dots per pixel is the mean number of inks on a pixel, from 0 to 4, so a limit in
            // percent is divided by 100. The tolerance of 0.03 allows 144 dots either way on this
            // page.
            EXPECT_NEAR(dots / pixels, inkband::host::totalInkLimitPercent() / 100.0, 0.03);
        }
    }
    const std::string in = tempPath("raw.ras"), out = tempPath("raw.prn");
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // the command reads it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char *>(raster.data()), static_cast<std::streamsize>(raster.size()));
    const std::string command =
        std::string(kInkband) + " print -q --raw-ink -p color-draft --resolution 300 -o " + out + " " + in;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string printed = readText(out);
    // The two programs must agree byte for byte, not just in the amount of ink.
    EXPECT_EQ(std::vector<uint8_t>(printed.begin(), printed.end()), rawStream);
    unlink(in.c_str());
    unlink(out.c_str());
}

// `inkband print` on the same raster prints the filter's bytes; bad rasters
// leave no output file behind.
TEST(InkbandPrint, CupsRasterGivesTheFiltersStream) {
    const std::vector<uint8_t> raster = rasterBytes({{}, {}});
    const FilterRun filtered = runFilter(raster, "inkband-preset=color-high");
    ASSERT_EQ(filtered.status, 0) << filtered.err;

    struct Case {
        const char *name;
        std::vector<uint8_t> raster;
        const char *flags;
        int status;           // exit status
        const char *message;  // part of standard error, or "" for success
    };
    // The failing rows expect exit status 2 from this command, where the filter gives 1 for a bad
    // raster.
    const Case cases[] = {
        {"same stream", raster, "-p color-high --resolution 300", 0, ""},
        {"resolution", raster, "-p color-high --resolution 600", 2,
         "page 1: HWResolution 300 dpi does not match the job's 600 dpi (use --resolution 300)"},
        {"truncated", rasterBytes({{}, {}}, 700), "-p color-high --resolution 300", 2,
         "page 2: the raster ends at row"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = tempPath("print.ras"), out = tempPath("print.prn"), err = tempPath("print.err");
        {
            std::ofstream f(in, std::ios::binary);
            f.write(reinterpret_cast<const char *>(c.raster.data()),
                    static_cast<std::streamsize>(c.raster.size()));
        }
        // A file left at this path by an earlier run would make the check for a missing output
        // fail.
        unlink(out.c_str());
        const std::string command =
            std::string(kInkband) + " print -q " + c.flags + " -o " + out + " " + in + " 2> " + err;
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status) << readText(err);
        // An empty message is found in any text, so on the success row this check passes whatever
        // standard error holds.
        EXPECT_TRUE(has(readText(err), c.message)) << readText(err);
        const std::string text = readText(out);
        if (c.status == 0)
            EXPECT_TRUE(std::vector<uint8_t>(text.begin(), text.end()) == filtered.out);
        else
            EXPECT_NE(access(out.c_str(), F_OK), 0);  // no output file, not even an empty one
        unlink(in.c_str());
        unlink(out.c_str());
        unlink(err.c_str());
    }
}

}  // namespace
