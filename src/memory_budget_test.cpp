#include "memory_budget.h"

#include <gtest/gtest.h>

namespace {

// Whatever the budget, the partitions compared side by side and the
// threads that compare them stay within it once it is above the fixed
// buffers, and a smaller budget never gets more threads or partitions
// side by side.
TEST(MemoryBudget, PartitionsAndThreadsFitTheBudget)
{
    const uint64_t budgets[] = {0, 1 << 20, 40ull << 20, 128ull << 20, 300ull << 20, 383ull << 20, 4ull << 30,
        64ull << 30};
    PartitionSettings previous = {};
    for (uint64_t budget : budgets) {
        PartitionSettings settings = partition_settings_for(budget, 8, 64);
        EXPECT_GE(settings.workers, 1) << budget;
        EXPECT_LE(settings.workers, 8) << budget;
        EXPECT_GE(settings.side_by_side, 1) << budget;
        EXPECT_LE(settings.side_by_side, settings.workers) << budget;
        EXPECT_EQ(settings.open_files, 64) << budget;
        if (budget >= (128ull << 20)) {
            EXPECT_LE(settings.budget * static_cast<uint64_t>(settings.side_by_side), budget / 3 * 2) << budget;
        }
        EXPECT_GE(settings.workers, previous.workers) << budget;
        EXPECT_GE(settings.side_by_side, previous.side_by_side) << budget;
        previous = settings;
    }
    EXPECT_EQ(partition_settings_for(64ull << 30, 8, 64).side_by_side, 8);
    EXPECT_EQ(partition_settings_for(1 << 20, 8, 64).workers, 1);
}

// A budget of a few hundred KB (DOS without XMS) or a few MB leaves the
// partition a share of itself, neither the whole nor a floor above it.
TEST(MemoryBudget, SmallBudgetsGetAPartitionWithinThem)
{
    const uint64_t budgets[] = {300 << 10, 580 << 10, 2 << 20, 16 << 20};
    for (uint64_t budget : budgets) {
        PartitionSettings settings = partition_settings_for(budget, 1, 6);
        EXPECT_LE(settings.budget, budget / 2) << budget;
        EXPECT_GE(settings.budget, budget / 4) << budget;
        EXPECT_EQ(settings.workers, 1) << budget;
        EXPECT_EQ(settings.open_files, 6) << budget;
    }
}

// Inputs whose in-memory run needs more than the budget are the ones
// that take partitions; the need grows with the inputs.
TEST(MemoryBudget, InMemoryNeedGrowsWithTheInputs)
{
    EXPECT_LT(in_memory_need(0, 0), in_memory_need(1 << 20, 0));
    EXPECT_LT(in_memory_need(1 << 20, 0), in_memory_need(1 << 20, 1 << 20));
    EXPECT_GT(in_memory_need(100ull << 20, 100ull << 20), 200ull << 20);
    EXPECT_EQ(in_memory_need(3, 5), in_memory_need(5, 3));
}

// The room for an input beside another is the largest size whose need
// still fits the budget.
TEST(MemoryBudget, InMemoryRoomIsTheLargestSizeThatFits)
{
    const uint64_t budgets[] = {0, 1 << 20, 32ull << 20, (32ull << 20) + 1000, 100ull << 20, 7ull << 30, UINT64_MAX - 1};
    const uint64_t others[] = {0, 12345, 40ull << 20};
    for (uint64_t budget : budgets) {
        for (uint64_t other : others) {
            uint64_t room = in_memory_room(budget, other);
            if (in_memory_need(0, other) > budget) {
                EXPECT_EQ(room, 0u) << budget << " " << other;
                continue;
            }
            EXPECT_LE(in_memory_need(room, other), budget) << budget << " " << other;
            if (room < (1ull << 62)) {
                EXPECT_GT(in_memory_need(room + 1, other), budget) << budget << " " << other;
            }
        }
    }
}

} // namespace
