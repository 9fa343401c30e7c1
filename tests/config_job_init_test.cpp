// OutputInitTwo and OutputInitPart: job acceptance and state table choice,
// the page's mode, depths, buffers, band height and reset state, and
// allocation failure at every step of a page.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/print_mode.h"
#include "frame/context.h"
#include "platform/memory.h"
#include "support/job_fixture.h"

using namespace inkband;
using namespace inkband::test;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Starts jobs and pages on real contexts, then compares the context's fields, its state and table
// numbers and the allocation counts with expected values. Most tests open a context, have a job
// accepted by startJob and only then call startPage, since the page builds on codes the job
// stored. LiveBlocks, FailAllocation and resetAllocStats work on allocation counts, so where they
// are created decides what is measured: a LiveBlocks made after startJob sees the page's blocks
// alone. Larger tests run a table of cases, with a fresh context for each row.
constexpr bool kExactBlockSizes = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kExactBlockSizes = true;
#else
constexpr bool kExactBlockSizes = false;
#endif
#else
constexpr bool kExactBlockSizes = false;
#endif

// The block's size as the allocator reports it: exact under AddressSanitizer;
// the C library may hand out a larger block, so elsewhere only a lower bound.
void expectBlockSize(const void *block, size_t size) {
    // malloc_usable_size takes a non-const pointer, hence the cast; the block is not changed.
    const size_t granted = malloc_usable_size(const_cast<void *>(block));
    if (kExactBlockSizes) {
        EXPECT_EQ(granted, size);
    } else {
        EXPECT_GE(granted, size);
    }
}

// All three parameters have the same type, so a swapped pair compiles unnoticed: (1, 0, 0) sets
// blackVariant and (0, 1, 0) asks for a single plane.
PrintSettings pageWith(int16_t blackVariant, int16_t monoRequest, int16_t levelVariant) {
    PrintSettings page = pageSettings();
    page.blackVariant = blackVariant;
    page.monoRequest = monoRequest;
    page.levelVariant = levelVariant;
    return page;
}

// Input planes' depths as "4 4 2 1", "p" marking packed planes.
std::string storedPlaneSet(const OutputContext *context) {
    std::string set;
    for (int i = 0; i < context->inputPlaneCount; ++i) {
        if (i) set += ' ';
        // The shift stands for a depth of 8 >> shift bits: 1 gives 4, 2 gives 2 and 3 gives 1.
        set += std::to_string(8 >> context->planes[i].shift);
        if (context->planes[i].packed) set += 'p';
    }
    return set;
}

const uint8_t kEmptyBlock[5] = {0x1B, 0x28, 0x46, 0x00, 0x00};

void expectEmptyPlaneBlock(const Chunk &chunk) {
    // Stops the helper before the buffer is read through a null pointer; the calling test carries
    // on.
    ASSERT_NE(chunk.buffer, nullptr);
    EXPECT_EQ(chunk.capacity, kChunkCapacity);
    EXPECT_EQ(chunk.start, chunk.buffer);
    EXPECT_EQ(chunk.cursor, chunk.buffer + 5);
    EXPECT_EQ(chunk.used, 5);
    EXPECT_EQ(chunk.next, nullptr);
    EXPECT_EQ(chunk.nextAllocated, nullptr);
    EXPECT_EQ(std::memcmp(chunk.buffer, kEmptyBlock, 5), 0);
    // The byte just after the five used ones must be zero, so nothing has been written past the
    // cursor.
    EXPECT_EQ(chunk.buffer[5], 0);
    expectBlockSize(chunk.buffer, kChunkCapacity);
}

}  // namespace

// The job record decides acceptance, the state table and what is kept; a
// second OutputInitTwo is admitted only where the first left state 1.
TEST(JobInit, InitTwoAcceptanceAndTableChoice) {
    PrintSettings alternateTwo = cmykJob();
    alternateTwo.alternateMode = 2;
    // These codes select no print mode, so the job is refused for its codes and not for its
    // version.
    PrintSettings noMode = jobSettings(10, 18);
    PrintSettings noModeAlternate = noMode;
    noModeAlternate.alternateMode = 1;
    PrintSettings singlePlane = jobSettings(15, 7);
    singlePlane.monoRequest = 1;

    struct Case {
        const char *name;
        PrintSettings job;
        int16_t version, status, state, table, alternateMode;
        bool codesKept;
        int16_t retry;  // a following OutputInitTwo with a good job
    };
    // The rows pin an order of steps. A wrong version still moves an alternate job to table 1 and
    // state 9 but keeps no codes, so the table is chosen before the version check and the codes
    // are stored after it. A job without a mode keeps its codes, so they are stored even though
    // the job is then refused.
    const Case cases[] = {
        {"four planes", cmykJob(), 333, OUT_OK, 2, 0, 0, true, OUT_E_REFUSED},
        {"version 332", cmykJob(), 332, OUT_E_INVALID, 1, 0, 0, false, OUT_OK},
        {"version 334", cmykJob(), 334, OUT_E_INVALID, 1, 0, 0, false, OUT_OK},
        {"alternate", alternateJob(), 333, OUT_OK, 10, 1, 1, true, OUT_E_REFUSED},
        {"alternate, version 334", alternateJob(), 334, OUT_E_INVALID, 9, 1, 0, false, OUT_E_REFUSED},
        {"alternateMode 2", alternateTwo, 333, OUT_OK, 2, 0, 0, true, OUT_E_REFUSED},
        {"no mode", noMode, 333, OUT_E_INVALID, 1, 0, 0, true, OUT_OK},
        {"no mode, alternate", noModeAlternate, 333, OUT_E_INVALID, 9, 1, 1, true, OUT_E_REFUSED},
        {"single-plane request", singlePlane, 333, OUT_OK, 2, 0, 0, true, OUT_E_REFUSED},
        {"single-plane codes, no request", jobSettings(15, 7), 333, OUT_E_INVALID, 1, 0, 0, true, OUT_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OpenContext ctx;
        PrintSettings job = c.job;
        // A fresh context holds 0 here, so 77 shows whether the job's codes were copied.
        job.extraCode = 77;
        job.resolution = 300;
        EXPECT_EQ(OutputInitTwo(ctx.handle(), &job, c.version), c.status);
        EXPECT_EQ(ctx.state(), c.state);
        EXPECT_EQ(ctx.table(), c.table);
        EXPECT_EQ(ctx->alternateMode, c.alternateMode);
        if (c.codesKept) {
            EXPECT_EQ(ctx->levelCode, job.levelCode);
            EXPECT_EQ(ctx->typeCode, job.typeCode);
            EXPECT_EQ(ctx->extraCode, 77);
            EXPECT_EQ(ctx->lineWidth, job.lineWidth);
            EXPECT_EQ(ctx->resolution, 300);
        } else {
            EXPECT_EQ(ctx->levelCode, 0);
            EXPECT_EQ(ctx->extraCode, 0);
            EXPECT_EQ(ctx->lineWidth, 0);
        }
        // This comes last because an accepted retry overwrites the fields checked above.
        EXPECT_EQ(ctx.startJob(cmykJob()), c.retry);
    }
}

TEST(JobInit, NullSettingsChangeNothing) {
    OpenContext ctx;
    resetAllocStats(0);
    EXPECT_EQ(OutputInitTwo(ctx.handle(), nullptr, INKBAND_INTERFACE_VERSION), OUT_E_INVALID);
    EXPECT_EQ(ctx.state(), 1);
    EXPECT_EQ(ctx.table(), 0);
    ASSERT_EQ(ctx.startJob(cmykJob()), OUT_OK);

    EXPECT_EQ(OutputInitPart(ctx.handle(), nullptr), OUT_E_INVALID);
    EXPECT_EQ(ctx.state(), 2);
    EXPECT_EQ(ctx->printMode, 0);
    EXPECT_EQ(ctx->bandsPerChain, 0);
    // The count also covers the accepted startJob in between, so taking on a job must not allocate
    // either.
    EXPECT_EQ(allocStats().calls, 0);
}

// The page takes levelCode, typeCode and lineWidth from the job, and its own
// variant codes and resolution.
TEST(JobInit, PageUsesJobCodesAndItsOwnVariants) {
    OpenContext ctx;
    PrintSettings job = jobSettings(10, 0, 640);
    job.resolution = 300;
    ASSERT_EQ(ctx.startJob(job), OUT_OK);
    PrintSettings page = pageWith(1, 0, 0);  // blackVariant 1: mode 4
    // Decoys: if the page's own codes were used they would select the split mode, and its width of
    // 8 would give a 3-byte buffer at 2 bits.
    page.levelCode = 0;
    page.typeCode = 52;
    page.lineWidth = 8;
    ASSERT_EQ(ctx.startPage(page), OUT_OK);
    EXPECT_EQ(ctx->printMode, 4);
    EXPECT_EQ(storedPlaneSet(ctx.get()), "2p 2p 1 2p");
    expectBlockSize(ctx->planeLine[0], 161);  // 2 bits over 640 pixels, plus one
    EXPECT_EQ(ctx->bandHeight, 16);           // the page's 600, not the job's 300
}

// A job accepted through the single-plane request whose page drops it: mode
// 0, no planes, no buffers, yet the page is set up.
TEST(JobInit, PageWithoutModeStillStarts) {
    OpenContext ctx;
    // Codes 15 and 7 select a mode only with the single-plane request, which the page below leaves
    // out.
    PrintSettings job = jobSettings(15, 7);
    job.monoRequest = 1;
    ASSERT_EQ(ctx.startJob(job), OUT_OK);
    LiveBlocks live;
    ASSERT_EQ(ctx.startPage(pageSettings(300)), OUT_OK);
    EXPECT_EQ(ctx->printMode, 0);
    EXPECT_EQ(ctx->inputPlaneCount, 0);
    EXPECT_EQ(ctx->outputPlaneCount, 0);
    EXPECT_EQ(live.added(), 0);
    EXPECT_EQ(ctx->bandHeight, 8);
    EXPECT_EQ(ctx->bandsPerChain, 1);
    EXPECT_EQ(ctx.state(), 3);
}

// Mode, stored depths and line buffer sizes: (bits x lineWidth + 7) / 8 + 1
// bytes, none when that is not positive; nothing beyond the mode's planes.
TEST(JobInit, PageModeDepthsAndLineBuffers) {
    struct Case {
        const char *name;
        PrintSettings job;
        PrintSettings page;
        int16_t mode;
        const char *planes;
        std::vector<size_t> lineBytes;  // per output plane, 0 for no buffer
    };
    // At width 1000, 4 bits give 4007 / 8 = 500, plus one is 501. The division truncates toward
    // zero, which matters for negative widths: at -4, 4 bits give -9 / 8 = -1, plus one is 0 and
    // no buffer, while 1 bit gives 3 / 8 = 0, plus one is 1. Split rows list eight sizes because
    // four input planes become eight output planes.
    const Case cases[] = {
        {"four planes", cmykJob(1000), pageSettings(), 3, "4 4 2 1", {501, 501, 251, 126}},
        {"split", splitJob(1000), pageSettings(), 7, "4 4 4 4", {501, 501, 251, 251, 501, 501, 251, 251}},
        {"packed K", jobSettings(10, 0, 1000), pageWith(1, 0, 0), 4, "2p 2p 1 2p", {251, 251, 126, 251}},
        {"five planes", jobSettings(5, 7, 1000), pageSettings(), 5, "2p 2p 1 1 2p", {251, 251, 126, 126, 251}},
        {"page asks one plane", jobSettings(5, 7, 1000), pageWith(0, 1, 0), 1, "1", {126}},
        {"width 1", cmykJob(1), pageSettings(), 3, "4 4 2 1", {2, 2, 2, 2}},
        {"width 0", cmykJob(0), pageSettings(), 3, "4 4 2 1", {1, 1, 1, 1}},
        {"split, width 0", splitJob(0), pageSettings(), 7, "4 4 4 4", {1, 1, 1, 1, 1, 1, 1, 1}},
        {"width -4", cmykJob(-4), pageSettings(), 3, "4 4 2 1", {0, 0, 1, 1}},
        {"width -1000", cmykJob(-1000), pageSettings(), 3, "4 4 2 1", {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OpenContext ctx;
        ASSERT_EQ(ctx.startJob(c.job), OUT_OK);
        LiveBlocks live;
        ASSERT_EQ(ctx.startPage(c.page), OUT_OK);
        EXPECT_EQ(ctx->printMode, c.mode);
        // The length of lineBytes doubles as the expected number of output planes, so a plane
        // without a buffer still needs its 0 entry.
        EXPECT_EQ(ctx->outputPlaneCount, static_cast<int16_t>(c.lineBytes.size()));
        EXPECT_EQ(ctx->inputPlaneCount, modeInfo(c.mode).inputPlanes);
        EXPECT_EQ(storedPlaneSet(ctx.get()), c.planes);
        long buffers = 0;
        for (size_t j = 0; j < c.lineBytes.size(); ++j) {
            SCOPED_TRACE(j);
            if (c.lineBytes[j] == 0) {
                EXPECT_EQ(ctx->planeLine[j], nullptr);
                continue;
            }
            ASSERT_NE(ctx->planeLine[j], nullptr);
            expectBlockSize(ctx->planeLine[j], c.lineBytes[j]);
            // Looks at the extra byte at the end of the line buffer, which must start out zero.
            EXPECT_EQ(ctx->planeLine[j][c.lineBytes[j] - 1], 0);
            ++buffers;
        }
        // Slots past the mode's output planes must hold neither a line buffer nor chunks.
        for (int j = static_cast<int>(c.lineBytes.size()); j < kPlaneSlots; ++j) {
            EXPECT_EQ(ctx->planeLine[j], nullptr) << j;
            EXPECT_EQ(ctx->planes[j].bandChain.buffer, nullptr) << j;
            EXPECT_EQ(ctx->stagingChunk[j].buffer, nullptr) << j;
        }
        // Each output plane gets a band chunk and a staging chunk even when its line buffer is
        // left out: width -1000 adds 0 + 2 x 4 = 8 blocks, width 1000 adds 4 + 8 = 12.
        EXPECT_EQ(live.added(), buffers + 2 * static_cast<long>(c.lineBytes.size()));
    }
}

TEST(JobInit, SplitModeOutputDepths) {
    OpenContext ctx;
    ASSERT_EQ(ctx.startJob(splitJob()), OUT_OK);
    ASSERT_EQ(ctx.startPage(pageSettings()), OUT_OK);
    // Shift 1 is 4 bits and shift 2 is 2 bits, which is why the split mode's line buffers come in
    // two sizes although its input planes are all 4 bits deep.
    const int16_t outShift[8] = {1, 1, 2, 2, 1, 1, 2, 2};
    for (int j = 0; j < 8; ++j) EXPECT_EQ(ctx->planes[j].outShift, outShift[j]) << j;
}

TEST(JobInit, BandHeight) {
    struct Case {
        int16_t levelCode, typeCode, resolution, alternateMode, bandHeight;
    };
    // At 300 the height is 8. At 600 it is 16, except for levelCode 10 with typeCode 27, 42, 50,
    // 51 or 52, where it is 8. Other resolutions give 1, unless the page's alternateMode is 1,
    // which gives 8 whatever the resolution.
    const Case cases[] = {
        {5, 0, 300, 0, 8},    {10, 27, 300, 0, 8}, {0, 52, 300, 0, 8},  {5, 7, 300, 0, 8},   {10, 27, 600, 0, 8},
        {10, 52, 600, 0, 8},  {10, 42, 600, 0, 8}, {10, 51, 600, 0, 8}, {10, 50, 600, 0, 8}, {10, 15, 600, 0, 16},
        {10, 16, 600, 0, 16}, {10, 7, 600, 0, 16}, {10, 0, 600, 0, 16}, {5, 27, 600, 0, 16}, {5, 0, 600, 0, 16},
        {0, 52, 600, 0, 16},  {5, 0, 0, 0, 1},     {5, 0, 150, 0, 1},   {5, 0, 601, 0, 1},   {5, 0, -300, 0, 1},
        {5, 0, 0, 1, 8},      {5, 0, 600, 1, 8},   {5, 0, 0, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "levelCode " << c.levelCode << " typeCode " << c.typeCode
                                        << " resolution " << c.resolution << " alternateMode " << c.alternateMode);
        OpenContext ctx;
        ASSERT_EQ(ctx.startJob(jobSettings(c.levelCode, c.typeCode)), OUT_OK);
        PrintSettings page = pageSettings(c.resolution);
        page.alternateMode = c.alternateMode;
        ASSERT_EQ(ctx.startPage(page), OUT_OK);
        EXPECT_EQ(ctx->bandHeight, c.bandHeight);
        // Only the value 1 counts as alternate; a page asking for 2 is stored as 0.
        EXPECT_EQ(ctx->alternateMode, c.alternateMode == 1 ? 1 : 0);
    }
}

// Whatever the context held before, a page starts with empty plane blocks,
// reset line records and no output state.
TEST(JobInit, PageStartsEmpty) {
    for (const PrintSettings &job : {cmykJob(), splitJob()}) {
        OpenContext ctx;
        ASSERT_EQ(ctx.startJob(job), OUT_OK);
        // Leftover values are written straight into the context, all different from what a reset
        // leaves, so a field that startPage forgets to clear will show.
        ctx->lastAction = kActionFlushed;
        ctx->headerState = kHeaderQueued;
        ctx->activeSelection = 3;
        ctx->pendingSkipBands = 9;
        for (PlaneState &plane : ctx->planes) {
            plane.previous = LineRecord{4, 9, 3, 77, 5, kLineHasData};
            plane.current = LineRecord{1, 2, 6, 78, 5, kLineHasData};
        }
        ASSERT_EQ(ctx.startPage(pageSettings()), OUT_OK);

        EXPECT_EQ(ctx->bandsPerChain, 1);
        EXPECT_EQ(ctx->lastAction, kActionNone);
        EXPECT_EQ(ctx->headerState, 0);
        EXPECT_EQ(ctx->activeSelection, 0);
        EXPECT_EQ(ctx->pendingSkipBands, 0);
        for (int j = 0; j < ctx->outputPlaneCount; ++j) {
            SCOPED_TRACE(j);
            const PlaneState &plane = ctx->planes[j];
            expectEmptyPlaneBlock(plane.bandChain);
            expectEmptyPlaneBlock(ctx->stagingChunk[j]);
            for (const LineRecord &record : {plane.previous, plane.current}) {
                EXPECT_EQ(record.firstByte, 0);
                EXPECT_EQ(record.lastByte, 0);
                // The reset value here is -1 and not 0, so an all-zero record would not pass as a
                // reset one.
                EXPECT_EQ(record.bandLine, -1);
                EXPECT_EQ(record.y, 0);
                EXPECT_EQ(record.band, 0);
                EXPECT_EQ(record.emptyFlag, kEmptyLine);
            }
        }
    }
}

// An alternate-mode job: every page sets the mode and nothing else, allocates
// nothing and leaves the state at 10.
TEST(JobInit, AlternateJobPagesAllocateNothing) {
    OpenContext ctx;
    ASSERT_EQ(ctx.startJob(alternateJob()), OUT_OK);
    LiveBlocks live;
    for (int16_t resolution : {300, 600, 0}) {
        SCOPED_TRACE(resolution);
        // Even a single allocation would fail, so the page could not quietly allocate and free a
        // block.
        FailAllocation fail(1);
        EXPECT_EQ(ctx.startPage(pageSettings(resolution)), OUT_OK);
        EXPECT_EQ(allocStats().calls, 0);
        // Unlike an ordinary page, which moves to state 3, this one stays where it was, so the
        // loop can start the next page on the same context.
        EXPECT_EQ(ctx.state(), 10);
        EXPECT_EQ(ctx->printMode, 3);
        EXPECT_EQ(ctx->outputPlaneCount, 4);
        EXPECT_EQ(ctx->bandsPerChain, 0);
        EXPECT_EQ(ctx->bandHeight, 0);
        EXPECT_EQ(ctx->alternateMode, 1);
        EXPECT_EQ(ctx->planeLine[0], nullptr);
    }
    EXPECT_EQ(live.added(), 0);
}

// A page whose n-th allocation fails returns OUT_E_NOMEM without advancing;
// a retry succeeds with exactly one page's blocks, and closing after the
// failure or after the retry leaves nothing behind.
TEST(JobInit, PageAllocationFailureAtEachStep) {
    for (const PrintSettings &job : {cmykJob(), splitJob()}) {
        // Gives 4 output planes for the first job and 8 for the split one.
        const long planes = modeInfo(selectPrintMode(job.levelCode, job.typeCode, 0, 0, 0)).outputPlanes;
        SCOPED_TRACE(testing::Message() << planes << " output planes");
        long pageBlocks = 0;
        {
            OpenContext ctx;
            ASSERT_EQ(ctx.startJob(job), OUT_OK);
            LiveBlocks live;
            ASSERT_EQ(ctx.startPage(pageSettings()), OUT_OK);
            // Measured in a scope of its own, so this context is gone before the failure runs
            // begin.
            pageBlocks = live.added();
        }
        EXPECT_EQ(pageBlocks, 3 * planes);  // line buffer, band chunk, staging chunk

        for (long n = 1; n <= pageBlocks; ++n) {
            SCOPED_TRACE(testing::Message() << "allocation " << n);
            // Taken before either context below is opened, so the check after the loop covers
            // their whole life, closing included.
            LiveBlocks beforeOpen;
            for (bool retry : {true, false}) {
                OpenContext ctx;
                ASSERT_EQ(ctx.startJob(job), OUT_OK);
                LiveBlocks live;
                int16_t status;
                {
                    // The inner scope ends the forced failure before the retry, which must be able
                    // to allocate freely.
                    FailAllocation fail(n);
                    status = ctx.startPage(pageSettings());
                }
                EXPECT_EQ(status, OUT_E_NOMEM);
                EXPECT_EQ(ctx.state(), 2);
                // Blocks obtained before the failure stay with the context: when allocation 5
                // fails, 4 blocks are still held.
                EXPECT_EQ(live.added(), n - 1);
                if (retry) {
                    ASSERT_EQ(ctx.startPage(pageSettings()), OUT_OK);
                    EXPECT_EQ(ctx.state(), 3);
                    // The total must match a clean page, so blocks kept from the failed attempt
                    // may not be allocated a second time and left over.
                    EXPECT_EQ(live.added(), pageBlocks);
                }
            }
            EXPECT_EQ(beforeOpen.added(), 0);
        }
        {
            OpenContext ctx;
            ASSERT_EQ(ctx.startJob(job), OUT_OK);
            // One past the last allocation, 13 for four planes, must not be reached. This shows
            // that the loop above covered every allocation a page makes, including blocks that
            // would be freed again at once.
            FailAllocation fail(pageBlocks + 1);
            EXPECT_EQ(ctx.startPage(pageSettings()), OUT_OK);
        }
    }
}
