#include "worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

// The ranges of all parts cover [0, count) once, in order.
TEST(PartRange, CoversTheRangeInOrder)
{
    for (uint64_t count : {0ull, 1ull, 7ull, 8ull, 9ull, 1000003ull}) {
        for (int parts = 1; parts <= MAX_WORKERS; parts++) {
            uint64_t expected_begin = 0;
            for (int part = 0; part < parts; part++) {
                uint64_t begin, end;
                part_range(count, part, parts, &begin, &end);
                EXPECT_EQ(begin, expected_begin) << count << " in " << parts;
                EXPECT_LE(end - begin, count / static_cast<uint64_t>(parts) + 1);
                expected_begin = end;
            }
            EXPECT_EQ(expected_begin, count) << count << " in " << parts;
        }
    }
}

struct Tally {
    std::atomic<int> runs[MAX_WORKERS];
    std::atomic<int> parts_seen;
};

// Every part runs exactly once, whatever count is asked for.
TEST(RunParts, EachPartOnceForAnyCount)
{
    for (int asked : {-3, 0, 1, 2, 5, MAX_WORKERS, MAX_WORKERS + 9}) {
        Tally tally = {};
        run_parts(
            asked,
            [](void* context, int part, int parts) {
                Tally* t = static_cast<Tally*>(context);
                t->runs[part]++;
                t->parts_seen = parts;
            },
            &tally);
        int expected = asked < 1 ? 1 : asked > MAX_WORKERS ? MAX_WORKERS : asked;
        EXPECT_EQ(tally.parts_seen, expected) << asked;
        for (int part = 0; part < MAX_WORKERS; part++)
            EXPECT_EQ(tally.runs[part], part < expected ? 1 : 0) << asked << " part " << part;
    }
}

// The threads kept between jobs take each job's parts afresh: many jobs in
// a row, of changing part counts, with the threads stopped and started
// again part way, leave no part run twice or left out, and each part sees
// what the job before wrote.
TEST(RunParts, KeptThreadsRunEveryJobWhole)
{
    struct Job {
        std::vector<int> values;
        std::atomic<int> runs[MAX_WORKERS];
    };
    Job job;
    job.values.assign(MAX_WORKERS, 0);
    for (int round = 0; round < 2000; round++) {
        int parts = 1 + round % MAX_WORKERS;
        for (std::atomic<int>& runs : job.runs)
            runs = 0;
        run_parts(
            parts,
            [](void* context, int part, int) {
                Job* j = static_cast<Job*>(context);
                j->values[static_cast<size_t>(part)]++;
                j->runs[part]++;
            },
            &job);
        for (int part = 0; part < MAX_WORKERS; part++)
            ASSERT_EQ(job.runs[part], part < parts ? 1 : 0) << "round " << round << " part " << part;
        if (round == 1000)
            stop_workers();
    }
    // Part p ran in every round whose count was above p.
    for (int part = 0; part < MAX_WORKERS; part++)
        EXPECT_EQ(job.values[static_cast<size_t>(part)], 2000 / MAX_WORKERS * (MAX_WORKERS - part)) << part;
    stop_workers();
}

// A part that starts a job of its own, as a partition compared beside
// others does for its lookups, gets every inner part run once, and the
// outer job still completes.
TEST(RunParts, JobStartedByAPartRunsWhole)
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
        run_parts(
            MAX_WORKERS,
            [](void* context, int outer, int) {
                Nested* n = static_cast<Nested*>(context);
                n->outer_runs[outer]++;
                run_parts(
                    MAX_WORKERS,
                    [](void* inner_context, int inner, int) {
                        std::atomic<int>* runs = static_cast<std::atomic<int>*>(inner_context);
                        runs[inner]++;
                    },
                    n->inner_runs[outer]);
            },
            &nested);
        for (int o = 0; o < MAX_WORKERS; o++) {
            ASSERT_EQ(nested.outer_runs[o], 1) << "round " << round << " part " << o;
            for (int i = 0; i < MAX_WORKERS; i++)
                ASSERT_EQ(nested.inner_runs[o][i], 1) << "round " << round << " part " << o << "." << i;
        }
    }
}
