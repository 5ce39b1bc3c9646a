// Names on MS-DOS: remove, replace, create, list. One program runs at a
// time, so there is no lock, no run identity and no unnamed file.
#include <cstring>

#include "dos_shared.h"

using dos_platform::has_wildcard;

bool remove_file(const char* path)
{
    return dos_delete(path);
}

// DOS renames only to a name not taken: the old file goes first, so for a
// moment neither name holds the report.
bool replace_file(const char* from, const char* to)
{
    uint16_t attributes;
    if (dos_attributes(to, &attributes) && !dos_delete(to))
        return false;
    return dos_rename(from, to);
}

// One program runs at a time: a name not there now is this run's.
FileHandle create_new_file(const char* path)
{
    uint16_t attributes;
    if (has_wildcard(path) || dos_attributes(path, &attributes))
        return NO_FILE;
    return dos_platform::remember(dos_create(path), path);
}

// The DOS way of naming a scratch copy, within 8.3 for every report name.
const char TEMPORARY_PREFIX[] = "";
const char TEMPORARY_SUFFIX[] = ".$$$";

// Every file here has a name: what a run killed (reset, power) left, the
// next run removes.
FileHandle create_unnamed_file(const char*, const char*, UnnamedUse, bool* name_taken)
{
    *name_taken = false;
    return NO_FILE;
}

bool name_unnamed_file(FileHandle, const char*)
{
    return false;
}

// One program runs at a time: a run has no identity for names to carry,
// and no other run's names are ever found.
bool this_run(RunIdentity*)
{
    return false;
}

bool run_has_ended(RunIdentity)
{
    return false;
}

void for_each_name(const char* directory, void (*visit)(const char* name, void* context), void* context)
{
    constexpr size_t PATTERN_SIZE = 128;
    static const char ALL_NAMES[] = "*.*";
    size_t size = std::strlen(directory);
    if (size + sizeof ALL_NAMES > PATTERN_SIZE)
        return;
    char pattern[PATTERN_SIZE];
    std::memcpy(pattern, directory, size);
    std::memcpy(pattern + size, ALL_NAMES, sizeof ALL_NAMES);
    char name[DOS_FOUND_NAME_SIZE];
    for (bool found = dos_find_first(pattern, name); found; found = dos_find_next(name))
        visit(name, context);
}

// One program runs at a time: no lock is needed, nor can one be had.
LockAttempt try_lock_directory(const char*, DirectoryLock* lock)
{
    lock->value = 0;
    return LockAttempt::unavailable;
}

void unlock_directory(DirectoryLock)
{
}

// DOS has no call that swaps two names.
bool exchange_files(const char*, const char*, const char*, bool* name_taken)
{
    *name_taken = false;
    return false;
}

bool scratch_needs_names()
{
    return true;
}

bool can_exchange_files()
{
    return false;
}

// DOS has no links: a regular file has its one name. A device (CON, NUL,
// ...) answers to every directory's name of it and cannot be renamed.
int file_name_count(const char* path)
{
    uint16_t attributes;
    if (has_wildcard(path) || !dos_attributes(path, &attributes) || (attributes & DOS_ATTRIBUTE_DIRECTORY) != 0)
        return 0;
    int handle = dos_open(path, DOS_READ);
    if (handle == DOS_NO_HANDLE)
        return 0;
    bool device = dos_is_device(handle);
    dos_close(handle);
    return device ? 0 : 1;
}
