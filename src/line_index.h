// The index over file2: which file2 lines match a given line. Open
// addressing on the line hash, one slot per distinct folded text, holding
// the first such line of file2; the rest of its group is chained in file2
// order. Line i is stored as i + 1, so that 0 is none.
#pragma once

#include <atomic>
#include <cstdint>

#include "line_list.h"
#include "processor.h"

constexpr uint32_t NO_LINE = 0;
// In a lookup's result: the line is blank and is left out.
constexpr uint32_t BLANK_LINE = UINT32_MAX;

struct IndexSlot {
    uint32_t tag;
    uint32_t first_line;
};

struct LineIndex {
    IndexSlot* slots;
    uint64_t mask;
    uint64_t slice_mask; // probes wrap within a slice of this many slots, less one
    uint32_t* next_line;
    uint64_t key;
};

// Builds the index over list2's lines with content, keyed with `key`,
// sharing the work among `shares` threads. False when storage runs out (or
// file2 has more lines than the index can number); release it either way.
bool build_index(const LineList& list2, uint64_t key, int shares, LineIndex* index);

void release_index(LineIndex* index);

// For each line of `lines`: the first line of its group in file2 (stored
// as its index + 1), NO_LINE when it matches nothing, BLANK_LINE when it
// is blank. Shared among `shares` threads.
void look_up_lines(const LineIndex& index, const LineList& lines, const LineList& list2, int shares, uint32_t* heads);

// As look_up_lines for `count` lines from `lines` on, on the calling
// thread.
void look_up_range(
    const LineIndex& index, const LineList& list2, const LineRecord* lines, size_t count, uint32_t* heads);

// A file2 line that a set has taken is marked in its chain link, which
// the set reads anyway, rather than in an array of its own, which would
// cost every lookup one more miss on large inputs. Links are only ever
// marked, by whichever thread formats the set, the same bit by all.
constexpr uint32_t MATCHED_MARK = uint32_t(1) << 31;

// The line after `line` in its group, NO_LINE after the last.
inline uint32_t next_in_group(const LineIndex& index, uint32_t line)
{
    return std::atomic_ref<uint32_t>(index.next_line[line - 1]).load(std::memory_order_relaxed) & ~MATCHED_MARK;
}

inline void mark_matched(const LineIndex& index, uint32_t line)
{
    std::atomic_ref<uint32_t> link(index.next_line[line - 1]);
    link.store(link.load(std::memory_order_relaxed) | MATCHED_MARK, std::memory_order_relaxed);
}

// Whether a set has taken line i of file2 (counted from 0); read once
// every set is written.
inline bool was_matched(const LineIndex& index, uint64_t i)
{
    return (index.next_line[i] & MATCHED_MARK) != 0;
}

// How far ahead the loops over lines prefetch what they will read.
constexpr uint64_t PREFETCH_AHEAD = 16;
