// renderer_test.cpp -- page sources: each page's geometry at any reader's pace,
// cancellation inside a page, the choice of renderer, counts, Ghostscript's files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "documents.h"
#include "host/cancel.h"
#include "host/page_input.h"

namespace inkband::host {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class Renderers : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("renderer_test." + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string &name, const std::string &data) const {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }

    // The renderers this build has, each with the kinds of document it takes.
    struct Choice {
        const char *name;      // for messages
        Renderer renderer;     // asked for by name
        bool pdf, postScript;  // the documents it renders
    };
    static std::vector<Choice> renderers() {
        std::vector<Choice> all = {{"gs program", Renderer::GsProgram, true, true}};
        if (haveLibgs()) all.push_back({"libgs", Renderer::Libgs, true, true});
#if INKBAND_HAVE_MUPDF
        all.push_back({"MuPDF", Renderer::Mupdf, true, false});
#endif
        return all;
    }

    // Each renderer with each of the documents it takes.
    struct Case {
        Choice choice;     // the renderer
        std::string path;  // a document it renders
        std::string name() const { return std::string(choice.name) + " " + path; }
    };
    static std::vector<Case> cases(const std::string &pdf, const std::string &ps) {
        std::vector<Case> all;
        for (const Choice &c : renderers()) {
            if (c.pdf) all.push_back({c, pdf});
            if (c.postScript) all.push_back({c, ps});
        }
        return all;
    }

    // RenderOptions at 72 dpi for a renderer.
    static RenderOptions options(Renderer renderer, bool gray, host::CancelToken *cancel = nullptr) {
        RenderOptions o;
        o.resolution = 72;
        o.gray = gray;
        o.renderer = renderer;
        o.cancel = cancel;
        return o;
    }

    // A thread that cancels token after ms milliseconds; join it.
    static std::thread cancelAfter(host::CancelToken &token, int ms) {
        return std::thread([&token, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            token.cancel();
        });
    }

    fs::path dir_;
};

// Pages of at most two bands each, read by a reader slower than the
// renderer, all of them or a page list: every page comes with its own size
// and its own rows.
TEST_F(Renderers, EachPageKeepsItsGeometryForASlowReader) {
    const std::vector<GrayPage> pages = {
        {300, 300, 0.2}, {600, 150, 0.5}, {100, 500, 0.8}, {250, 40, 0.0}, {300, 300, 0.6}};
    const std::vector<std::pair<std::string, std::vector<std::size_t>>> lists = {{"", {0, 1, 2, 3, 4}},
                                                                                 {"2,4-", {1, 3, 4}}};
    for (const Case &c : cases(write("sizes.pdf", grayPagesPdf(pages)), write("sizes.ps", grayPagesPs(pages)))) {
        for (const auto &[list, expected] : lists) {
            SCOPED_TRACE(c.name() + " pages '" + list + "'");
            RenderOptions o = options(c.choice.renderer, true);
            o.pages = list;
            std::string error;
            auto source = openDocument(c.path, o, error);
            ASSERT_TRUE(source) << error;
            PageInfo info;
            for (std::size_t p : expected) {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the renderer runs ahead
                ASSERT_TRUE(source->nextPage(info)) << "page " << p + 1 << ": " << source->error();
                EXPECT_EQ(info.width, pages[p].width) << "page " << p + 1;
                EXPECT_EQ(info.height, pages[p].height) << "page " << p + 1;
                std::vector<uint8_t> row(static_cast<std::size_t>(info.width));
                const int level = static_cast<int>(pages[p].gray * 255 + 0.5);
                for (int y = 0; y < info.height; ++y) {
                    ASSERT_TRUE(source->readRow(row.data())) << "page " << p + 1 << " row " << y;
                    ASSERT_NEAR(row[0], level, 2) << "page " << p + 1 << " row " << y;
                    ASSERT_NEAR(row.back(), level, 2) << "page " << p + 1 << " row " << y;
                }
            }
            EXPECT_FALSE(source->nextPage(info));
            EXPECT_EQ(source->error(), "");
        }
    }
}

// A page that never ends is stopped by a cancel from another thread: the
// waiting reader gets a cancelled error promptly. Ghostscript in process is
// left out: Debian's libgs never calls its poll callback, so nothing stops
// its interpreter inside a page (which is why a cancellable job never gets
// it from Auto).
TEST_F(Renderers, CancelStopsAPageThatNeverEnds) {
    for (const Case &c : cases(write("endless.pdf", endlessPdf(30)), write("endless.ps", kEndlessPs))) {
        if (c.choice.renderer == Renderer::Libgs) continue;
        SCOPED_TRACE(c.name());
        host::CancelToken token;
        std::string error;
        auto source = openDocument(c.path, options(c.choice.renderer, false, &token), error);
        ASSERT_TRUE(source) << error;
        std::thread canceller = cancelAfter(token, 500);
        const Clock::time_point start = Clock::now();
        PageInfo info;
        bool read = source->nextPage(info);
        std::vector<uint8_t> row(static_cast<std::size_t>(info.width) * 3);
        for (int y = 0; read && y < info.height; ++y) read = source->readRow(row.data());
        canceller.join();
        EXPECT_FALSE(read);
        EXPECT_TRUE(source->cancelled());
        EXPECT_EQ(source->error(), c.path + ": the job was cancelled");
        source.reset();
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0)
            << "the cancel took effect late";
    }
}

// A cancel in the middle of a long page that the renderer hands over band
// by band, every renderer: the next row fails as cancelled, the source
// closes at once, and the renderer is free for the next document.
TEST_F(Renderers, CancelBetweenBandsOfALongPage) {
    const std::vector<GrayPage> tall = {{72, 3000, 0.5}, {72, 3000, 0.5}};
    for (const Case &c : cases(write("tall.pdf", grayPagesPdf(tall)), write("tall.ps", grayPagesPs(tall)))) {
        SCOPED_TRACE(c.name());
        host::CancelToken token;
        std::string error;
        auto source = openDocument(c.path, options(c.choice.renderer, true, &token), error);
        ASSERT_TRUE(source) << error;
        PageInfo info;
        ASSERT_TRUE(source->nextPage(info)) << source->error();
        std::vector<uint8_t> row(static_cast<std::size_t>(info.width));
        for (int y = 0; y < 300; ++y) ASSERT_TRUE(source->readRow(row.data())) << source->error();
        token.cancel();
        EXPECT_FALSE(source->readRow(row.data()));
        EXPECT_FALSE(source->nextPage(info));
        EXPECT_TRUE(source->cancelled());
        EXPECT_EQ(source->error(), c.path + ": the job was cancelled");
        const Clock::time_point start = Clock::now();
        source.reset();
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0) << "closing waited";

        auto next =
            openDocument(c.path, options(c.choice.renderer, true), error);  // libgs: waits for the interpreter
        ASSERT_TRUE(next) << error;
        EXPECT_TRUE(next->nextPage(info)) << next->error();
    }
}

// The one choice of renderer: MuPDF for PDF, Ghostscript in process for
// PostScript of a job that cannot be cancelled, the gs program otherwise, and a renderer
// asked for by name; without a gs program on PATH only what needs it fails.
TEST_F(Renderers, ChoiceAndNoGsProgramOnPath) {
    const std::string pdf = write("one.pdf", grayPagesPdf({{72, 72, 0.5}}));
    const std::string ps = write("one.ps", grayPagesPs({{72, 72, 0.5}}));
    const bool mupdf = INKBAND_HAVE_MUPDF, libgs = haveLibgs();
    const Renderer ghostscript = libgs ? Renderer::Libgs : Renderer::GsProgram;
    host::CancelToken token;
    struct Choosing {
        std::string path;            // the document
        Renderer asked;              // RenderOptions::renderer
        bool cancellable, gsOnPath;  // a cancel token given; a gs program on PATH
        Renderer chosen;             // Auto: refused
    };
    const std::vector<Choosing> choices = {
        {pdf, Renderer::Auto, false, true, mupdf ? Renderer::Mupdf : Renderer::GsProgram},
        {pdf, Renderer::Auto, true, true, mupdf ? Renderer::Mupdf : Renderer::GsProgram},
        {pdf, Renderer::Auto, true, false, mupdf ? Renderer::Mupdf : Renderer::Auto},
        {ps, Renderer::Auto, false, true, ghostscript},
        {ps, Renderer::Auto, false, false, libgs ? Renderer::Libgs : Renderer::Auto},
        {ps, Renderer::Auto, true, true, Renderer::GsProgram},  // only the gs program stops inside a page
        {ps, Renderer::Auto, true, false, Renderer::Auto},
        {ps, Renderer::GsProgram, false, false, Renderer::Auto},
        {pdf, Renderer::Libgs, true, true, libgs ? Renderer::Libgs : Renderer::Auto},
        {pdf, Renderer::Mupdf, false, false, mupdf ? Renderer::Mupdf : Renderer::Auto},
    };
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    for (const Choosing &c : choices) {
        SCOPED_TRACE(c.path + " asked " + std::to_string(int(c.asked)) + (c.cancellable ? " cancellable" : "") +
                     (c.gsOnPath ? "" : " no gs"));
        ::setenv("PATH", c.gsOnPath ? path.c_str() : dir_.c_str(), 1);
        RenderOptions o = options(c.asked, true, c.cancellable ? &token : nullptr);
        std::string error;
        EXPECT_EQ(chooseRenderer(c.path, o, error), c.chosen) << error;
        EXPECT_EQ(error.empty(), c.chosen != Renderer::Auto) << error;
        if (c.chosen == Renderer::Auto) {
            EXPECT_EQ(error.rfind(c.path + ": ", 0), 0u) << error;
        }
        auto source = openDocument(c.path, o, error);
        EXPECT_EQ(source != nullptr, c.chosen != Renderer::Auto) << error;
        PageInfo info;
        if (source) {
            EXPECT_TRUE(source->nextPage(info)) << source->error();
        }
    }
    ::setenv("PATH", path.c_str(), 1);
}

// Pages counted without rendering: a PDF by MuPDF, PostScript unknown.
TEST_F(Renderers, PageCountWithoutRendering) {
    const std::string pdf = write("three.pdf", grayPagesPdf({{72, 72, 0.5}, {72, 72, 0.5}, {72, 72, 0.5}}));
    const std::string ps = write("three.ps", grayPagesPs({{72, 72, 0.5}, {72, 72, 0.5}, {72, 72, 0.5}}));
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", dir_.c_str(), 1);  // a gs run would fail: no gs to run
    EXPECT_EQ(countDocumentPages(pdf), INKBAND_HAVE_MUPDF ? 3 : 0);
    EXPECT_EQ(countDocumentPages(ps), 0);
    EXPECT_EQ(countDocumentPages(pdf + ".absent"), 0);
    ::setenv("PATH", path.c_str(), 1);
#if INKBAND_HAVE_MUPDF
    RenderOptions o = options(Renderer::Mupdf, true);
    o.pages = "2-";
    std::string error;
    auto source = openDocument(pdf, o, error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->pageCount(), 2);
#endif
}

// A PostScript document may not read, write or delete files in the
// temporary folder (here TMPDIR, which SAFER alone would grant it), in
// process or in the gs program; its own folder is gone afterwards, and so
// are those of processes that died before removing theirs.
TEST_F(Renderers, PostScriptKeepsToItsOwnFolder) {
    const char *saved = std::getenv("TMPDIR");
    const std::string savedTmp = saved ? saved : "";
    ::setenv("TMPDIR", dir_.c_str(), 1);
    const std::string victim = write("victim", "secret"), doomed = write("doomed", "keep me");
    const std::string written = (dir_ / "written").string();
    const std::string ps =
        write("files.ps", "%!PS\n"
                          "{ (" +
                              victim +
                              ") (r) file 6 string readstring pop pop 0 0 72 72 rectfill } stopped pop\n"
                              "{ (" +
                              written +
                              ") (w) file dup (x) writestring closefile } stopped pop\n"
                              "{ (" +
                              doomed +
                              ") deletefile } stopped pop\n"
                              "showpage\n");
    // A folder left by a process that has gone goes; one of a live process stays.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const fs::path stale = dir_ / ("inkband-gs-" + std::to_string(gone) + "-abcdef");
    const fs::path live = dir_ / ("inkband-gs-" + std::to_string(::getpid()) + "-abcdef");
    fs::create_directories(stale);
    fs::create_directories(live);
    std::ofstream(stale / "left") << "x";
    for (const Case &c : cases("", ps)) {
        if (c.path.empty()) continue;
        SCOPED_TRACE(c.name());
        write("doomed", "keep me");
        fs::remove(written);
        std::string error;
        auto source = openDocument(c.path, options(c.choice.renderer, true), error);
        ASSERT_TRUE(source) << error;
        PageInfo info;
        ASSERT_TRUE(source->nextPage(info)) << source->error();
        std::vector<uint8_t> row(static_cast<std::size_t>(info.width));
        bool white = true;
        for (int y = 0; y < info.height; ++y) {
            ASSERT_TRUE(source->readRow(row.data())) << source->error();
            white &= std::all_of(row.begin(), row.end(), [](uint8_t v) { return v == 255; });
        }
        EXPECT_FALSE(source->nextPage(info));
        source.reset();
        EXPECT_TRUE(white) << "the page shows what it read";
        EXPECT_FALSE(fs::exists(written)) << "it wrote a file";
        EXPECT_TRUE(fs::exists(doomed)) << "it deleted a file";
        for (const fs::directory_entry &entry : fs::directory_iterator(dir_))
            EXPECT_TRUE(entry.path() == live || entry.path().filename().string().rfind("inkband-gs-", 0) != 0)
                << entry.path() << " was left behind";
        EXPECT_TRUE(fs::exists(live));
    }
    if (saved)
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// Images and CUPS raster stop between rows: a cancel fails the next row.
TEST_F(Renderers, ImageStopsBetweenRows) {
    std::string pnm = "P5\n4 3\n255\n";
    pnm += std::string(12, '\x80');
    const std::string path = write("gray.pgm", pnm);
    host::CancelToken token;
    std::string error;
    auto source = openImage(path, InputKind::Pnm, error, &token);
    ASSERT_TRUE(source) << error;
    PageInfo info;
    ASSERT_TRUE(source->nextPage(info)) << source->error();
    std::vector<uint8_t> row(4);
    ASSERT_TRUE(source->readRow(row.data())) << source->error();
    token.cancel();
    EXPECT_FALSE(source->readRow(row.data()));
    EXPECT_TRUE(source->cancelled());
    EXPECT_EQ(source->error(), path + ": the job was cancelled");
}

// A gs that ignores SIGTERM is killed a second later: a cancel wakes the
// reader blocked on its pipe all the same.
TEST_F(Renderers, CancelKillsAGsThatIgnoresSigterm) {
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "gs") << "#!/bin/sh\ntrap '' TERM\nwhile :; do :; done\n";
    fs::permissions(bin / "gs", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", bin.c_str(), 1);
    host::CancelToken token;
    std::string error;
    auto source = openDocument(write("one.ps", kEndlessPs), options(Renderer::GsProgram, true, &token), error);
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(source) << error;
    std::thread canceller = cancelAfter(token, 300);
    const Clock::time_point start = Clock::now();
    PageInfo info;
    EXPECT_FALSE(source->nextPage(info));
    canceller.join();
    EXPECT_TRUE(source->cancelled()) << source->error();
    source.reset();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 4.0);
}

// The processes whose command line names path.
std::vector<pid_t> processesNaming(const std::string &path) {
    std::vector<pid_t> found;
    for (const fs::directory_entry &entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (line.find(path) != std::string::npos) found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// A process killed while the gs program renders for it takes gs along: a
// server's SIGKILL leaves no interpreter looping on its own.
TEST_F(Renderers, GsProgramEndsWithTheProcessThatStartedIt) {
    const std::string document = write("orphan.ps", kEndlessPs);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string error;
        auto source = openDocument(document, options(Renderer::GsProgram, false), error);
        const char started = source ? 1 : 0;
        if (::write(ready[1], &started, 1) != 1 || !source) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    char started = 0;
    ASSERT_EQ(::read(ready[0], &started, 1), 1);
    close(ready[0]);
    ASSERT_EQ(started, 1);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (processesNaming(document).empty() && Clock::now() < deadline)  // gs, named by its document
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(processesNaming(document).empty()) << "gs never started";
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    std::vector<pid_t> left = processesNaming(document);
    while (!left.empty() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = processesNaming(document);
    }
    for (pid_t pid : left) kill(pid, SIGKILL);  // the test leaves nothing behind either way
    EXPECT_TRUE(left.empty()) << "gs outlived the process that started it";
}

}  // namespace
}  // namespace inkband::host
