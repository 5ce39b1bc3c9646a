#include "report_steps.h"

#include "report_swap.h"

namespace {

// An existing file at `name` emptied where it stands.
bool cut_by_name(const char* name)
{
    FileHandle file = open_for_writing(name);
    bool emptied = file != NO_FILE && cut_file(file, 0);
    if (file != NO_FILE)
        (void)close_file(file);
    return emptied;
}

// A new empty file of its own put in the report's place, so that no other
// name of the old file loses its bytes; false where none can be made.
bool put_empty_file_in_place(Report* report, OutputStream* stream)
{
    if (!take_fresh_temporary_name(report))
        return false;
    stream->file = create_new_report_file(report);
    bool put = stream->file != NO_FILE && replace_report(report, stream);
    if (stream->file != NO_FILE)
        (void)close_file(stream->file);
    stream->file = NO_FILE;
    return put;
}

// A report of a failed run left empty: cut where it is written in place,
// else an empty file put in its place unless it is empty already, else
// cut where that loses no other name's bytes.
bool empty_report(Report* report, const FileInfo& identity, OutputStream* stream)
{
    const char* name = report->name;
    FileHandle held = report->own;
    report->own = NO_FILE;
    if (held != NO_FILE && report->way == ReportWay::in_place) {
        bool emptied = cut_file(held, 0);
        (void)close_file(held);
        return emptied;
    }
    if (held != NO_FILE)
        (void)close_file(held);
    if (is_written_in_place(name, identity))
        return cut_by_name(name);
    FileInfo info;
    if (query_path(name, &info) && info.kind == FileKind::regular && info.size == 0)
        return true;
    return put_empty_file_in_place(report, stream) || (file_name_count(name) == 1 && cut_by_name(name));
}

bool empty_unless_input(ReportFiles* reports, int i)
{
    Report* report = &reports->reports[i];
    return report->is_input || empty_report(report, reports->identities[i], &reports->streams[i]);
}

} // namespace

// The one way a run that failed leaves its reports: every file of its own
// closed and removed first, so that even a process out of handles has
// them to spare, then each report that is not an input emptied, under
// the directory's lock. False when one could not be emptied, or the lock
// not had in time.
bool drop_reports(ReportFiles* reports)
{
    (void)close_open_files(reports, true);
    remove_temporary_files(reports);
    if (reports->abandoned)
        return false;
    DirectoryLock lock;
    LockAttempt attempt = wait_for_directory_lock(*reports, &lock);
    if (attempt == LockAttempt::busy)
        return false;
    bool emptied[REPORT_COUNT] = {};
    for (int i = 0; i < reports->open_count; i++)
        emptied[i] = empty_unless_input(reports, i);
    if (attempt == LockAttempt::locked)
        unlock_directory(lock);
    // Once more without the lock, whose handle a process at its limit of
    // open files may need.
    bool all = true;
    for (int i = 0; i < reports->open_count; i++)
        all = (emptied[i] || empty_unless_input(reports, i)) && all;
    // What the swaps left under the temporary names.
    remove_temporary_files(reports);
    return all;
}
