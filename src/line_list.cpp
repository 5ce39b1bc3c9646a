#include "line_list.h"

#include <cstdlib>
#include <cstring>

namespace {

size_t count_lines(const char* bytes, size_t size)
{
    size_t lines = 0;
    const char* end = bytes + size;
    for (const char* p = bytes; p < end; p++) {
        p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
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
        const char* lf = static_cast<const char*>(std::memchr(start, '\n', static_cast<size_t>(end - start)));
        const char* stop = lf != nullptr ? lf + 1 : end;
        records->text = start;
        records->length = static_cast<uint64_t>(stop - start);
        records++;
        start = stop;
    }
}

} // namespace

bool make_line_list(InputBytes input, LineList* list)
{
    list->input = input;
    list->records = nullptr;
    list->line_count = 0;
    size_t lines = count_lines(input.bytes, input.size);
    if (lines > 0) {
        if (lines > SIZE_MAX / sizeof(LineRecord)) {
            release_line_list(list);
            return false;
        }
        list->records = static_cast<LineRecord*>(std::malloc(lines * sizeof(LineRecord)));
        if (list->records == nullptr) {
            release_line_list(list);
            return false;
        }
        fill_records(input.bytes, input.size, list->records);
    }
    list->line_count = static_cast<int64_t>(lines);
    return true;
}

bool load_line_list(const char* path, LineList* list, int64_t* bytes_used, int64_t* line_count)
{
    *bytes_used = 0;
    *line_count = 0;
    InputBytes input;
    if (!read_input_file(path, &input) || !make_line_list(input, list))
        return false;
    *bytes_used = line_list_bytes_used(*list);
    *line_count = list->line_count;
    return true;
}

int64_t line_list_bytes_used(const LineList& list)
{
    return RECORD_SIZE * (list.line_count + 1) + static_cast<int64_t>(list.input.size) + list.line_count;
}

void release_line_list(LineList* list)
{
    std::free(list->records);
    list->records = nullptr;
    list->line_count = 0;
    release_input_bytes(&list->input);
}
