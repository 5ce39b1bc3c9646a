#include "line_index.h"

#include <cstdlib>
#include <cstring>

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
    index->part_mask = capacity - 1;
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

// The slot after `position` on a probe path: the next one, wrapping
// around within its part of the table (the whole table unless the index
// was built in parts).
uint64_t next_position(const LineIndex& index, uint64_t position)
{
    return (position & ~index.part_mask) | ((position + 1) & index.part_mask);
}

// The slot that holds `line`'s group, or the empty slot where it belongs,
// probing from `position` on.
IndexSlot* find_slot_from(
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

IndexSlot* find_slot(const LineIndex& index, const LineRecord* lines2, const LineRecord& line, uint64_t hash)
{
    return find_slot_from(index, lines2, line, hash, hash & index.mask);
}

// A line's first and last bytes: a comparison reads both ends first (the
// length check looks at the line-feed), and most lines lie within the
// cache lines of those two.
// Only for lines with content, whose length is at least 1.
void prefetch_text(const LineRecord& line)
{
    prefetch(line.text);
    prefetch(line.text + line.length - 1);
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

// The work shared between threads: each part takes one contiguous range
// of lines, and writes only its own range of the output array.
struct PartWork {
    const LineIndex* index;
    const LineList* lines;  // the list whose lines are hashed or looked up
    const LineList* list2;
    uint64_t* hashes;       // hash_part: one per line, 0 for a blank one
    uint32_t* heads;        // look_up_part: one per line
};

// The hash of a line to be inserted, 0 for a blank one.
uint64_t insert_hash(const LineRecord& line, uint64_t key)
{
    return line_has_content(line) ? line_hash(line, key) : 0;
}

void hash_part(void* context, int part, int parts)
{
    const PartWork* work = static_cast<const PartWork*>(context);
    uint64_t begin, end;
    part_range(static_cast<uint64_t>(work->lines->line_count), part, parts, &begin, &end);
    for (uint64_t i = begin; i < end; i++) {
        work->hashes[i] = insert_hash(work->lines->records[i], work->index->key);
    }
}

// The first slot on `hash`'s probe path that is empty or carries its tag.
uint64_t tag_position(const LineIndex& index, uint64_t hash)
{
    uint32_t tag = static_cast<uint32_t>(hash >> 32);
    uint64_t position = hash & index.mask;
    while (index.slots[position].first_line != NO_LINE && index.slots[position].tag != tag)
        position = next_position(index, position);
    return position;
}

// Inserts line i, whose hash is `hash`: in front of its group, so that
// going backwards leaves every group in file2 order.
void insert_line(LineIndex* index, uint64_t i, uint64_t hash, IndexSlot* slot)
{
    if (slot->first_line == NO_LINE)
        slot->tag = static_cast<uint32_t>(hash >> 32);
    index->next_line[i] = slot->first_line;
    slot->first_line = static_cast<uint32_t>(i + 1);
}

// Prefetches, for the line whose hash is `hash`, its slot (stage 3), the
// record of the line in the first slot with its tag (stage 2) or that
// line's text (stage 1), for the inserts a few lines later. Inserts in
// between may move what was prefetched; that costs only a miss.
[[gnu::always_inline]] inline void prefetch_insert(const LineIndex& index, const LineRecord* records, uint64_t hash, int stage)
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

bool is_blank(const LineRecord& line, uint64_t hash)
{
    return hash == 0 && !line_has_content(line);
}

// Several threads insert at once, each into its own part of the table:
// a line belongs to the part its home slot lies in, and probes wrap within
// a part, so no two threads touch one slot or one chain link. The lines
// with content are first sorted out by part, each part's in file order,
// so that each thread reads only its own instead of all the hashes.
struct InsertWork {
    LineIndex* index;
    const LineList* list2;
    const uint64_t* hashes;
    int part_shift;         // a slot's part is its position >> part_shift
    uint32_t* order;        // the lines with content, part by part
    // [range of file2][table part]: the range's lines in the part, then
    // where in `order` they go.
    uint64_t places[MAX_WORKERS][MAX_WORKERS];
    uint64_t start[MAX_WORKERS + 1]; // each table part's lines in `order`
    bool overflowed[MAX_WORKERS];
};

uint64_t table_part_of(const InsertWork* work, uint64_t hash)
{
    return (hash & work->index->mask) >> work->part_shift;
}

void count_part(void* context, int part, int parts)
{
    InsertWork* work = static_cast<InsertWork*>(context);
    const LineRecord* records = work->list2->records;
    uint64_t begin, end;
    part_range(static_cast<uint64_t>(work->list2->line_count), part, parts, &begin, &end);
    // The fresh chain links and table parts are touched in order, each
    // thread its own piece, before the inserts: pages first touched at
    // random by all threads at once cost the build about a fifth more
    // processor time, in the kernel.
    std::memset(&work->index->next_line[begin], 0, static_cast<size_t>(end - begin) * sizeof(uint32_t));
    uint64_t part_slots = work->index->part_mask + 1;
    std::memset(&work->index->slots[part_slots * static_cast<uint64_t>(part)], 0,
        static_cast<size_t>(part_slots) * sizeof(IndexSlot));
    // Counted apart from the other ranges' counts, which share its lines.
    uint64_t counts[MAX_WORKERS] = {};
    for (uint64_t i = begin; i < end; i++) {
        if (!is_blank(records[i], work->hashes[i]))
            counts[table_part_of(work, work->hashes[i])]++;
    }
    std::memcpy(work->places[part], counts, sizeof counts);
}

void place_part(void* context, int part, int parts)
{
    InsertWork* work = static_cast<InsertWork*>(context);
    const LineRecord* records = work->list2->records;
    uint64_t begin, end;
    part_range(static_cast<uint64_t>(work->list2->line_count), part, parts, &begin, &end);
    uint64_t next[MAX_WORKERS];
    std::memcpy(next, work->places[part], sizeof next);
    for (uint64_t i = begin; i < end; i++) {
        if (!is_blank(records[i], work->hashes[i]))
            work->order[next[table_part_of(work, work->hashes[i])]++] = static_cast<uint32_t>(i);
    }
}

// Turns each range's counts into the places its lines go: after the table
// part's lines of the ranges before.
void plan_places(InsertWork* work, int parts)
{
    uint64_t place = 0;
    for (int table_part = 0; table_part < parts; table_part++) {
        work->start[table_part] = place;
        for (int range = 0; range < parts; range++) {
            uint64_t count = work->places[range][table_part];
            work->places[range][table_part] = place;
            place += count;
        }
    }
    work->start[parts] = place;
}

void insert_part(void* context, int part, int parts)
{
    (void)parts;
    InsertWork* work = static_cast<InsertWork*>(context);
    LineIndex* index = work->index;
    const LineRecord* records = work->list2->records;
    const uint64_t* hashes = work->hashes;
    const uint32_t* own = work->order + work->start[part];
    uint64_t room = index->part_mask; // groups a part holds with one slot left empty
    uint64_t groups = 0;
    for (uint64_t k = work->start[part + 1] - work->start[part]; k-- > 0;) {
        if (k >= 4 * PREFETCH_AHEAD) {
            prefetch(&hashes[own[k - 4 * PREFETCH_AHEAD]]);
            prefetch(&records[own[k - 4 * PREFETCH_AHEAD]]);
        }
        if (k >= 3 * PREFETCH_AHEAD)
            prefetch_insert(*index, records, hashes[own[k - 3 * PREFETCH_AHEAD]], 3);
        if (k >= 2 * PREFETCH_AHEAD)
            prefetch_insert(*index, records, hashes[own[k - 2 * PREFETCH_AHEAD]], 2);
        if (k >= PREFETCH_AHEAD) {
            prefetch_insert(*index, records, hashes[own[k - PREFETCH_AHEAD]], 1);
            // A part's lines lie apart in file2, too far for the processor
            // to see coming: their own texts are fetched ahead as well.
            prefetch_text(records[own[k - PREFETCH_AHEAD]]);
        }
        uint64_t i = own[k];
        IndexSlot* slot = find_slot(*index, records, records[i], hashes[i]);
        if (slot->first_line == NO_LINE && ++groups > room) {
            // Too many groups for this part: the caller builds in one piece.
            work->overflowed[part] = true;
            return;
        }
        insert_line(index, i, hashes[i], slot);
    }
}

// Inserts in `table_parts` parts; false when a part overflowed or the
// order of the lines cannot be had, and the caller builds in one piece.
bool insert_in_parts(LineIndex* index, const LineList& list2, const uint64_t* hashes, int table_parts, int shift)
{
    uint64_t lines = static_cast<uint64_t>(list2.line_count);
    uint32_t* order = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(lines ? lines : 1) * sizeof(uint32_t)));
    if (order == nullptr)
        return false;
    InsertWork insert = {index, &list2, hashes, shift, order, {}, {}, {}};
    run_parts(table_parts, count_part, &insert);
    plan_places(&insert, table_parts);
    run_parts(table_parts, place_part, &insert);
    run_parts(table_parts, insert_part, &insert);
    bool overflowed = false;
    for (int part = 0; part < table_parts; part++)
        overflowed = overflowed || insert.overflowed[part];
    std::free(order);
    return !overflowed;
}

// A part of the table keeps at least this many slots. write_reports asks
// for parts only on large inputs; small tables in many parts (the tests
// force them) mostly overflow and fall back to one part.
constexpr uint64_t MIN_PART_SLOTS = 2;

// One part of file1, looked up. Only reads the index, so parts run side
// by side.
void look_up_part(void* context, int part, int parts)
{
    const PartWork* work = static_cast<const PartWork*>(context);
    uint64_t begin, end;
    part_range(static_cast<uint64_t>(work->lines->line_count), part, parts, &begin, &end);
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

// The number of parts of the table, a power of two, for `parts` threads.
int table_parts_for(const LineIndex& index, int parts)
{
    uint64_t capacity = index.mask + 1;
    int table_parts = 1;
    while (table_parts * 2 <= parts && (capacity / static_cast<uint64_t>(table_parts * 2)) >= MIN_PART_SLOTS)
        table_parts *= 2;
    return table_parts;
}

// In parts of the table, the hashes are taken first, in parts, then the
// lines are inserted; false when that fails, the table left empty.
bool insert_in_table_parts(LineIndex* index, const LineList& list2, int parts, int table_parts)
{
    uint64_t lines = static_cast<uint64_t>(list2.line_count);
    uint64_t capacity = index->mask + 1;
    uint64_t* hashes = static_cast<uint64_t*>(std::malloc(static_cast<size_t>(lines ? lines : 1) * sizeof(uint64_t)));
    if (hashes == nullptr)
        return false;
    advise_huge_pages(hashes, static_cast<size_t>(lines) * sizeof(uint64_t));
    PartWork work = {index, &list2, &list2, hashes, nullptr};
    run_parts(parts, hash_part, &work);
    int shift = 0;
    while ((capacity >> shift) > 1)
        shift++;
    for (int part = table_parts; part > 1; part /= 2)
        shift--;
    index->part_mask = capacity / static_cast<uint64_t>(table_parts) - 1;
    bool inserted = insert_in_parts(index, list2, hashes, table_parts, shift);
    std::free(hashes);
    if (!inserted) {
        std::memset(index->slots, 0, static_cast<size_t>(capacity) * sizeof(IndexSlot));
        index->part_mask = index->mask;
    }
    return inserted;
}

} // namespace

bool build_index(const LineList& list2, uint64_t key, int parts, LineIndex* index)
{
    *index = LineIndex {nullptr, 0, 0, nullptr, key};
    uint64_t lines = static_cast<uint64_t>(list2.line_count);
    if (lines >= MATCHED_MARK || !allocate_index(index, lines))
        return false;
    int table_parts = table_parts_for(*index, parts);
    if (THREADS_AVAILABLE && table_parts > 1 && insert_in_table_parts(index, list2, parts, table_parts))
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

void look_up_lines(const LineIndex& index, const LineList& lines, const LineList& list2, int parts, uint32_t* heads)
{
    PartWork work = {&index, &lines, &list2, nullptr, heads};
    run_parts(parts, look_up_part, &work);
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
