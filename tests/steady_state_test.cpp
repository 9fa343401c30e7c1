// A job's steady state: after its first page, pages of the same geometry and
// all their lines allocate nothing, and every reused buffer reads as new.
#include <gtest/gtest.h>

#include <vector>

#include "frame/context.h"
#include "job_fixture.h"

namespace {

using namespace inkband;
using namespace inkband::test;

// Lines with data in every plane, band changes, a skipped band and a flush.
void runPage(OpenContext &ctx, const PrintSettings &page, std::vector<uint8_t> &bytes) {
    ASSERT_EQ(ctx.startPage(page), OUT_OK);
    OutputList *list = nullptr;
    for (int32_t y : {0, 1, 5, 17, 18, 60, 61}) {
        for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k % 7 == 0 ? 0 : y + k);
        RasterLine line{};
        line.y = y;
        for (int i = 0; i < 4; ++i) line.spans[i] = PlaneSpan{bytes.data(), 200, 3, 1, 0};
        ASSERT_EQ(OutputProduceTwo(ctx.handle(), &line, &list), OUT_OK);
        ASSERT_EQ(OutputComplete(ctx.handle()), OUT_OK);
    }
    ASSERT_EQ(OutputFlush(ctx.handle(), &list), OUT_OK);
    ASSERT_EQ(OutputComplete(ctx.handle()), OUT_OK);
}

bool allZero(const uint8_t *bytes, size_t count) {
    for (size_t k = 0; k < count; ++k)
        if (bytes[k]) return false;
    return true;
}

TEST(SteadyState, LaterPagesAllocateNothingAndStartZeroed) {
    const struct {
        const char *name;
        PrintSettings job;
    } cases[] = {{"four planes", cmykJob(200)}, {"eight planes", splitJob(200)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OpenContext ctx;
        ASSERT_EQ(ctx.startJob(c.job), OUT_OK);
        std::vector<uint8_t> bytes(100);
        runPage(ctx, pageSettings(), bytes);

        resetAllocStats(0);
        ASSERT_EQ(ctx.startPage(pageSettings()), OUT_OK);
        EXPECT_EQ(allocStats().calls, 0);
        for (int j = 0; j < ctx->outputPlaneCount; ++j) {
            SCOPED_TRACE(j);
            for (const Chunk *chunk : {&ctx->planes[j].bandChain, &ctx->stagingChunk[j]}) {
                ASSERT_NE(chunk->buffer, nullptr);
                EXPECT_EQ(chunk->used, kBlockHeaderSize);
                EXPECT_TRUE(allZero(chunk->buffer + kBlockHeaderSize, kChunkCapacity - kBlockHeaderSize));
            }
            ASSERT_NE(ctx->planeLine[j], nullptr);
            EXPECT_TRUE(allZero(ctx->planeLine[j], static_cast<size_t>(ctx->planeLineBytes[j])));
        }
        OutputList *list = nullptr;
        ASSERT_EQ(OutputFlush(ctx.handle(), &list), OUT_OK);
        ASSERT_EQ(OutputComplete(ctx.handle()), OUT_OK);

        resetAllocStats(0);
        runPage(ctx, pageSettings(), bytes);
        runPage(ctx, pageSettings(), bytes);
        EXPECT_EQ(allocStats().calls, 0);
    }
}

// A page of another geometry gets new buffers and drops the kept ones it
// cannot use; closing leaves nothing behind.
TEST(SteadyState, OtherGeometryReplacesKeptBuffers) {
    const long before = allocStats().live;
    {
        OpenContext ctx;
        ASSERT_EQ(ctx.startJob(jobSettings(5, 7, 200)), OUT_OK);  // five planes
        std::vector<uint8_t> bytes(100);
        runPage(ctx, pageSettings(), bytes);
        PrintSettings mono = pageSettings();
        mono.monoRequest = 1;  // one plane
        ASSERT_EQ(ctx.startPage(mono), OUT_OK);
        ASSERT_EQ(ctx->outputPlaneCount, 1);
        long keptCommands = 0;  // record and buffer of each kept command chunk
        for (const Chunk *chunk = ctx->spares.commandChunks; chunk; chunk = chunk->nextAllocated)
            keptCommands += 2;
        // The context, one plane's three buffers and the kept command chunks.
        EXPECT_EQ(allocStats().live - before, 5 + 3 + keptCommands);
    }
    EXPECT_EQ(allocStats().live, before);
}

}  // namespace
