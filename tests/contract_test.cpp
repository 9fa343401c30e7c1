// The header's contracts at their edges, through the exports alone: a
// reopened handle, jobs that can only be closed, pages accepted and dropped.
#include <gtest/gtest.h>

#include <vector>

#include "inkband.h"
#include "stream_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

PrintSettings settings(int16_t levelCode, int16_t typeCode, int16_t resolution, int16_t lineWidth) {
    PrintSettings s{};
    s.levelCode = levelCode;
    s.typeCode = typeCode;
    s.resolution = resolution;
    s.lineWidth = lineWidth;
    return s;
}

// Mode 3 (C M Y K at 4, 4, 2 and 1 bits), 8-line bands, 64 pixels.
PrintSettings cmyk8() { return settings(5, 0, 300, 64); }

// One context and the stream of every list it handed out.
class Host {
public:
    Host() { EXPECT_EQ(OutputOpen(&ctx), OUT_OPEN_OK); }
    ~Host() { OutputClose(&ctx); }

    // A line with the K plane (input plane 3) only; completes on success.
    int16_t kLine(int32_t y, Bytes &k) {
        RasterLine line{};
        line.y = y;
        line.spans[3] = PlaneSpan{k.data(), static_cast<int16_t>(k.size() * 8), 0, 0, 0};
        OutputList *list = nullptr;
        const int16_t status = OutputProduceTwo(&ctx, &line, &list);
        if (status != OUT_OK) {
            EXPECT_EQ(list, nullptr) << "a refused line wrote listOut";
            return status;
        }
        readback::appendList(stream, list);
        return OutputComplete(&ctx);
    }

    // OutputFlush; on success the number of items, after completing.
    int flush() {
        OutputList *list = nullptr;
        const int16_t status = OutputFlush(&ctx, &list);
        if (status != OUT_OK) return status;
        readback::appendList(stream, list);
        const int count = list->count;
        EXPECT_EQ(OutputComplete(&ctx), OUT_OK);
        return count;
    }

    OutputContext *ctx = nullptr;
    Bytes stream;
};

}  // namespace

TEST(Contract, OpenOverALiveContextLeavesTheOldOneToTheHost) {
    OutputContext *ctx = nullptr;
    ASSERT_EQ(OutputOpen(&ctx), OUT_OPEN_OK);
    OutputContext *old = ctx;
    const PrintSettings job = cmyk8();
    ASSERT_EQ(OutputInitTwo(&old, &job, INKBAND_INTERFACE_VERSION), OUT_OK);
    ASSERT_EQ(OutputOpen(&ctx), OUT_OPEN_OK);
    EXPECT_NE(ctx, old);
    // The old context is untouched and still the host's to use and close;
    // the sanitizer build reports a double release or a leak here.
    EXPECT_EQ(OutputInitPart(&old, &job), OUT_OK);
    EXPECT_EQ(OutputInitPart(&ctx, &job), OUT_E_STATE);
    OutputClose(&old);
    OutputClose(&ctx);
    EXPECT_EQ(old, nullptr);
    EXPECT_EQ(ctx, nullptr);
}

TEST(Contract, AFailedJobSetupCanBeRetriedUnlessItAskedForTheAlternateMode) {
    PrintSettings noMode = settings(10, 18, 300, 64);  // selects no print mode
    struct Case {
        const char *name;
        PrintSettings job;
        int16_t version;
    };
    const Case cases[] = {
        {"wrong version", cmyk8(), 332},
        {"no print mode", noMode, INKBAND_INTERFACE_VERSION},
    };
    for (const Case &c : cases) {
        for (const int16_t alternate : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.name << ", alternateMode " << alternate);
            Host host;
            PrintSettings job = c.job;
            job.alternateMode = alternate;
            ASSERT_EQ(OutputInitTwo(&host.ctx, &job, c.version), OUT_E_INVALID);
            PrintSettings good = cmyk8();
            good.alternateMode = alternate;
            if (alternate == 0) {
                EXPECT_EQ(OutputInitTwo(&host.ctx, &good, INKBAND_INTERFACE_VERSION), OUT_OK);
                continue;
            }
            // Spent: every call but OutputClose is refused and changes nothing.
            OutputList *list = nullptr;
            RasterLine line{};
            EXPECT_EQ(OutputInitTwo(&host.ctx, &good, INKBAND_INTERFACE_VERSION), OUT_E_REFUSED);
            EXPECT_LT(OutputInitPart(&host.ctx, &good), 0);
            EXPECT_LT(OutputProduce(&host.ctx), 0);
            EXPECT_LT(OutputProduceTwo(&host.ctx, &line, &list), 0);
            EXPECT_LT(OutputFlush(&host.ctx, &list), 0);
            EXPECT_LT(OutputFormFeed(&host.ctx, &list, 0), 0);
            EXPECT_LT(OutputComplete(&host.ctx), 0);
            EXPECT_EQ(list, nullptr);
            EXPECT_EQ(OutputInitTwo(&host.ctx, &good, INKBAND_INTERFACE_VERSION), OUT_E_REFUSED);
        }
    }
}

TEST(Contract, APageThatSelectsNoModeTakesLinesAndPrintsNothing) {
    // Accepted only through the single-plane request, which the page drops.
    PrintSettings job = settings(15, 7, 300, 64);
    job.monoRequest = 1;
    Host host;
    ASSERT_EQ(OutputInitTwo(&host.ctx, &job, INKBAND_INTERFACE_VERSION), OUT_OK);
    PrintSettings page = job;
    page.monoRequest = 0;
    ASSERT_EQ(OutputInitPart(&host.ctx, &page), OUT_OK);
    Bytes k(8, 0xFF);
    for (int32_t y : {0, 1, 9, 40}) ASSERT_EQ(host.kLine(y, k), OUT_OK) << y;
    EXPECT_EQ(k, Bytes(8, 0xFF)) << "no plane of the page reads the spans";
    ASSERT_GE(host.flush(), 0);
    const readback::JobImage image = readback::reconstructJob(host.stream);
    ASSERT_TRUE(image.ok()) << image.error;
    ASSERT_EQ(image.pages.size(), 1u);
    EXPECT_TRUE(image.pages[0].planes.empty());
    EXPECT_TRUE(image.pages[0].sentBands.empty());
    // The job goes on with a page that prints.
    ASSERT_EQ(OutputInitPart(&host.ctx, &job), OUT_OK);
    ASSERT_EQ(host.kLine(0, k), OUT_OK);
}

TEST(Contract, AnAlternateModePageOnAnOrdinaryJobNeverEnds) {
    Host host;
    const PrintSettings job = cmyk8();
    ASSERT_EQ(OutputInitTwo(&host.ctx, &job, INKBAND_INTERFACE_VERSION), OUT_OK);
    PrintSettings page = job;
    page.alternateMode = 1;
    ASSERT_EQ(OutputInitPart(&host.ctx, &page), OUT_OK);
    Bytes k(8, 0x0F);
    for (int32_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        OutputList *list = nullptr;
        ASSERT_EQ(OutputFlush(&host.ctx, &list), OUT_OK);
        EXPECT_EQ(list->count, 0);
        EXPECT_EQ(OutputComplete(&host.ctx), OUT_E_STATE);
        EXPECT_EQ(OutputInitPart(&host.ctx, &job), OUT_E_STATE);
        ASSERT_EQ(host.kLine(round * 8, k), OUT_OK);  // lines are still taken
    }
}

TEST(Contract, AnAlternateModeJobReadsBackAsOneEmptyPage) {
    PrintSettings job = cmyk8();
    job.alternateMode = 1;
    Host host;
    ASSERT_EQ(OutputInitTwo(&host.ctx, &job, INKBAND_INTERFACE_VERSION), OUT_OK);
    ASSERT_EQ(OutputInitPart(&host.ctx, &job), OUT_OK);
    ASSERT_EQ(host.flush(), 2);
    const readback::JobImage image = readback::reconstructJob(host.stream);
    ASSERT_TRUE(image.ok()) << image.error;
    ASSERT_EQ(image.pages.size(), 1u);
    EXPECT_EQ(image.pages[0].bandHeight, 0);
    EXPECT_TRUE(image.pages[0].formFeed);
    EXPECT_TRUE(image.pages[0].planes.empty());
}

TEST(Contract, ABandChangeThatNeedsTooManyItemsIsRefused) {
    Host host;
    const PrintSettings job = settings(5, 0, 150, 64);  // 1-line bands
    ASSERT_EQ(OutputInitTwo(&host.ctx, &job, INKBAND_INTERFACE_VERSION), OUT_OK);
    ASSERT_EQ(OutputInitPart(&host.ctx, &job), OUT_OK);
    Bytes k = {0x81, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(host.kLine(0, k), OUT_OK);
    // The band change would skip 125 commands' worth of bands in one list.
    Bytes far = {0x3C, 0, 0, 0, 0, 0, 0, 0};
    const size_t sent = host.stream.size();
    EXPECT_EQ(host.kLine(32767 * 125, far), OUT_E_LIMIT);
    EXPECT_EQ(far, (Bytes{0x3C, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(host.stream.size(), sent);
    ASSERT_EQ(host.kLine(32767 * 100, far), OUT_OK);
    ASSERT_GE(host.flush(), 0);
    const readback::JobImage image = readback::reconstructJob(host.stream);
    ASSERT_TRUE(image.ok()) << image.error;
    ASSERT_EQ(image.pages.size(), 1u);
    EXPECT_EQ(image.pages[0].sentBands, (std::vector<int32_t>{0, 32767 * 100}));
    EXPECT_EQ(image.pages[0].row('K', 32767 * 100, 8), far);
}
