#include "partition_plan.h"

#include <algorithm>

#include "input_stream.h"
#include "report_files.h"
#include "temporary_files.h"
#include "worker_pool.h"

namespace {

// The buffers' sizes under a large budget; a smaller budget takes a
// share of itself for each (DOS has a few hundred KB in all), down to the
// smallest.
constexpr size_t PARTITION_WRITE_BUFFER_SIZE = 256 * 1024;
constexpr size_t OUTPUT_WRITE_BUFFER_SIZE = 1 << 20;
constexpr size_t MERGE_READ_BUFFER_SIZE = 256 * 1024;
// Before a split, a regular file's lines are guessed from its first bytes.
constexpr size_t LINE_SAMPLE_SIZE = 64 * 1024;
constexpr uint64_t BUDGET_SHARE_PER_BUFFER = 16;
constexpr uint64_t SMALLEST_BUFFER_SIZE = 4096;

// file1's side goes past the index in batches of a share of the budget.
constexpr uint64_t BATCH_SIZE_MIN = 256;
constexpr uint64_t BATCH_SIZE_MAX = 8 << 20;
constexpr uint64_t BUDGET_SHARE_PER_BATCH = 8;
// Spreading takes place before any partition is compared, so its batches
// share what the partitions compared side by side will take: both inputs,
// three batches each, with their numbers, records and targets.
constexpr uint64_t SPREAD_BATCH_SHARE = 32;

// Each level of splits keeps its partitions' files, both sides of each,
// until they are done, and every one is on the list of files a stopped
// run removes, beside a few kept aside and, for each comparer, its
// groups, its outputs and two to spare.
constexpr int FILES_KEPT_ASIDE = 16;
constexpr int COMPARER_FILES_SPARE = 2;
constexpr int MAX_FAN_OUT
    = (MAX_TEMPORARY_FILES - FILES_KEPT_ASIDE - MAX_WORKERS * (GROUP_FILES_MAX + REPORT_COUNT + COMPARER_FILES_SPARE))
    / (SIDE_COUNT * MAX_SPLIT_LEVELS * MAX_WORKERS);
// Fewer than two partitions a level would never divide an input.
constexpr int LEAST_FAN_OUT = 2;
static_assert(MAX_FAN_OUT >= LEAST_FAN_OUT, "the list of temporary files is too short for the partitioned path");

size_t buffer_size_for(uint64_t budget, size_t largest)
{
    return static_cast<size_t>(std::clamp<uint64_t>(budget / BUDGET_SHARE_PER_BUFFER, SMALLEST_BUFFER_SIZE, largest));
}

BufferSizes buffer_sizes_for(uint64_t budget)
{
    return BufferSizes {buffer_size_for(budget, PARTITION_WRITE_BUFFER_SIZE),
        buffer_size_for(budget, OUTPUT_WRITE_BUFFER_SIZE), buffer_size_for(budget, MERGE_READ_BUFFER_SIZE),
        buffer_size_for(budget, INPUT_STREAM_BUFFER_SIZE), buffer_size_for(budget, LINE_SAMPLE_SIZE)};
}

size_t batch_size_for(uint64_t bytes)
{
    return static_cast<size_t>(std::clamp(bytes, BATCH_SIZE_MIN, BATCH_SIZE_MAX));
}

} // namespace

PartitionPlan plan_partitions(const PartitionSettings& settings)
{
    PartitionPlan plan = {};
    plan.budget = settings.budget;
    plan.open_files = settings.open_files;
    plan.fan_out = std::clamp(settings.open_files, LEAST_FAN_OUT, MAX_FAN_OUT);
    plan.threads = std::max(settings.workers, 1);
    plan.comparers = std::clamp(settings.side_by_side, 1, std::min(static_cast<int>(MAX_WORKERS), plan.threads));
    // Each comparer's threads share the rest, and its splits the open files.
    plan.comparer_threads = plan.threads / plan.comparers;
    plan.comparer_fan_out = std::max(plan.fan_out / plan.comparers, LEAST_FAN_OUT);
    plan.batch_size = batch_size_for(settings.budget / BUDGET_SHARE_PER_BATCH);
    plan.spread_batch_size
        = batch_size_for(settings.budget * static_cast<uint64_t>(plan.comparers) / SPREAD_BATCH_SHARE);
    plan.buffers = buffer_sizes_for(settings.budget);
    plan.longest_line = settings.longest_line != 0 ? settings.longest_line : SIZE_MAX;
    return plan;
}

uint64_t partition_need(const PartitionPlan& plan, uint64_t bytes, uint64_t lines)
{
    return bytes + lines * PARTITION_BYTES_PER_LINE + plan.batch_size;
}

int partitions_for(const PartitionPlan& plan, uint64_t need, int least, int fan_out)
{
    uint64_t count = need / std::max<uint64_t>(plan.budget, 1) + 1;
    count = std::max(count, static_cast<uint64_t>(least));
    return static_cast<int>(std::min(count, static_cast<uint64_t>(fan_out)));
}
