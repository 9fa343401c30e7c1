// Separate contexts on separate threads: every thread's streams must equal
// the single-threaded run's. Built under ThreadSanitizer by `make tsan`.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "export_jobs.h"

TEST(Threads, ContextsOnSeparateThreadsProduceTheSingleThreadedStreams) {
    const std::vector<exportjobs::JobSpec> &jobs = exportjobs::allJobs();
    std::vector<exportjobs::Bytes> expected;
    for (const exportjobs::JobSpec &job : jobs) expected.push_back(exportjobs::runJob(job, false).stream);

    constexpr int kThreads = 4;
    constexpr int kRounds = 3;
    // Each thread runs every job, starting at a different one, so that
    // different modes run at the same time.
    std::vector<std::vector<exportjobs::Bytes>> streams(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
                for (size_t n = 0; n < jobs.size(); ++n)
                    streams[t].push_back(exportjobs::runJob(jobs[(n + t) % jobs.size()], false).stream);
        });
    }
    for (std::thread &thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(streams[t].size(), jobs.size() * kRounds);
        for (size_t k = 0; k < streams[t].size(); ++k) {
            const size_t job = (k % jobs.size() + t) % jobs.size();
            EXPECT_EQ(streams[t][k], expected[job]) << "thread " << t << ", " << jobs[job].name;
        }
    }
}
