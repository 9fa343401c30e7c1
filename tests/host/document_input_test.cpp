// document_input_test.cpp -- Ghostscript in process against the gs program:
// the same rows, the interpreter freed by a reader that stops early, and a
// second document while it is busy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "host/page_input.h"

namespace fs = std::filesystem;
using namespace inkband::host;

namespace {

// Three pages, each with something on every band: a gradient of boxes and text.
constexpr const char *kThreePages =
    "%!PS\n/Helvetica findfont 30 scalefont setfont\n"
    "1 1 3 { /n exch def 0 20 780 { /y exch def y 800 div n 3 div 0.5 setrgbcolor 20 y 500 15 rectfill } for\n"
    "0 setgray 100 400 moveto n 3 string cvs show showpage } for\n";

class DocumentInput : public testing::Test {
protected:
    void SetUp() override {
        if (!haveLibgs()) GTEST_SKIP() << "built without libgs";
        dir = fs::temp_directory_path() / ("inkband-docs-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "three.ps") << kThreePages;
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }

    static RenderOptions options(Renderer renderer, bool gray = false) {
        RenderOptions o;
        o.resolution = 72;
        o.gray = gray;
        o.renderer = renderer;
        return o;
    }

    // Every row of every page, with each page's size ahead of its rows;
    // readPages stops after that many pages.
    static std::vector<uint8_t> render(PageSource &source, int readPages = 1 << 30) {
        std::vector<uint8_t> all;
        PageInfo info;
        for (int page = 0; page < readPages && source.nextPage(info); ++page) {
            for (int v : {info.width, info.height}) all.insert(all.end(), {uint8_t(v), uint8_t(v >> 8)});
            std::vector<uint8_t> row(inkband::host::rowBytes(info.format, info.width));
            for (int y = 0; y < info.height; ++y) {
                EXPECT_TRUE(source.readRow(row.data())) << source.error();
                all.insert(all.end(), row.begin(), row.end());
            }
        }
        EXPECT_EQ(source.error(), "");
        return all;
    }

    std::vector<uint8_t> render(Renderer renderer, bool gray = false) {
        std::string error;
        auto source = openDocument((dir / "three.ps").string(), options(renderer, gray), error);
        EXPECT_TRUE(source) << error;
        return source ? render(*source) : std::vector<uint8_t>{};
    }

    fs::path dir;
};

// The display device's bands are the rows ppmraw gives, page by page; its
// gray rows are pgmraw's within one level (the two devices round apart).
TEST_F(DocumentInput, InProcessRowsMatchTheProgram) {
    const std::vector<uint8_t> program = render(Renderer::GsProgram);
    EXPECT_GT(program.size(), 3u * 3 * 612 * 792);
    EXPECT_EQ(render(Renderer::Libgs), program);

    const std::vector<uint8_t> gray = render(Renderer::GsProgram, true);
    const std::vector<uint8_t> inProcess = render(Renderer::Libgs, true);
    ASSERT_EQ(inProcess.size(), gray.size());
    for (std::size_t i = 0; i < gray.size() && !HasFailure(); ++i)
        EXPECT_LE(std::abs(inProcess[i] - gray[i]), 1) << "byte " << i;
}

// A reader that stops in the middle of a page (a cancelled job) stops gs and
// frees the one interpreter: the next document renders in process, whole.
TEST_F(DocumentInput, AbandonedReaderFreesTheInterpreter) {
    const std::vector<uint8_t> program = render(Renderer::GsProgram);
    for (int rows : {0, 1, 300}) {
        SCOPED_TRACE(rows);
        std::string error;
        auto source = openDocument((dir / "three.ps").string(), options(Renderer::Libgs), error);
        ASSERT_TRUE(source) << error;
        PageInfo info;
        ASSERT_TRUE(source->nextPage(info)) << source->error();
        std::vector<uint8_t> row(inkband::host::rowBytes(info.format, info.width));
        for (int y = 0; y < rows; ++y) ASSERT_TRUE(source->readRow(row.data()));
        source.reset();
        EXPECT_EQ(render(Renderer::Libgs), program);  // waits for the interpreter: a hang here is the fault
    }
}

// While one document holds the interpreter, Auto renders the next with the
// gs program; the rows are the same either way, and it is free once the
// first is done.
TEST_F(DocumentInput, BusyInterpreterFallsBackToTheProgram) {
    const std::vector<uint8_t> program = render(Renderer::GsProgram);
    std::string error;
    auto holder = openDocument((dir / "three.ps").string(), options(Renderer::Libgs), error);
    ASSERT_TRUE(holder) << error;
    std::vector<uint8_t> meanwhile;
    std::thread other([&] { meanwhile = render(Renderer::Auto); });
    other.join();
    EXPECT_EQ(meanwhile, program);
    EXPECT_EQ(render(*holder), program);
    holder.reset();
    EXPECT_EQ(render(Renderer::Libgs), program);
}

// A document gs cannot finish fails in nextPage or readRow, naming the file
// and the page it was on; the pages before it come out whole.
TEST_F(DocumentInput, FailureNamesFileAndPage) {
    const std::string path = (dir / "cut.ps").string();
    std::ofstream(path) << "%!PS\n0 0 100 100 rectfill showpage\n1 0 0 setrgbcolor 200 200 100 100 rectfi";
    std::string error;
    auto source = openDocument(path, options(Renderer::Libgs), error);
    ASSERT_TRUE(source) << error;
    render(*source, 1);
    PageInfo info;
    EXPECT_FALSE(source->nextPage(info));
    EXPECT_EQ(source->error(), path + ": page 2: Ghostscript: Error: /undefined in rectfi");
}

}  // namespace
