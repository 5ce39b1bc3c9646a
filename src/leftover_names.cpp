#include "leftover_names.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "path_text.h"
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

bool is_random_digit(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f');
}

// The tag of a temporary name, `.1234-5678.0123456789abcdef` between the
// report's name and the suffix: whether the run that made it has ended,
// so that what it left may go. A name without an identity is nobody's
// that can be told, and stays.
bool tag_run_has_ended(const char* tag, size_t size)
{
    RunIdentity run;
    return size > 1 && size < RUN_TAG_SIZE_MAX && tag[0] == '.' && parse_tagged_identity(tag + 1, size - 1, &run)
        && run_has_ended(run);
}

// What a directory scan looks for: temporary names of one report.
struct LeftoverSearch {
    const char* directory;
    const char* base; // the report's own name, without its directory
};

bool starts_with(const char* text, const char* start, size_t size)
{
    return std::strncmp(text, start, size) == 0;
}

// A temporary name of the report whose run has ended: a killed run's.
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
    return tag_run_has_ended(tag, tag_size);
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
    // The identity, then `-` and the serial, then the random part.
    const char* middle = entry + prefix_size;
    size_t middle_size = size - prefix_size - suffix_size;
    size_t random_at = middle_size;
    while (random_at > 0 && is_random_digit(middle[random_at - 1]))
        random_at--;
    if (random_at == 0 || middle[random_at - 1] != '.' || middle_size - random_at != RANDOM_PART_DIGITS) {
        // An older run's name, without a random part.
        random_at = middle_size + 1;
    }
    middle_size = random_at - 1;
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

namespace {

// Files of the run's own are told apart by a serial.
std::atomic<unsigned long> next_run_file_serial {0};

// `.` and RANDOM_PART_DIGITS hex digits from the system's generator.
size_t write_random_part(char* out)
{
    static const char DIGITS[] = "0123456789abcdef";
    uint64_t random = random_seed();
    out[0] = '.';
    for (size_t i = 0; i < RANDOM_PART_DIGITS; i++)
        out[1 + i] = DIGITS[(random >> (4 * i)) & 0xF];
    out[1 + RANDOM_PART_DIGITS] = '\0';
    return 1 + RANDOM_PART_DIGITS;
}

} // namespace

size_t write_run_tag(char* out)
{
    RunIdentity run;
    out[0] = '\0';
    if (!this_run(&run))
        return 0;
    out[0] = '.';
    size_t size = 1 + write_run_identity(run, out + 1);
    return size + write_random_part(out + size);
}

void write_run_file_name(unsigned long serial, char* out)
{
    RunIdentity run;
    // Asked for only where unnamed files need names, and so runs have an
    // identity.
    if (!this_run(&run))
        run = RunIdentity {0, 0};
    char identity[RUN_TAG_SIZE_MAX];
    char random[RANDOM_PART_DIGITS + 2];
    (void)write_run_identity(run, identity);
    (void)write_random_part(random);
    std::snprintf(out, RUN_FILE_NAME_SIZE_MAX, "%s%s-%lu%s%s", RUN_FILE_PREFIX, identity, serial, random,
        RUN_FILE_SUFFIX);
}

FileHandle create_run_file(const char* directory, UnnamedUse use)
{
    char name[RUN_FILE_NAME_SIZE_MAX];
    bool taken = true;
    FileHandle file = NO_FILE;
    for (int tries = 0; file == NO_FILE && taken && tries < RUN_NAME_TRIES; tries++) {
        write_run_file_name(next_run_file_serial.fetch_add(1), name);
        file = create_unnamed_file(directory, name, use, &taken);
    }
    return file;
}

bool exchange_names(const char* a, const char* b)
{
    char name[RUN_FILE_NAME_SIZE_MAX];
    bool taken = true;
    bool exchanged = false;
    for (int tries = 0; !exchanged && taken && tries < RUN_NAME_TRIES; tries++) {
        write_run_file_name(next_run_file_serial.fetch_add(1), name);
        exchanged = exchange_files(a, b, name, &taken);
    }
    return exchanged;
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

bool parse_tagged_identity(const char* text, size_t size, RunIdentity* run)
{
    const char* dot = static_cast<const char*>(std::memchr(text, '.', size));
    if (dot == nullptr)
        return parse_run_identity(text, size, run);
    size_t identity_size = static_cast<size_t>(dot - text);
    size_t random_size = size - identity_size - 1;
    if (random_size != RANDOM_PART_DIGITS)
        return false;
    for (size_t i = 0; i < random_size; i++) {
        if (!is_random_digit(dot[1 + i]))
            return false;
    }
    return parse_run_identity(text, identity_size, run);
}

void remove_leftovers_of_ended_runs(const char* report, const char* own)
{
    RunIdentity run;
    if (!this_run(&run)) {
        (void)remove_file(own);
        return;
    }
    char* directory = path_directory(report);
    if (directory == nullptr)
        return;
    size_t base = std::strlen(directory);
    LeftoverSearch search = {directory, report + base};
    for_each_name(directory, remove_if_leftover, &search);
    std::free(directory);
}
