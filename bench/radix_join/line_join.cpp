#include "line_join.h"

#include <cstdlib>
#include <cstring>

#include "index_insert.h"
#include "line_rules.h"
#include "platform.h"
#include "worker_pool.h"

namespace {

// A partition of this many file2 lines has a table of 32 KB, and the
// most partitions one pass spreads into (as many pages written at once
// as a processor's TLB holds with 4 KB pages) keep the tables of 10
// million lines at 128 KB, well inside any L2 cache.
constexpr uint64_t PARTITION_LINES = 2048;
constexpr int MOST_RADIX_BITS = 10;

uint64_t partition_of(const LineJoin& join, uint64_t hash)
{
    return join.radix_bits == 0 ? 0 : hash >> (64 - join.radix_bits);
}

constexpr uint64_t FEWEST_TABLE_SLOTS = 16;

// At most three quarters full, as the index.
uint64_t slots_for(uint64_t groups)
{
    uint64_t slots = FEWEST_TABLE_SLOTS;
    while (slots < groups + groups / 3 + 1)
        slots *= 2;
    return slots;
}

int radix_bits_for(uint64_t lines)
{
    int bits = 0;
    while (bits < MOST_RADIX_BITS && (lines >> bits) > PARTITION_LINES)
        bits++;
    return bits;
}

template <typename T> T* allocate(uint64_t count)
{
    if (count > SIZE_MAX / sizeof(T) - 1)
        return nullptr;
    return static_cast<T*>(std::malloc(static_cast<size_t>(count ? count : 1) * sizeof(T)));
}

// A block a line's worth each, written once through: huge pages, where
// the system gives them, clear faster than small ones.
template <typename T> T* allocate_per_line(uint64_t count)
{
    T* block = allocate<T>(count);
    if (block != nullptr)
        advise_huge_pages(block, static_cast<size_t>(count) * sizeof(T));
    return block;
}

// One spread of a list's lines into the partitions, shared among threads:
// each share hashes a contiguous range of lines and counts them by
// partition, then, once every share's place in each partition is known,
// writes its pairs there, in line order.
struct SpreadWork {
    LineJoin* join;
    const LineList* lines;
    JoinPair* pairs;
    uint32_t* links; // file2's chain links, each started as NO_LINE; null for file1
};

// A line's hash as it is spread: 0 stands for a blank line, so a line
// with content whose hash is 0 takes 1, on both sides alike.
uint64_t spread_hash(const LineRecord& line, uint64_t key)
{
    if (!line_has_content(line))
        return 0;
    uint64_t hash = line_hash(line, key);
    return hash != 0 ? hash : 1;
}

// Lines taken from a cursor at a time while counting.
constexpr size_t SPREAD_BLOCK_LINES = 128;

void count_share(void* context, int share, int shares)
{
    SpreadWork* work = static_cast<SpreadWork*>(context);
    LineJoin* join = work->join;
    uint64_t* counts = join->counts + static_cast<uint64_t>(share) * join->partitions;
    std::memset(counts, 0, static_cast<size_t>(join->partitions) * sizeof(uint64_t));
    uint64_t begin, end;
    share_range(static_cast<uint64_t>(work->lines->line_count), share, shares, &begin, &end);
    LineCursor cursor = line_cursor(*work->lines, begin);
    LineRecord room[SPREAD_BLOCK_LINES];
    for (uint64_t i = begin; i < end;) {
        const LineRecord* lines;
        size_t most = end - i < SPREAD_BLOCK_LINES ? static_cast<size_t>(end - i) : SPREAD_BLOCK_LINES;
        size_t count = next_lines(&cursor, room, most, &lines);
        if (count == 0)
            break;
        for (size_t k = 0; k < count; k++, i++) {
            uint64_t hash = spread_hash(lines[k], join->key);
            join->hashes[i] = hash;
            if (hash != 0)
                counts[partition_of(*join, hash)]++;
        }
    }
}

// Turns the counts into places: partition by partition, each share's
// lines after those of the shares before.
void plan_places(LineJoin* join, int shares, uint64_t* starts)
{
    uint64_t place = 0;
    for (uint64_t p = 0; p < join->partitions; p++) {
        starts[p] = place;
        for (int share = 0; share < shares; share++) {
            uint64_t* count = &join->counts[static_cast<uint64_t>(share) * join->partitions + p];
            uint64_t lines = *count;
            *count = place;
            place += lines;
        }
    }
    starts[join->partitions] = place;
}

void place_share(void* context, int share, int shares)
{
    SpreadWork* work = static_cast<SpreadWork*>(context);
    LineJoin* join = work->join;
    uint64_t* next = join->counts + static_cast<uint64_t>(share) * join->partitions;
    uint64_t begin, end;
    share_range(static_cast<uint64_t>(work->lines->line_count), share, shares, &begin, &end);
    if (work->links != nullptr)
        std::memset(&work->links[begin], 0, static_cast<size_t>(end - begin) * sizeof(uint32_t));
    for (uint64_t i = begin; i < end; i++) {
        uint64_t hash = join->hashes[i];
        if (hash != 0)
            work->pairs[next[partition_of(*join, hash)]++] = JoinPair {static_cast<uint32_t>(hash), static_cast<uint32_t>(i)};
    }
}

void spread(LineJoin* join, const LineList& lines, JoinPair* pairs, uint32_t* links, uint64_t* starts)
{
    SpreadWork work = {join, &lines, pairs, links};
    run_shares(join->shares, count_share, &work);
    plan_places(join, join->shares, starts);
    run_shares(join->shares, place_share, &work);
}

// The partitions, shared among threads a contiguous range each, each
// thread in a table of its own.
struct PartitionWork {
    LineJoin* join;
    const LineList* lines;  // the lines matched, when probing
    bool overflowed[MAX_WORKERS];
};

// The table, cleared, for a partition of `groups` groups.
IndexSlot* clear_table(const LineJoin& join, int share, uint64_t groups, uint64_t* mask)
{
    IndexSlot* table = join.tables + static_cast<uint64_t>(share) * join.table_slots;
    uint64_t slots = slots_for(groups);
    if (slots > join.table_slots)
        slots = join.table_slots;
    std::memset(table, 0, static_cast<size_t>(slots) * sizeof(IndexSlot));
    *mask = slots - 1;
    return table;
}

// The slot of `tag`'s first line to compare, or the empty one that ends
// its probe path.
uint64_t tag_slot(const IndexSlot* table, uint64_t mask, uint32_t tag)
{
    uint64_t position = tag & mask;
    while (table[position].first_line != NO_LINE && table[position].tag != tag)
        position = (position + 1) & mask;
    return position;
}

// In a partition's table, a group whose tag another group of the
// partition shares: only lines with that tag are matched by their text.
// Every other line with a group's tag is taken for one of the group, and
// checked against its text when its entries are written, as the text is
// read then anyway.
constexpr uint32_t SHARED_TAG = uint32_t(1) << 31;

uint32_t line_of(const IndexSlot& slot)
{
    return slot.first_line & ~SHARED_TAG;
}

// Chains partition p's file2 lines into groups, going backwards so that
// each chain runs in file2 order, then keeps only each group's first line
// in the partition's pairs. False when its groups overflow the table.
bool chain_partition(LineJoin* join, int share, uint64_t p)
{
    const LineRecord* records2 = join->list2->records;
    JoinPair* pairs = join->pairs2 + join->starts2[p];
    uint64_t count = join->starts2[p + 1] - join->starts2[p];
    uint64_t mask;
    IndexSlot* table = clear_table(*join, share, count, &mask);
    uint64_t room = mask - mask / 4;
    uint64_t groups = 0;
    for (uint64_t k = count; k-- > 0;) {
        if (k >= PREFETCH_AHEAD) {
            // A line whose tag is taken is compared with the group's
            // first line: both records come ahead of the comparison.
            const JoinPair& ahead = pairs[k - PREFETCH_AHEAD];
            const IndexSlot& slot = table[tag_slot(table, mask, ahead.tag)];
            if (slot.first_line != NO_LINE) {
                prefetch(&records2[ahead.line]);
                prefetch(&records2[line_of(slot) - 1]);
            }
        }
        const JoinPair pair = pairs[k];
        uint32_t shared = 0;
        uint64_t position = pair.tag & mask;
        for (;; position = (position + 1) & mask) {
            IndexSlot* slot = &table[position];
            if (slot->first_line == NO_LINE) {
                if (++groups > room)
                    return false;
                *slot = IndexSlot {pair.tag, shared};
                break;
            }
            if (slot->tag != pair.tag)
                continue;
            if (lines_match(records2[line_of(*slot) - 1], records2[pair.line]))
                break;
            slot->first_line |= SHARED_TAG;
            shared = SHARED_TAG;
        }
        IndexSlot* slot = &table[position];
        // A line that opens its group keeps the link it was counted with.
        if (line_of(*slot) != NO_LINE)
            join->next_line[pair.line] = line_of(*slot);
        slot->first_line = (slot->first_line & SHARED_TAG) | (pair.line + 1);
    }
    uint64_t kept = 0;
    for (uint64_t s = 0; s <= mask; s++) {
        if (table[s].first_line != NO_LINE)
            pairs[kept++] = JoinPair {table[s].tag, table[s].first_line - 1};
    }
    join->groups2[p] = kept;
    return true;
}

void chain_share(void* context, int share, int shares)
{
    PartitionWork* work = static_cast<PartitionWork*>(context);
    uint64_t begin, end;
    share_range(work->join->partitions, share, shares, &begin, &end);
    for (uint64_t p = begin; p < end; p++) {
        if (!chain_partition(work->join, share, p)) {
            work->overflowed[share] = true;
            return;
        }
    }
}

// The candidate for `pair` in a partition's table: the first line of
// the group with its tag, or NO_LINE.
uint32_t probe_line(const IndexSlot* table, uint64_t mask, const LineRecord* records2, const LineList& lines,
    const JoinPair& pair)
{
    uint64_t position = tag_slot(table, mask, pair.tag);
    if ((table[position].first_line & SHARED_TAG) == 0)
        return table[position].first_line;
    // Rare enough that the line is found again from its segment.
    LineCursor cursor = line_cursor(lines, pair.line);
    LineRecord room;
    const LineRecord* line;
    if (next_lines(&cursor, &room, 1, &line) == 0)
        return NO_LINE;
    for (; table[position].first_line != NO_LINE; position = (position + 1) & mask) {
        const IndexSlot& slot = table[position];
        if (slot.tag == pair.tag && lines_match(records2[line_of(slot) - 1], *line))
            return line_of(slot);
    }
    return NO_LINE;
}

// Matches partition p's lines against its file2 groups: the groups into
// the table, then each line's tag looked up there, in the cache. Each
// line's candidate takes the place of its tag, so that the results are
// written in order, not scattered over file1's lines.
void probe_partition(const LineJoin& join, const LineList& lines, int share, uint64_t p)
{
    JoinPair* pairs = join.pairs1 + join.starts1[p];
    uint64_t count = join.starts1[p + 1] - join.starts1[p];
    uint64_t groups = join.groups2[p];
    if (groups == 0) {
        for (uint64_t k = 0; k < count; k++)
            pairs[k].tag = NO_LINE;
        return;
    }
    const LineRecord* records2 = join.list2->records;
    const JoinPair* heads = join.pairs2 + join.starts2[p];
    uint64_t mask;
    IndexSlot* table = clear_table(join, share, groups, &mask);
    for (uint64_t g = 0; g < groups; g++) {
        uint64_t position = heads[g].tag & mask;
        while (table[position].first_line != NO_LINE)
            position = (position + 1) & mask;
        // The pair's line keeps the slot's mark.
        table[position] = IndexSlot {heads[g].tag, heads[g].line + 1};
    }
    for (uint64_t k = 0; k < count; k++)
        pairs[k].tag = probe_line(table, mask, records2, lines, pairs[k]);
}

void probe_share(void* context, int share, int shares)
{
    PartitionWork* work = static_cast<PartitionWork*>(context);
    uint64_t begin, end;
    share_range(work->join->partitions, share, shares, &begin, &end);
    for (uint64_t p = begin; p < end; p++)
        probe_partition(*work->join, *work->lines, share, p);
}

// Each thread's table holds the largest partition's lines, or, where
// equal lines crowd one partition, twice an even share's: its groups
// are what takes slots, and few partitions exceed that.
bool allocate_tables(LineJoin* join)
{
    uint64_t largest = 0;
    for (uint64_t p = 0; p < join->partitions; p++) {
        uint64_t count = join->starts2[p + 1] - join->starts2[p];
        largest = count > largest ? count : largest;
    }
    uint64_t even = static_cast<uint64_t>(join->list2->line_count) / join->partitions;
    uint64_t bound = 2 * even + PARTITION_LINES;
    join->table_slots = slots_for(largest < bound ? largest : bound);
    join->tables = allocate<IndexSlot>(join->table_slots * static_cast<uint64_t>(join->partition_shares));
    return join->tables != nullptr;
}

} // namespace

JoinStatus prepare_join(const LineList& list2, uint64_t key, int shares, uint64_t most_lines, LineJoin* join)
{
    *join = LineJoin {};
    join->list2 = &list2;
    join->key = key;
    join->shares = shares < 1 ? 1 : shares > MAX_WORKERS ? MAX_WORKERS : shares;
    join->partition_shares = join->shares;
    uint64_t lines2 = static_cast<uint64_t>(list2.line_count);
    if (lines2 >= MATCHED_MARK || most_lines >= MATCHED_MARK)
        return JoinStatus::no_storage;
    join->radix_bits = radix_bits_for(lines2);
    join->partitions = uint64_t(1) << join->radix_bits;
    join->pair_room = most_lines;
    join->hash_room = lines2 > most_lines ? lines2 : most_lines;
    join->pairs2 = allocate_per_line<JoinPair>(lines2);
    join->starts2 = allocate<uint64_t>(join->partitions + 1);
    join->groups2 = allocate<uint64_t>(join->partitions);
    join->next_line = allocate_per_line<uint32_t>(lines2);
    join->hashes = allocate_per_line<uint64_t>(join->hash_room);
    join->pairs1 = allocate_per_line<JoinPair>(most_lines);
    join->counts = allocate<uint64_t>(join->partitions * static_cast<uint64_t>(join->shares));
    join->starts1 = allocate<uint64_t>(join->partitions + 1);
    if (join->pairs2 == nullptr || join->starts2 == nullptr || join->groups2 == nullptr || join->next_line == nullptr
        || join->hashes == nullptr || join->pairs1 == nullptr || join->counts == nullptr || join->starts1 == nullptr)
        return JoinStatus::no_storage;
    spread(join, list2, join->pairs2, join->next_line, join->starts2);
    if (!allocate_tables(join))
        return JoinStatus::no_storage;
    PartitionWork work = {join, nullptr, {}};
    run_shares(join->partition_shares, chain_share, &work);
    for (int share = 0; share < join->partition_shares; share++) {
        if (work.overflowed[share])
            return JoinStatus::overflowed;
    }
    return JoinStatus::ready;
}

// The results in line order, gathered from the partitions: each holds
// its lines in order, so line i's result is the next one of the
// partition its hash names, counting from where the lines of i's share
// begin there. Each share writes its lines' results over the upper half
// of their hashes, then they are packed into the front of the block.
struct GatherWork {
    LineJoin* join;
    uint64_t lines;
};

void gather_share(void* context, int share, int shares)
{
    const GatherWork* work = static_cast<const GatherWork*>(context);
    LineJoin* join = work->join;
    // After the spread, a share's counts say where its lines of each
    // partition end, and so where the next share's begin.
    const uint64_t* starts = share == 0 ? join->starts1 : join->counts + static_cast<uint64_t>(share - 1) * join->partitions;
    uint64_t next[uint64_t(1) << MOST_RADIX_BITS];
    std::memcpy(next, starts, static_cast<size_t>(join->partitions) * sizeof(uint64_t));
    uint64_t begin, end;
    share_range(work->lines, share, shares, &begin, &end);
    unsigned char* block = reinterpret_cast<unsigned char*>(join->hashes);
    for (uint64_t i = begin; i < end; i++) {
        uint64_t hash = join->hashes[i];
        uint32_t result = hash == 0 ? BLANK_LINE : join->pairs1[next[partition_of(*join, hash)]++].tag;
        std::memcpy(block + i * sizeof hash + sizeof result, &result, sizeof result);
    }
}

// Packed on one thread: a result moves to below where any share's stood.
uint32_t* pack_results(LineJoin* join, uint64_t lines)
{
    unsigned char* block = reinterpret_cast<unsigned char*>(join->hashes);
    for (uint64_t i = 0; i < lines; i++)
        std::memmove(block + i * sizeof(uint32_t), block + i * sizeof(uint64_t) + sizeof(uint32_t), sizeof(uint32_t));
    return reinterpret_cast<uint32_t*>(block);
}

uint32_t* join_lines(LineJoin* join, const LineList& lines)
{
    spread(join, lines, join->pairs1, nullptr, join->starts1);
    PartitionWork work = {join, &lines, {}};
    run_shares(join->partition_shares, probe_share, &work);
    GatherWork gather = {join, static_cast<uint64_t>(lines.line_count)};
    run_shares(join->shares, gather_share, &gather);
    return pack_results(join, gather.lines);
}

void release_join(LineJoin* join)
{
    std::free(join->pairs2);
    std::free(join->starts2);
    std::free(join->groups2);
    std::free(join->next_line);
    std::free(join->hashes);
    std::free(join->pairs1);
    std::free(join->counts);
    std::free(join->starts1);
    std::free(join->tables);
    *join = LineJoin {};
}
