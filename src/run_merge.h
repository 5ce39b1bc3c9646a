// Merging numbered runs: records of scratch files, each run in number
// order, merged by number into one stream as a heap of the runs' next
// records, in several steps where more runs than files may be open.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output_stream.h"
#include "partition_files.h"

// A range of a scratch file holding records in number order.
struct Run {
    const ScratchFile* file;
    uint64_t start;
    uint64_t end;
};

struct Runs {
    Run* run;
    size_t count;
    size_t capacity;
};

// Adds a run at the end; false without storage, the runs then unchanged.
bool add_run(Runs* runs, Run run);
// Starts a run where the file ends now; it ends where the next run of
// the same file starts, or where the file ends (end_runs).
bool start_run(Runs* runs, const ScratchFile* file);
// Ends each run started with start_run, once its file is finished.
void end_runs(Runs* runs);
void release_runs(Runs* runs);

struct MergeBuffers {
    size_t read;  // the most each run's reader takes
    size_t write; // each step file's
};

// Merges the runs by number into `out`, bodies alone, first in steps of
// at most `fan_out` runs at a time while there are more, each step
// writing records to one scratch file and reading the other. Releases
// the runs; false when a read, a write or storage failed.
bool merge_runs(Runs* runs, size_t fan_out, const MergeBuffers& buffers, OutputStream* out);
