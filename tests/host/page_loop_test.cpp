// page_loop_test.cpp -- the job plan a request resolves to, and the page
// loop's ends: every page, a failing source, cancellation, bounds, page lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "host/job_plan.h"
#include "host/page_loop.h"
#include "stream_reader.h"

using namespace inkband;
using namespace inkband::host;

namespace {

TEST(JobPlan, ResolvesARequestOnceWithOneSetOfMessages) {
    struct Case {
        const char *what;
        PlanRequest request;
        const char *preset;         // the plan's preset; null when refused
        int resolution;             // the plan's
        bool colour;                // the plan's
        const char *profilePreset;  // whose default profile
        const char *message;        // part of the refusal
    };
    auto named = [](const char *preset, int resolution = 0, std::vector<std::string> settings = {}) {
        PlanRequest r;
        r.preset = preset;
        r.resolution = resolution;
        r.settings = std::move(settings);
        return r;
    };
    auto asked = [](bool color, Quality quality, MediaType media, int resolution = 0) {
        PlanRequest r;
        r.policy.color = color;
        r.policy.quality = quality;
        r.policy.media = media;
        r.resolution = resolution;
        return r;
    };
    PlanRequest feed = named("mono-draft");
    feed.feed = true;
    PlanRequest wide = named("color-normal");
    wide.lineWidth = 40000;
    const Case cases[] = {
        {"the preset's own resolution", named("photo"), "photo", findPreset("photo")->resolution, true, "photo",
         ""},
        {"the request's resolution", named("color-normal", 600), "color-normal", 600, true, "color-normal", ""},
        {"black only from the policy", asked(false, Quality::Draft, MediaType::Photo), "mono-draft",
         findPreset("mono-draft")->resolution, false, "mono-draft", ""},
        {"colour on glossy paper", asked(true, Quality::High, MediaType::Glossy, 300), "color-dual-black", 300,
         true, "color-dual-black", ""},
        {"an override turns colour black", named("color-normal", 0, {"monoRequest=1"}), "color-normal",
         findPreset("color-normal")->resolution, false, "mono-draft", ""},
        {"the feed job", feed, "mono-draft", findPreset("mono-draft")->resolution, false, "mono-draft", ""},
        {"unknown preset", named("poster"), nullptr, 0, false, nullptr, "unknown preset 'poster' (known: "},
        {"resolution by name", named("photo", 450), nullptr, 0, false, nullptr,
         "resolution must be 300 or 600 dpi, got 450"},
        {"resolution by policy", asked(true, Quality::Normal, MediaType::Plain, 450), nullptr, 0, false, nullptr,
         "resolution must be 300 or 600 dpi, got 450"},
        {"line too wide", wide, nullptr, 0, false, nullptr, "line width must be 1 to 32767 pixels, got 40000"},
        {"no print mode", named("color-normal", 0, {"levelCode=10", "typeCode=18"}), nullptr, 0, false, nullptr,
         "select no print mode"},
    };
    for (const Case &c : cases) {
        JobPlan plan;
        std::string error;
        const bool ok = planJob(c.request, plan, error);
        ASSERT_EQ(ok, c.preset != nullptr) << c.what << ": " << error;
        if (!ok) {
            EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
            EXPECT_EQ(plan.preset, nullptr) << c.what;
            continue;
        }
        EXPECT_STREQ(plan.preset->name, c.preset) << c.what;
        EXPECT_EQ(plan.resolution, c.resolution) << c.what;
        EXPECT_EQ(plan.settings.resolution, c.resolution) << c.what;
        EXPECT_EQ(plan.colour, c.colour) << c.what;
        EXPECT_STREQ(plan.profilePreset, c.profilePreset) << c.what;
        EXPECT_EQ(plan.mode.mode == 0, c.request.feed) << c.what;
        EXPECT_EQ(plan.settings.alternateMode, c.request.feed ? 1 : 0) << c.what;
    }
}

// Gray pages of a fixed size, opened in any order; fails, or calls a hook,
// at one page and row.
class TestPages : public host::PageSource {
public:
    TestPages(int pages, int width, int height) : pages_(pages), width_(width), height_(height) {}
    int failPage = 0, failRow = 0;  // the row whose read fails (pages and rows from 1 and 0)
    std::function<void()> atRow;    // called before that row instead, when set
    int rowsRead = 0;               // rows handed out, in all

    int pageCount() const override { return pages_; }
    bool seekable() const override { return true; }
    bool openPage(int index, host::PageInfo &info) override {
        page_ = index - 1;
        return nextPage(info);
    }

    bool nextPage(host::PageInfo &info) override {
        if (page_ == pages_) return false;
        ++page_;
        row_ = 0;
        info = host::PageInfo{};
        info.width = width_;
        info.height = height_;
        info.format = PixelFormat::Gray8;
        return true;
    }
    bool readRow(uint8_t *row) override {
        if (page_ == failPage && row_ == failRow) {
            if (atRow) {
                atRow();
            } else {
                error_ = "pages.test: page " + std::to_string(page_) + ": broken at row " + std::to_string(row_);
                return false;
            }
        }
        for (int x = 0; x < width_; ++x) row[x] = static_cast<uint8_t>((x * 5 + row_ * 3 + page_ * 7) & 0xFF);
        ++row_;
        ++rowsRead;
        return true;
    }

private:
    int pages_, width_, height_;
    int page_ = 0, row_ = 0;
};

// The page loop's worker threads of this process, by their name. A joined
// thread stays listed for a moment: polled for up to 2 s until none is.
int workerThreads() {
    int n = 0;
    for (int poll = 0; poll < 200; ++poll) {
        n = 0;
        for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(entry.path() / "comm");
            std::string name;
            n += std::getline(comm, name) && name == "inkband-page";
        }
        if (n == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return n;
}

int pageHeaders(const std::vector<uint8_t> &stream) {
    const readback::ParsedStream parsed = readback::parseStream(stream);
    EXPECT_TRUE(parsed.ok()) << parsed.error;
    int n = 0;
    for (const auto &command : parsed.commands) n += command.kind == readback::Command::Kind::PageHeader;
    return n;
}

// Every end on one thread, and on three whose pages come out in order: the
// same end, message and stream bytes, wherever the other threads were.
TEST(PageLoop, EndsEveryWayWithTheStreamWhole) {
    struct Case {
        const char *what;
        int pages;             // the source's
        int height;            // rows of each page
        int failPage;          // its failing (or cancelling) page, 0: none
        bool cancel;           // the page cancels instead of failing
        JobBounds bounds;      // of the job
        const char *pageList;  // the loop's page list
        LoopEnd end;           // how the loop ends
        int printed;           // pages of the stream
        Bound bound;           // the bound reached
        const char *message;   // part of error().message
    };
    const Case cases[] = {
        {"every page", 5, 300, 0, false, {}, "", LoopEnd::Done, 5, Bound::None, ""},
        {"a page list", 5, 300, 0, false, {}, "2-3,5", LoopEnd::Done, 3, Bound::None, ""},
        {"past the end",
         3,
         300,
         0,
         false,
         {},
         "5",
         LoopEnd::InputFailed,
         0,
         Bound::None,
         "test: no pages to print"},
        {"failed in page 2",
         5,
         300,
         2,
         false,
         {},
         "",
         LoopEnd::InputFailed,
         2,
         Bound::None,
         "test: page 2: broken at"},
        {"cancelled in page 2", 5, 300, 2, true, {}, "", LoopEnd::Canceled, 2, Bound::None, "cancelled"},
        {"the page bound", 5, 300, 0, false, {2, 0, 0}, "", LoopEnd::Bounded, 2, Bound::Pages, "limit of 2 pages"},
        {"the byte bound", 5, 300, 0, false, {0, 100, 0}, "", LoopEnd::Bounded, 1, Bound::Bytes, "of 100 bytes"},
        // Pages long enough to reach the sink while they print: the bound
        // cuts the second page where one thread cuts it.
        {"the byte bound inside a page",
         4,
         30000,
         0,
         false,
         {0, 1100000, 0},
         "",
         LoopEnd::Bounded,
         2,
         Bound::Bytes,
         "of 1100000 bytes"},
        // A page's time starts before the source opens it: rendering counts.
        {"processor time",
         3,
         300,
         0,
         false,
         {0, 0, 1e-9},
         "",
         LoopEnd::Bounded,
         0,
         Bound::PageSeconds,
         "page 1 took"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> single;  // the one thread's stream
        for (const int workers : {1, 3}) {
            const std::string what = std::string(c.what) + ", " + std::to_string(workers) + " threads";
            std::vector<uint8_t> stream;
            PrintJob job;
            HostJobOptions options;
            options.preset = "mono-draft";
            options.lineWidth = 200;
            ASSERT_TRUE(job.start(options, [&](const uint8_t *d, std::size_t n) {
                stream.insert(stream.end(), d, d + n);
                return true;
            })) << job.error();
            CancelToken token;
            PageLoopOptions loopOptions;
            loopOptions.cancel = &token;
            loopOptions.bounds = c.bounds;
            loopOptions.workers = workers;
            std::string error;
            ASSERT_TRUE(parsePageList(c.pageList, loopOptions.pages, error)) << error;
            int started = 0, ended = 0;
            loopOptions.hooks.pageStarted = [&](int page) { EXPECT_EQ(page, ++started) << what; };
            loopOptions.hooks.pageEnded = [&](int page) { EXPECT_EQ(page, ++ended) << what; };
            auto make = [&c, &token] {
                auto pages = std::make_unique<TestPages>(c.pages, 180, c.height);
                pages->failPage = c.failPage;
                pages->failRow = 40;
                if (c.cancel) pages->atRow = [&token] { token.cancel(); };
                return pages;
            };
            std::unique_ptr<TestPages> pages = make();
            SourcePages as{"test", PageFit::AsIs};
            as.reopen = [&make](CancelToken *, std::string &) -> std::unique_ptr<PageSource> { return make(); };
            PageLoop loop(job, loopOptions);
            EXPECT_EQ(loop.print(*pages, as), c.end) << what;
            EXPECT_EQ(workerThreads(), 0) << what;  // every worker has ended, whatever the end
            // A cancel from page 2 reaches every thread at once: page 1 may
            // be the one it ends, or, when page 2's thread got there first,
            // no page has started yet. Never a page more than one thread writes.
            const int printed = c.cancel && workers > 1 ? std::clamp(loop.pagesDone(), 0, c.printed) : c.printed;
            EXPECT_EQ(loop.pagesDone(), printed) << what;
            EXPECT_EQ(ended, printed) << what;  // every started page ended
            EXPECT_EQ(started, printed) << what;
            if (c.end != LoopEnd::Done) {
                EXPECT_NE(loop.error().message.find(c.message), std::string::npos)
                    << what << ": " << loop.error().message;
                EXPECT_EQ(loop.error().file, "test") << what;
                EXPECT_EQ(loop.error().bound, c.bound) << what;
            }
            if (c.cancel && workers == 1) {
                EXPECT_LE(pages->rowsRead, 300 + 41) << what;  // stopped at the next row
            }
            ASSERT_TRUE(job.finish()) << what << ": " << job.error();
            EXPECT_EQ(pageHeaders(stream), printed) << what;
            if (workers == 1) single = stream;
            if (printed == c.printed) {
                EXPECT_TRUE(stream == single)
                    << what << ": " << stream.size() << " bytes, one thread " << single.size();
            }
        }
    }
}

TEST(PageLoop, PlacesPagesAndNamesTheJobsFailure) {
    const Medium *letter = findPaper("letter");
    ASSERT_NE(letter, nullptr);
    PlacementRequest placing;
    placing.resolution = 300;
    placing.medium = letter;
    placing.sizing = Sizing::Fit;
    {
        // A placed page is the printable area, whatever the source's size.
        PrintJob job;
        HostJobOptions options;
        options.preset = "mono-draft";
        options.resolution = 300;
        ASSERT_TRUE(job.start(options, [](const uint8_t *, std::size_t) { return true; })) << job.error();
        PageLoopOptions loopOptions;
        loopOptions.placing = placing;
        int rows = 0;
        loopOptions.hooks.rows = [&](int, int row, int height) {
            if (row == height) rows = height;
        };
        PageLoop loop(job, loopOptions);
        TestPages pages(1, 180, 300);
        EXPECT_EQ(loop.print(pages, {"test", PageFit::Placed}), LoopEnd::Done) << loop.error().message;
        PlacementRequest request = placing;
        request.sourceWidth = 180;
        request.sourceHeight = 300;
        EXPECT_EQ(rows, place(request).pageHeight);
        EXPECT_TRUE(job.finish());
    }
    {
        // A sink that fails fails the job: only abort() is left.
        PrintJob job;
        HostJobOptions options;
        options.preset = "mono-draft";
        options.lineWidth = 200;
        ASSERT_TRUE(job.start(options, [](const uint8_t *, std::size_t) { return false; }));
        PageLoop loop(job, PageLoopOptions{});
        TestPages pages(2, 180, 300);
        EXPECT_EQ(loop.print(pages, {"test", PageFit::AsIs}), LoopEnd::JobFailed);
        EXPECT_EQ(loop.error().message, "test: write failed");
        EXPECT_EQ(loop.error().page, 1);
    }
}

}  // namespace
