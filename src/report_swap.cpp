#include "report_swap.h"

#include <cstdlib>

#include "leftover_names.h"
#include "path_text.h"
#include "temporary_files.h"

LockAttempt wait_for_directory_lock(const ReportFiles& reports, DirectoryLock* lock)
{
    char* directory = path_directory(reports.reports[0].name);
    if (directory == nullptr)
        return LockAttempt::unavailable;
    uint64_t began = milliseconds_now();
    bool told = false;
    LockAttempt attempt;
    while ((attempt = try_lock_directory(directory, lock)) == LockAttempt::busy) {
        uint64_t waited = milliseconds_now() - began;
        if (waited >= reports.lock_wait_ms)
            break;
        if (!told && waited >= DIRECTORY_LOCK_NOTICE_MS) {
            write_error_text(DIRECTORY_LOCK_NOTICE);
            told = true;
        }
        pause_milliseconds(DIRECTORY_LOCK_POLL_MS);
    }
    std::free(directory);
    return attempt;
}

// The caller holds the directory's lock, so that no other run's reports
// are being put in place meanwhile.
bool start_over_old(Report* report, OutputStream* stream)
{
    if (!can_exchange_files() || report->is_input || file_name_count(report->name) != 1)
        return false;
    FileHandle placeholder = create_under_temporary_name(report);
    if (placeholder == NO_FILE)
        return false;
    const char* temporary = report->temporary_name;
    (void)copy_permissions(report->name, placeholder);
    hold_stops();
    bool swapped = exchange_names(temporary, report->name);
    // The file swapped aside, which may be another run's report put in
    // place since this run opened its own: no other run writes it now.
    FileHandle own = swapped ? reopen_for_writing(temporary) : NO_FILE;
    if (swapped && own == NO_FILE)
        (void)exchange_names(temporary, report->name);
    (void)close_file(placeholder);
    swapped = own != NO_FILE;
    if (!swapped)
        (void)remove_file(temporary);
    report->own = own;
    release_stops();
    if (!swapped) {
        forget_temporary_file(temporary);
        report->under_temporary_name = false;
        return false;
    }
    *stream = output_stream_on(own);
    return true;
}

// What is left of the old bytes past the new ones goes now.
bool cut_off_old_bytes(const Report& report)
{
    int64_t end = file_position(report.own);
    return end >= 0 && cut_file(report.own, static_cast<uint64_t>(end));
}
