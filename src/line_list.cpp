#include "line_list.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "byte_search.h"
#include "worker_pool.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)
// Lines are found 64 bytes at a time, one bit per line-feed: on lines of a
// few dozen bytes a memchr call per line cost more than the search itself.
constexpr size_t BLOCK = 64;

uint64_t line_feed_bits(const char* p)
{
    const __m128i line_feeds = _mm_set1_epi8('\n');
    uint64_t bits = 0;
    for (int i = 0; i < 4; i++) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, line_feeds))))
            << (16 * i);
    }
    return bits;
}

size_t count_lines(const char* bytes, size_t size)
{
    size_t line_feeds = 0;
    size_t i = 0;
    for (; i + BLOCK <= size; i += BLOCK)
        line_feeds += static_cast<size_t>(std::popcount(line_feed_bits(bytes + i)));
    for (; i < size; i++)
        line_feeds += bytes[i] == '\n';
    bool unterminated = size > 0 && bytes[size - 1] != '\n';
    return line_feeds + (unterminated ? 1 : 0);
}

void fill_records(const char* bytes, size_t size, LineRecord* records)
{
    const char* start = bytes;
    size_t i = 0;
    for (; i + BLOCK <= size; i += BLOCK) {
        for (uint64_t bits = line_feed_bits(bytes + i); bits != 0; bits &= bits - 1) {
            const char* stop = bytes + i + std::countr_zero(bits) + 1;
            records->text = start;
            records->length = static_cast<uint64_t>(stop - start);
            records++;
            start = stop;
        }
    }
    const char* end = bytes + size;
    while (start < end) {
        const char* lf = find_byte(bytes + i, static_cast<size_t>(end - (bytes + i)), '\n');
        const char* stop = lf != nullptr ? lf + 1 : end;
        records->text = start;
        records->length = static_cast<uint64_t>(stop - start);
        records++;
        start = stop;
        i = static_cast<size_t>(stop - bytes);
    }
}
#else

size_t count_lines(const char* bytes, size_t size)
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

void fill_records(const char* bytes, size_t size, LineRecord* records)
{
    const char* end = bytes + size;
    const char* start = bytes;
    while (start < end) {
        const char* lf = find_byte(start, static_cast<size_t>(end - start), '\n');
        const char* stop = lf != nullptr ? lf + 1 : end;
        records->text = start;
        records->length = static_cast<uint64_t>(stop - start);
        records++;
        start = stop;
    }
}

#endif

// Large inputs are cut into chunks, one per thread, that are counted and
// then filled side by side. A chunk holds the lines that start in its
// share of the bytes: from just after the first line-feed before or at
// the share's start, to the same point of the next share. A line longer
// than a share leaves the chunks it covers empty.
struct Chunks {
    const char* bytes;
    size_t size;
    size_t start[MAX_WORKERS + 1];  // each chunk's first byte, in order
    size_t lines[MAX_WORKERS];
    size_t first_line[MAX_WORKERS]; // the index of each chunk's first record
    LineRecord* records;
};

// Where the first line that starts at or after `position` starts.
size_t line_start_from(const char* bytes, size_t size, size_t position)
{
    if (position == 0 || position >= size)
        return position < size ? position : size;
    const char* lf = find_byte(bytes + position - 1, size - (position - 1), '\n');
    return lf != nullptr ? static_cast<size_t>(lf - bytes) + 1 : size;
}

void find_chunk(Chunks* chunks, int part, int parts)
{
    uint64_t begin, end;
    part_range(chunks->size, part, parts, &begin, &end);
    size_t start = line_start_from(chunks->bytes, chunks->size, static_cast<size_t>(begin));
    size_t stop = line_start_from(chunks->bytes, chunks->size, static_cast<size_t>(end));
    chunks->start[part] = start;
    if (part == parts - 1)
        chunks->start[parts] = chunks->size;
    chunks->lines[part] = count_lines(chunks->bytes + start, stop - start);
}

void find_chunk_part(void* context, int part, int parts)
{
    find_chunk(static_cast<Chunks*>(context), part, parts);
}

void fill_chunk_part(void* context, int part, int)
{
    const Chunks* chunks = static_cast<const Chunks*>(context);
    size_t start = chunks->start[part];
    fill_records(chunks->bytes + start, chunks->start[part + 1] - start, chunks->records + chunks->first_line[part]);
}

} // namespace

InputStatus make_line_list(InputBytes input, LineList* list)
{
    return make_line_list_in_parts(input, list, parts_for_bytes(input.size));
}

InputStatus make_line_list_in_parts(InputBytes input, LineList* list, int parts)
{
    *list = LineList {input, nullptr, 0};
    parts = parts < 1 ? 1 : parts > MAX_WORKERS ? MAX_WORKERS : parts;
    Chunks chunks = {};
    chunks.bytes = input.bytes;
    chunks.size = input.size;
    run_parts(parts, find_chunk_part, &chunks);
    size_t lines = 0;
    for (int part = 0; part < parts; part++) {
        chunks.first_line[part] = lines;
        lines += chunks.lines[part];
    }
    if (lines > 0) {
        if (lines > SIZE_MAX / sizeof(LineRecord)) {
            release_line_list(list);
            return InputStatus::no_storage;
        }
        list->records = static_cast<LineRecord*>(std::malloc(lines * sizeof(LineRecord)));
        if (list->records == nullptr) {
            release_line_list(list);
            return InputStatus::no_storage;
        }
        advise_huge_pages(list->records, lines * sizeof(LineRecord));
        chunks.records = list->records;
        run_parts(parts, fill_chunk_part, &chunks);
    }
    list->line_count = static_cast<int64_t>(lines);
    return InputStatus::ok;
}

InputStatus load_line_list(const char* path, FilesBeingWritten written, LineList* list)
{
    *list = LineList {};
    InputBytes input;
    InputStatus status = read_input_file(path, written, &input);
    if (status == InputStatus::ok)
        status = make_line_list(input, list);
    if (status == InputStatus::ok && input_was_cut(list->input))
        status = InputStatus::cut;
    if (status != InputStatus::ok)
        release_line_list(list);
    return status;
}

int64_t line_list_bytes_used(const LineList& list)
{
    return RECORD_SIZE * (list.line_count + 1) + static_cast<int64_t>(list.input.size) + list.line_count;
}

void release_line_list(LineList* list)
{
    std::free(list->records);
    release_input_bytes(&list->input);
    *list = LineList {};
}
