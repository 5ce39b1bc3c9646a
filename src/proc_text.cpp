/*
 * Each parser walks its text with a moving pointer and leaves it unchanged. The statm, meminfo and
 * stat parsers find the start of a field and leave the digits to parse_decimal.
 * parse_memory_groups cuts its text into lines and has memory_group_of judge each; the groups
 * point into that text, so it must outlive them.
 */
#include "proc_text.h"

#include <cstring>

namespace {

constexpr char MEMINFO_AVAILABLE[] = "MemAvailable:";
constexpr int STATM_FIELDS = 6;
// The first space after the name precedes field 3, so the 20th precedes field 22.
constexpr int START_FIELD_AFTER_NAME = 20;
constexpr char CGROUP_V2_LINE[] = "0::";
constexpr char MEMORY_CONTROLLER[] = "memory";

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

const char* line_end(const char* line)
{
    const char* end = std::strchr(line, '\n');
    return end != nullptr ? end : line + std::strlen(line);
}

// A line of /proc/self/cgroup, `id:controllers:path`, as a memory group
// when it is v2's or v1's memory controller's.
bool memory_group_of(const char* line, const char* end, MemoryGroup* group)
{
    size_t v2_size = sizeof CGROUP_V2_LINE - 1;
    if (static_cast<size_t>(end - line) >= v2_size && std::strncmp(line, CGROUP_V2_LINE, v2_size) == 0) {
        *group = MemoryGroup {"/sys/fs/cgroup", line + v2_size, static_cast<size_t>(end - line - v2_size),
            "memory.max", "memory.current"};
        return true;
    }
    // The line ends at `end`, not at a NUL, so the search is bounded: a colon of the next line
    // must not count.
    const char* controllers = static_cast<const char*>(std::memchr(line, ':', static_cast<size_t>(end - line)));
    if (controllers == nullptr)
        return false;
    controllers++;
    const char* path = static_cast<const char*>(std::memchr(controllers, ':', static_cast<size_t>(end - controllers)));
    size_t controller_size = sizeof MEMORY_CONTROLLER - 1;
    // Comparing lengths first keeps memory_pressure from passing for memory.
    if (path == nullptr || static_cast<size_t>(path - controllers) != controller_size
        || std::strncmp(controllers, MEMORY_CONTROLLER, controller_size) != 0)
        return false;
    *group = MemoryGroup {"/sys/fs/cgroup/memory", path + 1, static_cast<size_t>(end - path - 1),
        "memory.limit_in_bytes", "memory.usage_in_bytes"};
    return true;
}

} // namespace

bool parse_decimal(const char* text, uint64_t* value)
{
    if (!is_digit(*text))
        return false;
    uint64_t number = 0;
    for (; is_digit(*text); text++)
        number = number * 10 + static_cast<uint64_t>(*text - '0');
    *value = number;
    return true;
}

bool parse_statm(const char* text, uint64_t* mapped_pages, uint64_t* data_pages)
{
    // All six fields are read before either result is set, so a short text leaves the caller's
    // values alone.
    uint64_t fields[STATM_FIELDS];
    const char* p = text;
    for (uint64_t& field : fields) {
        while (*p == ' ')
            p++;
        if (!parse_decimal(p, &field))
            return false;
        while (is_digit(*p))
            p++;
    }
    *mapped_pages = fields[0];
    *data_pages = fields[5];
    return true;
}

bool parse_meminfo_available(const char* text, uint64_t* bytes)
{
    const char* field = std::strstr(text, MEMINFO_AVAILABLE);
    if (field == nullptr)
        return false;
    field += sizeof MEMINFO_AVAILABLE - 1;
    while (*field == ' ')
        field++;
    uint64_t kilobytes = 0;
    if (!parse_decimal(field, &kilobytes))
        return false;
    *bytes = kilobytes * 1024;
    return true;
}

uint64_t parse_stat_start(const char* text)
{
    // Searching from the end skips parentheses inside the name: after the first one in "(x) 1 2
    // (y)", the name's own 1 and 2 would be counted as fields.
    const char* at = std::strrchr(text, ')');
    for (int field = 0; at != nullptr && field < START_FIELD_AFTER_NAME; field++)
        at = std::strchr(at + 1, ' ');
    uint64_t start = 0;
    if (at == nullptr || !parse_decimal(at + 1, &start))
        return 0;
    return start;
}

int parse_memory_groups(const char* text, MemoryGroup* groups, int most)
{
    int found = 0;
    for (const char* line = text; *line != '\0' && found < most;) {
        const char* end = line_end(line);
        // A line that is no memory group leaves `found` alone, so the next line reuses the slot.
        if (memory_group_of(line, end, &groups[found]))
            found++;
        // A last line without a newline stops at the NUL, which ends the loop.
        line = *end == '\n' ? end + 1 : end;
    }
    return found;
}
