// Which file2 lines each file1 line matches, found by a radix-partitioned
// hash join instead of one table over all of file2: both sides' lines are
// spread by their hash's top bits into partitions whose table fits the
// processor's cache, and each partition is built and probed there, in
// one table's memory reused from partition to partition. On large inputs
// this replaces a random access into a table of hundreds of megabytes
// per line with sequential passes, and needs no huge pages.
//
// A prototype, timed against the index by radix_join.cpp; the program
// keeps the index, which this does not yet beat on one core.
#pragma once

#include <cstdint>

#include "line_index.h"
#include "line_list.h"

// A line as it is spread: the low half of its hash and its line (for
// file2) or its place among the lines matched (for file1).
struct JoinPair {
    uint32_t tag;
    uint32_t line; // counted from 0
};

// File2's side, spread once; then any number of sets of lines matched
// against it. All buffers are sized here, once, from the inputs.
struct LineJoin {
    const LineList* list2;
    uint64_t key;
    int shares;           // for the passes over the lines
    int partition_shares; // for the partitions, each with a table of its own
    int radix_bits;
    uint64_t partitions;
    JoinPair* pairs2;     // each partition's groups: the first line of each
    uint64_t* starts2;    // partition p's groups in pairs2 start here ...
    uint64_t* groups2;    // ... and this many follow
    uint32_t* next_line;  // file2's chains, as LineIndex keeps them
    // A hash per line being spread, 0 for a blank one; then, in the front
    // of the same block, the matches of the lines matched.
    uint64_t* hashes;
    uint64_t hash_room;
    JoinPair* pairs1;
    uint64_t pair_room;   // the most lines one match takes
    uint64_t* counts;     // [share][partition]: lines counted, then where they go
    uint64_t* starts1;    // partitions + 1
    IndexSlot* tables;    // one per partition share
    uint64_t table_slots;
};

enum class JoinStatus {
    ready,
    no_storage, // or more lines than the chains can number
    overflowed, // a partition had more groups than its table holds
};

// Spreads list2's lines and chains each group of equal lines in file2
// order, for matching at most `most_lines` lines at a time, the passes
// split among `shares` threads. Release it whatever the status.
JoinStatus prepare_join(const LineList& list2, uint64_t key, int shares, uint64_t most_lines, LineJoin* join);

// For each of `lines`' lines (at most the prepared count), in a block
// the join keeps until the next call: its first match in file2 as its
// index + 1, NO_LINE when it matches nothing, BLANK_LINE when it is
// blank. `lines` may keep records or not. A match is only a candidate
// until check_matches has compared its text.
uint32_t* join_lines(LineJoin* join, const LineList& lines);

void release_join(LineJoin* join);
