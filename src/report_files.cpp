#include "report_files.h"

const char* const REPORT_NAMES[REPORT_COUNT] = {"unique1", "unique2", "common"};

namespace {

void empty_open_reports(ReportFiles* reports)
{
    for (int i = 0; i < reports->open_count; i++) {
        OutputStream* stream = &reports->streams[i];
        stream->used = 0;
        (void)cut_file(stream->file, 0);
        (void)seek_to(stream->file, 0);
    }
}

// What is left of an old report past the new bytes goes now.
bool cut_off_old_bytes(const OutputStream& stream)
{
    int64_t end = file_position(stream.file);
    return end < 0 || cut_file(stream.file, static_cast<uint64_t>(end));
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

} // namespace

int open_report_files(const char* const names[REPORT_COUNT], ReportFiles* reports)
{
    *reports = ReportFiles {};
    for (int i = 0; i < REPORT_COUNT; i++) {
        reports->names[i] = names[i];
        FileHandle file = open_for_writing(names[i]);
        if (file == NO_FILE)
            return i;
        reports->streams[i] = output_stream_on(file);
        reports->open_count++;
        if (!query_file(file, &reports->identities[i]))
            reports->identities[i] = FileInfo {};
    }
    return REPORT_COUNT;
}

FilesBeingWritten reports_being_written(const ReportFiles& reports)
{
    return FilesBeingWritten {reports.identities, reports.open_count};
}

void rewrite_report_files(ReportFiles* reports)
{
    for (int i = 0; i < reports->open_count; i++)
        (void)seek_to(reports->streams[i].file, 0);
    reports->trim_at_close = true;
}

FinishStatus finish_report_files(ReportFiles* reports, bool keep)
{
    bool written = true;
    for (int i = 0; i < reports->open_count; i++)
        written = flush_output(&reports->streams[i]) && written;
    if (written && keep && reports->trim_at_close) {
        for (int i = 0; i < reports->open_count; i++)
            written = cut_off_old_bytes(reports->streams[i]) && written;
    }
    if (!written || !keep)
        empty_open_reports(reports);
    bool closed = true;
    for (int i = 0; i < reports->open_count; i++) {
        closed = close_file(reports->streams[i].file) && closed;
        release_output(&reports->streams[i]);
    }
    if (!closed && written && keep) {
        for (int i = 0; i < reports->open_count; i++)
            empty_closed_report(reports->names[i]);
    }
    reports->open_count = 0;
    return written && closed ? FinishStatus::written : FinishStatus::failed;
}
