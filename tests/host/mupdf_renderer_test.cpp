// mupdf_renderer_test.cpp -- PDF rendered in process by MuPDF: ink where
// Ghostscript puts it, page lists and the fit to media, and the files it refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "documents.h"
#include "host/page_input.h"
#include "host/placement.h"

namespace inkband::host {
namespace {

namespace fs = std::filesystem;

// A PDF whose pages have the given sizes in points, each black all over but
// for a white 10-point mark in its bottom left corner.
std::string blackPages(const std::vector<std::pair<int, int>> &sizes) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (const auto &[w, h] : sizes) {
        const std::size_t page = objects.size() + 1;
        kids += std::to_string(page) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " +
                          std::to_string(h) + "] /Contents " + std::to_string(page + 1) + " 0 R >>");
        objects.push_back(
            stream("0 0 " + std::to_string(w) + " " + std::to_string(h) + " re f 1 g 0 0 10 10 re f"));
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(sizes.size()) + " >>";
    return makePdf(objects);
}

// A Letter page of text in two sizes, a rule and a gray box.
std::string textPage() {
    std::string content = "BT /F1 11 Tf 72 700 Td 14 TL\n";
    for (int line = 0; line < 30; ++line)
        content +=
            "(Line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog, 0123456789.) '\n";
    content += "/F1 28 Tf (Heading WMQ) ' ET\n4 w 72 250 m 540 250 l S\n0.5 g 72 80 200 120 re f\n";
    return makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                    "/Resources << /Font << /F1 5 0 R >> >> >>",
                    stream(content), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}

class Scratch {
public:
    Scratch() : dir_(fs::temp_directory_path() / ("mupdf_renderer_test." + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
    }
    ~Scratch() { fs::remove_all(dir_); }
    std::string write(const std::string &name, const std::string &data) const {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }

private:
    fs::path dir_;
};

struct Page {
    PageInfo info;
    std::vector<uint8_t> pixels;  // rows one after another
};

// Every page of source; stops at the first failure, which error() then names.
std::vector<Page> readAll(PageSource &source) {
    std::vector<Page> pages;
    Page page;
    while (source.nextPage(page.info)) {
        const std::size_t rowBytes =
            static_cast<std::size_t>(page.info.width) * (page.info.format == host::PixelFormat::Rgb8 ? 3 : 1);
        page.pixels.assign(rowBytes * page.info.height, 0);
        for (int y = 0; y < page.info.height; ++y)
            if (!source.readRow(&page.pixels[y * rowBytes])) return pages;
        pages.push_back(page);
    }
    return pages;
}

std::vector<Page> render(const std::string &path, RenderOptions options, std::string &error) {
    error.clear();
    std::unique_ptr<PageSource> source = openDocument(path, options, error);
    if (!source) return {};
    std::vector<Page> pages = readAll(*source);
    error = source->error();
    return pages;
}

// Ink (0 white .. 1 black) of each band of rows of a gray page.
std::vector<double> bandInk(const Page &page, int rows) {
    std::vector<double> ink;
    const std::size_t w = page.info.width;
    for (int y0 = 0; y0 < page.info.height; y0 += rows) {
        const int y1 = std::min(y0 + rows, page.info.height);
        double sum = 0;
        for (std::size_t i = y0 * w; i < y1 * w; ++i) sum += 255 - page.pixels[i];
        ink.push_back(sum / 255 / (static_cast<double>(y1 - y0) * w));
    }
    return ink;
}

TEST(MupdfRenderer, PutsInkWhereGhostscriptDoes) {
    Scratch scratch;
    const std::string guide = "/usr/share/doc/ghostscript/GS9_Color_Management.pdf";  // ghostscript-doc
    struct Case {
        std::string name, path, pages;
        double tolerance;  // largest difference of a band's ink
    };
    const std::vector<Case> cases = {
        {"text, rule and gray box", scratch.write("text.pdf", textPage()), "",
         0.015},  // a row more or less of the rule
        {"text pages of the colour guide", guide, "2-3", 0.005},
        {"figures of the colour guide", guide, "19", 0.04},  // photographs: gray conversions differ
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!fs::exists(c.path)) {
            ADD_FAILURE() << c.path << " is missing";
            continue;
        }
        RenderOptions options{300, c.pages, true};
        std::string error;
        const std::vector<Page> gs = render(c.path, options, error);
        ASSERT_EQ(error, "");
        options.renderer = Renderer::Mupdf;
        const std::vector<Page> mu = render(c.path, options, error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(mu.size(), gs.size());
        for (std::size_t p = 0; p < mu.size(); ++p) {
            ASSERT_EQ(mu[p].info.format, host::PixelFormat::Gray8);
            ASSERT_EQ(mu[p].info.width, gs[p].info.width);
            ASSERT_EQ(mu[p].info.height, gs[p].info.height);
            const std::vector<double> want = bandInk(gs[p], 64), got = bandInk(mu[p], 64);
            double total = 0;
            for (std::size_t b = 0; b < want.size(); ++b) {
                EXPECT_NEAR(got[b], want[b], c.tolerance) << "page " << p + 1 << ", rows from " << b * 64;
                total += want[b];
            }
            EXPECT_GT(total, 0.0) << "page " << p + 1 << " has no ink to compare";
        }
    }
}

// The black area of an RGB page: first and last inked row and column.
struct Box {
    int top, bottom, left, right;
    bool operator==(const Box &) const = default;
};
Box inkBox(const Page &page) {
    Box box{page.info.height, -1, page.info.width, -1};
    for (int y = 0; y < page.info.height; ++y)
        for (int x = 0; x < page.info.width; ++x) {
            const uint8_t *px = &page.pixels[(static_cast<std::size_t>(y) * page.info.width + x) * 3];
            EXPECT_TRUE((px[0] == 0 && px[1] == 0 && px[2] == 0) || (px[0] == 255 && px[1] == 255 && px[2] == 255))
                << "at " << x << "," << y;
            if (px[0] == 0)
                box = {std::min(box.top, y), std::max(box.bottom, y), std::min(box.left, x),
                       std::max(box.right, x)};
        }
    return box;
}

TEST(MupdfRenderer, PageListAndFitToMedia) {
    Scratch scratch;
    // Pages of 100x50, 50x100 and 200x200 points, at 72 dpi: a pixel a point.
    const std::string pdf = scratch.write("three.pdf", blackPages({{100, 50}, {50, 100}, {200, 200}}));
    struct Expect {
        int width, height;
        Box ink;
        int markX, markY;  // a pixel of the white mark: where the page's bottom left corner went
    };
    struct Case {
        std::string pages;
        double mediaWidth, mediaHeight;
        std::vector<Expect> expect;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"",    0, 0, {{100, 50, {0, 49, 0, 99}, 5, 45}, {50, 100, {0, 99, 0, 49}, 5, 95}, {200, 200, {0, 199, 0, 199}, 5, 195}}},
        {"3,1", 0, 0, {{100, 50, {0, 49, 0, 99}, 5, 45}, {200, 200, {0, 199, 0, 199}, 5, 195}}},  // in the document's order
        {"2-",  0, 0, {{50, 100, {0, 99, 0, 49}, 5, 95}, {200, 200, {0, 199, 0, 199}, 5, 195}}},
        {"2-9", 0, 0, {{50, 100, {0, 99, 0, 49}, 5, 95}, {200, 200, {0, 199, 0, 199}, 5, 195}}},
        // Fitted whole into the media and centred, scaled up or down.
        {"",  100, 100, {{100, 100, {25, 74, 0, 99}, 5, 70}, {100, 100, {0, 99, 25, 74}, 30, 95}, {100, 100, {0, 99, 0, 99}, 2, 97}}},
        {"3", 400, 100, {{400, 100, {0, 99, 150, 249}, 152, 97}}},
        // A page that lies the other way round turns a quarter: its left edge comes to the bottom.
        {"1",  50, 100, {{50, 100, {0, 99, 0, 49}, 45, 95}}},
        {"2", 200, 100, {{200, 100, {0, 99, 0, 199}, 190, 90}}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE("pages '" + c.pages + "', media " + std::to_string(c.mediaWidth) + "x" +
                     std::to_string(c.mediaHeight));
        RenderOptions options{72, c.pages, false, Renderer::Mupdf, c.mediaWidth, c.mediaHeight};
        std::string error;
        const std::vector<Page> pages = render(pdf, options, error);
        EXPECT_EQ(error, "");
        ASSERT_EQ(pages.size(), c.expect.size());
        for (std::size_t p = 0; p < pages.size(); ++p) {
            EXPECT_EQ(pages[p].info.format, host::PixelFormat::Rgb8);
            EXPECT_EQ(pages[p].info.width, c.expect[p].width) << "page " << p;
            EXPECT_EQ(pages[p].info.height, c.expect[p].height) << "page " << p;
            EXPECT_TRUE(inkBox(pages[p]) == c.expect[p].ink) << "page " << p;
            const std::size_t mark =
                (static_cast<std::size_t>(c.expect[p].markY) * pages[p].info.width + c.expect[p].markX) * 3;
            EXPECT_EQ(pages[p].pixels.at(mark), 255) << "page " << p << ": the mark is elsewhere";
        }
    }
}

// Each document has its own MuPDF context, so documents render side by side
// with no lock and give what they give alone.
TEST(MupdfRenderer, DocumentsRenderInParallel) {
    Scratch scratch;
    const std::string pdf = scratch.write("text.pdf", textPage());
    const RenderOptions options{150, "", false, Renderer::Mupdf};
    std::string error;
    const std::vector<Page> alone = render(pdf, options, error);
    ASSERT_EQ(alone.size(), 1u);
    std::vector<Page> side[4];
    std::string errors[4];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { side[t] = render(pdf, options, errors[t]); });
    for (std::thread &t : threads) t.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(errors[t], "");
        ASSERT_EQ(side[t].size(), 1u);
        EXPECT_TRUE(side[t][0].pixels == alone[0].pixels) << "thread " << t;
    }
}

// Pages drawn straight into the sheet's rows give the rows the placement
// makes of readRow's: offset, cut on any side, wider than the page, in gray
// and RGB, on a page with photographs (whose decoding depends on the area drawn).
TEST(MupdfRenderer, DrawnIntoTheSheetAsPlacementPlacesIt) {
    const std::string guide = "/usr/share/doc/ghostscript/GS9_Color_Management.pdf";  // ghostscript-doc
    if (!fs::exists(guide)) GTEST_SKIP() << guide << " is missing";
    struct Case {
        int widthLess, heightLess;  // the sheet's size, less the page's
        int left, top;              // where the page's corner goes
    };
    // clang-format off
    const Case cases[] = {
        {0, 0, 0, 0},
        {60, 40, -30, -20},      // cut on every side, as a printable area cuts a full page
        {500, 700, -400, -300},  // cut by more than a band
        {-100, -50, 37, 11},     // white all around
        {-100, 0, -30, 0},       // cut on the left, white on the right
    };
    // clang-format on
    for (const bool gray : {false, true}) {
        const RenderOptions options{300, "19", gray, Renderer::Mupdf};
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(gray ? "gray" : "RGB") + ", left " + std::to_string(c.left));
            std::string error;
            const std::unique_ptr<PageSource> rows = openDocument(guide, options, error);
            const std::unique_ptr<PageSource> drawn = openDocument(guide, options, error);
            ASSERT_TRUE(rows && drawn) << error;
            PageInfo a, b;
            ASSERT_TRUE(rows->nextPage(a) && drawn->nextPage(b));
            Placement at;
            at.width = a.width;
            at.height = a.height;
            at.pageWidth = a.width - c.widthLess;
            at.pageHeight = a.height - c.heightLess;
            at.left = c.left;
            at.top = c.top;
            PlacedPage placed(at, a.width, a.height, a.format, [&](uint8_t *row) { return rows->readRow(row); });
            ASSERT_TRUE(drawn->drawPlaced(at.pageWidth, at.pageHeight, at.left, at.top));
            const std::size_t bytes = rowBytes(a.format, at.pageWidth);
            for (int y = 0; y < at.pageHeight; ++y) {
                const uint8_t *want = placed.row(y), *got = drawn->placedRow(y);
                ASSERT_TRUE(want && got) << rows->error() << drawn->error();
                ASSERT_EQ(std::memcmp(want, got, bytes), 0) << "row " << y;
            }
        }
    }
}

TEST(MupdfRenderer, RefusesWithTheFileAndPage) {
    Scratch scratch;
    const std::string missingPage = makePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                             "<< /Type /Pages /Kids [3 0 R] /Count 2 >>",  // one kid, two counted
                                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] >>"});
    struct Case {
        std::string name, data;
        int pagesRead;        // pages given before the failure
        std::string message;  // after the file's path
    };
    const std::vector<Case> cases = {
        {"postscript.ps", "%!PS-Adobe-3.0\n/Helvetica findfont 12 scalefont setfont showpage\n", 0,
         ": MuPDF renders PDF, not PostScript"},
        {"image.png", "\x89PNG\r\n\x1a\n", 0, ": MuPDF renders PDF, and this is not a PDF file"},
        {"garbage.pdf", "%PDF-1.4\nnothing here\n%%EOF\n", 0, ": MuPDF: "},
        {"no-pages.pdf", makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}), 0,
         ": MuPDF: the document has no pages"},
        {"missing-page.pdf", missingPage, 1, ": page 2: MuPDF: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.write(c.name, c.data);
        std::string error;
        const std::vector<Page> pages = render(path, {72, "", false, Renderer::Mupdf}, error);
        EXPECT_EQ(pages.size(), static_cast<std::size_t>(c.pagesRead));
        EXPECT_EQ(error.rfind(path + c.message, 0), 0u) << error;
    }
    std::string error;
    EXPECT_EQ(openMupdfDocument(scratch.write("x", "") + ".absent", {72, ""}, error), nullptr);
    EXPECT_NE(error.find(".absent: No such file"), std::string::npos) << error;
}

}  // namespace
}  // namespace inkband::host
