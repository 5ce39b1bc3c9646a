// Spreading where no threads can be had (the DOS program, in place of
// spread_pipeline.cpp): a line at a time, with no batches to hold.
#include "partition_spread.h"

PartitionStatus spread_inputs(const PartitionPlan& plan, uint64_t key, InputSource input1, InputSource input2,
    Partition* partitions, int count, InputTally* tally1, InputTally* tally2)
{
    return spread_inputs_serially(plan, key, input1, input2, partitions, count, tally1, tally2);
}
