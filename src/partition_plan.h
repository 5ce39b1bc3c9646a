// What the partitioned path works with: the settings a run may use,
// turned once into one plan of sizes and counts for every stage.
#pragma once

#include <cstddef>
#include <cstdint>

struct PartitionSettings {
    // Storage one partition's comparison may take: file2's side with its
    // index, and file1's side a batch at a time. A partition over it is
    // split again with other hash bits.
    uint64_t budget;
    // Files that may be open at once: the splits and the merges share them.
    int open_files;
    // Threads for spreading, the index and the lookups, shared among the
    // partitions compared side by side.
    int workers;
    // Partitions compared side by side, each within `budget`; 0 or 1: one
    // at a time.
    int side_by_side;
    // The longest line an input's read may hold whole, so that an endless
    // line (a device such as /dev/zero) fails within the run's budget. 0:
    // no bound.
    size_t longest_line = 0;
};

// A partition's storage for each line of file2's side, beyond its text.
constexpr uint64_t PARTITION_BYTES_PER_LINE = 64;

// Each split uses other hash bits; past this many a partition is compared
// as it is (one that many splits could not shrink is one group of equal
// lines). The DOS build, whose few handles allow only a small fan-out,
// takes more.
#ifndef PAIRSIFT_MAX_SPLIT_LEVELS
#define PAIRSIFT_MAX_SPLIT_LEVELS 6
#endif
constexpr int MAX_SPLIT_LEVELS = PAIRSIFT_MAX_SPLIT_LEVELS;
// A partition that no hash bits divide holds few groups of equal lines;
// each group's file2 entries get a scratch file of their own. More groups
// than this are compared in memory after all.
constexpr int GROUP_FILES_MAX = 16;

// A partition's two sides: file1's lines and file2's lines that hash to it.
enum Side { SIDE1 = 0, SIDE2 = 1, SIDE_COUNT = 2 };

struct BufferSizes {
    size_t partition_write;
    size_t output_write;
    size_t merge_read;
    size_t input_read;
    size_t line_sample;
};

struct PartitionPlan {
    uint64_t budget;          // of one partition's comparison
    size_t batch_size;        // file1's side goes past the index in batches of this
    size_t spread_batch_size; // the inputs go to their partitions in batches of this
    BufferSizes buffers;
    int open_files;       // as given: the merges share them
    int fan_out;          // partitions the first split writes at most
    int threads;          // all of them, for spreading and merging
    int comparers;        // partitions compared side by side
    int comparer_fan_out; // partitions a comparer's split writes at most
    int comparer_threads; // a comparer's threads for its index and lookups
    size_t longest_line;  // an input's read buffer grows no larger
};

// The plan for these settings, any of them out of range taken as the
// nearest that works.
PartitionPlan plan_partitions(const PartitionSettings& settings);

// What comparing a partition of file2's side of `bytes` in `lines` takes.
uint64_t partition_need(const PartitionPlan& plan, uint64_t bytes, uint64_t lines);

// Enough partitions for each to fit the budget, at least `least` and at
// most `fan_out`.
int partitions_for(const PartitionPlan& plan, uint64_t need, int least, int fan_out);
