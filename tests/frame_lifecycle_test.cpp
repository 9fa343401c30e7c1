// Opening and closing a context: handle convention, statuses, allocation
// failure at every step of OutputOpen, and what closing releases.
#include <gtest/gtest.h>

#include "frame/context.h"
#include "platform/memory.h"
#include "support/job_fixture.h"

using namespace inkband;

TEST(Lifecycle, OpenAndCloseLeaveNothingBehind) {
    // An argument of 0 arms no failure; a positive n, as used further down, makes the nth
    // allocation fail.
    resetAllocStats(0);
    // Blocks are compared with this starting value, so anything already live in the process does
    // not disturb the check.
    const long before = allocStats().live;
    OutputContext *ctx = nullptr;
    ASSERT_EQ(OutputOpen(&ctx), OUT_OPEN_OK);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->opState->state, 1);
    EXPECT_EQ(ctx->commandChain.capacity, 80);
    OutputClose(&ctx);
    EXPECT_EQ(ctx, nullptr);
    // The first close set ctx to null, so this call passes a valid handle that holds no context.
    OutputClose(&ctx);  // a second close does nothing
    EXPECT_EQ(allocStats().live, before);
}

TEST(Lifecycle, OpenWithNullHandleAllocatesNothing) {
    resetAllocStats(0);
    EXPECT_EQ(OutputOpen(nullptr), OUT_OPEN_FAILED);
    // The null handle must be noticed before the first allocation, since there would be nowhere to
    // store the result.
    EXPECT_EQ(allocStats().calls, 0);
}

// A failure at any allocation of OutputOpen leaves no block and a null
// pointer; the first n that succeeds has passed all of them.
TEST(Lifecycle, OpenFailsCleanlyAtEachAllocation) {
    // Its address serves as a non-null starting value for ctx and is never read through. A failing
    // OutputOpen therefore has to store null itself for the check below to hold.
    int dummy = 0;
    long n = 1;
    for (;; ++n) {
        SCOPED_TRACE(n);
        const long before = allocStats().live;
        OutputContext *ctx = reinterpret_cast<OutputContext *>(&dummy);
        // The live count carries on across a reset, which is why before can be read ahead of it
        // and compared afterwards.
        resetAllocStats(n);
        const int32_t status = OutputOpen(&ctx);
        // Disarmed before anything else runs, so that a failure still pending after a successful
        // open cannot hit OutputClose or a later allocation.
        resetAllocStats(0);
        // Success means the armed failure was never reached, so n is one more than the number of
        // allocations.
        if (status == OUT_OPEN_OK) {
            ASSERT_NE(ctx, nullptr);
            OutputClose(&ctx);
            EXPECT_EQ(allocStats().live, before);
            break;
        }
        EXPECT_EQ(status, OUT_OPEN_FAILED);
        EXPECT_EQ(ctx, nullptr);
        EXPECT_EQ(allocStats().live, before);
        // Ends the loop if opening never succeeds.
        ASSERT_LT(n, 50);
    }
    // Failures at 1 to 5 each stop the open, and 6 is the first n beyond the last allocation.
    EXPECT_EQ(n, 6);  // context, list, item array, command head buffer, operation state
}

TEST(Lifecycle, OpenBuildsAnEmptyContext) {
    resetAllocStats(0);
    const long before = allocStats().live;
    OutputContext *ctx = nullptr;
    ASSERT_EQ(OutputOpen(&ctx), OUT_OPEN_OK);
    EXPECT_EQ(allocStats().live - before, 5);
    EXPECT_EQ(ctx->opState->table, 0);
    // Both pointers name the same list after opening, so entries added through currentList land in
    // list.
    EXPECT_EQ(ctx->currentList, ctx->list);
    EXPECT_EQ(ctx->list->count, 0);
    EXPECT_NE(ctx->itemArray, nullptr);
    const Chunk &head = ctx->commandChain;
    EXPECT_NE(head.buffer, nullptr);
    EXPECT_EQ(head.start, head.buffer);
    EXPECT_EQ(head.cursor, head.buffer);
    EXPECT_EQ(head.used, 0);
    EXPECT_EQ(head.nextAllocated, nullptr);
    // Opening sets up nothing that depends on a job or a page. The band count and plane count are
    // still 0, and the plane pointers below are null.
    EXPECT_EQ(ctx->bandsPerChain, 0);
    EXPECT_EQ(ctx->outputPlaneCount, 0);
    for (int j = 0; j < kPlaneSlots; ++j) {
        EXPECT_EQ(ctx->planeLine[j], nullptr);
        EXPECT_EQ(ctx->planes[j].bandChain.buffer, nullptr);
        EXPECT_EQ(ctx->stagingChunk[j].buffer, nullptr);
    }
    OutputClose(&ctx);
    EXPECT_EQ(allocStats().live, before);
}

TEST(Lifecycle, NullContextIsRefused) {
    OutputContext *none = nullptr;
    // The settings are a usable job, so the refusals below can only come from the handle.
    const PrintSettings settings = test::cmykJob();
    // Covers both ways of having no context: no handle at all, and a handle that holds null.
    for (OutputContext **handle : {static_cast<OutputContext **>(nullptr), &none}) {
        EXPECT_EQ(OutputInitTwo(handle, &settings, INKBAND_INTERFACE_VERSION), OUT_E_INVALID);
        EXPECT_EQ(OutputInitPart(handle, &settings), OUT_E_INVALID);
        EXPECT_EQ(OutputProduce(handle), OUT_E_INVALID);
        OutputClose(handle);
    }
    EXPECT_EQ(none, nullptr);
}

TEST(Lifecycle, ObsoleteInitIsAlwaysInvalid) {
    EXPECT_EQ(OutputInit(), OUT_E_INVALID);
    test::OpenContext ctx;
    ASSERT_EQ(ctx.startJob(test::cmykJob()), OUT_OK);
    // The call must fail the same way with a job running and must not disturb that job, which
    // stays in state 2.
    EXPECT_EQ(OutputInit(), OUT_E_INVALID);
    EXPECT_EQ(ctx.state(), 2);
}

// A page's buffers go with the context wherever the job stands.
TEST(Lifecycle, CloseReleasesPageBuffers) {
    for (const PrintSettings &job : {test::cmykJob(), test::splitJob()}) {
        const long before = allocStats().live;
        OutputContext *ctx = nullptr;
        ASSERT_EQ(OutputOpen(&ctx), OUT_OPEN_OK);
        ASSERT_EQ(OutputInitTwo(&ctx, &job, INKBAND_INTERFACE_VERSION), OUT_OK);
        const PrintSettings page = test::pageSettings();
        ASSERT_EQ(OutputInitPart(&ctx, &page), OUT_OK);
        // Leaves the job in state 4, with a page open and its line not yet completed, so the close
        // meets page buffers that are still in use.
        ASSERT_EQ(OutputProduce(&ctx), OUT_OK);
        OutputClose(&ctx);
        EXPECT_EQ(ctx, nullptr);
        EXPECT_EQ(allocStats().live, before);
    }
}

// Needs OutputFlush and OutputComplete (stream/).
TEST(LifecycleStreamExports, NullContextIsRefused) {
    OutputContext *none = nullptr;
    RasterLine line{};
    OutputList *list = nullptr;
    // The line and list arguments are valid, so each refusal is due to the handle alone.
    for (OutputContext **handle : {static_cast<OutputContext **>(nullptr), &none}) {
        EXPECT_EQ(OutputProduceTwo(handle, &line, &list), OUT_E_INVALID);
        EXPECT_EQ(OutputFlush(handle, &list), OUT_E_INVALID);
        EXPECT_EQ(OutputFormFeed(handle, &list, 0), OUT_E_INVALID);
        EXPECT_EQ(OutputComplete(handle), OUT_E_INVALID);
    }
}

TEST(LifecycleStreamExports, CloseAfterPageEndReleasesNothingTwice) {
    const long before = allocStats().live;
    {
        // The inner block ends the context before the last block count is taken.
        test::OpenContext ctx;
        ASSERT_EQ(ctx.startJob(test::cmykJob()), OUT_OK);
        ASSERT_EQ(ctx.startPage(test::pageSettings()), OUT_OK);
        OutputList *list = nullptr;
        ASSERT_EQ(OutputFlush(ctx.handle(), &list), OUT_OK);
        ASSERT_EQ(OutputComplete(ctx.handle()), OUT_OK);
        // The page's twelve buffers are off the page, kept for the next one.
        EXPECT_EQ(allocStats().live - before, 5 + 12);
        for (int j = 0; j < kPlaneSlots; ++j) {
            // These pointers must be null while the buffers are still allocated. Otherwise closing
            // could reach the same buffer both through the page and through the place where it is
            // kept.
            EXPECT_EQ(ctx->planeLine[j], nullptr);
            EXPECT_EQ(ctx->planes[j].bandChain.buffer, nullptr);
            EXPECT_EQ(ctx->stagingChunk[j].buffer, nullptr);
        }
    }
    EXPECT_EQ(allocStats().live, before);
}
