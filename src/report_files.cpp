#include "report_files.h"

#include <cstdlib>
#include <cstring>

#include "temporary_files.h"

const char* const REPORT_NAMES[REPORT_COUNT] = {"unique1", "unique2", "common"};

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// `dir/.unique1.pairsift-tmp` for `dir/unique1` (`dir\UNIQUE1.$$$` on
// DOS) with TEMPORARY_SUFFIX: the same directory, so that a rename can
// replace the report. Null without storage.
char* temporary_name_for(const char* name, const char* suffix)
{
    size_t prefix_size = std::strlen(TEMPORARY_PREFIX);
    size_t suffix_size = std::strlen(suffix);
    size_t size = std::strlen(name);
    size_t base = size;
    while (base > 0 && !is_separator(name[base - 1]))
        base--;
    char* temporary = static_cast<char*>(std::malloc(size + prefix_size + suffix_size + 1));
    if (temporary == nullptr)
        return nullptr;
    char* out = temporary;
    std::memcpy(out, name, base);
    out += base;
    std::memcpy(out, TEMPORARY_PREFIX, prefix_size);
    out += prefix_size;
    std::memcpy(out, name + base, size - base);
    out += size - base;
    std::memcpy(out, suffix, suffix_size + 1);
    return temporary;
}

// The temporary name of a report, listed so that a stop from now on
// removes whatever stands under it, and cleared of what a killed run
// left there. Null without storage or room in the list: the report is
// then written in place.
char* listed_temporary_name(const char* name, const char* suffix)
{
    char* temporary = temporary_name_for(name, suffix);
    if (temporary == nullptr)
        return nullptr;
    bool listed = add_temporary_file(temporary);
    (void)remove_file(temporary);
    if (!listed) {
        std::free(temporary);
        return nullptr;
    }
    return temporary;
}

// A new, empty temporary file: never one reached through a link planted
// under its name since.
FileHandle create_temporary_file(const char* temporary, FileHandle report)
{
    (void)remove_file(temporary);
    FileHandle file = create_file(temporary);
    if (file != NO_FILE)
        (void)copy_permissions(report, file);
    return file;
}

// Where names cannot be swapped in one step (Windows), the same in three,
// the report never missing: its own file is linked under the second
// temporary name, the new empty file renamed over the report, and the
// names traded so that the temporary name is where the report's file now
// sits. Windows renames over no open file, so both are closed and the
// one written over is opened again. False, with the report and the empty
// file open as before, when no link can be made or the rename fails.
bool swap_by_link(ReportFiles* reports, int i, FileHandle* empty)
{
    const char* name = reports->names[i];
    char* linked = reports->linked_names[i];
    if (linked == nullptr || !link_file(name, linked))
        return false;
    (void)close_file(*empty);
    (void)close_file(reports->reports[i]);
    bool swapped = replace_file(reports->temporary_names[i], name);
    if (!swapped) {
        (void)remove_file(linked);
        reports->reports[i] = open_for_writing(name);
        *empty = open_for_writing(reports->temporary_names[i]);
    } else {
        reports->reports[i] = open_for_writing(linked);
        reports->linked_names[i] = reports->temporary_names[i];
        reports->temporary_names[i] = linked;
    }
    reports->streams[i] = output_stream_on(reports->reports[i]);
    return swapped;
}

// The report's own file goes aside under the temporary name and the new
// empty file takes its place; failing a swap, the new file is written.
// A file with other names is written beside: written over, those names
// would show the mixed bytes, so they keep the old report instead.
bool start_aside(ReportFiles* reports, int i)
{
    const char* temporary = reports->temporary_names[i];
    if (temporary == nullptr || reports->identities[i].kind != FileKind::regular)
        return false;
    int name_count = file_name_count(reports->names[i]);
    if (name_count == 0)
        return false;
    // Written over, the input's bytes would be gone should the run fail.
    if (reports->is_input[i])
        name_count = 2;
    FileHandle file = create_temporary_file(temporary, reports->reports[i]);
    if (file == NO_FILE)
        return false;
    if (name_count == 1 && exchange_files(temporary, reports->names[i])) {
        (void)close_file(file);
        (void)seek_to(reports->reports[i], 0);
        reports->ways[i] = ReportWay::over_old;
    } else if (name_count == 1 && swap_by_link(reports, i, &file)) {
        reports->ways[i] = ReportWay::over_old;
    } else {
        reports->streams[i] = output_stream_on(file);
        reports->ways[i] = ReportWay::beside;
    }
    return true;
}

// Emptied first: a stopped run may leave it cut short, never holding new
// bytes followed by old ones.
void start_in_place(OutputStream* stream)
{
    (void)seek_to(stream->file, 0);
    (void)cut_file(stream->file, 0);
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

void empty_open_reports(ReportFiles* reports)
{
    for (int i = 0; i < reports->open_count; i++) {
        reports->streams[i].used = 0;
        if (reports->is_input[i])
            continue;
        (void)cut_file(reports->reports[i], 0);
        (void)seek_to(reports->reports[i], 0);
    }
}

// A report already closed, emptied by name.
void empty_closed_report(const char* name)
{
    FileHandle file = open_for_writing(name);
    if (file != NO_FILE) {
        (void)cut_file(file, 0);
        close_file(file);
    }
}

// Only the close of a file written to can tell of a lost write. Windows
// renames over no open file, so the reports' own files close too.
bool close_all(ReportFiles* reports)
{
    bool closed = true;
    for (int i = 0; i < reports->open_count; i++) {
        if (reports->ways[i] == ReportWay::beside) {
            closed = close_file(reports->streams[i].file) && closed;
            (void)close_file(reports->reports[i]);
        } else {
            closed = close_file(reports->reports[i]) && closed;
        }
    }
    return closed;
}

// Swapping the names and removing the empty file left under the
// temporary one is as whole as a rename over the report, and spares what
// ext4 does for a file renamed over another: write it out at once.
bool put_in_place(const char* temporary, const char* name)
{
    if (exchange_files(temporary, name)) {
        (void)remove_file(temporary);
        return true;
    }
    return replace_file(temporary, name);
}

// Each new report in its place, in order. Each step is whole, so a stop
// between two leaves each report old, empty or new.
bool put_reports_in_place(ReportFiles* reports, bool placed[REPORT_COUNT])
{
    for (int i = 0; i < reports->open_count; i++) {
        if (reports->ways[i] == ReportWay::in_place)
            continue;
        hold_stops();
        bool put = put_in_place(reports->temporary_names[i], reports->names[i]);
        release_stops();
        if (!put)
            return false;
        placed[i] = true;
    }
    return true;
}

void forget_temporary_name(char** name)
{
    if (*name == nullptr)
        return;
    forget_temporary_file(*name);
    std::free(*name);
    *name = nullptr;
}

void remove_temporary_files(ReportFiles* reports, const bool placed[REPORT_COUNT])
{
    for (int i = 0; i < reports->open_count; i++) {
        char* temporary = reports->temporary_names[i];
        if (temporary != nullptr && !placed[i])
            (void)remove_file(temporary);
        forget_temporary_name(&reports->temporary_names[i]);
        if (reports->linked_names[i] != nullptr)
            (void)remove_file(reports->linked_names[i]);
        forget_temporary_name(&reports->linked_names[i]);
    }
}

} // namespace

int open_report_files(const char* const names[REPORT_COUNT], ReportFiles* reports)
{
    *reports = ReportFiles {};
    for (int i = 0; i < REPORT_COUNT; i++) {
        reports->names[i] = names[i];
        FileHandle file = open_for_writing(names[i]);
        if (file == NO_FILE)
            return i;
        reports->reports[i] = file;
        reports->streams[i] = output_stream_on(file);
        reports->temporary_names[i] = listed_temporary_name(names[i], TEMPORARY_SUFFIX);
        reports->linked_names[i] = listed_temporary_name(names[i], LINKED_SUFFIX);
        reports->ways[i] = ReportWay::in_place;
        reports->open_count++;
        if (!query_file(file, &reports->identities[i]))
            reports->identities[i] = FileInfo {FileKind::other, 0, 0, 0};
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
        hold_stops();
        bool aside = start_aside(reports, i);
        release_stops();
        if (!aside)
            start_in_place(&reports->streams[i]);
    }
}

FinishStatus finish_report_files(ReportFiles* reports, bool keep)
{
    bool written = true;
    for (int i = 0; i < reports->open_count; i++)
        written = flush_output(&reports->streams[i]) && written;
    if (written && keep)
        written = cut_off_old_bytes(*reports);
    bool kept = written && keep;
    if (!kept)
        empty_open_reports(reports);
    written = close_all(reports) && written;
    bool placed[REPORT_COUNT] = {};
    if (kept) {
        written = written && put_reports_in_place(reports, placed);
        if (!written) {
            for (int i = 0; i < reports->open_count; i++) {
                if (!reports->is_input[i])
                    empty_closed_report(reports->names[i]);
            }
        }
    }
    remove_temporary_files(reports, placed);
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
