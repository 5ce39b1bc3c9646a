// Whether a run fits in memory, and what a partitioned run may use: the
// figures behind the choice between the two paths.
#pragma once

#include <cstdint>

#include "partition_plan.h"

// What the in-memory path takes for inputs of these sizes: the inputs
// whole, and the records, index and marks of lines this short or longer.
// An input whose size is not known before it is read counts as 0.
uint64_t in_memory_need(uint64_t size1, uint64_t size2);

// The largest input that the in-memory path holds within `budget` beside
// one of `other` bytes; 0 when none does. Past it, an input that cannot
// be read twice is spilled to disk.
uint64_t in_memory_room(uint64_t budget, uint64_t other);

// The partitioned path's settings under `budget` bytes (memory_budget()):
// what is left after the threads' stacks and the buffers goes, with a
// margin, to the partitions compared side by side.
PartitionSettings partition_settings_for(uint64_t budget, int workers, int open_files);

// Disk space the partitions of inputs of these sizes take.
uint64_t partition_disk_need(uint64_t size1, uint64_t size2);
