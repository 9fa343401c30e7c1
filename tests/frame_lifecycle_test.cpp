// Opening and closing a context: handle convention, statuses, allocation
// failure at every step of OutputOpen.
#include <gtest/gtest.h>

#include "frame/context.h"
#include "platform/memory.h"

using namespace inkband;

TEST(Lifecycle, OpenAndCloseLeaveNothingBehind) {
    resetAllocStats(0);
    const long before = allocStats().live;
    OutputContext *ctx = nullptr;
    ASSERT_EQ(OutputOpen(&ctx), OUT_OPEN_OK);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->opState->state, 1);
    EXPECT_EQ(ctx->commandChain.capacity, 80);
    OutputClose(&ctx);
    EXPECT_EQ(ctx, nullptr);
    OutputClose(&ctx);   // a second close does nothing
    EXPECT_EQ(allocStats().live, before);
}
