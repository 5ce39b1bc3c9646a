// The text of Linux's /proc files and control group files, read into
// numbers: pure text work, kept apart from the calls that read the files
// so that it is tested on any host. Every call takes NUL-ended text and
// allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// A decimal number at `text`; false when there is none ("max" among them).
bool parse_decimal(const char* text, uint64_t* value);

// /proc/self/statm: the whole mapping (the first field) and the data and
// stack (the sixth), in pages.
bool parse_statm(const char* text, uint64_t* mapped_pages, uint64_t* data_pages);

// /proc/meminfo's MemAvailable, in bytes.
bool parse_meminfo_available(const char* text, uint64_t* bytes);

// When a process started, in clock ticks since the system did: field 22 of
// /proc/PID/stat, counted after the name in parentheses, which may hold
// any byte, spaces and parentheses too. 0 when the text has none.
uint64_t parse_stat_start(const char* text);

// Where a control group keeps its memory limit and use: cgroup v2's
// memory.max and memory.current, or v1's memory controller.
struct MemoryGroup {
    const char* root;       // "/sys/fs/cgroup" or "/sys/fs/cgroup/memory"
    const char* group;      // the group's path in /proc/self/cgroup, not NUL-ended
    size_t group_size;
    const char* limit_file; // "memory.max" or "memory.limit_in_bytes"
    const char* usage_file;
};

// The memory groups that /proc/self/cgroup's `text` names, in its order,
// at most `most`; how many were found.
int parse_memory_groups(const char* text, MemoryGroup* groups, int most);
