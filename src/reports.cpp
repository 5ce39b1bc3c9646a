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

bool folded_equal(const char* a, const char* b, size_t size)
{
    while (size >= WORD) {
        if (fold_word(load_word(a)) != fold_word(load_word(b)))
            return false;
        a += WORD;
        b += WORD;
        size -= WORD;
    }
    return fold_word(load_partial_word(a, size)) == fold_word(load_partial_word(b, size));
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
    index->slots = nullptr;
    index->next_line = nullptr;
    if (capacity > SIZE_MAX / sizeof(IndexSlot) || lines > SIZE_MAX / sizeof(uint32_t))
        return false;
    index->slots = static_cast<IndexSlot*>(std::calloc(static_cast<size_t>(capacity), sizeof(IndexSlot)));
    index->next_line = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(lines ? lines : 1) * sizeof(uint32_t)));
    return index->slots != nullptr && index->next_line != nullptr;
}

// The slot that holds `line`'s group, or the empty slot where it belongs.
IndexSlot* find_slot(const LineIndex& index, const LineRecord* lines2, const LineRecord& line, uint64_t hash)
{
    uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (uint64_t position = hash & index.mask;; position = (position + 1) & index.mask) {
        IndexSlot* slot = &index.slots[position];
        if (slot->first_line == NO_LINE)
            return slot;
        if (slot->tag == tag && lines_match(lines2[slot->first_line - 1], line))
            return slot;
    }
}

// Going backwards and putting each line in front of its group leaves every
// group in file2 order.
bool build_index(const LineList& list2, LineIndex* index)
{
    uint64_t lines = static_cast<uint64_t>(list2.line_count);
    if (lines >= UINT32_MAX || !allocate_index(index, lines))
        return false;
    for (uint64_t i = lines; i-- > 0;) {
        const LineRecord& line = list2.records[i];
        if (!line_has_content(line))
            continue;
        uint64_t hash = line_hash(line, index->seed);
        IndexSlot* slot = find_slot(*index, list2.records, line, hash);
        if (slot->first_line == NO_LINE)
            slot->tag = static_cast<uint32_t>(hash >> 32);
        index->next_line[i] = slot->first_line;
        slot->first_line = static_cast<uint32_t>(i + 1);
    }
    return true;
}

// One entry: number, tab, the text, and a line end whether or not the
// text had one (a line-feed is always written as CR LF).
void write_entry(ReportStream* stream, uint64_t line_number, const LineRecord& line)
{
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

// Each file1 line with content opens a set of all its file2 matches, or
// goes to unique1; matches mark the file2 lines they used.
void write_sets(const LineList& list1, const LineList& list2, const LineIndex& index, uint8_t* matched,
    ReportStream* unique1, ReportStream* common)
{
    uint64_t lines = static_cast<uint64_t>(list1.line_count);
    for (uint64_t i = 0; i < lines; i++) {
        const LineRecord& line = list1.records[i];
        if (!line_has_content(line))
            continue;
        const IndexSlot* slot = find_slot(index, list2.records, line, line_hash(line, index.seed));
        if (slot->first_line == NO_LINE) {
            write_entry(unique1, i, line);
            continue;
        }
        write_report_bytes(common, "\r\n", 2);
        write_entry(common, i, line);
        for (uint32_t next = slot->first_line; next != NO_LINE; next = index.next_line[next - 1]) {
            write_entry(common, next - 1, list2.records[next - 1]);
            matched[next - 1] = 1;
        }
    }
}

void write_unmatched(const LineList& list2, const uint8_t* matched, ReportStream* unique2)
{
    uint64_t lines = static_cast<uint64_t>(list2.line_count);
    for (uint64_t i = 0; i < lines; i++) {
        if (!matched[i] && line_has_content(list2.records[i]))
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
    if (size > WORD) {
        first = load_word(p);
        second = load_partial_word(p + WORD, size - WORD);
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
    write_headers(file1, file2, unique1, unique2, common);
    LineIndex index = {nullptr, 0, nullptr, random_seed()};
    uint8_t* matched = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(list2.line_count) + 1, 1));
    bool ok = matched != nullptr && build_index(list2, &index);
    if (ok) {
        write_sets(list1, list2, index, matched, unique1, common);
        write_unmatched(list2, matched, unique2);
    }
    release_index(&index);
    std::free(matched);
    return ok;
}
