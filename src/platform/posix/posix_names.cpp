// Names on POSIX: renames and exchanges, files without a name, listing
// a directory, and the directory's lock.
#include "platform.h"

#include "path_text.h"
#include "posix_shared.h"

#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

bool replace_file(const char* from, const char* to)
{
    return std::rename(from, to) == 0;
}

const char TEMPORARY_PREFIX[] = ".";
const char TEMPORARY_SUFFIX[] = ".pairsift-tmp";

namespace {

const char* directory_or_current(const char* directory)
{
    return *directory == '\0' ? "." : directory;
}

// Scratch where the file system has no O_TMPFILE is made under the name
// it is given and removed at once.
FileHandle create_removed_file(const char* directory, const char* name, bool* name_taken)
{
    char path[PATH_SIZE_MAX];
    if (!join_path(directory, name, '/', path, sizeof path))
        return NO_FILE;
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *name_taken = errno == EEXIST;
        return NO_FILE;
    }
    unlink(path);
    return fd;
}

// A file made with O_TMPFILE is given a name through its /proc entry, which
// needs no privilege; without /proc it could never be put in place.
bool proc_links_work()
{
    static const bool works = access("/proc/self/fd", X_OK) == 0;
    return works;
}

#if defined(__linux__) && defined(O_TMPFILE)
// A file that never had a name, where the system and the file system
// allow one; -1 where not.
int open_without_name(const char* directory)
{
    return open(directory_or_current(directory), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}
#else
int open_without_name(const char*)
{
    return -1;
}
#endif

} // namespace

FileHandle create_unnamed_file(const char* directory, const char* name, UnnamedUse use, bool* name_taken)
{
    *name_taken = false;
    if (use == UnnamedUse::scratch || proc_links_work()) {
        int fd = open_without_name(directory);
        if (fd >= 0)
            return fd;
    }
    return use == UnnamedUse::scratch ? create_removed_file(directory, name, name_taken) : NO_FILE;
}

bool name_unnamed_file(FileHandle file, const char* name)
{
    char entry[64];
    std::snprintf(entry, sizeof entry, "/proc/self/fd/%d", fd_of(file));
    return linkat(AT_FDCWD, entry, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
}

void for_each_name(const char* directory, void (*visit)(const char* name, void* context), void* context)
{
    DIR* listing = opendir(directory_or_current(directory));
    if (listing == nullptr)
        return;
    while (struct dirent* entry = readdir(listing))
        visit(entry->d_name, context);
    closedir(listing);
}

LockAttempt try_lock_directory(const char* directory, DirectoryLock* lock)
{
    int fd = open(directory_or_current(directory), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return LockAttempt::unavailable;
    int locked;
    while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        bool busy = errno == EWOULDBLOCK;
        close(fd);
        return busy ? LockAttempt::busy : LockAttempt::unavailable;
    }
    lock->value = fd;
    return LockAttempt::locked;
}

void unlock_directory(DirectoryLock lock)
{
    // Closing the descriptor drops the lock.
    close(static_cast<int>(lock.value));
}

bool scratch_needs_names()
{
    return false;
}

#if defined(__linux__) && defined(RENAME_EXCHANGE)
// Needs no third name.
bool exchange_files(const char* a, const char* b, const char*, bool* name_taken)
{
    *name_taken = false;
    return renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0;
}

bool can_exchange_files()
{
    return true;
}
#else
bool exchange_files(const char*, const char*, const char*, bool* name_taken)
{
    *name_taken = false;
    return false;
}

bool can_exchange_files()
{
    return false;
}
#endif
