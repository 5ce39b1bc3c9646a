#include "leftover_names.h"

#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "report_files.h"

namespace {

// The tag of a temporary name, `.1234` between the report's name and the
// suffix, or none: whether the run that made it has ended, so that what it
// left may go. No tag is an older program's, or a killed one's.
bool run_has_ended(const char* tag, size_t size)
{
    if (size == 0)
        return true;
    if (size < 2 || tag[0] != '.' || size >= RUN_TAG_SIZE_MAX)
        return false;
    uint64_t id = 0;
    for (size_t i = 1; i < size; i++) {
        if (tag[i] < '0' || tag[i] > '9')
            return false;
        id = id * 10 + static_cast<uint64_t>(tag[i] - '0');
    }
    return process_has_ended(id);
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

// The name of a file a run made without a name of its own to keep
// (`.pairsift-1234-7.tmp`: a Windows file marked to be deleted, a link
// that trades two names, a POSIX scratch file removed at once) whose run
// has ended in the moment it had it.
bool is_run_file_of_ended_run(const char* entry)
{
    size_t prefix_size = std::strlen(RUN_FILE_PREFIX);
    size_t suffix_size = std::strlen(RUN_FILE_SUFFIX);
    size_t size = std::strlen(entry);
    if (size <= prefix_size + suffix_size || !starts_with(entry, RUN_FILE_PREFIX, prefix_size)
        || std::strcmp(entry + size - suffix_size, RUN_FILE_SUFFIX) != 0)
        return false;
    uint64_t id = 0;
    size_t at = prefix_size;
    for (; at < size - suffix_size && entry[at] >= '0' && entry[at] <= '9'; at++)
        id = id * 10 + static_cast<uint64_t>(entry[at] - '0');
    if (at == prefix_size || entry[at] != '-')
        return false;
    for (at++; at < size - suffix_size; at++) {
        if (entry[at] < '0' || entry[at] > '9')
            return false;
    }
    return process_has_ended(id);
}

void remove_if_leftover(const char* entry, void* context)
{
    const LeftoverSearch& search = *static_cast<const LeftoverSearch*>(context);
    if (!is_leftover(entry, search) && !is_run_file_of_ended_run(entry))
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
    char* directory = directory_of(report);
    if (directory == nullptr)
        return;
    size_t base = std::strlen(directory);
    LeftoverSearch search = {directory, report + base, own + base};
    (void)remove_file(own);
    for_each_name(directory, remove_if_leftover, &search);
    std::free(directory);
}
