// What the index's inserts and lookups share (line_index.cpp) with the
// insert in slices of the table by several threads (index_slices.cpp).
// With one processor, as on DOS, there is one share and one piece.
#pragma once

#include <cstdint>

#include "line_index.h"
#include "line_list.h"
#include "line_rules.h"
#include "platform.h"

// Inserts list2's lines into the freshly allocated index, each of
// `shares` threads into its own slice of the table; false, the table left
// empty, when the table is too small to slice, storage runs out, a slice
// overflows or one share is asked for, and the caller inserts in one piece.
bool insert_in_slices(LineIndex* index, const LineList& list2, int shares);

// The slot after `position` on a probe path: the next one, wrapping
// around within its slice of the table (the whole table unless the index
// was built in slices).
inline uint64_t next_position(const LineIndex& index, uint64_t position)
{
    return (position & ~index.slice_mask) | ((position + 1) & index.slice_mask);
}

// The slot that holds `line`'s group, or the empty slot where it belongs,
// probing from `position` on.
inline IndexSlot* find_slot_from(
    const LineIndex& index, const LineRecord* lines2, const LineRecord& line, uint64_t hash, uint64_t position)
{
    uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (;; position = next_position(index, position)) {
        IndexSlot* slot = &index.slots[position];
        if (slot->first_line == NO_LINE)
            return slot;
        if (slot->tag == tag && lines_match(lines2[slot->first_line - 1], line))
            return slot;
    }
}

inline IndexSlot* find_slot(const LineIndex& index, const LineRecord* lines2, const LineRecord& line, uint64_t hash)
{
    return find_slot_from(index, lines2, line, hash, hash & index.mask);
}

// A line's first and last bytes: a comparison reads both ends first (the
// length check looks at the line-feed), and most lines lie within the
// cache lines of those two.
// Only for lines with content, whose length is at least 1.
inline void prefetch_text(const LineRecord& line)
{
    prefetch(line.text);
    prefetch(line.text + line.length - 1);
}

// The hash of a line to be inserted, 0 for a blank one.
inline uint64_t insert_hash(const LineRecord& line, uint64_t key)
{
    return line_has_content(line) ? line_hash(line, key) : 0;
}

// The first slot on `hash`'s probe path that is empty or carries its tag.
inline uint64_t tag_position(const LineIndex& index, uint64_t hash)
{
    uint32_t tag = static_cast<uint32_t>(hash >> 32);
    uint64_t position = hash & index.mask;
    while (index.slots[position].first_line != NO_LINE && index.slots[position].tag != tag)
        position = next_position(index, position);
    return position;
}

// Inserts line i, whose hash is `hash`: in front of its group, so that
// going backwards leaves every group in file2 order.
inline void insert_line(LineIndex* index, uint64_t i, uint64_t hash, IndexSlot* slot)
{
    if (slot->first_line == NO_LINE)
        slot->tag = static_cast<uint32_t>(hash >> 32);
    index->next_line[i] = slot->first_line;
    slot->first_line = static_cast<uint32_t>(i + 1);
}

// Prefetches, for the line whose hash is `hash`, its slot (stage 3), the
// record of the line in the first slot with its tag (stage 2) or that
// line's text (stage 1), for the inserts a few lines later. Inserts in
// between may move what was prefetched; that costs only a miss. Static as
// well as always inline: with external linkage GCC still drops its calls,
// prefetches and all.
[[gnu::always_inline]] static inline void prefetch_insert(const LineIndex& index, const LineRecord* records, uint64_t hash, int stage)
{
    if (stage == 3) {
        prefetch(&index.slots[hash & index.mask]);
        return;
    }
    if (hash == 0)
        return;
    uint32_t first = index.slots[tag_position(index, hash)].first_line;
    if (first == NO_LINE)
        return;
    if (stage == 2)
        prefetch(&records[first - 1]);
    else
        prefetch(records[first - 1].text);
}

inline bool is_blank(const LineRecord& line, uint64_t hash)
{
    return hash == 0 && !line_has_content(line);
}
