// The steps of a report's way that putting the new reports in place
// (report_files.cpp) and dropping them when the run fails
// (report_drop.cpp) share.
#pragma once

#include "report_files.h"

// A report that no rename can replace: a symbolic link, a device, a FIFO.
bool is_written_in_place(const char* name, const FileInfo& identity);

// A temporary name that was taken when tried (planted by someone, or by
// chance) gives way to a fresh one; false without storage.
bool take_fresh_temporary_name(Report* report);

// A new file in the report's directory, without a name until it is put
// in place where the system allows, else under this run's temporary name;
// with the report's permissions. NO_FILE where none can be made.
FileHandle create_new_report_file(Report* report);

// The new file written through `stream` takes its temporary name, is
// closed, then replaces the report; false when any of that fails.
bool replace_report(Report* report, OutputStream* stream);

// The files still open: the new files and scratch not put in place, and
// the reports' own files; with `keep_in_place`, those written in place
// stay open, for the failure path to empty. False when a close failed.
bool close_open_files(ReportFiles* reports, bool keep_in_place);

// What stands under this run's temporary names removed, and forgotten by
// the stop handlers.
void remove_temporary_files(ReportFiles* reports);

// The one way a run that failed leaves its reports: each report that is
// not an input emptied, nothing of the run's left. False when one could
// not be emptied, or the directory's lock not had in time.
bool drop_reports(ReportFiles* reports);
