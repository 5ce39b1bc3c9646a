// Spreading lines over partition files: each line with content goes, by
// the high bits of its keyed hash, to one partition, on file1's side or
// file2's, as a record of its number and text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input_file.h"
#include "input_stream.h"
#include "line_list.h"
#include "partition_files.h"
#include "partition_pass.h"
#include "partition_plan.h"

enum Side { SIDE1 = 0, SIDE2 = 1, SIDE_COUNT = 2 };

// One partition: file1's lines and file2's lines that hash to it.
struct Partition {
    ScratchFile sides[SIDE_COUNT];
};

// The hash key of a level of splits: each level divides by other bits.
uint64_t split_key(uint64_t key, int level);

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
bool is_open_regular_file(InputSource input);

// Opens the input's stream, and the input first when it was not opened
// before (a pipe or FIFO, whose turn has come).
InputStatus open_spread_input(InputFile* file, InputStream* stream, size_t read_size);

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

ListReader list_reader(const LineList& list);
// The next line with content and its number; false after the last.
bool next_listed_line(ListReader* reader, uint64_t* number, LineRecord* line);
// A list's tally, taken before it is released.
InputTally list_tally(const LineList& list);

// Spreads the input a line at a time as it is read, or listed, and
// finishes the target's side; the input is closed, or the list released.
bool spread_input_serially(InputSource input, size_t read_size, const SpreadTarget& target, InputTally* tally);

// Spreads file1, then file2, one line at a time.
PartitionStatus spread_inputs_serially(const PartitionPlan& plan, uint64_t key, InputSource input1,
    InputSource input2, Partition* partitions, int count, InputTally* tally1, InputTally* tally2);

// Spreads both inputs over the first split's `count` partitions. Where
// threads can be had, in batches through a pipeline of reading, hashing
// and writing (spread_pipeline.cpp); else as spread_inputs_serially
// (spread_without_threads.cpp).
PartitionStatus spread_inputs(const PartitionPlan& plan, uint64_t key, InputSource input1, InputSource input2,
    Partition* partitions, int count, InputTally* tally1, InputTally* tally2);

// One side of a partition spread again over the target's partitions, a
// batch of `batch_size` at a time, and the target's side finished.
bool spread_partition_again(const ScratchFile& from, size_t batch_size, const SpreadTarget& target);
