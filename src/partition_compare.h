// Comparing one partition: file2's side indexed in memory and file1's
// side streamed past it; by its groups of equal lines when no hash bits
// divide it; or split again when it is over the budget. Its entries go,
// tagged by line number, to the comparer's outputs, a run each.
#pragma once

#include <cstdint>

#include "partition_files.h"
#include "partition_plan.h"
#include "partition_spread.h"
#include "report_files.h"
#include "run_merge.h"

// Compares partitions one after another into output files of its own:
// sets for common, and entries for unique1 and unique2.
struct Comparer {
    const PartitionPlan* plan;
    uint64_t key;
    ScratchFile outputs[REPORT_COUNT];
    Runs runs[REPORT_COUNT];
};

// False when an output file cannot be created.
bool create_outputs(Comparer* comparer);
// Compares the partition, splitting it again as often as it takes, and
// removes its files. A partition of the first split is at level 0 and
// divisible; one that a split could not shrink is not.
bool compare_partition(Comparer* comparer, Partition* partition, int level, bool divisible);
void release_comparer(Comparer* comparer);
