// The reports for inputs larger than memory. Each input is read once, in
// order, and its lines with content are spread by the keyed hash over
// partition files (partition_spread.h); each partition is then compared
// (partition_compare.h) and the partitions' entries, tagged by line
// number, are merged into the three reports (run_merge.h).
#pragma once

#include <cstdint>

#include "input_file.h"
#include "line_list.h"
#include "partition_plan.h"
#include "report_files.h"

// An input: a list already in memory when `list` is set, which the pass
// releases as soon as it is spread; else streamed from `file`, through
// its handle when it is open, or opened by its path when its turn comes
// (a pipe or FIFO, whose writer may feed the other input first). The pass
// closes the file once it is spread.
struct InputSource {
    InputFile* file;
    LineList* list;
};

// What the statistics and the reports need of an input once it is read:
// its lines, their bytes as held, and the mark it began with.
struct InputTally {
    int64_t line_count;
    uint64_t bytes;
    ByteOrderMark mark;
};

enum class PartitionStatus { ok, file1_failed, file2_failed, reports_failed };

// Writes the three reports, headers first, as write_reports does, with the
// index keyed with `key`. Reading or spreading file1 or file2 (its scratch
// files included) fails as file1_failed or file2_failed, anything later
// as reports_failed. The reports are started (rewrite_report_files) and
// written only in the last step, once both inputs are read whole, so an
// input that is a report, or is fed from one, reads as it stood; every
// scratch file is gone when it returns.
PartitionStatus write_reports_in_partitions(InputSource input1, InputSource input2, const char* file1,
    const char* file2, uint64_t key, const PartitionSettings& settings, ReportFiles* reports, InputTally* tally1,
    InputTally* tally2);
