#include "report_files.h"

#include <cstdlib>
#include <cstring>

#include "leftover_names.h"
#include "path_text.h"
#include "report_steps.h"
#include "report_swap.h"
#include "temporary_files.h"

const char* const REPORT_NAMES[REPORT_COUNT] = {"unique1", "unique2", "common"};

namespace {

// What a copy of a held-back report moves at a time.
constexpr size_t COPY_BUFFER_SIZE = 64 * 1024;

void remove_listed_file(void* name)
{
    (void)remove_file(static_cast<const char*>(name));
}

// A file of this run's under the report's temporary name: a new one when
// `unnamed` is NO_FILE, else `unnamed` given the name. Listed meanwhile,
// so that a stop removes it, and under a fresh name each time the name is
// taken (planted by someone, or by chance), a few times. NO_FILE when
// none could be had.
FileHandle take_temporary_name(Report* report, FileHandle unnamed)
{
    for (int tries = 0; tries < RUN_NAME_TRIES; tries++) {
        const char* temporary = report->temporary_name;
        if (!add_temporary_file(temporary))
            return NO_FILE;
        hold_stops();
        FileHandle file = unnamed;
        if (unnamed == NO_FILE)
            file = create_new_file(temporary);
        else if (!name_unnamed_file(unnamed, temporary))
            file = NO_FILE;
        release_stops();
        if (file != NO_FILE) {
            report->under_temporary_name = true;
            return file;
        }
        forget_temporary_file(temporary);
        if (!take_fresh_temporary_name(report))
            return NO_FILE;
    }
    return NO_FILE;
}

void free_temporary_names(ReportFiles* reports)
{
    for (Report& report : reports->reports) {
        std::free(report.temporary_name);
        report.temporary_name = nullptr;
    }
}

} // namespace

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

bool take_fresh_temporary_name(Report* report)
{
    char* fresh = temporary_name_for_report(report->name);
    if (fresh == nullptr)
        return false;
    std::free(report->temporary_name);
    report->temporary_name = fresh;
    return true;
}

FileHandle create_under_temporary_name(Report* report)
{
    return take_temporary_name(report, NO_FILE);
}

// Removing an old report of hundreds of megabytes frees its cached pages,
// a good part of a second for all three: they go side by side.
void remove_temporary_files(ReportFiles* reports)
{
    ThreadHandle threads[REPORT_COUNT];
    bool started[REPORT_COUNT] = {};
    for (int i = 0; i < reports->open_count; i++) {
        Report* report = &reports->reports[i];
        if (report->under_temporary_name)
            started[i] = start_thread(remove_listed_file, report->temporary_name, &threads[i]);
    }
    for (int i = 0; i < reports->open_count; i++) {
        Report* report = &reports->reports[i];
        if (!report->under_temporary_name)
            continue;
        if (started[i])
            join_thread(threads[i]);
        else
            remove_listed_file(report->temporary_name);
        forget_temporary_file(report->temporary_name);
        report->under_temporary_name = false;
    }
}

// Open: each report's way chosen by what it is.

namespace {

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
    const FileInfo& identity = reports.identities[i];
    if (identity.kind != FileKind::regular || identity.node == 0)
        return false;
    for (int j = 0; j < i; j++) {
        if (reports.identities[j].kind != FileKind::regular || !same_file(reports.identities[j], identity))
            continue;
        FileInfo now;
        if (reports.reports[j].own != NO_FILE
            || (query_path_identity(reports.reports[j].name, &now) && same_file(now, identity)))
            return true;
    }
    return false;
}

// Everything opened so far let go, and no report touched.
void close_untouched(ReportFiles* reports, FileHandle file)
{
    (void)close_file(file);
    for (int j = 0; j < reports->open_count; j++) {
        if (reports->reports[j].own != NO_FILE)
            (void)close_file(reports->reports[j].own);
        release_output(&reports->streams[j]);
    }
    free_temporary_names(reports);
    reports->open_count = 0;
}

// The way a report opened as `file` is written; its own file is held only
// where it is written in place.
void choose_way(Report* report, const FileInfo& identity, FileHandle file)
{
    report->own = NO_FILE;
    if (is_written_in_place(report->name, identity) || report->temporary_name == nullptr) {
        report->way = ReportWay::in_place;
        report->own = file;
        return;
    }
    bool alone = can_exchange_files() && file_name_count(report->name) == 1;
    report->way = alone ? ReportWay::over_old : ReportWay::beside;
    (void)close_file(file);
    remove_leftovers_of_ended_runs(report->name, report->temporary_name);
}

} // namespace

bool is_written_in_place(const char* name, const FileInfo& identity)
{
    return identity.kind != FileKind::regular || file_name_count(name) == 0;
}

int open_report_files(const char* const names[REPORT_COUNT], unsigned lock_wait_ms, ReportFiles* reports)
{
    *reports = ReportFiles {};
    reports->lock_wait_ms = lock_wait_ms;
    for (int i = 0; i < REPORT_COUNT; i++) {
        reports->reports[i].name = names[i];
        reports->reports[i].own = NO_FILE;
    }
    for (int i = 0; i < REPORT_COUNT; i++) {
        Report* report = &reports->reports[i];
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
        report->temporary_name = temporary_name_for_report(names[i]);
        reports->open_count++;
        choose_way(report, reports->identities[i], file);
        reports->streams[i] = output_stream_on(report->own);
    }
    return REPORT_COUNT;
}

void mark_input_reports(ReportFiles* reports, const FileInfo& input)
{
    for (int i = 0; i < reports->open_count; i++) {
        if (same_file(reports->identities[i], input))
            reports->reports[i].is_input = true;
    }
}

FilesBeingWritten reports_being_written(const ReportFiles& reports)
{
    return FilesBeingWritten {reports.identities, reports.open_count};
}

// Start: each report's new file, by its way.

namespace {

// Emptied first: a stopped run may leave it cut short, never holding new
// bytes followed by old ones. A report that is an input goes into scratch,
// which only a run that succeeds copies over the input.
void start_in_place(Report* report, OutputStream* stream)
{
    report->way = ReportWay::in_place;
    if (report->own == NO_FILE)
        report->own = open_for_writing(report->name);
    report->held_back = report->is_input;
    FileHandle written = report->held_back ? create_run_file("", UnnamedUse::scratch) : report->own;
    *stream = output_stream_on(written);
    if (written == NO_FILE)
        stream->failed = true;
    if (!report->held_back) {
        (void)seek_to(report->own, 0);
        (void)cut_file(report->own, 0);
    }
}

// The new report goes into a new file beside the old one.
bool start_beside(Report* report, OutputStream* stream)
{
    FileHandle file = create_new_report_file(report);
    if (file == NO_FILE)
        return false;
    if (report->under_temporary_name)
        report->way = ReportWay::beside_named;
    *stream = output_stream_on(file);
    return true;
}

// Each way's start; one the file system refuses gives way to the next.
void start_report(Report* report, OutputStream* stream)
{
    if (report->way == ReportWay::over_old && !start_over_old(report, stream))
        report->way = ReportWay::beside;
    if (report->way == ReportWay::beside && !start_beside(report, stream))
        report->way = ReportWay::in_place;
    if (report->way == ReportWay::in_place)
        start_in_place(report, stream);
}

// Whether any report may be swapped with a placeholder, which is done
// under the directory's lock.
bool may_swap_any(const ReportFiles& reports)
{
    if (!can_exchange_files())
        return false;
    for (int i = 0; i < reports.open_count; i++) {
        if (reports.reports[i].way != ReportWay::in_place && !reports.reports[i].is_input)
            return true;
    }
    return false;
}

} // namespace

FileHandle create_new_report_file(Report* report)
{
    char* directory = path_directory(report->name);
    FileHandle file = directory != nullptr ? create_run_file(directory, UnnamedUse::to_be_named) : NO_FILE;
    std::free(directory);
    if (file == NO_FILE)
        file = create_under_temporary_name(report);
    if (file != NO_FILE)
        (void)copy_permissions(report->name, file);
    return file;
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
    for (int i = 0; i < reports->open_count; i++)
        start_report(&reports->reports[i], &reports->streams[i]);
    if (attempt == LockAttempt::locked)
        unlock_directory(lock);
    return true;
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

// Seal and put in place; drop, the one way of a failed run, is in
// report_drop.cpp.

namespace {

// The new bytes all written out, and nothing of the old ones after them.
bool seal_report(const Report& report, OutputStream* stream)
{
    return flush_output(stream) && (report.way != ReportWay::over_old || cut_off_old_bytes(report));
}

// A held-back report's scratch copied over the input it replaces, now
// that the run has succeeded and the input is read.
bool copy_held_back_report(const Report& report, const OutputStream& stream)
{
    FileHandle to = report.own;
    char* buffer = static_cast<char*>(std::malloc(COPY_BUFFER_SIZE));
    bool copied = buffer != nullptr && to != NO_FILE && seek_to(to, 0) && cut_file(to, 0);
    for (uint64_t offset = 0; copied;) {
        int64_t got = read_some_at(stream.file, offset, buffer, COPY_BUFFER_SIZE);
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

// A new report in its place: in place it is there already, but for a
// held-back one's copy over the input.
bool put_report_in_place(Report* report, OutputStream* stream)
{
    if (report->way != ReportWay::in_place)
        return replace_report(report, stream);
    return !report->held_back || copy_held_back_report(*report, *stream);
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
    for (int i = 0; put && i < reports->open_count; i++)
        put = put_report_in_place(&reports->reports[i], &reports->streams[i]);
    if (attempt == LockAttempt::locked)
        unlock_directory(lock);
    return put;
}

} // namespace

// Only the close of a file written to can tell of a lost write. Swapping
// the names, the old report then left under the temporary one to
// be removed, is as whole as a rename over the report, and spares what
// ext4 does for a file renamed over another: write it out at once.
bool replace_report(Report* report, OutputStream* stream)
{
    FileHandle file = stream->file;
    if (!report->under_temporary_name && take_temporary_name(report, file) == NO_FILE)
        return false;
    bool closed = close_file(file);
    stream->file = NO_FILE;
    if (report->own == file)
        report->own = NO_FILE;
    if (!closed)
        return false;
    hold_stops();
    bool put = exchange_names(report->temporary_name, report->name)
        || replace_file(report->temporary_name, report->name);
    release_stops();
    return put;
}

bool close_open_files(ReportFiles* reports, bool keep_in_place)
{
    bool closed = true;
    for (int i = 0; i < reports->open_count; i++) {
        Report* report = &reports->reports[i];
        bool keep_own = keep_in_place && report->way == ReportWay::in_place;
        FileHandle written = reports->streams[i].file;
        FileHandle own = report->own;
        if (written != NO_FILE && !(keep_own && written == own))
            closed = close_file(written) && closed;
        reports->streams[i].file = NO_FILE;
        if (own != NO_FILE && own != written && !keep_own)
            (void)close_file(own);
        if (!keep_own)
            report->own = NO_FILE;
    }
    return closed;
}

FinishStatus finish_report_files(ReportFiles* reports, bool keep)
{
    bool written = !keep || (reports->started && !reports->abandoned);
    for (int i = 0; keep && written && i < reports->open_count; i++)
        written = seal_report(reports->reports[i], &reports->streams[i]);
    bool kept = keep && written && put_reports_in_place(reports);
    if (kept) {
        kept = close_open_files(reports, false);
        remove_temporary_files(reports);
    }
    written = kept || (written && !keep);
    if (!kept)
        written = drop_reports(reports) && written;
    (void)close_open_files(reports, false);
    free_temporary_names(reports);
    for (int i = 0; i < reports->open_count; i++)
        release_output(&reports->streams[i]);
    reports->open_count = 0;
    return written ? FinishStatus::written : FinishStatus::failed;
}
