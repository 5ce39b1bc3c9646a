#include "index_insert.h"

#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "worker_pool.h"

namespace {

// The hashes taken beforehand, shared between threads: each share takes
// one contiguous range of lines and writes only their hashes.
struct HashWork {
    const LineIndex* index;
    const LineList* list2;
    uint64_t* hashes; // one per line, 0 for a blank one
};

void hash_share(void* context, int share, int shares)
{
    const HashWork* work = static_cast<const HashWork*>(context);
    uint64_t begin, end;
    share_range(static_cast<uint64_t>(work->list2->line_count), share, shares, &begin, &end);
    for (uint64_t i = begin; i < end; i++) {
        work->hashes[i] = insert_hash(work->list2->records[i], work->index->key);
    }
}

// Several threads insert at once, each into its own slice of the table:
// a line belongs to the slice its home slot lies in, and probes wrap
// within a slice, so no two threads touch one slot or one chain link. The
// lines with content are first sorted out by slice, each slice's in file
// order, so that each thread reads only its own instead of all the
// hashes. Each job has as many shares as there are slices.
struct InsertWork {
    LineIndex* index;
    const LineList* list2;
    const uint64_t* hashes;
    int slice_shift;        // a slot's slice is its position >> slice_shift
    uint32_t* order;        // the lines with content, slice by slice
    // [share of file2][slice]: the share's lines in the slice, then where
    // in `order` they go.
    uint64_t places[MAX_WORKERS][MAX_WORKERS];
    uint64_t start[MAX_WORKERS + 1]; // each slice's lines in `order`
    bool overflowed[MAX_WORKERS];
};

uint64_t slice_of(const InsertWork* work, uint64_t hash)
{
    return (hash & work->index->mask) >> work->slice_shift;
}

void count_share(void* context, int share, int shares)
{
    InsertWork* work = static_cast<InsertWork*>(context);
    const LineRecord* records = work->list2->records;
    uint64_t begin, end;
    share_range(static_cast<uint64_t>(work->list2->line_count), share, shares, &begin, &end);
    // The fresh chain links and slices are touched in order, each thread
    // its own piece (share k clears slice k), before the inserts: pages
    // first touched at random by all threads at once cost the build about
    // a fifth more processor time, in the kernel.
    std::memset(&work->index->next_line[begin], 0, static_cast<size_t>(end - begin) * sizeof(uint32_t));
    uint64_t slice_slots = work->index->slice_mask + 1;
    std::memset(&work->index->slots[slice_slots * static_cast<uint64_t>(share)], 0,
        static_cast<size_t>(slice_slots) * sizeof(IndexSlot));
    // Counted apart from the other shares' counts, which lie beside them.
    uint64_t counts[MAX_WORKERS] = {};
    for (uint64_t i = begin; i < end; i++) {
        if (!is_blank(records[i], work->hashes[i]))
            counts[slice_of(work, work->hashes[i])]++;
    }
    std::memcpy(work->places[share], counts, sizeof counts);
}

void place_share(void* context, int share, int shares)
{
    InsertWork* work = static_cast<InsertWork*>(context);
    const LineRecord* records = work->list2->records;
    uint64_t begin, end;
    share_range(static_cast<uint64_t>(work->list2->line_count), share, shares, &begin, &end);
    uint64_t next[MAX_WORKERS];
    std::memcpy(next, work->places[share], sizeof next);
    for (uint64_t i = begin; i < end; i++) {
        if (!is_blank(records[i], work->hashes[i]))
            work->order[next[slice_of(work, work->hashes[i])]++] = static_cast<uint32_t>(i);
    }
}

// Turns each share's counts into the places its lines go: after the
// slice's lines of the shares before.
void plan_places(InsertWork* work, int slices)
{
    uint64_t place = 0;
    for (int slice = 0; slice < slices; slice++) {
        work->start[slice] = place;
        for (int share = 0; share < slices; share++) {
            uint64_t count = work->places[share][slice];
            work->places[share][slice] = place;
            place += count;
        }
    }
    work->start[slices] = place;
}

// Share k inserts the lines of slice k.
void insert_slice(void* context, int slice, int shares)
{
    (void)shares;
    InsertWork* work = static_cast<InsertWork*>(context);
    LineIndex* index = work->index;
    const LineRecord* records = work->list2->records;
    const uint64_t* hashes = work->hashes;
    const uint32_t* own = work->order + work->start[slice];
    uint64_t room = index->slice_mask; // groups a slice holds with one slot left empty
    uint64_t groups = 0;
    for (uint64_t k = work->start[slice + 1] - work->start[slice]; k-- > 0;) {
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
            // A slice's lines lie apart in file2, too far for the processor
            // to see coming: their own texts are fetched ahead as well.
            prefetch_text(records[own[k - PREFETCH_AHEAD]]);
        }
        uint64_t i = own[k];
        IndexSlot* slot = find_slot(*index, records, records[i], hashes[i]);
        if (slot->first_line == NO_LINE && ++groups > room) {
            // Too many groups for this slice: the caller builds in one piece.
            work->overflowed[slice] = true;
            return;
        }
        insert_line(index, i, hashes[i], slot);
    }
}

// Inserts in `slices` slices; false when a slice overflowed or the order
// of the lines cannot be had, and the caller builds in one piece.
bool insert_hashed_in_slices(LineIndex* index, const LineList& list2, const uint64_t* hashes, int slices, int shift)
{
    uint64_t lines = static_cast<uint64_t>(list2.line_count);
    uint32_t* order = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(lines ? lines : 1) * sizeof(uint32_t)));
    if (order == nullptr)
        return false;
    InsertWork insert = {index, &list2, hashes, shift, order, {}, {}, {}};
    run_shares(slices, count_share, &insert);
    plan_places(&insert, slices);
    run_shares(slices, place_share, &insert);
    run_shares(slices, insert_slice, &insert);
    bool overflowed = false;
    for (int slice = 0; slice < slices; slice++)
        overflowed = overflowed || insert.overflowed[slice];
    std::free(order);
    return !overflowed;
}

// A slice of the table keeps at least this many slots. write_reports asks
// for shares only on large inputs; small tables in many slices (the tests
// force them) mostly overflow and fall back to one piece.
constexpr uint64_t MIN_SLICE_SLOTS = 2;

// The number of slices of the table, a power of two, for `shares` threads.
int slices_for(const LineIndex& index, int shares)
{
    uint64_t capacity = index.mask + 1;
    int slices = 1;
    while (slices * 2 <= shares && (capacity / static_cast<uint64_t>(slices * 2)) >= MIN_SLICE_SLOTS)
        slices *= 2;
    return slices;
}

} // namespace

// In slices of the table, the hashes are taken first, in shares, then the
// lines are inserted.
bool insert_in_slices(LineIndex* index, const LineList& list2, int shares)
{
    int slices = slices_for(*index, shares);
    if (slices < 2)
        return false;
    uint64_t lines = static_cast<uint64_t>(list2.line_count);
    uint64_t capacity = index->mask + 1;
    uint64_t* hashes = static_cast<uint64_t*>(std::malloc(static_cast<size_t>(lines ? lines : 1) * sizeof(uint64_t)));
    if (hashes == nullptr)
        return false;
    advise_huge_pages(hashes, static_cast<size_t>(lines) * sizeof(uint64_t));
    HashWork work = {index, &list2, hashes};
    run_shares(shares, hash_share, &work);
    int shift = 0;
    while ((capacity >> shift) > 1)
        shift++;
    for (int slice = slices; slice > 1; slice /= 2)
        shift--;
    index->slice_mask = capacity / static_cast<uint64_t>(slices) - 1;
    bool inserted = insert_hashed_in_slices(index, list2, hashes, slices, shift);
    std::free(hashes);
    if (!inserted) {
        std::memset(index->slots, 0, static_cast<size_t>(capacity) * sizeof(IndexSlot));
        index->slice_mask = index->mask;
    }
    return inserted;
}
