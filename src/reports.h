// The report pass: which lines of file1 and file2 match, and the three
// reports unique1, unique2 and common.
#pragma once

#include <cstddef>
#include <cstdint>

#include "line_list.h"
#include "platform.h"

// Room for any int64_t in decimal, its sign included.
constexpr size_t DECIMAL_DIGITS_MAX = 20;

// True when the line holds a byte that is neither white space nor a
// control byte: 0x21 to 0x7E, or 0x80 to 0xFF. Other lines are blank.
bool line_has_content(const LineRecord& line);

// Equal after folding A-Z to a-z, every other byte exact; a final
// line-feed takes no part.
bool lines_match(const LineRecord& a, const LineRecord& b);

// A hash that agrees with lines_match: matching lines hash alike.
uint64_t line_hash(const LineRecord& line, uint64_t seed);

// Writes `value` in decimal without a terminator; returns its length.
size_t format_decimal(int64_t value, char* out);

// Writes all three reports. False when storage ran out; write failures
// are left in the streams for the caller to find when it closes them.
bool write_reports(const LineList& list1, const LineList& list2, const char* file1, const char* file2,
    ReportStream* unique1, ReportStream* unique2, ReportStream* common);

// Inputs with this many lines per thread, together, have the hashing and
// the lookups shared among the processors.
constexpr uint64_t PARALLEL_LINES_PER_PART = 1 << 17;

// As write_reports, with the hashing, lookups and formatting split into
// `parts` threads whatever the size of the inputs (a count outside 1 to
// MAX_WORKERS is taken as the nearest); the reports are the same for any
// count.
bool write_reports_in_parts(const LineList& list1, const LineList& list2, const char* file1, const char* file2,
    ReportStream* unique1, ReportStream* unique2, ReportStream* common, int parts);
