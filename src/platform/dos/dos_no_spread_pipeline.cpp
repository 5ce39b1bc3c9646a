// DOS cannot spread on threads (in place of spread_pipeline.cpp).
// File1, then file2, a line at a time, with no batches to hold.
#include "partition_spread.h"

PartitionStatus spread_inputs(const PartitionPlan& plan, uint64_t key, InputSource input1, InputSource input2,
    Partition* partitions, int count, InputTally* tally1, InputTally* tally2)
{
    uint64_t first_key = split_key(key, 0);
    if (!spread_input_serially(input1, plan, SpreadTarget {partitions, count, SIDE1, first_key},
            tally1))
        return PartitionStatus::file1_failed;
    if (!spread_input_serially(input2, plan, SpreadTarget {partitions, count, SIDE2, first_key},
            tally2))
        return PartitionStatus::file2_failed;
    return PartitionStatus::ok;
}
