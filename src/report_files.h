// The three report files of a run: opened in order, written once both
// inputs are in memory, and replaced whole at the end, so that a run
// stopped at any moment leaves each report as it was, complete, or
// empty, and a failed run leaves them empty: no cut-off or stale report
// passes for the new run's.
#pragma once

#include "input_file.h"
#include "output_stream.h"
#include "platform.h"

constexpr int REPORT_COUNT = 3;
enum ReportId { UNIQUE1 = 0, UNIQUE2 = 1, COMMON = 2 };
extern const char* const REPORT_NAMES[REPORT_COUNT];

// A new report is written into a file of this name beside it, for
// unique1 `.unique1.pairsift-tmp`, and renamed over it at the end.
constexpr char TEMPORARY_PREFIX[] = ".";
constexpr char TEMPORARY_SUFFIX[] = ".pairsift-tmp";

struct ReportFiles {
    const char* names[REPORT_COUNT];
    // Where the new reports go: the temporary files, or the reports
    // themselves when they are written in place.
    OutputStream streams[REPORT_COUNT];
    FileInfo identities[REPORT_COUNT];
    FileHandle reports[REPORT_COUNT]; // the reports themselves, held from the start
    // The temporary file's name beside each report (heap storage; null
    // when there was none to be had, and the report is written in place).
    char* temporary_names[REPORT_COUNT];
    bool written_beside[REPORT_COUNT]; // the stream goes to the temporary file
    int open_count;
};

// Opens unique1, unique2 and common, in that order, creating them when
// missing but keeping their bytes, so that an input of the same name can
// still be read. Returns how many were opened: REPORT_COUNT, or the index
// of the one that failed.
int open_report_files(const char* const names[REPORT_COUNT], ReportFiles* reports);

// The open reports, which an input must not be mapped from.
FilesBeingWritten reports_being_written(const ReportFiles& reports);

// Starts the new reports, each in a temporary file beside it that a
// stopped run removes. A report that no rename can replace (a link, a
// device, a FIFO, a file with several names) or whose directory takes no
// new file is emptied and written in place instead.
void rewrite_report_files(ReportFiles* reports);

enum class FinishStatus { written, failed };

// Flushes and closes every open report and, with `keep`, renames each
// new one over its report. With `keep` false, or when any write, flush,
// close or rename failed, every open report is left empty and no
// temporary file is left; `failed` tells the latter.
FinishStatus finish_report_files(ReportFiles* reports, bool keep);
