#include "reports.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t ONES = 0x0101010101010101ull;
constexpr uint64_t HIGH_BITS = 0x8080808080808080ull;
constexpr uint64_t LOW_SEVEN_BITS = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t GOLDEN = 0x9E3779B97F4A7C15ull;
constexpr uint32_t NO_LINE = 0;
constexpr size_t WORD = sizeof(uint64_t);

// The bytes that take part in matching: all but a final line-feed.
uint64_t match_length(const LineRecord& line)
{
    return line.length > 0 && line.text[line.length - 1] == '\n' ? line.length - 1 : line.length;
}

uint64_t load_word(const char* p)
{
    uint64_t word;
    std::memcpy(&word, p, WORD);
    return word;
}

uint64_t load_partial_word(const char* p, size_t size)
{
    uint64_t word = 0;
    std::memcpy(&word, p, size);
    return word;
}

// Folds A-Z to a-z in all eight bytes at once. Bytes with the high bit set
// are left alone; no sum carries into the next byte.
uint64_t fold_word(uint64_t word)
{
    uint64_t low = word & LOW_SEVEN_BITS;
    uint64_t at_least_a = low + (0x80 - 'A') * ONES;
    uint64_t beyond_z = low + (0x80 - 'Z' - 1) * ONES;
    uint64_t upper = at_least_a & ~beyond_z & ~word & HIGH_BITS;
    return word | (upper >> 2);
}

// The last `size` bytes (0 to 8) before `end` as load_partial_word gives
// them, where at least a word's bytes lie before `end`: one load and a
// shift instead of a loop of byte copies.
uint64_t load_word_ending_at(const char* end, size_t size)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return size == 0 ? 0 : load_word(end - WORD) >> (8 * (WORD - size));
#else
    return load_partial_word(end - size, size);
#endif
}

bool folded_equal(const char* a, const char* b, size_t size)
{
    if (size < WORD)
        return fold_word(load_partial_word(a, size)) == fold_word(load_partial_word(b, size));
    // The last word is compared whole, overlapping bytes already compared.
    const char* a_last = a + size - WORD;
    const char* b_last = b + size - WORD;
    while (a < a_last) {
        if (fold_word(load_word(a)) != fold_word(load_word(b)))
            return false;
        a += WORD;
        b += WORD;
    }
    return fold_word(load_word(a_last)) == fold_word(load_word(b_last));
}

// The high and low halves of a full 64 by 64 bit product, folded together.
uint64_t multiply_fold(uint64_t a, uint64_t b)
{
#if defined(__SIZEOF_INT128__)
    __extension__ typedef unsigned __int128 Product;
    Product product = static_cast<Product>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
#else
    uint64_t a_low = a & 0xFFFFFFFFu, a_high = a >> 32;
    uint64_t b_low = b & 0xFFFFFFFFu, b_high = b >> 32;
    uint64_t low_low = a_low * b_low;
    uint64_t high_low = a_high * b_low;
    uint64_t low_high = a_low * b_high;
    uint64_t cross = (low_low >> 32) + (high_low & 0xFFFFFFFFu) + low_high;
    uint64_t upper = a_high * b_high + (high_low >> 32) + (cross >> 32);
    uint64_t lower = (cross << 32) | (low_low & 0xFFFFFFFFu);
    return lower ^ upper;
#endif
}

// The index over file2: open addressing on the line hash, one slot per
// distinct folded text, holding the first such line of file2; `next_line`
// chains the rest in file2 order. Line i is stored as i + 1, so 0 is none.
struct IndexSlot {
    uint32_t tag;
    uint32_t first_line;
};

struct LineIndex {
    IndexSlot* slots;
    uint64_t mask;
    uint64_t part_mask; // probes wrap within a part of this many slots, less one
    uint32_t* next_line;
    uint64_t seed;
};

void release_index(LineIndex* index)
{
    std::free(index->slots);
    std::free(index->next_line);
    index->slots = nullptr;
    index->next_line = nullptr;
}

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

void prefetch(const void* address)
{
    __builtin_prefetch(address, 0, 3);
}

void prefetch_for_write(const void* address)
{
    __builtin_prefetch(address, 1, 3);
}

// Hashes the lines [first, first + count) and prefetches their slots.
void hash_block(const LineIndex& index, const LineRecord* lines, uint64_t first, size_t count, PendingLine* pending)
{
    for (size_t k = 0; k < count; k++) {
        const LineRecord& line = lines[first + k];
        pending[k].content = line_has_content(line);
        if (!pending[k].content)
            continue;
        pending[k].hash = line_hash(line, index.seed);
        prefetch(&index.slots[pending[k].hash & index.mask]);
    }
}

// Finds each line's first slot with its tag without comparing any text, and
// prefetches what matching it will read: the candidate's record, chain link
// and flag, then the candidate's text.
void prefetch_candidates(const LineIndex& index, const LineRecord* lines2, const uint8_t* matched,
    PendingLine* pending, size_t count)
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
            prefetch(&index.next_line[first - 1]);
            if (matched != nullptr)
                prefetch_for_write(&matched[first - 1]);
        }
    }
    // The candidate's text, and the record and flag of the next line of its
    // group, which a set writes next.
    for (size_t k = 0; k < count; k++) {
        if (!pending[k].content)
            continue;
        uint32_t first = index.slots[pending[k].position].first_line;
        if (first != NO_LINE) {
            const LineRecord& candidate = lines2[first - 1];
            prefetch(candidate.text);
            prefetch(candidate.text + candidate.length - 1);
            uint32_t second = index.next_line[first - 1];
            if (second != NO_LINE) {
                prefetch(&lines2[second - 1]);
                if (matched != nullptr)
                    prefetch_for_write(&matched[second - 1]);
            }
        }
    }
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

void part_range(uint64_t lines, int part, int parts, uint64_t* begin, uint64_t* end)
{
    uint64_t share = lines / static_cast<uint64_t>(parts);
    uint64_t rest = lines % static_cast<uint64_t>(parts);
    uint64_t p = static_cast<uint64_t>(part);
    *begin = share * p + (p < rest ? p : rest);
    *end = *begin + share + (p < rest ? 1 : 0);
}

void hash_part(void* context, int part, int parts)
{
    const PartWork* work = static_cast<const PartWork*>(context);
    uint64_t begin, end;
    part_range(static_cast<uint64_t>(work->lines->line_count), part, parts, &begin, &end);
    for (uint64_t i = begin; i < end; i++) {
        const LineRecord& line = work->lines->records[i];
        work->hashes[i] = line_has_content(line) ? line_hash(line, work->index->seed) : 0;
    }
}

// How far ahead the serial loops prefetch, in lines.
constexpr uint64_t AHEAD = 16;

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
void prefetch_insert(const LineIndex& index, const LineRecord* records, uint64_t hash, int stage)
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
// a part, so no two threads touch one slot or one chain link. Each thread
// reads all the hashes and keeps the lines of its part.
struct InsertWork {
    LineIndex* index;
    const LineList* list2;
    const uint64_t* hashes;
    int part_shift;          // a slot's part is its position >> part_shift
    bool overflowed[MAX_WORKERS];
};

void insert_part(void* context, int part, int parts)
{
    (void)parts;
    InsertWork* work = static_cast<InsertWork*>(context);
    LineIndex* index = work->index;
    const LineRecord* records = work->list2->records;
    const uint64_t* hashes = work->hashes;
    uint64_t own = static_cast<uint64_t>(part);
    uint64_t room = index->part_mask; // groups a part holds with one slot left empty
    uint64_t groups = 0;
    auto in_part = [&](uint64_t hash) { return ((hash & index->mask) >> work->part_shift) == own; };
    for (uint64_t i = static_cast<uint64_t>(work->list2->line_count); i-- > 0;) {
        if (i >= 8 * AHEAD && in_part(hashes[i - 8 * AHEAD]))
            prefetch_insert(*index, records, hashes[i - 8 * AHEAD], 3);
        if (i >= 4 * AHEAD && in_part(hashes[i - 4 * AHEAD]))
            prefetch_insert(*index, records, hashes[i - 4 * AHEAD], 2);
        if (i >= 2 * AHEAD && in_part(hashes[i - 2 * AHEAD]))
            prefetch_insert(*index, records, hashes[i - 2 * AHEAD], 1);
        if (!in_part(hashes[i]) || is_blank(records[i], hashes[i]))
            continue;
        IndexSlot* slot = find_slot(*index, records, records[i], hashes[i]);
        if (slot->first_line == NO_LINE && ++groups > room) {
            // Too many groups for this part: the caller builds in one piece.
            work->overflowed[part] = true;
            return;
        }
        insert_line(index, i, hashes[i], slot);
    }
}

// A part of the table keeps at least this many slots. write_reports asks
// for parts only on large inputs; small tables in many parts (the tests
// force them) mostly overflow and fall back to one part.
constexpr uint64_t MIN_PART_SLOTS = 2;

// The hashes are taken first, in parts, then the lines are inserted, in
// parts of the table when it is large enough.
bool build_index(const LineList& list2, int parts, LineIndex* index)
{
    uint64_t lines = static_cast<uint64_t>(list2.line_count);
    if (lines >= UINT32_MAX || !allocate_index(index, lines))
        return false;
    uint64_t* hashes = static_cast<uint64_t*>(std::malloc(static_cast<size_t>(lines ? lines : 1) * sizeof(uint64_t)));
    if (hashes == nullptr)
        return false;
    advise_huge_pages(hashes, static_cast<size_t>(lines) * sizeof(uint64_t));
    PartWork work = {index, &list2, &list2, hashes, nullptr};
    run_parts(parts, hash_part, &work);
    const LineRecord* records = list2.records;

    // Table parts come in powers of two.
    uint64_t capacity = index->mask + 1;
    int shift = 0;
    while ((capacity >> shift) > 1)
        shift++;
    int table_parts = 1;
    while (table_parts * 2 <= parts && (capacity / static_cast<uint64_t>(table_parts * 2)) >= MIN_PART_SLOTS) {
        table_parts *= 2;
        shift--;
    }
    if (table_parts > 1) {
        index->part_mask = capacity / static_cast<uint64_t>(table_parts) - 1;
        InsertWork insert = {index, &list2, hashes, shift, {}};
        run_parts(table_parts, insert_part, &insert);
        bool overflowed = false;
        for (int part = 0; part < table_parts; part++)
            overflowed = overflowed || insert.overflowed[part];
        if (!overflowed) {
            std::free(hashes);
            return true;
        }
        std::memset(index->slots, 0, static_cast<size_t>(capacity) * sizeof(IndexSlot));
        index->part_mask = index->mask;
    }

    for (uint64_t i = lines; i-- > 0;) {
        if (i >= 3 * AHEAD)
            prefetch_insert(*index, records, hashes[i - 3 * AHEAD], 3);
        if (i >= 2 * AHEAD)
            prefetch_insert(*index, records, hashes[i - 2 * AHEAD], 2);
        if (i >= AHEAD)
            prefetch_insert(*index, records, hashes[i - AHEAD], 1);
        if (is_blank(records[i], hashes[i]))
            continue;
        insert_line(index, i, hashes[i], find_slot(*index, records, records[i], hashes[i]));
    }
    std::free(hashes);
    return true;
}

// One entry: number, tab, the text, and a line end whether or not the
// text had one (a line-feed is always written as CR LF).
void write_entry(ReportStream* stream, uint64_t line_number, const LineRecord& line)
{
    size_t text_size = static_cast<size_t>(match_length(line));
    if (text_size <= REPORT_BUFFER_SIZE - DECIMAL_DIGITS_MAX - 3) {
        char* out = reserve_report_bytes(stream, DECIMAL_DIGITS_MAX + 1 + text_size + 2);
        if (out != nullptr) {
            size_t size = format_decimal(static_cast<int64_t>(line_number), out);
            out[size++] = '\t';
            std::memcpy(out + size, line.text, text_size);
            size += text_size;
            out[size++] = '\r';
            out[size++] = '\n';
            commit_report_bytes(stream, size);
            return;
        }
    }
    char prefix[DECIMAL_DIGITS_MAX + 1];
    size_t size = format_decimal(static_cast<int64_t>(line_number), prefix);
    prefix[size++] = '\t';
    write_report_bytes(stream, prefix, size);
    write_report_bytes(stream, line.text, static_cast<size_t>(match_length(line)));
    write_report_bytes(stream, "\r\n", 2);
}

void write_text(ReportStream* stream, const char* text)
{
    write_report_text(stream, text, std::strlen(text));
}

void write_headers(const char* file1, const char* file2, ReportStream* unique1, ReportStream* unique2,
    ReportStream* common)
{
    write_text(unique1, "Lines unique to ");
    write_text(unique1, file1);
    write_text(unique1, "\n\n");
    write_text(unique2, "Lines unique to ");
    write_text(unique2, file2);
    write_text(unique2, "\n\n");
    write_text(common, "Lines common to both ");
    write_text(common, file1);
    write_text(common, " and ");
    write_text(common, file2);
    write_text(common, "\n1st line in set is from ");
    write_text(common, file1);
    write_text(common, "\n2nd lines on in set are matching lines from ");
    write_text(common, file2);
    write_text(common, "\nSets are delineated by blank lines\n");
}

// A file2 line belongs in unique2 when it has content and matched nothing.
bool belongs_in_unique2(const LineList& list2, const uint8_t* matched, uint64_t i)
{
    return !matched[i] && line_has_content(list2.records[i]);
}

constexpr uint32_t BLANK_LINE = UINT32_MAX;

// One part of file1: the first line of each line's group in file2 (stored
// as its index + 1), NO_LINE for a line that matches nothing, BLANK_LINE
// for a blank line. Only reads the index, so parts run side by side.
void look_up_part(void* context, int part, int parts)
{
    const PartWork* work = static_cast<const PartWork*>(context);
    const LineIndex& index = *work->index;
    const LineRecord* records2 = work->list2->records;
    uint64_t begin, end;
    part_range(static_cast<uint64_t>(work->lines->line_count), part, parts, &begin, &end);
    PendingLine pending[BLOCK_LINES];
    for (uint64_t first = begin; first < end; first += BLOCK_LINES) {
        size_t count = static_cast<size_t>(end - first < BLOCK_LINES ? end - first : BLOCK_LINES);
        hash_block(index, work->lines->records, first, count, pending);
        prefetch_candidates(index, records2, nullptr, pending, count);
        for (size_t k = 0; k < count; k++) {
            uint64_t i = first + k;
            if (!pending[k].content) {
                work->heads[i] = BLANK_LINE;
                continue;
            }
            work->heads[i]
                = find_slot_from(index, records2, work->lines->records[i], pending[k].hash, pending[k].position)
                      ->first_line;
        }
    }
}

// Prefetches what writing the entries of file1 line `ahead` will read:
// `far` selects the first step (the group's first record, link and flag),
// otherwise the second (its text, and the next record and flag).
void prefetch_group(const LineIndex& index, const LineRecord* records2, const uint8_t* matched,
    const uint32_t* heads, uint64_t ahead, bool far)
{
    uint32_t head = heads[ahead];
    if (head == NO_LINE || head == BLANK_LINE)
        return;
    if (far) {
        prefetch(&records2[head - 1]);
        prefetch(&index.next_line[head - 1]);
        prefetch_for_write(&matched[head - 1]);
        return;
    }
    prefetch(records2[head - 1].text);
    prefetch(records2[head - 1].text + records2[head - 1].length - 1);
    uint32_t second = index.next_line[head - 1];
    if (second != NO_LINE) {
        prefetch(&records2[second - 1]);
        prefetch_for_write(&matched[second - 1]);
    }
}

// Flags are only ever set, by whichever thread formats the set.
void mark_matched(uint8_t* flag)
{
    __atomic_store_n(flag, 1, __ATOMIC_RELAXED);
}

// Line i's entries straight to the reports: a set in common, or unique1.
void write_line_entries(const LineList& list1, const LineList& list2, const LineIndex& index,
    const uint32_t* heads, uint8_t* matched, uint64_t i, ReportStream* unique1, ReportStream* common)
{
    uint32_t head = heads[i];
    if (head == BLANK_LINE)
        return;
    if (head == NO_LINE) {
        write_entry(unique1, i, list1.records[i]);
        return;
    }
    write_report_bytes(common, "\r\n", 2);
    write_entry(common, i, list1.records[i]);
    for (uint32_t next = head; next != NO_LINE; next = index.next_line[next - 1]) {
        write_entry(common, next - 1, list2.records[next - 1]);
        mark_matched(&matched[next - 1]);
    }
}

// On large inputs the entries are formatted by several threads, a round
// of lines at a time: each part of a round fills buffers of its own, then
// the buffers are written in file order. The rounds keep the buffers, and
// so the memory, small.
constexpr size_t PART_BUFFER_SIZE = 1 << 20;
constexpr uint64_t ROUND_LINES_PER_PART = 1 << 12;

struct EntryBuffer {
    char* bytes;
    size_t used;
};

// Appends an entry, after a line end when it opens a set; false, and
// nothing appended, when it does not fit.
bool buffer_entry(EntryBuffer* buffer, bool opens_set, uint64_t line_number, const LineRecord& line)
{
    size_t text_size = static_cast<size_t>(match_length(line));
    size_t most = 2 + DECIMAL_DIGITS_MAX + 1 + 2;
    if (text_size > PART_BUFFER_SIZE - most || text_size + most > PART_BUFFER_SIZE - buffer->used)
        return false;
    char* out = buffer->bytes + buffer->used;
    size_t size = 0;
    if (opens_set) {
        out[size++] = '\r';
        out[size++] = '\n';
    }
    size += format_decimal(static_cast<int64_t>(line_number), out + size);
    out[size++] = '\t';
    std::memcpy(out + size, line.text, text_size);
    size += text_size;
    out[size++] = '\r';
    out[size++] = '\n';
    buffer->used += size;
    return true;
}

struct RoundWork {
    const LineList* list1;
    const LineList* list2;
    const LineIndex* index;
    const uint32_t* heads;
    uint8_t* matched;
    bool unmatched;      // the round is of file2's unmatched lines, for unique2
    uint64_t begin, end; // the round's lines of file1 (or of file2)
    EntryBuffer common[MAX_WORKERS];
    EntryBuffer unique1[MAX_WORKERS];
    uint64_t stopped[MAX_WORKERS]; // each part's first line not in its buffers
};

// unique2's entries for a part of a round of file2's lines; they go into
// the part's `unique1` buffer, which the round writes to unique2.
void format_unmatched_part(RoundWork* work, uint64_t begin, uint64_t end, EntryBuffer* out, uint64_t* stopped)
{
    const LineRecord* records2 = work->list2->records;
    uint64_t i = begin;
    for (; i < end; i++) {
        if (belongs_in_unique2(*work->list2, work->matched, i) && !buffer_entry(out, false, i, records2[i]))
            break;
    }
    *stopped = i;
}

void format_part(void* context, int part, int parts)
{
    RoundWork* work = static_cast<RoundWork*>(context);
    if (work->unmatched) {
        uint64_t begin, end;
        part_range(work->end - work->begin, part, parts, &begin, &end);
        work->unique1[part].used = 0;
        format_unmatched_part(
            work, work->begin + begin, work->begin + end, &work->unique1[part], &work->stopped[part]);
        return;
    }
    const LineIndex& index = *work->index;
    const LineRecord* records2 = work->list2->records;
    const uint32_t* heads = work->heads;
    uint64_t lines = static_cast<uint64_t>(work->list1->line_count);
    uint64_t begin, end;
    part_range(work->end - work->begin, part, parts, &begin, &end);
    begin += work->begin;
    end += work->begin;
    EntryBuffer* common = &work->common[part];
    EntryBuffer* unique1 = &work->unique1[part];
    common->used = 0;
    unique1->used = 0;
    uint64_t i = begin;
    for (; i < end; i++) {
        if (i + 2 * AHEAD < lines)
            prefetch_group(index, records2, work->matched, heads, i + 2 * AHEAD, true);
        if (i + AHEAD < lines)
            prefetch_group(index, records2, work->matched, heads, i + AHEAD, false);
        uint32_t head = heads[i];
        if (head == BLANK_LINE)
            continue;
        const LineRecord& line = work->list1->records[i];
        if (head == NO_LINE) {
            if (!buffer_entry(unique1, false, i, line))
                break;
            continue;
        }
        size_t set_start = common->used;
        bool fits = buffer_entry(common, true, i, line);
        for (uint32_t next = head; fits && next != NO_LINE; next = index.next_line[next - 1]) {
            fits = buffer_entry(common, false, next - 1, records2[next - 1]);
            mark_matched(&work->matched[next - 1]);
        }
        if (!fits) {
            // The whole set is written later, straight to the report.
            common->used = set_start;
            break;
        }
    }
    work->stopped[part] = i;
}

// Formats and writes the rounds over file1's lines, or with `unmatched`
// over file2's (to `unique1`, which is then unique2); false when the
// buffers cannot be had.
bool write_in_rounds(const LineList& list1, const LineList& list2, const LineIndex& index, const uint32_t* heads,
    int parts, uint8_t* matched, bool unmatched, ReportStream* unique1, ReportStream* common)
{
    RoundWork work = {&list1, &list2, &index, heads, matched, unmatched, 0, 0, {}, {}, {}};
    bool ok = true;
    for (int part = 0; part < parts; part++) {
        work.common[part].bytes = static_cast<char*>(std::malloc(PART_BUFFER_SIZE));
        work.unique1[part].bytes = static_cast<char*>(std::malloc(PART_BUFFER_SIZE));
        ok = ok && work.common[part].bytes != nullptr && work.unique1[part].bytes != nullptr;
    }
    uint64_t lines = static_cast<uint64_t>(unmatched ? list2.line_count : list1.line_count);
    uint64_t round_lines = ROUND_LINES_PER_PART * static_cast<uint64_t>(parts);
    for (uint64_t first = 0; ok && first < lines; first += round_lines) {
        work.begin = first;
        work.end = lines - first < round_lines ? lines : first + round_lines;
        run_parts(parts, format_part, &work);
        for (int part = 0; part < parts; part++) {
            if (!unmatched)
                write_report_bytes(common, work.common[part].bytes, work.common[part].used);
            write_report_bytes(unique1, work.unique1[part].bytes, work.unique1[part].used);
            uint64_t begin, end;
            part_range(work.end - work.begin, part, parts, &begin, &end);
            for (uint64_t i = work.stopped[part]; i < work.begin + end; i++) {
                if (!unmatched)
                    write_line_entries(list1, list2, index, heads, matched, i, unique1, common);
                else if (belongs_in_unique2(list2, matched, i))
                    write_entry(unique1, i, list2.records[i]);
            }
        }
    }
    for (int part = 0; part < parts; part++) {
        std::free(work.common[part].bytes);
        std::free(work.unique1[part].bytes);
    }
    return ok;
}

// Each file1 line with content opens a set of all its file2 matches, or
// goes to unique1; matches mark the file2 lines they used. The lookups are
// done first, in parts; the writing, in file order, prefetches the groups
// it is about to write.
bool write_sets(const LineList& list1, const LineList& list2, const LineIndex& index, int parts, uint8_t* matched,
    ReportStream* unique1, ReportStream* common)
{
    uint64_t lines = static_cast<uint64_t>(list1.line_count);
    uint32_t* heads = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(lines ? lines : 1) * sizeof(uint32_t)));
    if (heads == nullptr)
        return false;
    advise_huge_pages(heads, static_cast<size_t>(lines) * sizeof(uint32_t));
    PartWork work = {&index, &list1, &list2, nullptr, heads};
    run_parts(parts, look_up_part, &work);
    bool ok = parts > 1 && write_in_rounds(list1, list2, index, heads, parts, matched, false, unique1, common);
    for (uint64_t i = 0; !ok && i < lines; i++) {
        if (i + 2 * AHEAD < lines)
            prefetch_group(index, list2.records, matched, heads, i + 2 * AHEAD, true);
        if (i + AHEAD < lines)
            prefetch_group(index, list2.records, matched, heads, i + AHEAD, false);
        write_line_entries(list1, list2, index, heads, matched, i, unique1, common);
    }
    std::free(heads);
    return true;
}

void write_unmatched(const LineList& list1, const LineList& list2, const LineIndex& index, int parts,
    uint8_t* matched, ReportStream* unique2)
{
    if (parts > 1 && write_in_rounds(list1, list2, index, nullptr, parts, matched, true, unique2, nullptr))
        return;
    uint64_t lines = static_cast<uint64_t>(list2.line_count);
    for (uint64_t i = 0; i < lines; i++) {
        if (belongs_in_unique2(list2, matched, i))
            write_entry(unique2, i, list2.records[i]);
    }
}

} // namespace

bool line_has_content(const LineRecord& line)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(line.text);
    for (uint64_t i = 0; i < line.length; i++) {
        if (bytes[i] > 0x20 && bytes[i] != 0x7F)
            return true;
    }
    return false;
}

bool lines_match(const LineRecord& a, const LineRecord& b)
{
    uint64_t size = match_length(a);
    return size == match_length(b) && folded_equal(a.text, b.text, static_cast<size_t>(size));
}

uint64_t line_hash(const LineRecord& line, uint64_t seed)
{
    const char* p = line.text;
    size_t size = static_cast<size_t>(match_length(line));
    uint64_t secret = seed * GOLDEN | 1;
    uint64_t hash = seed ^ multiply_fold(size ^ GOLDEN, secret);
    while (size > 2 * WORD) {
        hash = multiply_fold(fold_word(load_word(p)) ^ secret, fold_word(load_word(p + WORD)) ^ hash);
        p += 2 * WORD;
        size -= 2 * WORD;
    }
    uint64_t first = 0;
    uint64_t second = 0;
    bool word_before_end = p + size - line.text >= static_cast<ptrdiff_t>(WORD);
    if (size > WORD) {
        first = load_word(p);
        second = load_word_ending_at(p + size, size - WORD);
    } else if (word_before_end) {
        first = load_word_ending_at(p + size, size);
    } else {
        first = load_partial_word(p, size);
    }
    hash = multiply_fold(fold_word(first) ^ secret, fold_word(second) ^ hash);
    return multiply_fold(hash ^ GOLDEN, secret);
}

size_t format_decimal(int64_t value, char* out)
{
    char digits[DECIMAL_DIGITS_MAX];
    size_t count = 0;
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    size_t size = 0;
    if (value < 0)
        out[size++] = '-';
    while (count > 0)
        out[size++] = digits[--count];
    return size;
}

bool write_reports(const LineList& list1, const LineList& list2, const char* file1, const char* file2,
    ReportStream* unique1, ReportStream* unique2, ReportStream* common)
{
    // Threads pay off only on large inputs; each part gets a good share.
    uint64_t lines = static_cast<uint64_t>(list1.line_count + list2.line_count);
    uint64_t parts = lines / PARALLEL_LINES_PER_PART;
    int workers = worker_count();
    if (parts > static_cast<uint64_t>(workers))
        parts = static_cast<uint64_t>(workers);
    return write_reports_in_parts(
        list1, list2, file1, file2, unique1, unique2, common, parts < 1 ? 1 : static_cast<int>(parts));
}

bool write_reports_in_parts(const LineList& list1, const LineList& list2, const char* file1, const char* file2,
    ReportStream* unique1, ReportStream* unique2, ReportStream* common, int parts)
{
    if (parts < 1)
        parts = 1;
    if (parts > MAX_WORKERS)
        parts = MAX_WORKERS;
    write_headers(file1, file2, unique1, unique2, common);
    LineIndex index = {nullptr, 0, 0, nullptr, random_seed()};
    uint8_t* matched = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(list2.line_count) + 1, 1));
    bool ok = matched != nullptr && build_index(list2, parts, &index)
        && write_sets(list1, list2, index, parts, matched, unique1, common);
    if (ok)
        write_unmatched(list1, list2, index, parts, matched, unique2);
    release_index(&index);
    std::free(matched);
    return ok;
}
