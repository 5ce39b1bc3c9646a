// One input file held in memory: its bytes in one block and one record per
// line, in file order. A line's number is its index, counted from 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input_file.h"

#ifndef PAIRSIFT_RECORD_SIZE
#define PAIRSIFT_RECORD_SIZE 16
#endif

// Bytes counted per record in the storage figure users see; it is the size
// of a line record on the original target (16 on Win32, 14 on MS-DOS), so
// both builds keep printing the figures their users compare.
constexpr int64_t RECORD_SIZE = PAIRSIFT_RECORD_SIZE;

struct LineRecord {
    const char* text; // into the list's buffer; not NUL-terminated
    uint64_t length;  // all bytes of the line, NULs and its line-feed included
};

// A zero-initialised list holds nothing; release_line_list leaves it so.
struct LineList {
    InputBytes input;
    LineRecord* records;
    int64_t line_count;
};

// Reads the file at `path` into `list`; nothing is held on failure.
InputStatus load_line_list(const char* path, FilesBeingWritten written, LineList* list);

// Splits bytes already read (the text conventions applied) into lines; the
// list takes the block over, even on failure.
InputStatus make_line_list(InputBytes input, LineList* list);

// As make_line_list, with the bytes cut into `parts` chunks whatever their
// size (a count outside 1 to MAX_WORKERS is taken as the nearest); the
// records are the same for any count.
InputStatus make_line_list_in_parts(InputBytes input, LineList* list, int parts);

// The storage figure: a record per line plus one closing record, and each
// line's text with a terminating byte.
int64_t line_list_bytes_used(const LineList& list);

void release_line_list(LineList* list);
