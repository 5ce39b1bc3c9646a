// What the reports hold: their headers, and entries of a line number, a
// tab and the line's text, each ended by a line end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "line_list.h"
#include "output_stream.h"
#include "report_files.h"

// Room for any int64_t in decimal, its sign included.
constexpr size_t DECIMAL_DIGITS_MAX = 20;

// The most bytes an entry adds to its text: a line end before it when it
// opens a set, the number, the tab and the closing line end.
constexpr size_t ENTRY_OVERHEAD_MAX = LINE_END_SIZE + DECIMAL_DIGITS_MAX + 1 + LINE_END_SIZE;

// Writes `value` in decimal without a terminator; returns its length.
size_t format_decimal(int64_t value, char* out);

// The entry's size at most, for reserving room.
size_t entry_size_max(const LineRecord& line);

// Builds the entry at `out`, which has entry_size_max bytes of room; an
// entry that opens a set starts with a line end, leaving an empty line
// before the set. Returns the bytes written.
size_t format_entry(char* out, bool opens_set, uint64_t line_number, const LineRecord& line);

// The bytes format_entry makes of the entry, exactly: what a record
// holding the entry gives as its size.
size_t entry_size(bool opens_set, uint64_t line_number, const LineRecord& line);

// The same, straight into a stream.
void write_entry(OutputStream* stream, bool opens_set, uint64_t line_number, const LineRecord& line);

// Each report's header, into the streams indexed by ReportId.
void write_headers(const char* file1, const char* file2, OutputStream (&reports)[REPORT_COUNT]);

// The UTF-8 byte-order mark at the start of each report, written when an
// input began with a mark: Notepad and PowerShell 5 then read the reports
// as UTF-8, which is what such inputs are held in.
void write_utf8_marks(OutputStream (&reports)[REPORT_COUNT]);
