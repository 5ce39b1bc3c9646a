#include "line_list.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "byte_search.h"
#include "worker_pool.h"

#if defined(PAIRSIFT_VECTOR_CODE)
#include <emmintrin.h>
#endif

namespace {

size_t count_lines_by_search(const char* bytes, size_t size)
{
    size_t lines = 0;
    const char* end = bytes + size;
    for (const char* p = bytes; p < end; p++) {
        p = find_byte(p, static_cast<size_t>(end - p), '\n');
        if (p == nullptr)
            return lines + 1; // a last line without its line-feed
        lines++;
    }
    return lines;
}

// A cursor's next lines, up to `most`, a search for each.
size_t find_lines_by_search(LineCursor* cursor, const char* end, LineRecord* room, size_t most)
{
    size_t found = 0;
    for (; found < most && cursor->start < end; found++) {
        const char* lf = find_byte(cursor->start, static_cast<size_t>(end - cursor->start), '\n');
        const char* stop = lf != nullptr ? lf + 1 : end;
        room[found] = LineRecord {cursor->start, static_cast<uint64_t>(stop - cursor->start)};
        cursor->start = stop;
    }
    cursor->searched = cursor->start;
    return found;
}

#if defined(PAIRSIFT_VECTOR_CODE)
// Lines are found a block at a time, one bit per line-feed: on lines of a
// few dozen bytes a search call per line cost more than the search itself.
// A block's bits fill one register, since a 32-bit build counts the zeros
// of a 64-bit word through a library call.
using LineFeedBits = uintptr_t;
constexpr size_t BLOCK = 8 * sizeof(LineFeedBits);
constexpr size_t VECTOR = 16;

VECTOR_FUNCTION __m128i line_feeds_of(const char* p)
{
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('\n'));
}

VECTOR_FUNCTION LineFeedBits line_feed_bits(const char* p)
{
    LineFeedBits bits = 0;
    for (size_t i = 0; i < BLOCK / VECTOR; i++) {
        uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(line_feeds_of(p + VECTOR * i)));
        bits |= static_cast<LineFeedBits>(mask) << (VECTOR * i);
    }
    return bits;
}

// Counted in byte lanes, each compare adding 1 where it found a line-feed,
// and summed before a lane can pass 255: no bit count per block, which
// the processors this builds for may lack.
constexpr size_t BLOCKS_PER_SUM = 255 / (BLOCK / VECTOR);

VECTOR_FUNCTION size_t count_lines_by_blocks(const char* bytes, size_t size)
{
    size_t line_feeds = 0;
    size_t i = 0;
    while (i + BLOCK <= size) {
        __m128i lanes = _mm_setzero_si128();
        for (size_t blocks = 0; blocks < BLOCKS_PER_SUM && i + BLOCK <= size; blocks++, i += BLOCK) {
            for (size_t k = 0; k < BLOCK / VECTOR; k++)
                lanes = _mm_sub_epi8(lanes, line_feeds_of(bytes + i + VECTOR * k));
        }
        __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        line_feeds += static_cast<size_t>(_mm_cvtsi128_si32(sums))
            + static_cast<size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    }
    for (; i < size; i++)
        line_feeds += bytes[i] == '\n';
    bool unterminated = size > 0 && bytes[size - 1] != '\n';
    return line_feeds + (unterminated ? 1 : 0);
}

size_t count_lines(const char* bytes, size_t size)
{
    return processor_has_vectors ? count_lines_by_blocks(bytes, size) : count_lines_by_search(bytes, size);
}

// A cursor's next lines, up to `most`, a block of line-feeds at a time.
VECTOR_FUNCTION size_t find_lines_by_blocks(LineCursor* cursor, const char* end, LineRecord* room, size_t most)
{
    size_t found = 0;
    while (found < most) {
        const char* stop;
        if (cursor->line_feeds != 0) {
            stop = cursor->searched - BLOCK + std::countr_zero(cursor->line_feeds) + 1;
            cursor->line_feeds &= cursor->line_feeds - 1;
        } else if (static_cast<size_t>(end - cursor->searched) >= BLOCK) {
            cursor->line_feeds = line_feed_bits(cursor->searched);
            cursor->searched += BLOCK;
            continue;
        } else {
            if (cursor->start == end)
                break;
            const char* lf = find_byte(cursor->searched, static_cast<size_t>(end - cursor->searched), '\n');
            stop = lf != nullptr ? lf + 1 : end;
            cursor->searched = stop;
        }
        room[found++] = LineRecord {cursor->start, static_cast<uint64_t>(stop - cursor->start)};
        cursor->start = stop;
    }
    return found;
}

size_t find_lines(LineCursor* cursor, const char* end, LineRecord* room, size_t most)
{
    return processor_has_vectors ? find_lines_by_blocks(cursor, end, room, most)
                                 : find_lines_by_search(cursor, end, room, most);
}

#else
size_t count_lines(const char* bytes, size_t size)
{
    return count_lines_by_search(bytes, size);
}

size_t find_lines(LineCursor* cursor, const char* end, LineRecord* room, size_t most)
{
    return find_lines_by_search(cursor, end, room, most);
}

#endif

// A list is cut into segments, which threads count and then fill side by
// side, each a run of whole segments. Segment s holds the lines that start
// in its stretch of `segment_bytes` bytes: from just after the first
// line-feed before or at the stretch's start to the same point of the next.
struct Cutting {
    const char* bytes;
    size_t size;
    uint64_t segment_bytes;
    LineSegment* segments; // until summed, each one's first_line holds its count
    size_t segment_count;
    LineRecord* records;
};

// Where the first line that starts at or after `position` starts.
size_t line_start_from(const char* bytes, size_t size, uint64_t position)
{
    if (position >= size)
        return size;
    if (position == 0)
        return 0;
    size_t from = static_cast<size_t>(position) - 1;
    const char* lf = find_byte(bytes + from, size - from, '\n');
    return lf != nullptr ? static_cast<size_t>(lf - bytes) + 1 : size;
}

void count_segments_of_share(void* context, int share, int shares)
{
    Cutting* cutting = static_cast<Cutting*>(context);
    uint64_t begin, end;
    share_range(cutting->segment_count, share, shares, &begin, &end);
    uint64_t stretch = cutting->segment_bytes;
    size_t start = line_start_from(cutting->bytes, cutting->size, begin * stretch);
    for (uint64_t s = begin; s < end;) {
        size_t stop = line_start_from(cutting->bytes, cutting->size, (s + 1) * stretch);
        cutting->segments[s++] = LineSegment {start, count_lines(cutting->bytes + start, stop - start)};
        // The stretches a long line covers hold none and start where the
        // next line does: found once, not searched for again in each.
        for (; s < end && (s + 1) * stretch <= stop; s++)
            cutting->segments[s] = LineSegment {stop, 0};
        start = stop;
    }
}

// A share's records, found as a cursor finds them.
void fill_segments_of_share(void* context, int share, int shares)
{
    const Cutting* cutting = static_cast<const Cutting*>(context);
    uint64_t begin, end;
    share_range(cutting->segment_count, share, shares, &begin, &end);
    const LineSegment& first = cutting->segments[begin];
    const LineSegment& after = cutting->segments[end];
    const char* start = cutting->bytes + first.start;
    LineCursor cursor = {nullptr, 0, start, start, 0};
    find_lines(&cursor, cutting->bytes + after.start, cutting->records + first.first_line,
        static_cast<size_t>(after.first_line - first.first_line));
}

// Turns the segments' counts into their first lines and closes them with
// the end of the bytes; the count of lines.
uint64_t sum_segments(Cutting* cutting)
{
    uint64_t lines = 0;
    for (size_t s = 0; s < cutting->segment_count; s++) {
        uint64_t count = cutting->segments[s].first_line;
        cutting->segments[s].first_line = lines;
        lines += count;
    }
    cutting->segments[cutting->segment_count] = LineSegment {cutting->size, lines};
    return lines;
}

template <typename T> T* allocate_array(uint64_t count)
{
    if (count > SIZE_MAX / sizeof(T))
        return nullptr;
    return static_cast<T*>(std::malloc(static_cast<size_t>(count) * sizeof(T)));
}

// Counts the lines segment by segment in `shares` threads, then fills their
// records when `kind` keeps them.
InputStatus split_into_lines(InputBytes input, LineList* list, int shares, LineRecords kind, size_t segment_bytes)
{
    *list = LineList {input, nullptr, 0, nullptr, 0};
    shares = shares < 1 ? 1 : shares > MAX_WORKERS ? MAX_WORKERS : shares;
    Cutting cutting = {};
    cutting.bytes = input.bytes;
    cutting.size = input.size;
    cutting.segment_bytes = segment_bytes < 1 ? 1 : segment_bytes;
    uint64_t stretches = input.size / cutting.segment_bytes + (input.size % cutting.segment_bytes != 0);
    cutting.segment_count = stretches < 1 ? 1 : static_cast<size_t>(stretches);
    list->segments = allocate_array<LineSegment>(uint64_t {cutting.segment_count} + 1);
    if (list->segments == nullptr) {
        release_line_list(list);
        return InputStatus::no_storage;
    }
    list->segment_count = cutting.segment_count;
    cutting.segments = list->segments;
    run_shares(shares, count_segments_of_share, &cutting);
    uint64_t lines = sum_segments(&cutting);
    if (lines > 0 && kind == LineRecords::kept) {
        list->records = allocate_array<LineRecord>(lines);
        if (list->records == nullptr) {
            release_line_list(list);
            return InputStatus::no_storage;
        }
        advise_huge_pages(list->records, static_cast<size_t>(lines) * sizeof(LineRecord));
        cutting.records = list->records;
        run_shares(shares, fill_segments_of_share, &cutting);
    }
    list->line_count = static_cast<int64_t>(lines);
    return InputStatus::ok;
}

} // namespace

InputStatus make_line_list(InputBytes input, LineList* list)
{
    return split_into_lines(input, list, shares_for_bytes(input.size), LineRecords::kept, SEGMENT_BYTES);
}

InputStatus make_line_list_in_shares(InputBytes input, LineList* list, int shares)
{
    return split_into_lines(input, list, shares, LineRecords::kept, SEGMENT_BYTES);
}

InputStatus make_line_list_without_records(InputBytes input, LineList* list)
{
    return split_into_lines(input, list, shares_for_bytes(input.size), LineRecords::found_as_read, SEGMENT_BYTES);
}

InputStatus make_line_list_cut(InputBytes input, LineList* list, LineRecords kind, int shares, size_t segment_bytes)
{
    return split_into_lines(input, list, shares, kind, segment_bytes);
}

namespace {

// The last segment that starts at or before line `line`.
size_t segment_of_line(const LineList& list, uint64_t line)
{
    size_t low = 0, high = list.segment_count; // the closing segment may be the one
    while (low < high) {
        size_t middle = low + (high - low + 1) / 2;
        if (list.segments[middle].first_line <= line)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

} // namespace

// Lines skipped at a time on the way to a cursor's first line, their
// records made on the stack: the DOS build, whose stack is small, takes
// fewer at a time.
#ifndef PAIRSIFT_CURSOR_SKIP_LINES
#define PAIRSIFT_CURSOR_SKIP_LINES 64
#endif
constexpr size_t SKIPPED_AT_ONCE = PAIRSIFT_CURSOR_SKIP_LINES;

LineCursor line_cursor(const LineList& list, uint64_t first)
{
    LineCursor cursor = {&list, 0, list.input.bytes, list.input.bytes, 0};
    if (list.records != nullptr) {
        cursor.next = first;
        return cursor;
    }
    if (list.segments != nullptr) {
        const LineSegment& segment = list.segments[segment_of_line(list, first)];
        cursor.next = segment.first_line;
        cursor.start = cursor.searched = list.input.bytes + segment.start;
    }
    LineRecord room[SKIPPED_AT_ONCE];
    const LineRecord* lines;
    while (cursor.next < first) {
        uint64_t left = first - cursor.next;
        size_t most = left < SKIPPED_AT_ONCE ? static_cast<size_t>(left) : SKIPPED_AT_ONCE;
        if (next_lines(&cursor, room, most, &lines) == 0)
            break;
    }
    return cursor;
}

size_t next_lines(LineCursor* cursor, LineRecord* room, size_t most, const LineRecord** lines)
{
    const LineList& list = *cursor->list;
    uint64_t left = static_cast<uint64_t>(list.line_count) - cursor->next;
    if (left < most)
        most = static_cast<size_t>(left);
    if (list.records != nullptr) {
        *lines = list.records + cursor->next;
    } else {
        // Never more than were counted, though a mapped input cut short
        // since (its pages read as zeros) may give fewer.
        most = find_lines(cursor, list.input.bytes + list.input.size, room, most);
        *lines = room;
    }
    cursor->next += most;
    return most;
}

InputStatus load_open_line_list(
    InputFile* file, FilesBeingWritten written, LineRecords kind, size_t most, LineList* list)
{
    *list = LineList {};
    InputBytes input;
    InputStatus status = read_open_input_file(file, written, most, &input);
    if (status == InputStatus::outgrown) {
        list->input = input;
        return status;
    }
    if (status == InputStatus::ok)
        status = kind == LineRecords::kept ? make_line_list(input, list) : make_line_list_without_records(input, list);
    if (status == InputStatus::ok && input_was_cut(list->input))
        status = InputStatus::cut;
    if (status != InputStatus::ok)
        release_line_list(list);
    return status;
}

InputStatus load_line_list(const char* path, FilesBeingWritten written, LineRecords kind, LineList* list)
{
    *list = LineList {};
    InputFile file;
    InputStatus status = open_input_file(path, &file);
    if (status != InputStatus::ok)
        return status;
    status = load_open_line_list(&file, written, kind, SIZE_MAX, list);
    close_input_file(&file);
    if (status == InputStatus::outgrown) {
        release_line_list(list);
        return InputStatus::no_storage;
    }
    return status;
}

int64_t line_list_bytes_used(const LineList& list)
{
    return RECORD_SIZE * (list.line_count + 1) + static_cast<int64_t>(list.input.size) + list.line_count;
}

void release_line_list(LineList* list)
{
    std::free(list->records);
    std::free(list->segments);
    release_input_bytes(&list->input);
    *list = LineList {};
}
