// The kinds of call the test build pairsift_failing can make fail, shared
// by the build and the sweep that drives it. fcntl is none: the program
// only reads and clears the flags of a descriptor it holds, which cannot
// fail; nor is sysconf, asked only for figures that are always there.
#pragma once

#include <cstring>

enum FailingCallKind {
    FAIL_OPEN,     // open
    FAIL_READ,     // read, pread
    FAIL_WRITE,    // write, pwrite
    FAIL_CLOSE,    // close (the descriptor is released all the same)
    FAIL_SEEK,     // lseek
    FAIL_RENAME,   // rename
    FAIL_EXCHANGE, // renameat2 (exchange of two names)
    FAIL_LINK,     // linkat (naming an unnamed file)
    FAIL_UNLINK,   // unlink
    FAIL_MAP,      // mmap
    FAIL_ALLOCATE, // malloc, calloc, realloc
    FAIL_STAT,     // stat, lstat, fstat, statvfs
    FAIL_TRUNCATE, // ftruncate
    FAIL_CHMOD,    // fchmod
    FAIL_LOCK,     // flock
    FAIL_LIST,     // opendir
    FAIL_THREAD,   // pthread_create, sem_init
    FAIL_RANDOM,   // getrandom
    FAIL_LIMIT,    // sched_getaffinity, setrlimit
    FAILING_CALL_KIND_COUNT
};

inline constexpr const char* FAILING_CALL_KIND_NAMES[FAILING_CALL_KIND_COUNT] = {
    "open", "read", "write", "close", "seek", "rename", "exchange", "link", "unlink", "map",
    "allocate", "stat", "truncate", "chmod", "lock", "list", "thread", "random", "limit",
};

// -1 for a name that is no kind.
inline int failing_call_kind_named(const char* name)
{
    for (int kind = 0; kind < FAILING_CALL_KIND_COUNT; kind++)
        if (std::strcmp(FAILING_CALL_KIND_NAMES[kind], name) == 0)
            return kind;
    return -1;
}
