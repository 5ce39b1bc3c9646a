// Memory and limits on POSIX: what the process may use, from /proc, the
// resource limits and its control group; free disk space; open files.
#include "platform.h"

#include "proc_text.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// What the process holds and the system has left, from /proc and the
// control group's files. Read with plain calls: no allocation, no stdio.
constexpr uint64_t ADDRESS_SPACE_32 = 3ull << 30;
constexpr size_t SMALL_FILE_MAX = 4096;

uint64_t least(uint64_t a, uint64_t b)
{
    return a < b ? a : b;
}

uint64_t room_left(uint64_t limit, uint64_t used)
{
    return used < limit ? limit - used : 0;
}

// The first SMALL_FILE_MAX - 1 bytes of a small system file, NUL-ended.
bool read_small_file(const char* path, char* text)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t used = 0;
    for (;;) {
        ssize_t got = read(fd, text + used, SMALL_FILE_MAX - 1 - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        used += static_cast<size_t>(got);
        if (used == SMALL_FILE_MAX - 1)
            break;
    }
    close(fd);
    text[used] = '\0';
    return used > 0;
}

bool read_number_file(const char* path, uint64_t* value)
{
    char text[SMALL_FILE_MAX];
    return read_small_file(path, text) && parse_decimal(text, value);
}

// statm gives pages.
bool process_usage(uint64_t* mapped, uint64_t* data)
{
    char text[SMALL_FILE_MAX];
    uint64_t mapped_pages = 0, data_pages = 0;
    if (!read_small_file("/proc/self/statm", text) || !parse_statm(text, &mapped_pages, &data_pages))
        return false;
    uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    *mapped = mapped_pages * page;
    *data = data_pages * page;
    return true;
}

bool read_meminfo_available(uint64_t* available)
{
    char text[SMALL_FILE_MAX];
    return read_small_file("/proc/meminfo", text) && parse_meminfo_available(text, available);
}

// The limit of the process's control group less what the group uses: the
// first group of /proc/self/cgroup whose limit can be read.
uint64_t control_group_room()
{
    char text[SMALL_FILE_MAX];
    if (!read_small_file("/proc/self/cgroup", text))
        return UINT64_MAX;
    constexpr int MEMORY_GROUPS_MAX = 8;
    MemoryGroup groups[MEMORY_GROUPS_MAX];
    int count = parse_memory_groups(text, groups, MEMORY_GROUPS_MAX);
    char path[SMALL_FILE_MAX + 64];
    for (int i = 0; i < count; i++) {
        const MemoryGroup& group = groups[i];
        int group_size = static_cast<int>(group.group_size);
        uint64_t limit = 0, usage = 0;
        std::snprintf(path, sizeof path, "%s%.*s/%s", group.root, group_size, group.group, group.limit_file);
        if (!read_number_file(path, &limit))
            continue;
        std::snprintf(path, sizeof path, "%s%.*s/%s", group.root, group_size, group.group, group.usage_file);
        if (!read_number_file(path, &usage))
            usage = 0;
        return room_left(limit, usage);
    }
    return UINT64_MAX;
}

} // namespace

uint64_t memory_budget()
{
    uint64_t budget = UINT64_MAX;
    uint64_t mapped = 0, data = 0;
    bool usage_known = process_usage(&mapped, &data);
    struct rlimit limit;
    // Mapped inputs, thread stacks and heap all count against the address
    // space; only the heap and stack against the data limit.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        budget = least(budget, room_left(limit.rlim_cur, usage_known ? mapped : 0));
    if (getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        budget = least(budget, room_left(limit.rlim_cur, usage_known ? data : 0));
    budget = least(budget, control_group_room());
    uint64_t available = 0;
    if (read_meminfo_available(&available))
        budget = least(budget, available);
    if (sizeof(void*) == 4)
        budget = least(budget, room_left(ADDRESS_SPACE_32, mapped));
    return budget;
}

uint64_t free_disk_space(const char* directory)
{
    struct statvfs disk;
    if (statvfs(directory, &disk) != 0)
        return UINT64_MAX;
    return static_cast<uint64_t>(disk.f_bavail) * static_cast<uint64_t>(disk.f_frsize);
}

int max_open_files()
{
    // Inputs, reports, the console and a margin for the system's own.
    constexpr int RESERVED = 16;
    constexpr int WANTED = 512;
    // Scratch files have no names, so each one the partitioned path keeps
    // is an open descriptor: its nested splits hold up to this many files
    // for each one written side by side.
    constexpr rlim_t HELD_PER_SIDE_BY_SIDE = 16;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return WANTED;
    rlim_t wanted = RESERVED + WANTED * HELD_PER_SIDE_BY_SIDE;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted ? wanted : limit.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &limit);
        (void)getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return WANTED;
    long left = (static_cast<long>(limit.rlim_cur) - RESERVED) / static_cast<long>(HELD_PER_SIDE_BY_SIDE);
    return left < 4 ? 4 : left > WANTED ? WANTED : static_cast<int>(left);
}

size_t report_buffer_limit()
{
    return SIZE_MAX;
}
