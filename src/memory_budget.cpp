#include "memory_budget.h"

#include "partition_files.h"

namespace {

// Lines average more than this in text files; shorter ones make the
// estimate low, which the fallback when storage runs out then catches.
constexpr uint64_t TYPICAL_LINE = 32;
// Records, index slots, links and marks per line, both inputs together.
constexpr uint64_t IN_MEMORY_BYTES_PER_LINE = 36;
// The program, its write buffers and the threads' working storage.
constexpr uint64_t FIXED_NEED = 32ull << 20;
// Address space each worker thread's stack takes.
constexpr uint64_t THREAD_STACK = 8ull << 20;
// Buffers of the partitioned path besides the partition itself: the
// reports', the input stream's, the partition files' and the merge's.
constexpr uint64_t PARTITION_BUFFERS = 16ull << 20;
constexpr uint64_t SMALLEST_PARTITION_BUDGET = 1ull << 20;

} // namespace

uint64_t in_memory_need(uint64_t size1, uint64_t size2)
{
    uint64_t bytes = size1 + size2;
    return bytes + bytes / TYPICAL_LINE * IN_MEMORY_BYTES_PER_LINE + FIXED_NEED;
}

PartitionSettings partition_settings_for(uint64_t budget, int workers, int open_files)
{
    uint64_t reserved = PARTITION_BUFFERS + static_cast<uint64_t>(workers) * THREAD_STACK;
    uint64_t left = budget > reserved ? budget - reserved : 0;
    // Half, for what the allocator keeps and the estimates miss.
    uint64_t partition = left / 2;
    if (partition < SMALLEST_PARTITION_BUDGET)
        partition = SMALLEST_PARTITION_BUDGET;
    return PartitionSettings {partition, open_files, workers};
}

uint64_t partition_disk_need(uint64_t size1, uint64_t size2)
{
    uint64_t bytes = size1 + size2;
    return bytes + bytes / TYPICAL_LINE * RECORD_HEADER_SIZE;
}
