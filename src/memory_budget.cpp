#include "memory_budget.h"

#include <algorithm>

#include "partition_files.h"
#include "platform.h"

namespace {

// Lines average more than this in text files; shorter ones make the
// estimate low, which the fallback when storage runs out then catches.
constexpr uint64_t TYPICAL_LINE = 32;
// Records, index slots, links and marks per line, both inputs together.
constexpr uint64_t IN_MEMORY_BYTES_PER_LINE = 36;
// The program, its write buffers and the threads' working storage.
constexpr uint64_t FIXED_NEED = 32ull << 20;
// Address space each thread takes: its stack, and a margin for what the
// C library keeps for it.
constexpr uint64_t THREAD_ADDRESS_SPACE = 12ull << 20;
// Buffers of the partitioned path besides the partition itself: the
// reports', the input stream's, the partition files' and the merge's.
// They shrink with the partition under a small budget, and then take at
// most this share of it.
constexpr uint64_t PARTITION_BUFFERS = 48ull << 20;
constexpr uint64_t PARTITION_BUFFERS_SHARE = 2;
// Below this a partition holds too few lines to be worth its files; DOS
// without XMS has a few hundred KB in all.
constexpr uint64_t SMALLEST_PARTITION_BUDGET = 64ull << 10;
// Partitions are compared side by side while each still gets this much;
// smaller ones would only mean more of them.
constexpr uint64_t SIDE_BY_SIDE_PARTITION_BUDGET = 16ull << 20;
// Where the platform bounds the write buffers (DOS, in a few hundred KB),
// the program's fixed part is about these many of them: the three
// reports' and the console's.
constexpr uint64_t FIXED_WRITE_BUFFERS = 4;

// Inputs beyond this size are never held in memory, whatever the budget
// says (2^62, an exabyte and more).
constexpr uint64_t ROOM_SEARCHED_MAX = 1ull << 62;

uint64_t fixed_need()
{
    uint64_t buffers = report_buffer_limit();
    return buffers < FIXED_NEED / FIXED_WRITE_BUFFERS ? buffers * FIXED_WRITE_BUFFERS : FIXED_NEED;
}

} // namespace

uint64_t in_memory_need(uint64_t size1, uint64_t size2)
{
    uint64_t bytes = size1 + size2;
    return bytes + bytes / TYPICAL_LINE * IN_MEMORY_BYTES_PER_LINE + fixed_need();
}

uint64_t in_memory_room(uint64_t budget, uint64_t other)
{
    // The need grows with the size, so the largest that fits is found by
    // halves, between a size that fits and one that does not; sizes stay
    // far below where the need would overflow.
    uint64_t fits = 0, too_large = std::min(budget, ROOM_SEARCHED_MAX);
    if (in_memory_need(fits, other) > budget)
        return 0;
    if (in_memory_need(too_large, other) <= budget)
        return too_large;
    while (too_large - fits > 1) {
        uint64_t middle = fits + (too_large - fits) / 2;
        if (in_memory_need(middle, other) <= budget)
            fits = middle;
        else
            too_large = middle;
    }
    return fits;
}

PartitionSettings partition_settings_for(uint64_t budget, int workers, int open_files)
{
    uint64_t buffers = std::min(budget / PARTITION_BUFFERS_SHARE, PARTITION_BUFFERS);
    uint64_t room = budget - buffers;
    // Threads take at most half of what is left, the partitions the rest.
    // The first is the one running already, whose stack is there.
    uint64_t threads = static_cast<uint64_t>(std::max(workers, 1));
    while (threads > 1 && threads * THREAD_ADDRESS_SPACE > room / 2)
        threads--;
    uint64_t started = (threads - 1) * THREAD_ADDRESS_SPACE;
    uint64_t left = room > started ? room - started : 0;
    // A third less, for what the allocator keeps and the estimates miss.
    uint64_t partition = left / 3 * 2;
    uint64_t side_by_side = std::clamp<uint64_t>(partition / SIDE_BY_SIDE_PARTITION_BUDGET, 1, threads);
    partition = std::max(partition / side_by_side, SMALLEST_PARTITION_BUDGET);
    return PartitionSettings {partition, open_files, static_cast<int>(threads), static_cast<int>(side_by_side)};
}

uint64_t partition_disk_need(uint64_t size1, uint64_t size2)
{
    uint64_t bytes = size1 + size2;
    return bytes + bytes / TYPICAL_LINE * RECORD_HEADER_SIZE;
}
