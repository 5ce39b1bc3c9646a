#include "leftover_names.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "report_files.h"

namespace {

// Enough for any 64-bit number a name carries without overflow.
constexpr size_t NUMBER_DIGITS_MAX = 19;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The decimal number at text[*at, size), ending at the first other byte.
bool parse_number(const char* text, size_t size, size_t* at, uint64_t* value)
{
    size_t begin = *at;
    uint64_t number = 0;
    for (; *at < size && is_digit(text[*at]); (*at)++) {
        if (*at - begin == NUMBER_DIGITS_MAX)
            return false;
        number = number * 10 + static_cast<uint64_t>(text[*at] - '0');
    }
    *value = number;
    return *at > begin;
}

// The tag of a temporary name, `.1234-5678` between the report's name and
// the suffix, or none: whether the run that made it has ended, so that
// what it left may go. No tag is an older program's, or a killed one's.
bool tag_run_has_ended(const char* tag, size_t size)
{
    if (size == 0)
        return true;
    RunIdentity run;
    return size < RUN_TAG_SIZE_MAX && tag[0] == '.' && parse_run_identity(tag + 1, size - 1, &run)
        && run_has_ended(run);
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
    return std::strcmp(entry, search.own) == 0 || tag_run_has_ended(tag, tag_size);
}

// The name of a file a run made without a name of its own to keep
// (`.pairsift-1234-5678-7.tmp`: a Windows file marked to be deleted, a
// link that trades two names, a POSIX scratch file removed at once) whose
// run has ended in the moment it had it.
bool is_run_file_of_ended_run(const char* entry)
{
    size_t prefix_size = std::strlen(RUN_FILE_PREFIX);
    size_t suffix_size = std::strlen(RUN_FILE_SUFFIX);
    size_t size = std::strlen(entry);
    if (size <= prefix_size + suffix_size || !starts_with(entry, RUN_FILE_PREFIX, prefix_size)
        || std::strcmp(entry + size - suffix_size, RUN_FILE_SUFFIX) != 0)
        return false;
    // The identity, then `-` and the serial.
    const char* middle = entry + prefix_size;
    size_t middle_size = size - prefix_size - suffix_size;
    size_t serial_at = middle_size;
    while (serial_at > 0 && is_digit(middle[serial_at - 1]))
        serial_at--;
    RunIdentity run;
    return serial_at > 1 && serial_at < middle_size && middle[serial_at - 1] == '-'
        && parse_run_identity(middle, serial_at - 1, &run) && run_has_ended(run);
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

size_t write_run_identity(RunIdentity run, char* out)
{
    unsigned long long process = run.process;
    unsigned long long start = run.start;
    int made = start == 0 ? std::snprintf(out, RUN_TAG_SIZE_MAX, "%llu", process)
                          : std::snprintf(out, RUN_TAG_SIZE_MAX, "%llu-%llu", process, start);
    return made > 0 ? static_cast<size_t>(made) : 0;
}

size_t write_run_tag(char* out)
{
    out[0] = '.';
    return 1 + write_run_identity(this_run(), out + 1);
}

void write_run_file_name(unsigned long serial, char* out)
{
    char identity[RUN_TAG_SIZE_MAX];
    (void)write_run_identity(this_run(), identity);
    std::snprintf(out, RUN_FILE_NAME_SIZE_MAX, "%s%s-%lu%s", RUN_FILE_PREFIX, identity, serial, RUN_FILE_SUFFIX);
}

bool parse_run_identity(const char* text, size_t size, RunIdentity* run)
{
    *run = RunIdentity {0, 0};
    size_t at = 0;
    if (!parse_number(text, size, &at, &run->process))
        return false;
    if (at == size)
        return true;
    if (text[at] != '-')
        return false;
    at++;
    return parse_number(text, size, &at, &run->start) && at == size && run->start != 0;
}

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
