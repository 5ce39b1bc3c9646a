#include "report_swap.h"

#include <cstdlib>

#include "temporary_files.h"

// The swap is made under the directory's lock, so that no other run's
// reports are being put in place meanwhile.
bool start_over_old(ReportFiles* reports, int i)
{
    const char* temporary = reports->temporary_names[i];
    if (!can_exchange_files() || reports->is_input[i] || file_name_count(reports->names[i]) != 1
        || !add_temporary_file(temporary))
        return false;
    hold_stops();
    FileHandle placeholder = create_new_file(temporary);
    bool swapped = false;
    if (placeholder != NO_FILE) {
        (void)copy_permissions(reports->names[i], placeholder);
        char* directory = directory_of(reports->names[i]);
        DirectoryLock lock;
        bool locked = directory != nullptr && lock_directory(directory, &lock);
        std::free(directory);
        swapped = exchange_files(temporary, reports->names[i]);
        // The file swapped aside, which may be another run's report put in
        // place since this run opened its own: no other run writes it now.
        FileHandle own = swapped ? reopen_for_writing(temporary) : NO_FILE;
        if (swapped && own == NO_FILE)
            (void)exchange_files(temporary, reports->names[i]);
        if (locked)
            unlock_directory(lock);
        (void)close_file(placeholder);
        swapped = own != NO_FILE;
        if (!swapped)
            (void)remove_file(temporary);
        reports->reports[i] = own;
    }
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

