#include "report_files.h"

#include <cstdlib>
#include <cstring>

#include "leftover_names.h"
#include "path_text.h"
#include "report_swap.h"
#include "temporary_files.h"

const char* const REPORT_NAMES[REPORT_COUNT] = {"unique1", "unique2", "common"};

namespace {

// What a copy of a held-back report moves at a time.
constexpr size_t COPY_BUFFER_SIZE = 64 * 1024;

} // namespace

char* directory_of(const char* name)
{
    return path_directory(name);
}

char* temporary_name_for_report(const char* name)
{
    char tag[RUN_TAG_SIZE_MAX];
    size_t tag_size = write_run_tag(tag);
    size_t prefix_size = std::strlen(TEMPORARY_PREFIX);
    size_t suffix_size = std::strlen(TEMPORARY_SUFFIX);
    size_t size = std::strlen(name);
    size_t base = path_name_start(name);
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

namespace {

// A temporary name that was taken when tried (planted by someone, or by
// chance) gives way to a fresh one; false without storage.
bool take_fresh_temporary_name(ReportFiles* reports, int i)
{
    char* fresh = temporary_name_for_report(reports->names[i]);
    if (fresh == nullptr)
        return false;
    std::free(reports->temporary_names[i]);
    reports->temporary_names[i] = fresh;
    return true;
}

// A report that no rename can replace: a symbolic link, a device, a FIFO.
bool is_written_in_place(const char* name, const FileInfo& identity)
{
    return identity.kind != FileKind::regular || file_name_count(name) == 0;
}

// Into scratch, which only a run that succeeds copies over the input.
void start_held_back(ReportFiles* reports, int i)
{
    reports->held_back[i] = true;
    reports->streams[i] = output_stream_on(create_run_file("", UnnamedUse::scratch));
    if (reports->streams[i].file == NO_FILE)
        reports->streams[i].failed = true;
}

// Emptied first: a stopped run may leave it cut short, never holding new
// bytes followed by old ones.
void start_in_place(ReportFiles* reports, int i)
{
    reports->ways[i] = ReportWay::in_place;
    if (reports->reports[i] == NO_FILE)
        reports->reports[i] = open_for_writing(reports->names[i]);
    if (reports->is_input[i]) {
        start_held_back(reports, i);
        return;
    }
    reports->streams[i] = output_stream_on(reports->reports[i]);
    if (reports->reports[i] == NO_FILE)
        reports->streams[i].failed = true;
    (void)seek_to(reports->reports[i], 0);
    (void)cut_file(reports->reports[i], 0);
}

// The new file under this run's temporary name, where the system has no
// file without a name: listed, so that a stop removes it.
FileHandle create_named_report_file(ReportFiles* reports, int i)
{
    FileHandle file = create_under_temporary_name(reports, i);
    if (file != NO_FILE)
        reports->named[i] = true;
    return file;
}

// A new file in the report's directory, without a name until it is put
// in place where the system allows, with the report's permissions.
FileHandle create_new_report_file(ReportFiles* reports, int i)
{
    char* directory = directory_of(reports->names[i]);
    FileHandle file = directory != nullptr ? create_run_file(directory, UnnamedUse::to_be_named) : NO_FILE;
    std::free(directory);
    if (file == NO_FILE)
        file = create_named_report_file(reports, i);
    if (file != NO_FILE)
        (void)copy_permissions(reports->names[i], file);
    return file;
}

// The new report goes into a new file beside the old one.
bool start_beside(ReportFiles* reports, int i)
{
    FileHandle file = reports->temporary_names[i] != nullptr ? create_new_report_file(reports, i) : NO_FILE;
    if (file == NO_FILE)
        return false;
    reports->streams[i] = output_stream_on(file);
    return true;
}

// Whether any report will be swapped with a placeholder, which is done
// under the directory's lock.
bool may_swap_any(const ReportFiles& reports)
{
    if (!can_exchange_files())
        return false;
    for (int i = 0; i < reports.open_count; i++) {
        if (reports.ways[i] == ReportWay::beside && !reports.is_input[i])
            return true;
    }
    return false;
}

// Swapping the names, the old report then left under the temporary one
// to be removed, is as whole as a rename over the report, and spares what
// ext4 does for a file renamed over another: write it out at once.
bool put_in_place(const char* temporary, const char* name)
{
    return exchange_names(temporary, name) || replace_file(temporary, name);
}

// Gives an unnamed file this run's temporary name for the report, a fresh
// one for each that turns out to be taken.
bool name_report_file(ReportFiles* reports, int i, FileHandle file)
{
    for (int tries = 0; tries < RUN_NAME_TRIES; tries++) {
        const char* temporary = reports->temporary_names[i];
        if (!add_temporary_file(temporary))
            return false;
        hold_stops();
        reports->named[i] = name_unnamed_file(file, temporary);
        release_stops();
        if (reports->named[i])
            return true;
        forget_temporary_file(temporary);
        if (!take_fresh_temporary_name(reports, i))
            return false;
    }
    return false;
}

// The new file takes its temporary name, is closed, then replaces the
// report. Only the close of a file written to can tell of a lost write.
bool put_report_in_place(ReportFiles* reports, int i)
{
    FileHandle file = reports->streams[i].file;
    if (!reports->named[i] && !name_report_file(reports, i, file))
        return false;
    bool closed = close_file(file);
    reports->streams[i].file = NO_FILE;
    if (reports->reports[i] == file)
        reports->reports[i] = NO_FILE;
    if (!closed)
        return false;
    hold_stops();
    bool put = put_in_place(reports->temporary_names[i], reports->names[i]);
    release_stops();
    return put;
}

// A held-back report's scratch copied over the input it replaces, now
// that the run has succeeded and the input is read.
bool copy_held_back_report(ReportFiles* reports, int i)
{
    FileHandle from = reports->streams[i].file;
    FileHandle to = reports->reports[i];
    char* buffer = static_cast<char*>(std::malloc(COPY_BUFFER_SIZE));
    bool copied = buffer != nullptr && to != NO_FILE && seek_to(to, 0) && cut_file(to, 0);
    for (uint64_t offset = 0; copied;) {
        int64_t got = read_some_at(from, offset, buffer, COPY_BUFFER_SIZE);
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        copied = write_all(to, buffer, static_cast<size_t>(got));
        offset += static_cast<uint64_t>(got);
    }
    std::free(buffer);
    return copied;
}

// Each new report in its place, in order, under the directory's lock, so
// that the three are one run's. Each step is whole, so a stop between
// two leaves each report old, empty or new.
bool put_reports_in_place(ReportFiles* reports)
{
    DirectoryLock lock;
    LockAttempt attempt = wait_for_directory_lock(*reports, &lock);
    if (attempt == LockAttempt::busy) {
        reports->abandoned = true;
        return false;
    }
    bool put = true;
    for (int i = 0; put && i < reports->open_count; i++) {
        if (reports->ways[i] != ReportWay::in_place)
            put = put_report_in_place(reports, i);
    }
    for (int i = 0; put && i < reports->open_count; i++) {
        if (reports->held_back[i])
            put = copy_held_back_report(reports, i);
    }
    if (attempt == LockAttempt::locked)
        unlock_directory(lock);
    return put;
}

// The files still open: the new files and scratch not put in place, and
// the reports' own files; with `keep_in_place`, those written in place
// stay open, for the failure path to empty.
bool close_open_files(ReportFiles* reports, bool keep_in_place)
{
    bool closed = true;
    for (int i = 0; i < reports->open_count; i++) {
        bool keep_own = keep_in_place && reports->ways[i] == ReportWay::in_place;
        FileHandle written = reports->streams[i].file;
        FileHandle own = reports->reports[i];
        if (written != NO_FILE && !(keep_own && written == own))
            closed = close_file(written) && closed;
        reports->streams[i].file = NO_FILE;
        if (own != NO_FILE && own != written && !keep_own)
            (void)close_file(own);
        if (!keep_own)
            reports->reports[i] = NO_FILE;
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
        reports->named[i] = false;
    }
}

void free_temporary_names(ReportFiles* reports)
{
    for (int i = 0; i < REPORT_COUNT; i++) {
        std::free(reports->temporary_names[i]);
        reports->temporary_names[i] = nullptr;
    }
}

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
bool put_empty_file_in_place(ReportFiles* reports, int i)
{
    if (!take_fresh_temporary_name(reports, i))
        return false;
    reports->streams[i].file = create_new_report_file(reports, i);
    bool put = reports->streams[i].file != NO_FILE && put_report_in_place(reports, i);
    if (reports->streams[i].file != NO_FILE)
        (void)close_file(reports->streams[i].file);
    reports->streams[i].file = NO_FILE;
    return put;
}

// A report of a failed run left empty: cut where it is written in place,
// else an empty file put in its place unless it is empty already, else
// cut where that loses no other name's bytes.
bool empty_report(ReportFiles* reports, int i)
{
    const char* name = reports->names[i];
    FileHandle held = reports->reports[i];
    reports->reports[i] = NO_FILE;
    if (held != NO_FILE && reports->ways[i] == ReportWay::in_place) {
        bool emptied = cut_file(held, 0);
        (void)close_file(held);
        return emptied;
    }
    if (held != NO_FILE)
        (void)close_file(held);
    if (is_written_in_place(name, reports->identities[i]))
        return cut_by_name(name);
    FileInfo info;
    if (query_path(name, &info) && info.kind == FileKind::regular && info.size == 0)
        return true;
    return put_empty_file_in_place(reports, i) || (file_name_count(name) == 1 && cut_by_name(name));
}

// The one way a run that failed leaves its reports: every file of its own
// closed and removed first, so that even a process out of handles has
// them to spare, then each report that is not an input emptied, under
// the directory's lock. False when one could not be emptied, or the lock
// not had in time.
bool empty_reports_of_failed_run(ReportFiles* reports)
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
        emptied[i] = reports->is_input[i] || empty_report(reports, i);
    if (attempt == LockAttempt::locked)
        unlock_directory(lock);
    // Once more without the lock, whose handle a process at its limit of
    // open files may need.
    bool all = true;
    for (int i = 0; i < reports->open_count; i++)
        all = (emptied[i] || empty_report(reports, i)) && all;
    // What the swaps left under the temporary names.
    remove_temporary_files(reports);
    return all;
}

// A report the run never opens is still cleared of what killed runs left.
void remove_leftovers_of_unopened(const char* const names[REPORT_COUNT], int first)
{
    for (int i = first; i < REPORT_COUNT; i++) {
        char* temporary = temporary_name_for_report(names[i]);
        if (temporary != nullptr)
            remove_leftovers_of_ended_runs(names[i], temporary);
        std::free(temporary);
    }
}

// Two report names that are one file (a link between them): writing both
// would leave one report under both names. An earlier report that is not
// held open may have been replaced by another run since, and its file
// number given to a new file under this name: it is the same file only
// if its own name still leads there.
bool is_same_file_as_earlier(const ReportFiles& reports, int i)
{
    if (reports.identities[i].kind != FileKind::regular || reports.identities[i].node == 0)
        return false;
    for (int j = 0; j < i; j++) {
        if (reports.identities[j].kind != FileKind::regular || !same_file(reports.identities[j], reports.identities[i]))
            continue;
        FileInfo now;
        if (reports.reports[j] != NO_FILE
            || (query_path_identity(reports.names[j], &now) && same_file(now, reports.identities[i])))
            return true;
    }
    return false;
}

// Everything opened so far let go, and no report touched.
void close_untouched(ReportFiles* reports, FileHandle file)
{
    (void)close_file(file);
    for (int j = 0; j < reports->open_count; j++) {
        if (reports->reports[j] != NO_FILE)
            (void)close_file(reports->reports[j]);
        release_output(&reports->streams[j]);
    }
    free_temporary_names(reports);
    reports->open_count = 0;
}

} // namespace

FileHandle create_under_temporary_name(ReportFiles* reports, int i)
{
    for (int tries = 0; tries < RUN_NAME_TRIES; tries++) {
        const char* temporary = reports->temporary_names[i];
        if (!add_temporary_file(temporary))
            return NO_FILE;
        hold_stops();
        FileHandle file = create_new_file(temporary);
        release_stops();
        if (file != NO_FILE)
            return file;
        forget_temporary_file(temporary);
        if (!take_fresh_temporary_name(reports, i))
            return NO_FILE;
    }
    return NO_FILE;
}

int open_report_files(const char* const names[REPORT_COUNT], unsigned lock_wait_ms, ReportFiles* reports)
{
    *reports = ReportFiles {};
    reports->lock_wait_ms = lock_wait_ms;
    for (int i = 0; i < REPORT_COUNT; i++)
        reports->names[i] = names[i];
    for (int i = 0; i < REPORT_COUNT; i++) {
        reports->reports[i] = NO_FILE;
        FileHandle file = open_for_writing(names[i]);
        if (file == NO_FILE) {
            remove_leftovers_of_unopened(names, i);
            return i;
        }
        if (!query_file(file, &reports->identities[i]))
            reports->identities[i] = FileInfo {FileKind::other, 0, 0, 0};
        if (is_same_file_as_earlier(*reports, i)) {
            close_untouched(reports, file);
            return i;
        }
        reports->temporary_names[i] = temporary_name_for_report(names[i]);
        reports->ways[i] = ReportWay::beside;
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

bool rewrite_report_files(ReportFiles* reports)
{
    if (reports->started)
        return !reports->abandoned;
    reports->started = true;
    // The swaps are made under the lock, taken before any placeholder is
    // made, so that a stop while waiting leaves nothing behind.
    DirectoryLock lock;
    LockAttempt attempt = may_swap_any(*reports) ? wait_for_directory_lock(*reports, &lock) : LockAttempt::unavailable;
    if (attempt == LockAttempt::busy) {
        reports->abandoned = true;
        return false;
    }
    for (int i = 0; i < reports->open_count; i++) {
        if (reports->ways[i] != ReportWay::beside)
            start_in_place(reports, i);
        else if (!start_over_old(reports, i) && !start_beside(reports, i))
            start_in_place(reports, i);
    }
    if (attempt == LockAttempt::locked)
        unlock_directory(lock);
    return true;
}

FinishStatus finish_report_files(ReportFiles* reports, bool keep)
{
    bool written = !keep || rewrite_report_files(reports);
    for (int i = 0; keep && written && i < reports->open_count; i++)
        written = flush_output(&reports->streams[i]);
    bool kept = keep && written && cut_off_old_bytes(*reports) && put_reports_in_place(reports);
    if (kept) {
        kept = close_open_files(reports, false);
        remove_temporary_files(reports);
    }
    written = kept || (written && !keep);
    if (!kept)
        written = empty_reports_of_failed_run(reports) && written;
    (void)close_open_files(reports, false);
    free_temporary_names(reports);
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
