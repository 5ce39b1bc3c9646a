#include "line_index.h"

#include <cstdlib>

#include "index_insert.h"
#include "line_rules.h"
#include "platform.h"
#include "worker_pool.h"

namespace {

// At most three quarters full, so probes stay short.
bool allocate_index(LineIndex* index, uint64_t lines)
{
    uint64_t capacity = 16;
    while (capacity < lines + lines / 3 + 1)
        capacity *= 2;
    index->mask = capacity - 1;
    index->slice_mask = capacity - 1;
    index->slots = nullptr;
    index->next_line = nullptr;
    if (capacity > SIZE_MAX / sizeof(IndexSlot) || lines > SIZE_MAX / sizeof(uint32_t))
        return false;
    index->slots = static_cast<IndexSlot*>(std::calloc(static_cast<size_t>(capacity), sizeof(IndexSlot)));
    index->next_line = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(lines ? lines : 1) * sizeof(uint32_t)));
    if (index->slots == nullptr || index->next_line == nullptr)
        return false;
    advise_huge_pages(index->slots, static_cast<size_t>(capacity) * sizeof(IndexSlot));
    advise_huge_pages(index->next_line, static_cast<size_t>(lines) * sizeof(uint32_t));
    return true;
}

// Lines go through the index in blocks: first each line's hash is taken and
// its slot prefetched, then the candidate file2 line of each is prefetched,
// and only then are the lines matched in order. A block's cache misses thus
// overlap instead of waiting one after another.
constexpr size_t BLOCK_LINES = 32;

struct PendingLine {
    uint64_t hash;
    uint64_t position; // the first slot that is empty or carries the tag
    bool content;
};

// Hashes `count` lines and prefetches their slots.
void hash_block(const LineIndex& index, const LineRecord* lines, size_t count, PendingLine* pending)
{
    for (size_t k = 0; k < count; k++) {
        const LineRecord& line = lines[k];
        pending[k].content = line_has_content(line);
        if (!pending[k].content)
            continue;
        pending[k].hash = line_hash(line, index.key);
        prefetch(&index.slots[pending[k].hash & index.mask]);
    }
}

// Finds each line's first slot with its tag without comparing any text, and
// prefetches what matching it will read: the candidate's record and chain
// link, then the candidate's text.
void prefetch_candidates(const LineIndex& index, const LineRecord* lines2, PendingLine* pending, size_t count)
{
    for (size_t k = 0; k < count; k++) {
        if (!pending[k].content)
            continue;
        uint32_t tag = static_cast<uint32_t>(pending[k].hash >> 32);
        uint64_t position = pending[k].hash & index.mask;
        while (index.slots[position].first_line != NO_LINE && index.slots[position].tag != tag)
            position = next_position(index, position);
        pending[k].position = position;
        uint32_t first = index.slots[position].first_line;
        if (first != NO_LINE) {
            prefetch(&lines2[first - 1]);
            prefetch_for_write(&index.next_line[first - 1]);
        }
    }
    // The candidate's text, and the record and link of the next line of its
    // group, which a set writes next.
    for (size_t k = 0; k < count; k++) {
        if (!pending[k].content)
            continue;
        uint32_t first = index.slots[pending[k].position].first_line;
        if (first != NO_LINE) {
            prefetch_text(lines2[first - 1]);
            uint32_t second = next_in_group(index, first);
            if (second != NO_LINE) {
                prefetch(&lines2[second - 1]);
                prefetch_for_write(&index.next_line[second - 1]);
            }
        }
    }
}

// The text of the second line of `head`'s group, which the set writes
// after the first. Its record and link were prefetched with the
// candidate's text and have mostly come by the time the line is matched;
// fetched only when the set is written, the text cost every such set a
// wait.
void prefetch_second_text(const LineIndex& index, const LineRecord* lines2, uint32_t head)
{
    if (head == NO_LINE || head == BLANK_LINE)
        return;
    uint32_t second = next_in_group(index, head);
    if (second == NO_LINE)
        return;
    prefetch_text(lines2[second - 1]);
}

// The lookups shared between threads: each share takes one contiguous
// range of lines, and writes only its own range of the heads.
struct LookupWork {
    const LineIndex* index;
    const LineList* lines;  // the list whose lines are looked up
    const LineList* list2;
    uint32_t* heads;        // one per line
};

// One share of file1, looked up. Only reads the index, so shares run side
// by side.
void look_up_share(void* context, int share, int shares)
{
    const LookupWork* work = static_cast<const LookupWork*>(context);
    uint64_t begin, end;
    share_range(static_cast<uint64_t>(work->lines->line_count), share, shares, &begin, &end);
    look_up_range(
        *work->index, *work->list2, work->lines->records + begin, static_cast<size_t>(end - begin), work->heads + begin);
}

// On one thread the hashes are taken as the inserts go, a few lines
// ahead of them, into a ring: an array of them would take as much memory
// again as file2's records, every page of it first cleared by the system.
constexpr uint64_t HASH_RING_LINES = 64;
static_assert(HASH_RING_LINES > 3 * PREFETCH_AHEAD && (HASH_RING_LINES & (HASH_RING_LINES - 1)) == 0,
    "the ring must be a power of two that holds every line between an insert and its farthest prefetch");

void insert_in_one_piece(LineIndex* index, const LineList& list2)
{
    const LineRecord* records = list2.records;
    uint64_t lines = static_cast<uint64_t>(list2.line_count);
    uint64_t ring[HASH_RING_LINES];
    constexpr uint64_t last = HASH_RING_LINES - 1;
    for (uint64_t i = lines; i-- > 0 && i + 3 * PREFETCH_AHEAD >= lines;)
        ring[i & last] = insert_hash(records[i], index->key);
    for (uint64_t i = lines; i-- > 0;) {
        if (i >= 3 * PREFETCH_AHEAD) {
            uint64_t ahead = i - 3 * PREFETCH_AHEAD;
            ring[ahead & last] = insert_hash(records[ahead], index->key);
            prefetch_insert(*index, records, ring[ahead & last], 3);
        }
        if (i >= 2 * PREFETCH_AHEAD)
            prefetch_insert(*index, records, ring[(i - 2 * PREFETCH_AHEAD) & last], 2);
        if (i >= PREFETCH_AHEAD)
            prefetch_insert(*index, records, ring[(i - PREFETCH_AHEAD) & last], 1);
        uint64_t hash = ring[i & last];
        if (is_blank(records[i], hash)) {
            // Never in a group, but its link holds its mark.
            index->next_line[i] = NO_LINE;
            continue;
        }
        insert_line(index, i, hash, find_slot(*index, records, records[i], hash));
    }
}

} // namespace

bool build_index(const LineList& list2, uint64_t key, int shares, LineIndex* index)
{
    *index = LineIndex {nullptr, 0, 0, nullptr, key};
    uint64_t lines = static_cast<uint64_t>(list2.line_count);
    if (lines >= MATCHED_MARK || !allocate_index(index, lines))
        return false;
    if (insert_in_slices(index, list2, shares))
        return true;
    insert_in_one_piece(index, list2);
    return true;
}

void release_index(LineIndex* index)
{
    std::free(index->slots);
    std::free(index->next_line);
    index->slots = nullptr;
    index->next_line = nullptr;
}

void look_up_lines(const LineIndex& index, const LineList& lines, const LineList& list2, int shares, uint32_t* heads)
{
    LookupWork work = {&index, &lines, &list2, heads};
    run_shares(shares, look_up_share, &work);
}

void look_up_range(
    const LineIndex& index, const LineList& list2, const LineRecord* lines, size_t count, uint32_t* heads)
{
    const LineRecord* records2 = list2.records;
    PendingLine pending[BLOCK_LINES];
    for (size_t first = 0; first < count; first += BLOCK_LINES) {
        size_t block = count - first < BLOCK_LINES ? count - first : BLOCK_LINES;
        hash_block(index, lines + first, block, pending);
        prefetch_candidates(index, records2, pending, block);
        for (size_t k = 0; k < block; k++) {
            heads[first + k] = pending[k].content
                ? find_slot_from(index, records2, lines[first + k], pending[k].hash, pending[k].position)->first_line
                : BLANK_LINE;
            prefetch_second_text(index, records2, heads[first + k]);
        }
    }
}
