#include "report_files.h"

#include <cstdlib>
#include <cstring>

const char* const REPORT_NAMES[REPORT_COUNT] = {"unique1", "unique2", "common"};

namespace {

constexpr size_t TEMPORARY_PREFIX_SIZE = sizeof TEMPORARY_PREFIX - 1;
constexpr size_t TEMPORARY_SUFFIX_SIZE = sizeof TEMPORARY_SUFFIX - 1;

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// `dir/.unique1.pairsift-tmp` for `dir/unique1`: the same directory, so
// that a rename can replace the report. Null without storage.
char* temporary_name_for(const char* name)
{
    size_t size = std::strlen(name);
    size_t base = size;
    while (base > 0 && !is_separator(name[base - 1]))
        base--;
    char* temporary = static_cast<char*>(std::malloc(size + TEMPORARY_PREFIX_SIZE + TEMPORARY_SUFFIX_SIZE + 1));
    if (temporary == nullptr)
        return nullptr;
    char* out = temporary;
    std::memcpy(out, name, base);
    out += base;
    std::memcpy(out, TEMPORARY_PREFIX, TEMPORARY_PREFIX_SIZE);
    out += TEMPORARY_PREFIX_SIZE;
    std::memcpy(out, name + base, size - base);
    out += size - base;
    std::memcpy(out, TEMPORARY_SUFFIX, TEMPORARY_SUFFIX_SIZE + 1);
    return temporary;
}

// The new report goes into a fresh file beside the old one, listed
// before it exists so that no stop leaves it behind. Whatever a killed
// run left under that name goes first: a new file, never one reached
// through a link planted there.
bool start_beside(ReportFiles* reports, int i)
{
    const char* temporary = reports->temporary_names[i];
    if (temporary == nullptr || reports->identities[i].kind != FileKind::regular
        || !is_replaceable_file(reports->names[i]))
        return false;
    (void)add_temporary_file(temporary);
    (void)remove_file(temporary);
    FileHandle file = create_file(temporary);
    if (file == NO_FILE)
        return false;
    (void)copy_permissions(reports->reports[i], file);
    reports->streams[i] = output_stream_on(file);
    reports->written_beside[i] = true;
    return true;
}

// Emptied first: a stopped run may leave it cut short, never holding new
// bytes followed by old ones.
void start_in_place(OutputStream* stream)
{
    (void)seek_to(stream->file, 0);
    (void)cut_file(stream->file, 0);
}

void empty_open_reports(ReportFiles* reports)
{
    for (int i = 0; i < reports->open_count; i++) {
        reports->streams[i].used = 0;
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

bool close_temporary_files(ReportFiles* reports)
{
    bool closed = true;
    for (int i = 0; i < reports->open_count; i++) {
        if (reports->written_beside[i])
            closed = close_file(reports->streams[i].file) && closed;
    }
    return closed;
}

// The reports themselves; only a close of one written in place can tell
// of a lost write.
bool close_reports(ReportFiles* reports)
{
    bool closed = true;
    for (int i = 0; i < reports->open_count; i++) {
        bool close_ok = close_file(reports->reports[i]);
        closed = (close_ok || reports->written_beside[i]) && closed;
    }
    return closed;
}

// Each new report over its old one, in order. A rename is taken whole or
// not at all, so a stop between two leaves each report old or new.
bool replace_reports(ReportFiles* reports, bool renamed[REPORT_COUNT])
{
    for (int i = 0; i < reports->open_count; i++) {
        if (!reports->written_beside[i])
            continue;
        if (!replace_file(reports->temporary_names[i], reports->names[i]))
            return false;
        renamed[i] = true;
    }
    return true;
}

void remove_temporary_files(ReportFiles* reports, const bool renamed[REPORT_COUNT])
{
    for (int i = 0; i < reports->open_count; i++) {
        char* temporary = reports->temporary_names[i];
        if (temporary == nullptr)
            continue;
        if (!renamed[i])
            (void)remove_file(temporary);
        forget_temporary_file(temporary);
        std::free(temporary);
        reports->temporary_names[i] = nullptr;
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
        reports->temporary_names[i] = temporary_name_for(names[i]);
        reports->open_count++;
        if (!query_file(file, &reports->identities[i]))
            reports->identities[i] = FileInfo {FileKind::other, 0, 0, 0};
    }
    return REPORT_COUNT;
}

FilesBeingWritten reports_being_written(const ReportFiles& reports)
{
    return FilesBeingWritten {reports.identities, reports.open_count};
}

void rewrite_report_files(ReportFiles* reports)
{
    for (int i = 0; i < reports->open_count; i++) {
        if (!start_beside(reports, i))
            start_in_place(&reports->streams[i]);
    }
}

FinishStatus finish_report_files(ReportFiles* reports, bool keep)
{
    bool written = true;
    for (int i = 0; i < reports->open_count; i++)
        written = flush_output(&reports->streams[i]) && written;
    written = close_temporary_files(reports) && written;
    bool renamed[REPORT_COUNT] = {};
    if (written && keep) {
        // Closed before the renames: Windows renames over no open file.
        written = close_reports(reports) && replace_reports(reports, renamed);
        if (!written) {
            for (int i = 0; i < reports->open_count; i++)
                empty_closed_report(reports->names[i]);
        }
    } else {
        empty_open_reports(reports);
        (void)close_reports(reports);
    }
    remove_temporary_files(reports, renamed);
    for (int i = 0; i < reports->open_count; i++)
        release_output(&reports->streams[i]);
    reports->open_count = 0;
    return written ? FinishStatus::written : FinishStatus::failed;
}
