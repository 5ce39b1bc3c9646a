#include "partition_plan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Settings as a test or a run may give them, each out of range somewhere:
// the plan takes the nearest that works, and splits the threads and the
// open files among the comparers side by side.
TEST(PartitionPlan, SettingsOutOfRangeTakeTheNearestThatWorks)
{
    struct Case {
        PartitionSettings settings;
        int fan_out, threads, comparers, comparer_threads, comparer_fan_out;
    };
    const Case cases[] = {
        {{1 << 20, 64, 8, 4}, 64, 8, 4, 2, 16},
        {{1 << 20, 64, 8, 0}, 64, 8, 1, 8, 64},
        {{1 << 20, 64, 3, 8}, 64, 3, 3, 1, 21},
        {{1 << 20, 64, 0, 2}, 64, 1, 1, 1, 64},
        {{1 << 20, 64, -5, -5}, 64, 1, 1, 1, 64},
        {{1 << 20, 1, 4, 1}, 2, 4, 1, 4, 2},
        {{1 << 20, 0, 4, 4}, 2, 4, 4, 1, 2},
        {{1 << 20, 6, 7, 3}, 6, 7, 3, 2, 2},
    };
    for (const Case& c : cases) {
        PartitionPlan plan = plan_partitions(c.settings);
        std::string label = "open files " + std::to_string(c.settings.open_files) + ", workers "
            + std::to_string(c.settings.workers) + ", side by side " + std::to_string(c.settings.side_by_side);
        EXPECT_EQ(plan.fan_out, c.fan_out) << label;
        EXPECT_EQ(plan.threads, c.threads) << label;
        EXPECT_EQ(plan.comparers, c.comparers) << label;
        EXPECT_EQ(plan.comparer_threads, c.comparer_threads) << label;
        EXPECT_EQ(plan.comparer_fan_out, c.comparer_fan_out) << label;
        EXPECT_EQ(plan.open_files, c.settings.open_files) << label << ": the merges share the files as given";
        EXPECT_EQ(plan.budget, c.settings.budget) << label;
    }
}

// However many files may be open, a split's fan-out stays within what
// the list of files a stopped run removes can hold at every level.
TEST(PartitionPlan, FanOutStaysWithinTheListOfTemporaryFiles)
{
    PartitionPlan wide = plan_partitions(PartitionSettings {1 << 20, 1 << 30, 1, 1});
    PartitionPlan wider = plan_partitions(PartitionSettings {1 << 20, 1 << 29, 1, 1});
    EXPECT_EQ(wide.fan_out, wider.fan_out);
    EXPECT_LT(wide.fan_out, 1 << 29);
    EXPECT_GE(wide.fan_out, 2);
}

// Buffers and batches are a share of the budget, between a floor that
// still works and a ceiling past which they gain nothing; a larger budget
// never gets smaller ones.
TEST(PartitionPlan, BuffersAndBatchesGrowWithTheBudgetWithinBounds)
{
    const uint64_t budgets[] = {0, 1, 4096, 64 << 10, 160 << 10, 4 << 20, 64ull << 20, 4ull << 30, 1ull << 50};
    PartitionPlan previous = {};
    for (uint64_t budget : budgets) {
        PartitionPlan plan = plan_partitions(PartitionSettings {budget, 64, 4, 2});
        const size_t buffers[] = {plan.buffers.partition_write, plan.buffers.output_write, plan.buffers.merge_read,
            plan.buffers.input_read, plan.buffers.line_sample};
        const size_t previous_buffers[] = {previous.buffers.partition_write, previous.buffers.output_write,
            previous.buffers.merge_read, previous.buffers.input_read, previous.buffers.line_sample};
        for (size_t i = 0; i < std::size(buffers); i++) {
            EXPECT_GE(buffers[i], 4096u) << budget;
            EXPECT_LE(buffers[i], size_t(1) << 20) << budget;
            EXPECT_GE(buffers[i], previous_buffers[i]) << budget;
            if (budget >= (64 << 10) && budget <= (1 << 20)) {
                EXPECT_EQ(buffers[i], budget / 16) << budget << ": a sixteenth of a small budget";
            }
        }
        EXPECT_GE(plan.batch_size, 256u) << budget;
        EXPECT_LE(plan.batch_size, size_t(8) << 20) << budget;
        EXPECT_GE(plan.batch_size, previous.batch_size) << budget;
        EXPECT_GE(plan.spread_batch_size, 256u) << budget;
        EXPECT_LE(plan.spread_batch_size, size_t(8) << 20) << budget;
        if (budget == (4 << 20)) {
            EXPECT_EQ(plan.batch_size, budget / 8);
            EXPECT_EQ(plan.spread_batch_size, budget * 2 / 32) << "both comparers' share";
        }
        previous = plan;
    }
}

// Enough partitions for each to fit the budget, within the least and the
// fan-out given.
TEST(PartitionPlan, PartitionsForTheNeed)
{
    PartitionPlan plan = plan_partitions(PartitionSettings {1000, 64, 1, 1});
    struct Case {
        uint64_t need;
        int least, fan_out, count;
    };
    const Case cases[] = {
        {0, 1, 64, 1}, {999, 1, 64, 1}, {1000, 1, 64, 2}, {5500, 1, 64, 6}, {5500, 8, 64, 8}, {5500, 2, 4, 4},
        {UINT64_MAX, 1, 64, 64}, {0, 2, 64, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(partitions_for(plan, c.need, c.least, c.fan_out), c.count)
            << "need " << c.need << ", least " << c.least << ", fan-out " << c.fan_out;
    }
    PartitionPlan no_budget = plan_partitions(PartitionSettings {0, 64, 1, 1});
    EXPECT_EQ(partitions_for(no_budget, 10, 1, 64), 11) << "a budget of 0 counts as 1";
    EXPECT_EQ(partition_need(plan, 100, 2), 100 + 2 * PARTITION_BYTES_PER_LINE + plan.batch_size);
}

} // namespace
