#include "index_insert.h"

#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "worker_pool.h"

namespace {

// The hashes taken beforehand, shared between threads: each part takes
// one contiguous range of lines and writes only their hashes.
struct HashWork {
    const LineIndex* index;
    const LineList* list2;
    uint64_t* hashes; // one per line, 0 for a blank one
};

void hash_part(void* context, int part, int parts)
{
    const HashWork* work = static_cast<const HashWork*>(context);
    uint64_t begin, end;
    part_range(static_cast<uint64_t>(work->list2->line_count), part, parts, &begin, &end);
    for (uint64_t i = begin; i < end; i++) {
        work->hashes[i] = insert_hash(work->list2->records[i], work->index->key);
    }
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

// The number of parts of the table, a power of two, for `parts` threads.
int table_parts_for(const LineIndex& index, int parts)
{
    uint64_t capacity = index.mask + 1;
    int table_parts = 1;
    while (table_parts * 2 <= parts && (capacity / static_cast<uint64_t>(table_parts * 2)) >= MIN_PART_SLOTS)
        table_parts *= 2;
    return table_parts;
}

} // namespace

// In parts of the table, the hashes are taken first, in parts, then the
// lines are inserted.
bool insert_in_table_parts(LineIndex* index, const LineList& list2, int parts)
{
    int table_parts = table_parts_for(*index, parts);
    if (table_parts < 2)
        return false;
    uint64_t lines = static_cast<uint64_t>(list2.line_count);
    uint64_t capacity = index->mask + 1;
    uint64_t* hashes = static_cast<uint64_t*>(std::malloc(static_cast<size_t>(lines ? lines : 1) * sizeof(uint64_t)));
    if (hashes == nullptr)
        return false;
    advise_huge_pages(hashes, static_cast<size_t>(lines) * sizeof(uint64_t));
    HashWork work = {index, &list2, hashes};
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
