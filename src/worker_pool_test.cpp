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
