// The test build pairsift_failing: the program with the system calls its
// own objects make wrapped at link time (GNU ld --wrap), so that the n-th
// call of one kind fails with a chosen error, as a full disk, a failing
// device or a refused allocation would make it fail. Only the program's
// calls are counted: the C library's own start-up and internal calls are
// not wrapped.
//
// PAIRSIFT_FAIL=KIND:N:ERROR (e.g. write:17:ENOSPC) chooses the call; without
// it nothing fails. KIND:N+:ERROR fails the n-th call and every later one
// of the kind, as a disk that stays full. ERROR SHORT makes a read or write
// move half the bytes asked for (at least one), as a signal or the last
// free block of a disk may, without failing.
//
// PAIRSIFT_FAIL_RECORD=PATH makes the run write, as it exits, how many
// calls of each kind it made, whether the chosen one was reached and the
// descriptor it was made on, so that a sweep knows where to stop and can
// tell a lost line of standard output (whose errors the program ignores)
// from a lost report.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "failing_call_kinds.h"

namespace {

struct ErrorName {
    const char* name;
    int value;
};

constexpr ErrorName ERROR_NAMES[] = {
    {"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EACCES", EACCES}, {"EPERM", EPERM}, {"ENOMEM", ENOMEM},
    {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"EFBIG", EFBIG}, {"EDQUOT", EDQUOT}, {"EROFS", EROFS},
    {"EINTR", EINTR}, {"EAGAIN", EAGAIN}, {"ENOLCK", ENOLCK}, {"ENODEV", ENODEV}, {"EXDEV", EXDEV},
    {"EBUSY", EBUSY}, {"ENOENT", ENOENT}, {"EEXIST", EEXIST}, {"EINVAL", EINVAL}, {"ENOSYS", ENOSYS},
    {"EOPNOTSUPP", EOPNOTSUPP}, {"EOVERFLOW", EOVERFLOW},
};

// Not an errno: the call succeeds in part.
constexpr int SHORT_TRANSFER = -1;

struct Plan {
    int kind = -1; // none: nothing fails
    unsigned long call = 0;
    bool and_later = false;
    int error = 0;
};

Plan plan;
bool planned = false;
std::atomic<unsigned long> calls[FAILING_CALL_KIND_COUNT];
std::atomic<bool> reached {false};
std::atomic<int> failed_descriptor {-1};

int error_named(const char* name)
{
    if (strcmp(name, "SHORT") == 0)
        return SHORT_TRANSFER;
    for (const ErrorName& error : ERROR_NAMES)
        if (strcmp(error.name, name) == 0)
            return error.value;
    return 0;
}

void write_record();

// The first wrapped call comes from main, before any thread is started.
void read_plan()
{
    if (planned)
        return;
    planned = true;
    if (getenv("PAIRSIFT_FAIL_RECORD") != nullptr)
        atexit(write_record);
    const char* text = getenv("PAIRSIFT_FAIL");
    if (text == nullptr)
        return;
    char copy[64];
    if (strlen(text) >= sizeof copy)
        abort();
    strcpy(copy, text);
    char* call = strchr(copy, ':');
    char* error = call == nullptr ? nullptr : strchr(call + 1, ':');
    if (error == nullptr)
        abort();
    *call++ = '\0';
    *error++ = '\0';
    plan.kind = failing_call_kind_named(copy);
    char* end = nullptr;
    plan.call = strtoul(call, &end, 10);
    plan.and_later = *end == '+';
    plan.error = error_named(error);
    // A plan the build cannot carry out is the test's mistake: say so loudly.
    if (plan.kind < 0 || plan.call == 0 || plan.error == 0)
        abort();
}

// True when this call, the next of its kind, is the one to fail.
bool fails(FailingCallKind kind, int descriptor = -1)
{
    read_plan();
    unsigned long number = calls[kind].fetch_add(1) + 1;
    if (kind != plan.kind || number < plan.call || (number > plan.call && !plan.and_later))
        return false;
    if (number == plan.call) {
        reached = true;
        failed_descriptor = descriptor;
    }
    return true;
}

// The size a shortened transfer moves.
size_t shortened(size_t size)
{
    return size > 1 ? size / 2 : size;
}

// True when the plan shortens transfers of this kind instead of failing them.
bool cuts_short(FailingCallKind kind)
{
    read_plan();
    return plan.error == SHORT_TRANSFER && plan.kind == kind;
}

// The call made, or failed with the plan's error and `failed` returned.
template <typename Result, typename Real, typename... Arguments>
Result failing_or_real_on(int descriptor, FailingCallKind kind, Result failed, Real real, Arguments... arguments)
{
    if (fails(kind, descriptor)) {
        errno = plan.error;
        return failed;
    }
    return static_cast<Result>(real(arguments...));
}

template <typename Result, typename Real, typename... Arguments>
Result failing_or_real(FailingCallKind kind, Result failed, Real real, Arguments... arguments)
{
    return failing_or_real_on(-1, kind, failed, real, arguments...);
}

} // namespace

extern "C" {

int __real_open(const char* path, int flags, ...);
ssize_t __real_read(int fd, void* buffer, size_t size);
ssize_t __real_pread(int fd, void* buffer, size_t size, off_t offset);
ssize_t __real_write(int fd, const void* data, size_t size);
ssize_t __real_pwrite(int fd, const void* data, size_t size, off_t offset);
int __real_close(int fd);
off_t __real_lseek(int fd, off_t offset, int whence);
int __real_rename(const char* from, const char* to);
int __real_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
int __real_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
int __real_unlink(const char* path);
void* __real_mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset);
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
int __real_stat(const char* path, struct stat* status);
int __real_lstat(const char* path, struct stat* status);
int __real_fstat(int fd, struct stat* status);
int __real_statvfs(const char* path, struct statvfs* status);
int __real_ftruncate(int fd, off_t size);
int __real_fchmod(int fd, mode_t mode);
int __real_flock(int fd, int operation);
DIR* __real_opendir(const char* path);
int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*), void* argument);
int __real_sem_init(sem_t* semaphore, int shared, unsigned value);
ssize_t __real_getrandom(void* buffer, size_t size, unsigned flags);
int __real_sched_getaffinity(pid_t process, size_t size, cpu_set_t* set);
int __real_setrlimit(int resource, const struct rlimit* limit);

int __wrap_open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list rest;
        va_start(rest, flags);
        mode = static_cast<mode_t>(va_arg(rest, int));
        va_end(rest);
    }
    return failing_or_real(FAIL_OPEN, -1, __real_open, path, flags, mode);
}

ssize_t __wrap_read(int fd, void* buffer, size_t size)
{
    if (cuts_short(FAIL_READ))
        return __real_read(fd, buffer, fails(FAIL_READ, fd) ? shortened(size) : size);
    return failing_or_real_on(fd, FAIL_READ, -1, __real_read, fd, buffer, size);
}

ssize_t __wrap_pread(int fd, void* buffer, size_t size, off_t offset)
{
    if (cuts_short(FAIL_READ))
        return __real_pread(fd, buffer, fails(FAIL_READ, fd) ? shortened(size) : size, offset);
    return failing_or_real_on(fd, FAIL_READ, -1, __real_pread, fd, buffer, size, offset);
}

ssize_t __wrap_write(int fd, const void* data, size_t size)
{
    if (cuts_short(FAIL_WRITE))
        return __real_write(fd, data, fails(FAIL_WRITE, fd) ? shortened(size) : size);
    return failing_or_real_on(fd, FAIL_WRITE, -1, __real_write, fd, data, size);
}

ssize_t __wrap_pwrite(int fd, const void* data, size_t size, off_t offset)
{
    if (cuts_short(FAIL_WRITE))
        return __real_pwrite(fd, data, fails(FAIL_WRITE, fd) ? shortened(size) : size, offset);
    return failing_or_real_on(fd, FAIL_WRITE, -1, __real_pwrite, fd, data, size, offset);
}

// Linux releases the descriptor even when close reports an error.
int __wrap_close(int fd)
{
    bool failing = fails(FAIL_CLOSE, fd);
    int closed = __real_close(fd);
    if (failing) {
        errno = plan.error;
        return -1;
    }
    return closed;
}

off_t __wrap_lseek(int fd, off_t offset, int whence)
{
    return failing_or_real_on(fd, FAIL_SEEK, off_t(-1), __real_lseek, fd, offset, whence);
}

int __wrap_rename(const char* from, const char* to)
{
    return failing_or_real(FAIL_RENAME, -1, __real_rename, from, to);
}

int __wrap_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)
{
    return failing_or_real(FAIL_EXCHANGE, -1, __real_renameat2, from_dir, from, to_dir, to, flags);
}

int __wrap_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags)
{
    return failing_or_real(FAIL_LINK, -1, __real_linkat, from_dir, from, to_dir, to, flags);
}

int __wrap_unlink(const char* path)
{
    return failing_or_real(FAIL_UNLINK, -1, __real_unlink, path);
}

void* __wrap_mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset)
{
    return failing_or_real_on(fd, FAIL_MAP, MAP_FAILED, __real_mmap, address, size, protection, flags, fd, offset);
}

void* __wrap_malloc(size_t size)
{
    return failing_or_real(FAIL_ALLOCATE, static_cast<void*>(nullptr), __real_malloc, size);
}

void* __wrap_calloc(size_t count, size_t size)
{
    return failing_or_real(FAIL_ALLOCATE, static_cast<void*>(nullptr), __real_calloc, count, size);
}

void* __wrap_realloc(void* block, size_t size)
{
    return failing_or_real(FAIL_ALLOCATE, static_cast<void*>(nullptr), __real_realloc, block, size);
}

int __wrap_stat(const char* path, struct stat* status)
{
    return failing_or_real(FAIL_STAT, -1, __real_stat, path, status);
}

int __wrap_lstat(const char* path, struct stat* status)
{
    return failing_or_real(FAIL_STAT, -1, __real_lstat, path, status);
}

int __wrap_fstat(int fd, struct stat* status)
{
    return failing_or_real_on(fd, FAIL_STAT, -1, __real_fstat, fd, status);
}

int __wrap_statvfs(const char* path, struct statvfs* status)
{
    return failing_or_real(FAIL_STAT, -1, __real_statvfs, path, status);
}

int __wrap_ftruncate(int fd, off_t size)
{
    return failing_or_real_on(fd, FAIL_TRUNCATE, -1, __real_ftruncate, fd, size);
}

int __wrap_fchmod(int fd, mode_t mode)
{
    return failing_or_real_on(fd, FAIL_CHMOD, -1, __real_fchmod, fd, mode);
}

int __wrap_flock(int fd, int operation)
{
    return failing_or_real_on(fd, FAIL_LOCK, -1, __real_flock, fd, operation);
}

DIR* __wrap_opendir(const char* path)
{
    return failing_or_real(FAIL_LIST, static_cast<DIR*>(nullptr), __real_opendir, path);
}

// It returns the error instead of setting errno.
int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*), void* argument)
{
    if (fails(FAIL_THREAD))
        return plan.error;
    return __real_pthread_create(thread, attributes, entry, argument);
}

int __wrap_sem_init(sem_t* semaphore, int shared, unsigned value)
{
    return failing_or_real(FAIL_THREAD, -1, __real_sem_init, semaphore, shared, value);
}

ssize_t __wrap_getrandom(void* buffer, size_t size, unsigned flags)
{
    return failing_or_real(FAIL_RANDOM, ssize_t(-1), __real_getrandom, buffer, size, flags);
}

int __wrap_sched_getaffinity(pid_t process, size_t size, cpu_set_t* set)
{
    return failing_or_real(FAIL_LIMIT, -1, __real_sched_getaffinity, process, size, set);
}

int __wrap_setrlimit(int resource, const struct rlimit* limit)
{
    return failing_or_real(FAIL_LIMIT, -1, __real_setrlimit, resource, limit);
}

} // extern "C"

namespace {

void append(char* text, size_t* used, size_t size, const char* format, unsigned long a, unsigned long b = 0)
{
    int wrote = snprintf(text + *used, size - *used, format, a, b);
    if (wrote > 0 && *used + static_cast<size_t>(wrote) < size)
        *used += static_cast<size_t>(wrote);
}

// Through the real calls, so that the record neither counts nor fails.
void write_record()
{
    char text[1024];
    size_t used = 0;
    for (int kind = 0; kind < FAILING_CALL_KIND_COUNT; kind++) {
        used += static_cast<size_t>(snprintf(text + used, sizeof text - used, "%s ", FAILING_CALL_KIND_NAMES[kind]));
        append(text, &used, sizeof text, "%lu\n", calls[kind].load());
    }
    append(text, &used, sizeof text, "reached %lu\n", reached.load() ? 1 : 0);
    int wrote_to = failed_descriptor.load();
    used += static_cast<size_t>(snprintf(text + used, sizeof text - used, "failed_descriptor %d\n", wrote_to));
    int fd = __real_open(getenv("PAIRSIFT_FAIL_RECORD"), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t wrote = __real_write(fd, text, used);
    (void)wrote;
    __real_close(fd);
}

} // namespace
