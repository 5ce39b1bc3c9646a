// The three report files of a run: opened in order, written once both
// inputs are read, and put in place whole at the end, so that a run
// stopped at any moment leaves each report as it was, complete, or
// empty, and a failed run leaves them empty: no cut-off or stale report
// passes for the new run's. Runs at once in one directory each put their
// three reports in place under the directory's lock, so that the three
// are always one run's, the last one's.
#pragma once

#include "input_file.h"
#include "output_stream.h"
#include "platform.h"

constexpr int REPORT_COUNT = 3;
enum ReportId { UNIQUE1 = 0, UNIQUE2 = 1, COMMON = 2 };
extern const char* const REPORT_NAMES[REPORT_COUNT];

// How a new report is written: chosen at open by what the report is, and
// given up at its start only for the next one where it cannot be had
// then (over_old, then beside, then in_place): an input is never written
// over, and the file system may refuse a swap or a new file.
// over_old: the report's own file is swapped, under the directory's lock,
// with a new empty one, so that it sits under this run's temporary name
// while it is written over in place (its cached pages and its blocks
// reused: a third of the time of a large run), then swapped back. The
// report reads as old, empty, then new; a run killed meanwhile leaves the
// file under its temporary name, which the next run removes. Where names
// can be swapped and the report's file has no other name.
// beside: into a new file in the report's directory, without a name
// until it replaces the report (Linux O_TMPFILE, Windows delete on
// close), so that a killed run leaves nothing. beside_named: the same
// where the system has no file without a name (DOS, FAT): the new file
// stands under this run's temporary name from the start. Either reads as
// old, then new; other names of the old file keep the old report.
// in_place: a report that no rename can replace (a symbolic link, a
// device, a FIFO), or whose directory takes no new file, emptied first. A
// stopped run may leave it cut short. One that is also an input is
// written into scratch instead and copied over the input only once the
// run has succeeded.
enum class ReportWay { in_place, over_old, beside, beside_named };

// How long a run waits for another to put its reports in place, and when
// it says that it waits.
constexpr unsigned DIRECTORY_LOCK_WAIT_MS = 60000;
constexpr unsigned DIRECTORY_LOCK_NOTICE_MS = 1000;
constexpr unsigned DIRECTORY_LOCK_POLL_MS = 10;
constexpr char DIRECTORY_LOCK_NOTICE[] = "pairsift: waiting for another run in this directory\n";

// One report of the run, from open to put in place.
struct Report {
    const char* name;
    // The report's own file, held only where it is written in place or
    // over the old: Windows renames nothing over a file another run holds
    // open.
    FileHandle own;
    // This run's temporary name for it (heap storage; null when there was
    // none to be had, and the report is written in place).
    char* temporary_name;
    // A file of this run's stands under the temporary name, listed so
    // that a stop removes it, and removed at the end: the new report, the
    // old one swapped aside, or what putting it in place left there.
    bool under_temporary_name;
    ReportWay way;
    // In place, but into scratch until the run has succeeded: the report
    // is an input.
    bool held_back;
    // The report is also an input of the run: left as it was when the
    // run fails, so that the input is never lost.
    bool is_input;
};

struct ReportFiles {
    Report reports[REPORT_COUNT];
    // What the passes write to, the three side by side: the new files
    // beside, the reports' own files where they are written in place or
    // over the old, or scratch for a report that is an input.
    OutputStream streams[REPORT_COUNT];
    // Who each report is, which the loaders keep from being mapped.
    FileInfo identities[REPORT_COUNT];
    int open_count;
    bool started; // rewrite_report_files has run
    unsigned lock_wait_ms;
    // The directory's lock was not had in time: every report is left as
    // it stands.
    bool abandoned;
};

// `dir/.unique1.1234-5678.0123456789abcdef.pairsift-tmp` for `dir/unique1`
// (`dir\UNIQUE1.$$$` on DOS): the same directory, so that a rename can
// replace the report, this run's own and new on every call. Null without
// storage.
char* temporary_name_for_report(const char* name);

// A new file under the report's temporary name, listed so that a stop
// removes it (under_temporary_name set); a name found taken gives way to
// a fresh one, a few times.
FileHandle create_under_temporary_name(Report* report);

// Opens unique1, unique2 and common, in that order, creating them when
// missing but keeping their bytes, so that an input of the same name can
// still be read, and clears what runs that have ended left beside them.
// Returns how many were opened: REPORT_COUNT, or the index of the one
// that failed. A report that is the same file as one before it fails the
// run before any report is touched: the reports are then left as they
// were, none of them open. The directory's lock is waited for at most
// `lock_wait_ms` each time.
int open_report_files(const char* const names[REPORT_COUNT], unsigned lock_wait_ms, ReportFiles* reports);

// Marks the reports that are the file `input` is, under this name or
// another.
void mark_input_reports(ReportFiles* reports, const FileInfo& input);

// The open reports, which an input must not be mapped from.
FilesBeingWritten reports_being_written(const ReportFiles& reports);

// Starts the new reports, each over its old file, swapped aside, where
// that can be, else in a new file beside it. A report that no rename can replace (a symbolic link, a device, a
// FIFO) or whose directory takes no new file is emptied and written in
// place instead. Once started, a further call does nothing. False when
// the directory's lock was not had in time: nothing was touched, and the
// run must fail.
bool rewrite_report_files(ReportFiles* reports);

// Drops what was written of the new reports, which start again from
// their first byte, each where rewrite_report_files started it. False
// once a write has failed.
bool restart_report_files(ReportFiles* reports);

enum class FinishStatus { written, failed };

// Seals every started report and, with `keep`, puts each new one in its
// report's place. With `keep` false, when the reports were never
// started, or when any write, flush, close or rename failed, every open
// report is left empty (an empty file put in its place) and no temporary
// file is left; `failed` tells the latter. A report that is an input is never touched then.
// When the directory's lock was not had in time, every report is left
// as it stands.
FinishStatus finish_report_files(ReportFiles* reports, bool keep);
