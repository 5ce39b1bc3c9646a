// The report pass: which lines of file1 and file2 match, and the three
// reports unique1, unique2 and common.
#pragma once

#include <cstdint>

#include "line_index.h"
#include "line_list.h"
#include "output_stream.h"
#include "report_files.h"

enum class PassStatus { ok, no_storage };

// Inputs with this many lines per thread, together, have the hashing,
// the lookups and the formatting shared among the processors.
constexpr uint64_t PARALLEL_LINES_PER_SHARE = 1 << 17;

// A file1 line's set into `common`: the line, numbered `number`, then
// each file2 line of its group from `head` on, in file2 order, each one
// marked matched in its chain link. A file2 line is numbered by
// `numbers2` where given (a partition's lines keep the numbers they have
// in file2), else by its place in list2.
void write_set(OutputStream* common, uint64_t number, const LineRecord& line, const LineList& list2,
    const uint64_t* numbers2, const LineIndex& index, uint32_t head);

// Writes all three reports into their streams, indexed by ReportId,
// their headers first, with the index keyed with `key`. Write failures
// stay in the streams for the caller to find when it flushes them.
PassStatus write_reports(const LineList& list1, const LineList& list2, const char* file1, const char* file2,
    uint64_t key, OutputStream (&reports)[REPORT_COUNT]);

// As write_reports, with the work split into `shares` threads whatever the
// size of the inputs (a count outside 1 to MAX_WORKERS is taken as the
// nearest); the reports are the same for any count.
PassStatus write_reports_in_shares(const LineList& list1, const LineList& list2, const char* file1, const char* file2,
    uint64_t key, OutputStream (&reports)[REPORT_COUNT], int shares);
