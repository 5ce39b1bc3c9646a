// Spreading lines over partition files: each line with content goes, by
// the high bits of its keyed hash, to one partition, on file1's side or
// file2's, as a record of its number and text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hash_constants.h"
#include "input_file.h"
#include "input_stream.h"
#include "line_rules.h"
#include "line_list.h"
#include "partition_files.h"
#include "partition_pass.h"
#include "partition_plan.h"

// One partition: file1's lines and file2's lines that hash to it.
struct Partition {
    ScratchFile sides[SIDE_COUNT];
};

// The hash key of a level of splits: each level divides by other bits.
inline uint64_t split_key(uint64_t key, int level)
{
    return key ^ (GOLDEN_RATIO_64 * static_cast<uint64_t>(level + 1));
}

// Which of `count` partitions the line goes to.
int partition_of(const LineRecord& line, uint64_t key, int count);

// `count` partitions with both their files created, each buffer at most
// `largest`; null when any fails.
Partition* create_partitions(int count, size_t largest);
// Removes the partitions' files and frees them; nothing for null.
void remove_partitions(Partition* partitions, int count);
void remove_partition_files(Partition* partition);

// Adds a line with content to its partition; false once that file failed.
bool spread_line(Partition* partitions, int count, int side, uint64_t key, uint64_t number, const LineRecord& line);
// Finishes one side of every partition; false once any write failed.
bool finish_side(Partition* partitions, int count, int side);

// Where an input's lines go: one side of `count` partitions, by `key`.
struct SpreadTarget {
    Partition* partitions;
    int count;
    int side;
    uint64_t key;
};

// An input streamed from a regular file already open, whose size and
// first bytes are known before it is read.
inline bool is_open_regular_file(InputSource input)
{
    return input.list == nullptr && input.file->file != NO_FILE && input.file->info.kind == FileKind::regular;
}

// Opens the input's stream, with the plan's buffer and longest line, and
// the input first when it was not opened before (a pipe or FIFO, whose
// turn has come).
InputStatus open_spread_input(InputFile* file, InputStream* stream, const PartitionPlan& plan);

// A list already in memory, read a few lines at a time: from its records,
// or from its bytes when it kept none.
constexpr size_t LIST_LINES_AT_ONCE = 64;

struct ListReader {
    LineCursor cursor;
    LineRecord room[LIST_LINES_AT_ONCE];
    const LineRecord* lines;
    size_t count, taken;
    uint64_t number; // the number of lines[taken]
};

inline ListReader list_reader(const LineList& list)
{
    ListReader reader = {};
    reader.cursor = line_cursor(list, 0);
    return reader;
}

// The next line with content and its number; false after the last.
inline bool next_listed_line(ListReader* reader, uint64_t* number, LineRecord* line)
{
    for (;;) {
        for (; reader->taken < reader->count; reader->taken++, reader->number++) {
            if (line_has_content(reader->lines[reader->taken])) {
                *number = reader->number++;
                *line = reader->lines[reader->taken++];
                return true;
            }
        }
        reader->count = next_lines(&reader->cursor, reader->room, LIST_LINES_AT_ONCE, &reader->lines);
        reader->taken = 0;
        if (reader->count == 0)
            return false;
    }
}
// A list's tally, taken before it is released.
inline InputTally list_tally(const LineList& list)
{
    return InputTally {list.line_count, list.input.size, list.input.mark};
}

// Spreads the input a line at a time as it is read, or listed, and
// finishes the target's side; the input is closed, or the list released.
// A list whose mapped file was cut meanwhile fails, as a short read does.
bool spread_input_serially(InputSource input, const PartitionPlan& plan, const SpreadTarget& target, InputTally* tally);

// Spreads both inputs over the first split's `count` partitions. Where
// threads can be had, in batches through a pipeline of reading, hashing
// and writing (spread_pipeline.cpp); else file1, then file2, a line at a
// time (DOS's platform/dos/dos_no_spread_pipeline.cpp).
PartitionStatus spread_inputs(const PartitionPlan& plan, uint64_t key, InputSource input1, InputSource input2,
    Partition* partitions, int count, InputTally* tally1, InputTally* tally2);

// One side of a partition spread again over the target's partitions, a
// batch of `batch_size` at a time, and the target's side finished.
bool spread_partition_again(const ScratchFile& from, size_t batch_size, const SpreadTarget& target);
