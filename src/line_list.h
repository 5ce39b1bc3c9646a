// One input file held in memory: its bytes in one block and one record per
// line, in file order. A line's number is its index, counted from 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input_file.h"

#ifndef PAIRSIFT_RECORD_SIZE
#define PAIRSIFT_RECORD_SIZE 16
#endif

// Bytes a line record takes in the statistics' storage figure: the record
// in the layout of the build's profile, 16 bytes in the Win32 one and 14
// in the MS-DOS one. The figure is a record per line and one more, and
// each line's text (its line-feed included) with a terminating byte; it
// tells the profile's layout, not what this process allocated.
constexpr int64_t RECORD_SIZE = PAIRSIFT_RECORD_SIZE;

struct LineRecord {
    const char* text; // into the list's buffer; not NUL-terminated
    uint64_t length;  // all bytes of the line, NULs and its line-feed included
};

// Where the lines that start in a stretch of a list's bytes begin: the
// first such line's offset and number. A stretch that a longer line
// covers holds none, and begins where the next one does.
struct LineSegment {
    uint64_t start;
    uint64_t first_line;
};

// Lists are cut into segments of about this many bytes. A cursor can start
// at any segment, so threads can take a list's lines a run of segments at
// a time without records; small segments let each run be cut to the
// room its entries need.
constexpr size_t SEGMENT_BYTES = 1 << 15;

// A zero-initialised list holds nothing; release_line_list leaves it so.
// `records` is null in a list that made none: its lines are found in its
// bytes each time they are read (see LineCursor). `segments` holds
// `segment_count` segments in file order and a closing one at the end of
// the bytes; it is null in a list made otherwise than from its bytes.
struct LineList {
    InputBytes input;
    LineRecord* records;
    int64_t line_count;
    LineSegment* segments;
    size_t segment_count;
};

// Whether a list keeps a record per line or finds its lines again as
// they are read. A list read only in order, once, needs no records: on
// large inputs its records are a third of the memory the run takes
// beside the inputs, each page of it first cleared by the system.
enum class LineRecords { kept, found_as_read };

// Reads an open input, from its first byte, into `list`; nothing is held
// on failure. An input that cannot be read twice is held to `most` bytes,
// as read_open_input_file holds it: when it stops as outgrown,
// `list->input` keeps the bytes read so far and the list holds nothing
// else. The file stays open.
InputStatus load_open_line_list(
    InputFile* file, FilesBeingWritten written, LineRecords kind, size_t most, LineList* list);
// The same for the file at `path`, opened and closed here, with no bound:
// an input that outgrows storage fails as no_storage.
InputStatus load_line_list(const char* path, FilesBeingWritten written, LineRecords kind, LineList* list);

// Splits bytes already read (the text conventions applied) into lines; the
// list takes the block over, even on failure.
InputStatus make_line_list(InputBytes input, LineList* list);

// As make_line_list, with the bytes shared among `shares` threads whatever
// their size (a count outside 1 to MAX_WORKERS is taken as the nearest); the
// records are the same for any count.
InputStatus make_line_list_in_shares(InputBytes input, LineList* list, int shares);

// As make_line_list, with its lines only counted, no records made.
InputStatus make_line_list_without_records(InputBytes input, LineList* list);

// The general form of the above: lines counted by `shares` threads (a count
// outside 1 to MAX_WORKERS is taken as the nearest), in segments of
// `segment_bytes` (at least 1), records kept or not; the lines are the
// same for any counts and sizes.
InputStatus make_line_list_cut(InputBytes input, LineList* list, LineRecords kind, int shares, size_t segment_bytes);

// Reads a list's lines in file order, some at a time, from its records or
// from its bytes.
struct LineCursor {
    const LineList* list;
    uint64_t next;          // the next line's number
    const char* start;      // where it starts, in a list without records
    const char* searched;   // line-feeds are found up to here
    uintptr_t line_feeds;   // those found in the block before `searched` and not yet taken, one bit each
};

// A cursor at line `first`; in a list without records, the lines before
// it are found first, from the start of its segment.
LineCursor line_cursor(const LineList& list, uint64_t first);

// The next lines, at most `most`: `*lines` points at their records, the
// list's own or made in `room` (which holds `most`). 0 after the last.
size_t next_lines(LineCursor* cursor, LineRecord* room, size_t most, const LineRecord** lines);

// The storage figure: a record per line plus one closing record, and each
// line's text with a terminating byte.
int64_t line_list_bytes_used(const LineList& list);

void release_line_list(LineList* list);
