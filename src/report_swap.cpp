#include "report_swap.h"

#include <cstdlib>

#include "leftover_names.h"
#include "temporary_files.h"

LockAttempt wait_for_directory_lock(const ReportFiles& reports, DirectoryLock* lock)
{
    char* directory = directory_of(reports.names[0]);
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
bool start_over_old(ReportFiles* reports, int i)
{
    if (!can_exchange_files() || reports->is_input[i] || file_name_count(reports->names[i]) != 1)
        return false;
    FileHandle placeholder = create_under_temporary_name(reports, i);
    if (placeholder == NO_FILE)
        return false;
    const char* temporary = reports->temporary_names[i];
    (void)copy_permissions(reports->names[i], placeholder);
    hold_stops();
    bool swapped = exchange_names(temporary, reports->names[i]);
    // The file swapped aside, which may be another run's report put in
    // place since this run opened its own: no other run writes it now.
    FileHandle own = swapped ? reopen_for_writing(temporary) : NO_FILE;
    if (swapped && own == NO_FILE)
        (void)exchange_names(temporary, reports->names[i]);
    (void)close_file(placeholder);
    swapped = own != NO_FILE;
    if (!swapped)
        (void)remove_file(temporary);
    reports->reports[i] = own;
    release_stops();
    if (!swapped) {
        forget_temporary_file(temporary);
        return false;
    }
    reports->named[i] = true;
    reports->ways[i] = ReportWay::over_old;
    reports->streams[i] = output_stream_on(reports->reports[i]);
    return true;
}

// What is left of the old bytes past the new ones goes now.
bool cut_off_old_bytes(const ReportFiles& reports)
{
    bool cut = true;
    for (int i = 0; i < reports.open_count; i++) {
        if (reports.ways[i] != ReportWay::over_old)
            continue;
        int64_t end = file_position(reports.reports[i]);
        cut = end >= 0 && cut_file(reports.reports[i], static_cast<uint64_t>(end)) && cut;
    }
    return cut;
}
