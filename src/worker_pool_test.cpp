#include "worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

// The ranges of all shares cover [0, count) once, in order.
TEST(ShareRange, CoversTheRangeInOrder)
{
    for (uint64_t count : {0ull, 1ull, 7ull, 8ull, 9ull, 1000003ull}) {
        for (int shares = 1; shares <= MAX_WORKERS; shares++) {
            uint64_t expected_begin = 0;
            for (int share = 0; share < shares; share++) {
                uint64_t begin, end;
                share_range(count, share, shares, &begin, &end);
                EXPECT_EQ(begin, expected_begin) << count << " in " << shares;
                EXPECT_LE(end - begin, count / static_cast<uint64_t>(shares) + 1);
                expected_begin = end;
            }
            EXPECT_EQ(expected_begin, count) << count << " in " << shares;
        }
    }
}

struct Tally {
    std::atomic<int> runs[MAX_WORKERS];
    std::atomic<int> shares_seen;
};

// Every share runs exactly once, whatever count is asked for.
TEST(RunShares, EachShareOnceForAnyCount)
{
    for (int asked : {-3, 0, 1, 2, 5, MAX_WORKERS, MAX_WORKERS + 9}) {
        Tally tally = {};
        run_shares(
            asked,
            [](void* context, int share, int shares) {
                Tally* t = static_cast<Tally*>(context);
                t->runs[share]++;
                t->shares_seen = shares;
            },
            &tally);
        int expected = asked < 1 ? 1 : asked > MAX_WORKERS ? MAX_WORKERS : asked;
        EXPECT_EQ(tally.shares_seen, expected) << asked;
        for (int share = 0; share < MAX_WORKERS; share++)
            EXPECT_EQ(tally.runs[share], share < expected ? 1 : 0) << asked << " share " << share;
    }
}

// The threads kept between jobs take each job's shares afresh: many jobs in
// a row, of changing share counts, with the threads stopped and started
// again midway, leave no share run twice or left out, and each share sees
// what the job before wrote.
TEST(RunShares, KeptThreadsRunEveryJobWhole)
{
    struct Job {
        std::vector<int> values;
        std::atomic<int> runs[MAX_WORKERS];
    };
    Job job;
    job.values.assign(MAX_WORKERS, 0);
    for (int round = 0; round < 2000; round++) {
        int shares = 1 + round % MAX_WORKERS;
        for (std::atomic<int>& runs : job.runs)
            runs = 0;
        run_shares(
            shares,
            [](void* context, int share, int) {
                Job* j = static_cast<Job*>(context);
                j->values[static_cast<size_t>(share)]++;
                j->runs[share]++;
            },
            &job);
        for (int share = 0; share < MAX_WORKERS; share++)
            ASSERT_EQ(job.runs[share], share < shares ? 1 : 0) << "round " << round << " share " << share;
        if (round == 1000)
            stop_workers();
    }
    // Share p ran in every round whose count was above p.
    for (int share = 0; share < MAX_WORKERS; share++)
        EXPECT_EQ(job.values[static_cast<size_t>(share)], 2000 / MAX_WORKERS * (MAX_WORKERS - share)) << share;
    stop_workers();
}

// A share that starts a job of its own, as a partition compared beside
// others does for its lookups, gets every inner share run once, and the
// outer job still completes.
TEST(RunShares, JobStartedByAShareRunsWhole)
{
    struct Nested {
        std::atomic<int> inner_runs[MAX_WORKERS][MAX_WORKERS];
        std::atomic<int> outer_runs[MAX_WORKERS];
    };
    static Nested nested;
    for (int round = 0; round < 200; round++) {
        for (int o = 0; o < MAX_WORKERS; o++) {
            nested.outer_runs[o] = 0;
            for (std::atomic<int>& runs : nested.inner_runs[o])
                runs = 0;
        }
        run_shares(
            MAX_WORKERS,
            [](void* context, int outer, int) {
                Nested* n = static_cast<Nested*>(context);
                n->outer_runs[outer]++;
                run_shares(
                    MAX_WORKERS,
                    [](void* inner_context, int inner, int) {
                        std::atomic<int>* runs = static_cast<std::atomic<int>*>(inner_context);
                        runs[inner]++;
                    },
                    n->inner_runs[outer]);
            },
            &nested);
        for (int o = 0; o < MAX_WORKERS; o++) {
            ASSERT_EQ(nested.outer_runs[o], 1) << "round " << round << " share " << o;
            for (int i = 0; i < MAX_WORKERS; i++)
                ASSERT_EQ(nested.inner_runs[o][i], 1) << "round " << round << " share " << o << "." << i;
        }
    }
}
