// The three report files of a run: opened in order, rewritten once both
// inputs are in memory, and on failure left empty, so that no cut-off or
// stale report passes for the new run's.
#pragma once

#include "input_file.h"
#include "output_stream.h"
#include "platform.h"

constexpr int REPORT_COUNT = 3;
enum ReportId { UNIQUE1 = 0, UNIQUE2 = 1, COMMON = 2 };
extern const char* const REPORT_NAMES[REPORT_COUNT];

struct ReportFiles {
    const char* names[REPORT_COUNT];
    OutputStream streams[REPORT_COUNT];
    FileInfo identities[REPORT_COUNT];
    int open_count;
    bool trim_at_close; // rewritten in place: cut off the old bytes left past the new
};

// Opens unique1, unique2 and common, in that order, creating them when
// missing but keeping their bytes, so that an input of the same name can
// still be read. Returns how many were opened: REPORT_COUNT, or the index
// of the one that failed.
int open_report_files(const char* const names[REPORT_COUNT], ReportFiles* reports);

// The open reports, which an input must not be mapped from.
FilesBeingWritten reports_being_written(const ReportFiles& reports);

// Starts the new reports. They are written from the start over the old
// bytes, and finish_report_files cuts off whatever old bytes are left
// past them. Truncating first costs far more on large reports: the system
// frees the old pages and blocks, allocates new ones, and some file
// systems (ext4) then push the whole rewritten file to disk at close.
void rewrite_report_files(ReportFiles* reports);

enum class FinishStatus { written, failed };

// Flushes and closes every open report. With `keep` false, or when any
// write, flush, cut or close failed, every open report is left empty;
// `failed` tells the latter.
FinishStatus finish_report_files(ReportFiles* reports, bool keep);
