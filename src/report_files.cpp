#include "report_files.h"

#include <cstdlib>
#include <cstring>

#include "leftover_names.h"
#include "report_swap.h"
#include "temporary_files.h"

const char* const REPORT_NAMES[REPORT_COUNT] = {"unique1", "unique2", "common"};

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// Where the name after a path's last separator starts.
size_t base_of(const char* name)
{
    size_t base = std::strlen(name);
    while (base > 0 && !is_separator(name[base - 1]))
        base--;
    return base;
}

} // namespace

char* directory_of(const char* name)
{
    size_t base = base_of(name);
    char* directory = static_cast<char*>(std::malloc(base + 1));
    if (directory == nullptr)
        return nullptr;
    std::memcpy(directory, name, base);
    directory[base] = '\0';
    return directory;
}

namespace {

// `dir/.unique1.1234.pairsift-tmp` for `dir/unique1` (`dir\UNIQUE1.$$$`
// on DOS): the same directory, so that a rename can replace the report,
// and this run's own. Null without storage.
char* temporary_name_for(const char* name)
{
    char tag[RUN_TAG_SIZE_MAX];
    size_t tag_size = write_run_tag(tag);
    size_t prefix_size = std::strlen(TEMPORARY_PREFIX);
    size_t suffix_size = std::strlen(TEMPORARY_SUFFIX);
    size_t size = std::strlen(name);
    size_t base = base_of(name);
    char* temporary = static_cast<char*>(std::malloc(size + prefix_size + tag_size + suffix_size + 1));
    if (temporary == nullptr)
        return nullptr;
    char* out = temporary;
    std::memcpy(out, name, base);
    out += base;
    std::memcpy(out, TEMPORARY_PREFIX, prefix_size);
    out += prefix_size;
    std::memcpy(out, name + base, size - base);
    out += size - base;
    std::memcpy(out, tag, tag_size);
    out += tag_size;
    std::memcpy(out, TEMPORARY_SUFFIX, suffix_size + 1);
    return temporary;
}

// A report that no rename can replace: a symbolic link, a device, a FIFO.
bool is_written_in_place(const char* name, const FileInfo& identity)
{
    return identity.kind != FileKind::regular || file_name_count(name) == 0;
}

// Emptied first: a stopped run may leave it cut short, never holding new
// bytes followed by old ones.
void start_in_place(ReportFiles* reports, int i)
{
    if (reports->reports[i] == NO_FILE)
        reports->reports[i] = open_for_writing(reports->names[i]);
    reports->streams[i] = output_stream_on(reports->reports[i]);
    reports->ways[i] = ReportWay::in_place;
    (void)seek_to(reports->reports[i], 0);
    (void)cut_file(reports->reports[i], 0);
}

// The new file under this run's temporary name, where the system has no
// file without a name: listed, so that a stop removes it.
FileHandle create_named_report_file(ReportFiles* reports, int i)
{
    const char* temporary = reports->temporary_names[i];
    if (!add_temporary_file(temporary))
        return NO_FILE;
    hold_stops();
    FileHandle file = create_new_file(temporary);
    release_stops();
    if (file == NO_FILE) {
        forget_temporary_file(temporary);
        return NO_FILE;
    }
    reports->named[i] = true;
    return file;
}

// The new report goes into a new file beside the old one, without a name
// until it is put in place where the system allows.
bool start_beside(ReportFiles* reports, int i)
{
    if (reports->temporary_names[i] == nullptr)
        return false;
    char* directory = directory_of(reports->names[i]);
    FileHandle file = directory != nullptr ? create_unnamed_file(directory, UnnamedUse::to_be_named) : NO_FILE;
    std::free(directory);
    if (file == NO_FILE)
        file = create_named_report_file(reports, i);
    if (file == NO_FILE)
        return false;
    (void)copy_permissions(reports->names[i], file);
    reports->streams[i] = output_stream_on(file);
    return true;
}

// Swapping the names, the old report then left under the temporary one
// to be removed, is as whole as a rename over the report, and spares what
// ext4 does for a file renamed over another: write it out at once.
bool put_in_place(const char* temporary, const char* name)
{
    return exchange_files(temporary, name) || replace_file(temporary, name);
}

// The new file takes its temporary name, is closed, then replaces the
// report. Only the close of a file written to can tell of a lost write.
bool put_report_in_place(ReportFiles* reports, int i)
{
    const char* temporary = reports->temporary_names[i];
    FileHandle file = reports->streams[i].file;
    if (!reports->named[i]) {
        if (!add_temporary_file(temporary))
            return false;
        hold_stops();
        reports->named[i] = name_unnamed_file(file, temporary);
        release_stops();
        if (!reports->named[i]) {
            forget_temporary_file(temporary);
            return false;
        }
    }
    bool closed = close_file(file);
    reports->streams[i].file = NO_FILE;
    if (!closed)
        return false;
    hold_stops();
    bool put = put_in_place(temporary, reports->names[i]);
    release_stops();
    return put;
}

bool is_put_in_place(const ReportFiles& reports, int i, bool kept)
{
    // A report that is an input keeps the input unless the run succeeds.
    return reports.ways[i] != ReportWay::in_place && (kept || !reports.is_input[i]);
}

// Each new report in its place, in order, under the directory's lock, so
// that the three are one run's. Each step is whole, so a stop between
// two leaves each report old, empty or new.
bool put_reports_in_place(ReportFiles* reports, bool kept)
{
    char* directory = directory_of(reports->names[0]);
    DirectoryLock lock;
    bool locked = directory != nullptr && lock_directory(directory, &lock);
    std::free(directory);
    bool put = true;
    for (int i = 0; put && i < reports->open_count; i++) {
        if (!is_put_in_place(*reports, i, kept))
            continue;
        put = put_report_in_place(reports, i);
    }
    if (locked)
        unlock_directory(lock);
    return put;
}

// A new report left empty: the run failed, and an empty report is what it
// puts in place.
void empty_new_reports(ReportFiles* reports)
{
    for (int i = 0; i < reports->open_count; i++) {
        OutputStream* stream = &reports->streams[i];
        stream->used = 0;
        if (stream->file == NO_FILE || (reports->ways[i] == ReportWay::in_place && reports->is_input[i]))
            continue;
        (void)cut_file(stream->file, 0);
        (void)seek_to(stream->file, 0);
    }
}

// A report already replaced or closed, emptied by name.
void empty_closed_report(const char* name)
{
    FileHandle file = open_for_writing(name);
    if (file != NO_FILE) {
        (void)cut_file(file, 0);
        close_file(file);
    }
}

// The files still open: a report written in place, and a new file not
// put in place.
bool close_open_files(ReportFiles* reports)
{
    bool closed = true;
    for (int i = 0; i < reports->open_count; i++) {
        FileHandle file = reports->streams[i].file;
        if (file != NO_FILE)
            closed = close_file(file) && closed;
        reports->streams[i].file = NO_FILE;
    }
    return closed;
}

void remove_listed_file(void* name)
{
    (void)remove_file(static_cast<const char*>(name));
}

// Removing an old report of hundreds of megabytes frees its cached pages,
// a good part of a second for all three: they go side by side.
void remove_temporary_files(ReportFiles* reports)
{
    ThreadHandle threads[REPORT_COUNT];
    bool started[REPORT_COUNT] = {};
    for (int i = 0; i < reports->open_count; i++) {
        if (reports->temporary_names[i] != nullptr && reports->named[i])
            started[i] = start_thread(remove_listed_file, reports->temporary_names[i], &threads[i]);
    }
    for (int i = 0; i < reports->open_count; i++) {
        char* temporary = reports->temporary_names[i];
        if (temporary == nullptr)
            continue;
        if (started[i])
            join_thread(threads[i]);
        else if (reports->named[i])
            remove_listed_file(temporary);
        if (reports->named[i])
            forget_temporary_file(temporary);
        std::free(temporary);
        reports->temporary_names[i] = nullptr;
    }
}

// A report the run never opens is still cleared of what killed runs left.
void remove_leftovers_of_unopened(const char* const names[REPORT_COUNT], int first)
{
    for (int i = first; i < REPORT_COUNT; i++) {
        char* temporary = temporary_name_for(names[i]);
        if (temporary != nullptr)
            remove_leftovers_of_ended_runs(names[i], temporary);
        std::free(temporary);
    }
}

} // namespace

int open_report_files(const char* const names[REPORT_COUNT], ReportFiles* reports)
{
    *reports = ReportFiles {};
    for (int i = 0; i < REPORT_COUNT; i++) {
        reports->names[i] = names[i];
        FileHandle file = open_for_writing(names[i]);
        if (file == NO_FILE) {
            remove_leftovers_of_unopened(names, i);
            return i;
        }
        if (!query_file(file, &reports->identities[i]))
            reports->identities[i] = FileInfo {FileKind::other, 0, 0, 0};
        reports->temporary_names[i] = temporary_name_for(names[i]);
        reports->ways[i] = ReportWay::beside;
        reports->reports[i] = NO_FILE;
        reports->open_count++;
        // Windows renames nothing over a file held open, so a report that
        // another run may put in place is held by none.
        if (is_written_in_place(names[i], reports->identities[i]) || reports->temporary_names[i] == nullptr) {
            reports->ways[i] = ReportWay::in_place;
            reports->reports[i] = file;
        } else {
            (void)close_file(file);
            remove_leftovers_of_ended_runs(names[i], reports->temporary_names[i]);
        }
        reports->streams[i] = output_stream_on(reports->reports[i]);
    }
    return REPORT_COUNT;
}

void mark_input_reports(ReportFiles* reports, const FileInfo& input)
{
    for (int i = 0; i < reports->open_count; i++) {
        if (same_file(reports->identities[i], input))
            reports->is_input[i] = true;
    }
}

FilesBeingWritten reports_being_written(const ReportFiles& reports)
{
    return FilesBeingWritten {reports.identities, reports.open_count};
}

void rewrite_report_files(ReportFiles* reports)
{
    if (reports->started)
        return;
    reports->started = true;
    for (int i = 0; i < reports->open_count; i++) {
        if (reports->ways[i] != ReportWay::beside)
            start_in_place(reports, i);
        else if (!start_over_old(reports, i) && !start_beside(reports, i))
            start_in_place(reports, i);
    }
}

FinishStatus finish_report_files(ReportFiles* reports, bool keep)
{
    // A failed run puts empty reports in place, as whole as new ones.
    rewrite_report_files(reports);
    bool written = true;
    for (int i = 0; i < reports->open_count; i++)
        written = flush_output(&reports->streams[i]) && written;
    if (written && keep)
        written = cut_off_old_bytes(*reports);
    bool kept = written && keep;
    if (!kept)
        empty_new_reports(reports);
    if (reports->open_count > 0 && !put_reports_in_place(reports, kept)) {
        written = false;
        for (int i = 0; i < reports->open_count; i++) {
            if (!reports->is_input[i])
                empty_closed_report(reports->names[i]);
        }
    }
    written = close_open_files(reports) && written;
    remove_temporary_files(reports);
    for (int i = 0; i < reports->open_count; i++)
        release_output(&reports->streams[i]);
    reports->open_count = 0;
    return written ? FinishStatus::written : FinishStatus::failed;
}

bool restart_report_files(ReportFiles* reports)
{
    for (int i = 0; i < reports->open_count; i++) {
        OutputStream* stream = &reports->streams[i];
        if (stream->failed)
            return false;
        stream->used = 0;
        if (!seek_to(stream->file, 0) || !cut_file(stream->file, 0))
            return false;
    }
    return true;
}
