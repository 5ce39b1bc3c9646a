// The report pass's entries formatted by several threads, in rounds of
// segments (report_rounds.cpp). With one processor, as on DOS, the
// report pass asks for one share and writes every entry straight.
#pragma once

#include <cstdint>

#include "line_index.h"
#include "line_list.h"
#include "line_rules.h"
#include "output_stream.h"

// Formats and writes the rounds over file1's lines to `unique` (unique1)
// and `common`, or with `unmatched` over file2's to `unique` alone (then
// unique2); false, with nothing written, when its buffers cannot be had,
// and the caller writes the lines straight. Needs two shares at least.
bool write_in_rounds(const LineList& list1, const LineList& list2, const LineIndex& index,
    int shares, bool unmatched, OutputStream* unique, OutputStream* common);

// What the rounds share with the report pass (report_pass.cpp), which
// writes straight what does not fit their buffers.

// Lines are looked up a block at a time just before their entries are
// written: the file2 records and texts the lookups compared are then
// still in cache for the sets instead of missing a second time, and the
// heads take only a block's room. The block lives on the stack, which
// the DOS build keeps small (and a 386 has no cache to miss): it takes a
// smaller block.
#ifndef PAIRSIFT_LOOKUP_BLOCK_LINES
#define PAIRSIFT_LOOKUP_BLOCK_LINES 128
#endif
constexpr uint64_t LOOKUP_BLOCK_LINES = PAIRSIFT_LOOKUP_BLOCK_LINES;

// A file2 line belongs in unique2 when it has content and matched nothing.
inline bool belongs_in_unique2(const LineList& list2, const LineIndex& index, uint64_t i)
{
    return !was_matched(index, i) && line_has_content(list2.records[i]);
}

// File1's lines [begin, end) straight to the reports, a block at a time.
void write_sets_of(const LineList& list1, const LineList& list2, const LineIndex& index, uint64_t begin, uint64_t end,
    OutputStream* unique1, OutputStream* common);

// File2's lines [begin, end) that belong in unique2, straight to it.
void write_unmatched_of(const LineList& list2, const LineIndex& index, uint64_t begin, uint64_t end,
    OutputStream* unique2);
