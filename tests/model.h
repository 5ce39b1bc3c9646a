// A deliberately plain model of the three reports, written from the rules
// rather than from the program: file2's lines are grouped in a std::map by
// their case-folded text, and each file1 line looks its text up there.
#pragma once

#include <string>

struct ModelReports {
    std::string unique1;
    std::string unique2;
    std::string common;
};

// `raw1` and `raw2` are the files' bytes as stored on disk.
ModelReports model_reports(const std::string& raw1, const std::string& raw2, const std::string& file1,
    const std::string& file2);

// The statistics line printed for an input whose bytes on disk are `raw`:
// a record of `record_size` bytes per line and one more, and each line's
// length, its line-feed included, plus one.
std::string model_statistics_line(const std::string& raw, const std::string& name, int record_size);

// Each line-feed of `text` as CR LF, as the reports end their lines.
std::string with_crlf(const std::string& text);

// The bytes a reader of the text-stream file sees.
std::string model_read_text(const std::string& raw);
