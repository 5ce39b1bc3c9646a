#include "leftover_names.h"

#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// Where the last part of a path starts.
size_t base_of(const char* name)
{
    size_t base = std::strlen(name);
    while (base > 0 && !is_separator(name[base - 1]))
        base--;
    return base;
}

// What a directory scan looks for: temporary names of one report.
struct LeftoverSearch {
    const char* directory;
    const char* base; // the report's own name, without its directory
    const char* own;  // this run's temporary name for it, without its directory
};

bool starts_with(const char* text, const char* start, size_t size)
{
    return std::strncmp(text, start, size) == 0;
}

// A temporary name of the report whose run has ended: a killed run's, or
// one under this run's own name, which no live run can hold before this
// run makes it.
bool is_leftover(const char* entry, const LeftoverSearch& search)
{
    size_t prefix_size = std::strlen(TEMPORARY_PREFIX);
    size_t base_size = std::strlen(search.base);
    size_t suffix_size = std::strlen(TEMPORARY_SUFFIX);
    size_t size = std::strlen(entry);
    if (size < prefix_size + base_size + suffix_size || !starts_with(entry, TEMPORARY_PREFIX, prefix_size)
        || !starts_with(entry + prefix_size, search.base, base_size)
        || std::strcmp(entry + size - suffix_size, TEMPORARY_SUFFIX) != 0)
        return false;
    const char* tag = entry + prefix_size + base_size;
    size_t tag_size = size - prefix_size - base_size - suffix_size;
    return std::strcmp(entry, search.own) == 0 || run_has_ended(tag, tag_size);
}

void remove_if_leftover(const char* entry, void* context)
{
    const LeftoverSearch& search = *static_cast<const LeftoverSearch*>(context);
    if (!is_leftover(entry, search))
        return;
    size_t directory_size = std::strlen(search.directory);
    size_t entry_size = std::strlen(entry);
    char* path = static_cast<char*>(std::malloc(directory_size + entry_size + 1));
    if (path == nullptr)
        return;
    std::memcpy(path, search.directory, directory_size);
    std::memcpy(path + directory_size, entry, entry_size + 1);
    (void)remove_file(path);
    std::free(path);
}


} // namespace

void remove_leftovers_of_ended_runs(const char* report, const char* own)
{
    size_t base = base_of(report);
    char* directory = static_cast<char*>(std::malloc(base + 1));
    if (directory == nullptr)
        return;
    std::memcpy(directory, report, base);
    directory[base] = '\0';
    LeftoverSearch search = {directory, report + base, own + base};
    (void)remove_file(own);
    for_each_name(directory, remove_if_leftover, &search);
    std::free(directory);
}
