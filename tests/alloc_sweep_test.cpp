// Every allocation of whole jobs made to fail in turn, through the exports
// alone: documented statuses, nothing changed by a failed call, nothing left
// after OutputClose, and a retried job's stream equal to the clean one.
#include <gtest/gtest.h>

#include <cstdio>

#include "alloc_control.h"
#include "export_jobs.h"

namespace {

struct Swept {
    exportjobs::Outcome outcome;  // the job's stream and whether it failed
    long calls;                   // allocations attempted
};

// One job with allocation failAt failing (0: none); no block may outlive
// OutputClose.
Swept sweepRun(const exportjobs::JobSpec &job, long failAt, bool retry) {
    alloctest::beginWindow(failAt);
    Swept swept{exportjobs::runJob(job, retry), 0};
    const alloctest::WindowCounts counts = alloctest::windowCounts();
    alloctest::endWindow();
    EXPECT_EQ(counts.live, 0) << "blocks left after OutputClose";
    swept.calls = counts.calls;
    return swept;
}

}  // namespace

TEST(AllocationSweep, EveryAllocationOfEveryJobFailsInTurnAndTheRetriedStreamIsUnchanged) {
    long points = 0;
    for (const exportjobs::JobSpec &job : exportjobs::allJobs()) {
        SCOPED_TRACE(job.name);
        const Swept clean = sweepRun(job, 0, true);
        ASSERT_FALSE(clean.outcome.failed);
        ASSERT_GT(clean.calls, 0);
        for (long failAt = 1; failAt <= clean.calls; ++failAt) {
            SCOPED_TRACE(testing::Message() << "allocation " << failAt << " of " << clean.calls);
            const Swept retried = sweepRun(job, failAt, true);
            EXPECT_TRUE(retried.outcome.failed) << "no call reported the failed allocation";
            EXPECT_EQ(retried.outcome.stream, clean.outcome.stream);
            EXPECT_TRUE(sweepRun(job, failAt, false).outcome.failed);
            if (testing::Test::HasFailure()) return;
        }
        points += clean.calls;
    }
    std::printf("allocation points swept: %ld\n", points);
}
