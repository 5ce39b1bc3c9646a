// The platform on Linux and other POSIX systems.
#include "platform.h"

#include "path_text.h"
#include "proc_text.h"
#include "run_ended.h"
#include "seed_mix.h"
#include "thread_start.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

namespace {

// Another process may shrink a mapped file. Touching a page past its new
// end raises SIGBUS; the handler puts a page of zeros there and marks the
// mapping as cut, so the run fails cleanly instead of crashing. The
// handler can only find the mappings through this table.
constexpr int MAX_MAPPINGS = 8;

struct Mapping {
    char* start;     // the reserved region; the file's pages come first
    size_t file_end; // bytes from start covered by the file's pages
    volatile sig_atomic_t cut;
};

Mapping mappings[MAX_MAPPINGS];
size_t page_size = 0;
bool bus_handler_installed = false;
struct sigaction previous_bus_action;

void on_bus_error(int, siginfo_t* info, void*)
{
    char* address = static_cast<char*>(info->si_addr);
    for (Mapping& mapping : mappings) {
        if (mapping.start == nullptr || address < mapping.start || address >= mapping.start + mapping.file_end)
            continue;
        void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~(page_size - 1));
        if (mmap(page, page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0)
            != MAP_FAILED) {
            mapping.cut = 1;
            return;
        }
    }
    // Not one of ours: the access is retried under the previous action.
    sigaction(SIGBUS, &previous_bus_action, nullptr);
}

bool install_bus_handler()
{
    if (bus_handler_installed)
        return true;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, &previous_bus_action) != 0)
        return false;
    bus_handler_installed = true;
    return true;
}

Mapping* free_mapping()
{
    for (Mapping& mapping : mappings) {
        if (mapping.start == nullptr)
            return &mapping;
    }
    return nullptr;
}

Mapping* mapping_at(const char* bytes)
{
    for (Mapping& mapping : mappings) {
        if (bytes != nullptr && mapping.start == bytes)
            return &mapping;
    }
    return nullptr;
}

int fd_of(FileHandle file)
{
    return static_cast<int>(file);
}

// The longest path the program builds for itself.
constexpr size_t PATH_SIZE_MAX = 4096;

bool stop_handlers_installed = false;
// The caller's table of names to remove at a stop.
const std::atomic<const char*>* stop_names = nullptr;
int stop_name_count = 0;
// Every signal whose default is to end the process and that can be
// caught, but SIGBUS and the like, which tell of a fault in the run.
const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
    SIGPROF, SIGPIPE};

void on_stop_signal(int signal_number)
{
    for (int i = 0; i < stop_name_count; i++) {
        const char* path = stop_names[i].load();
        if (path != nullptr)
            unlink(path);
    }
    // End as the signal would have ended the run.
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void set_stop_mask(int how, sigset_t* previous)
{
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal_number : STOP_SIGNALS)
        sigaddset(&stops, signal_number);
    (void)pthread_sigmask(how, &stops, previous);
}

} // namespace

void hold_stops()
{
    set_stop_mask(SIG_BLOCK, nullptr);
}

// A stop that came while held is handled here.
void release_stops()
{
    set_stop_mask(SIG_UNBLOCK, nullptr);
}

bool install_stop_handlers(const std::atomic<const char*>* names, int count)
{
    if (stop_handlers_installed)
        return true;
    stop_names = names;
    stop_name_count = count;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : STOP_SIGNALS)
        sigaddset(&action.sa_mask, signal_number);
    for (int signal_number : STOP_SIGNALS) {
        struct sigaction previous;
        if (sigaction(signal_number, nullptr, &previous) != 0)
            return false;
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (previous.sa_handler != SIG_IGN && sigaction(signal_number, &action, nullptr) != 0)
            return false;
    }
    stop_handlers_installed = true;
    return true;
}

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

void* run_thread(void* start)
{
    run_thread_start(start);
    return nullptr;
}

} // namespace

FileHandle open_for_reading(const char* path)
{
    return open(path, O_RDONLY | O_CLOEXEC);
}

namespace {

// The kernel's protected_symlinks rule, kept where the system does not
// enforce it: in a sticky directory anyone may write to, only a link of
// this user's or of the directory's owner is followed.
bool may_follow_link(const char* path, const struct stat& link)
{
    size_t base = std::strlen(path);
    while (base > 0 && path[base - 1] != '/')
        base--;
    char directory[PATH_SIZE_MAX];
    if (base >= sizeof directory)
        return false;
    std::memcpy(directory, path, base);
    directory[base] = '\0';
    struct stat holder;
    if (stat(base == 0 ? "." : directory, &holder) != 0)
        return false;
    bool shared_sticky = (holder.st_mode & S_ISVTX) != 0 && (holder.st_mode & S_IWOTH) != 0;
    return !shared_sticky || link.st_uid == geteuid() || link.st_uid == holder.st_uid;
}

} // namespace

FileHandle open_for_writing(const char* path)
{
    struct stat link;
    bool is_link = lstat(path, &link) == 0 && S_ISLNK(link.st_mode);
    if (is_link && !may_follow_link(path, link)) {
        errno = EACCES;
        return NO_FILE;
    }
    // A name that was no link when looked at is not followed if it became
    // one since. Without a reader a FIFO fails (ENXIO) instead of waiting.
    int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (is_link ? 0 : O_NOFOLLOW), 0666);
    if (fd < 0)
        return NO_FILE;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return NO_FILE;
    }
    return fd;
}

FileHandle reopen_for_writing(const char* path)
{
    return open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
}

bool close_file(FileHandle file)
{
    return close(fd_of(file)) == 0;
}

bool remove_file(const char* path)
{
    return unlink(path) == 0;
}

bool replace_file(const char* from, const char* to)
{
    return std::rename(from, to) == 0;
}

FileHandle create_new_file(const char* path)
{
    return open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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

namespace {

// When process `id` started, from its /proc stat; 0 where that cannot be
// read.
uint64_t process_start(long id)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", id);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char stat[1024];
    ssize_t got = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (got <= 0)
        return 0;
    stat[got] = '\0';
    return parse_stat_start(stat);
}

} // namespace

bool this_run(RunIdentity* run)
{
    static const RunIdentity own = {static_cast<uint64_t>(getpid()), process_start(static_cast<long>(getpid()))};
    *run = own;
    return true;
}

namespace {

ProcessState process_state(uint64_t process, void*)
{
    bool gone = kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
    return gone ? ProcessState::gone : ProcessState::running;
}

uint64_t start_of_process(uint64_t process, void*)
{
    return process_start(static_cast<long>(process));
}

} // namespace

bool run_has_ended(RunIdentity run)
{
    // Id 0 would ask about the whole process group.
    if (run.process == 0 || run.process > INT32_MAX)
        return false;
    return run_has_ended_by(run.process, run.start, ProcessLookup {process_state, start_of_process, nullptr});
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

uint64_t milliseconds_now()
{
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

void pause_milliseconds(unsigned milliseconds)
{
    struct timespec pause = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    (void)nanosleep(&pause, nullptr);
}

void write_error_text(const char* text)
{
    size_t size = std::strlen(text);
    while (size > 0) {
        ssize_t written = write(STDERR_FILENO, text, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        size -= static_cast<size_t>(written);
    }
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

namespace {

void take_status(const struct stat& status, FileInfo* info)
{
    info->kind = S_ISREG(status.st_mode) ? FileKind::regular
        : S_ISDIR(status.st_mode)        ? FileKind::directory
                                         : FileKind::other;
    info->size = status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
    info->device = static_cast<uint64_t>(status.st_dev);
    info->node = static_cast<uint64_t>(status.st_ino);
}

} // namespace

bool query_file(FileHandle file, FileInfo* info)
{
    struct stat status;
    if (fstat(fd_of(file), &status) != 0)
        return false;
    take_status(status, info);
    return true;
}

bool query_file_kind(FileHandle file, FileKind* kind)
{
    FileInfo info;
    if (!query_file(file, &info))
        return false;
    *kind = info.kind;
    return true;
}

bool query_path_identity(const char* path, FileInfo* info)
{
    return query_path(path, info);
}

bool query_path(const char* path, FileInfo* info)
{
    struct stat status;
    if (stat(path, &status) != 0)
        return false;
    take_status(status, info);
    return true;
}

int file_name_count(const char* path)
{
    struct stat status;
    if (lstat(path, &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    return static_cast<int>(status.st_nlink);
}

bool copy_permissions(const char* from, FileHandle to)
{
    struct stat status;
    return stat(from, &status) == 0 && fchmod(fd_of(to), status.st_mode & 07777) == 0;
}

bool same_file(const FileInfo& a, const FileInfo& b)
{
    return a.device == b.device && a.node == b.node;
}

int64_t read_some(FileHandle file, void* buffer, size_t size)
{
    for (;;) {
        ssize_t got = read(fd_of(file), buffer, size);
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return -1;
    }
}

int64_t write_some(FileHandle file, const void* data, size_t size)
{
    for (;;) {
        ssize_t written = write(fd_of(file), data, size);
        if (written > 0)
            return written;
        if (written == 0 || errno != EINTR)
            return -1;
    }
}

int64_t write_some_at(FileHandle file, uint64_t offset, const void* data, size_t size)
{
    for (;;) {
        ssize_t written = pwrite(fd_of(file), data, size, static_cast<off_t>(offset));
        if (written > 0)
            return written;
        if (written == 0 || errno != EINTR)
            return -1;
    }
}

int64_t read_some_at(FileHandle file, uint64_t offset, void* buffer, size_t size)
{
    for (;;) {
        ssize_t got = pread(fd_of(file), buffer, size, static_cast<off_t>(offset));
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return -1;
    }
}

int64_t file_position(FileHandle file)
{
    return lseek(fd_of(file), 0, SEEK_CUR);
}

bool seek_to(FileHandle file, uint64_t offset)
{
    return lseek(fd_of(file), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool cut_file(FileHandle file, uint64_t size)
{
    struct stat status;
    if (fstat(fd_of(file), &status) != 0)
        return false;
    if (!S_ISREG(status.st_mode))
        return true;
    return ftruncate(fd_of(file), static_cast<off_t>(size)) == 0;
}

void prepare_process()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

FileHandle standard_output()
{
    return STDOUT_FILENO;
}

void prepare_standard_output()
{
    std::signal(SIGPIPE, SIG_IGN);
}

namespace {

// A region of `size` bytes that starts on a huge page. Where the system
// keeps a file's cached pages in huge pages, it then maps them as such,
// which spares most of the page faults and of the address misses when
// the lines are read out of order.
void* reserve_huge_page_aligned(size_t size)
{
    if (size > SIZE_MAX - HUGE_PAGE)
        return nullptr;
    size_t slack = HUGE_PAGE - page_size;
    void* area = mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(area);
    uintptr_t aligned = (start + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
    if (aligned > start)
        munmap(area, aligned - start);
    if (start + slack > aligned)
        munmap(reinterpret_cast<void*>(aligned + size), start + slack - aligned);
    return reinterpret_cast<void*>(aligned);
}

} // namespace

bool map_file(FileHandle file, size_t size, MappedFile* mapped)
{
    Mapping* entry = free_mapping();
    if (entry == nullptr || size == 0)
        return false;
    if (page_size == 0)
        page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (size > SIZE_MAX - 2 * page_size || !install_bus_handler())
        return false;
    size_t file_end = (size + page_size - 1) / page_size * page_size;
    size_t reserved = (size / page_size + 1) * page_size;
    void* region = reserve_huge_page_aligned(reserved);
    if (region == nullptr)
        return false;
    if (mmap(region, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd_of(file), 0) == MAP_FAILED) {
        munmap(region, reserved);
        return false;
    }
    entry->file_end = file_end;
    entry->cut = 0;
    entry->start = static_cast<char*>(region);
    mapped->bytes = entry->start;
    mapped->size = size;
    mapped->reserved = reserved;
    return true;
}

bool mapping_was_cut(const MappedFile& mapped)
{
    const Mapping* entry = mapping_at(mapped.bytes);
    return entry != nullptr && entry->cut != 0;
}

void unmap_file(MappedFile* mapped)
{
    Mapping* entry = mapping_at(mapped->bytes);
    if (entry == nullptr)
        return;
    munmap(entry->start, mapped->reserved);
    entry->start = nullptr;
    mapped->bytes = nullptr;
}

namespace {

#if defined(MADV_POPULATE_READ)
constexpr int ADVICE_POPULATE_READ = MADV_POPULATE_READ;
#else
constexpr int ADVICE_POPULATE_READ = -1; // the system cannot be asked
#endif
#if defined(MADV_HUGEPAGE)
constexpr int ADVICE_HUGE_PAGES = MADV_HUGEPAGE;
#else
constexpr int ADVICE_HUGE_PAGES = -1;
#endif

void advise_range(uintptr_t start, uintptr_t end, int advice)
{
    if (advice >= 0 && end > start)
        (void)madvise(reinterpret_cast<void*>(start), end - start, advice);
}

} // namespace

void map_in_pages(const void* bytes, size_t size)
{
    // Whole pages from the one that holds the first byte. The shares of
    // one input call this side by side, so the shared page_size is not set here.
    if (size == 0)
        return;
    uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t start = reinterpret_cast<uintptr_t>(bytes) & ~(page - 1);
    advise_range(start, reinterpret_cast<uintptr_t>(bytes) + size, ADVICE_POPULATE_READ);
}

void advise_huge_pages(void* block, size_t size)
{
    if (block == nullptr || size < 2 * HUGE_PAGE)
        return;
    // Only whole huge pages inside the block can be advised.
    uintptr_t start = (reinterpret_cast<uintptr_t>(block) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(HUGE_PAGE - 1);
    advise_range(start, end, ADVICE_HUGE_PAGES);
}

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

namespace {

#if defined(__linux__)
// The processors this process may run on: under taskset or a container's
// CPU set, more threads than that only take turns. 0 when not known.
int allowed_processor_count()
{
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
}
#else
int allowed_processor_count()
{
    return 0;
}
#endif

} // namespace

int processor_count()
{
    int allowed = allowed_processor_count();
    if (allowed > 0)
        return allowed;
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online < 1 ? 1 : static_cast<int>(online);
}

namespace {

#if defined(__GLIBC__)
// glibc gives each thread a heap of its own, which sets aside 64 MB of
// address space; under an address space limit that would leave little to
// the work, so there the threads share the first heap. Their large blocks
// are mapped one by one anyway.
void share_heap_under_limit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        mallopt(M_ARENA_MAX, 1);
}
#else
void share_heap_under_limit() {}
#endif

} // namespace

bool start_thread(void (*entry)(void*), void* argument, ThreadHandle* thread)
{
    static const bool heap_shared = (share_heap_under_limit(), true);
    (void)heap_shared;
    void* start = new_thread_start(entry, argument);
    if (start == nullptr)
        return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        drop_thread_start(start);
        return false;
    }
    (void)pthread_attr_setstacksize(&attributes, THREAD_STACK_SIZE);
    // The thread starts with the stops blocked, so that they go to the
    // thread that holds them off around its steps.
    sigset_t previous;
    set_stop_mask(SIG_BLOCK, &previous);
    pthread_t id;
    bool started = pthread_create(&id, &attributes, run_thread, start) == 0;
    (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    if (!started) {
        drop_thread_start(start);
        return false;
    }
    thread->value = static_cast<uintptr_t>(id);
    return true;
}

void join_thread(ThreadHandle thread)
{
    pthread_join(static_cast<pthread_t>(thread.value), nullptr);
}

bool create_semaphore(Semaphore* semaphore)
{
    sem_t* counter = new (std::nothrow) sem_t;
    if (counter == nullptr)
        return false;
    if (sem_init(counter, 0, 0) != 0) {
        delete counter;
        return false;
    }
    semaphore->value = reinterpret_cast<uintptr_t>(counter);
    return true;
}

void post_semaphore(Semaphore semaphore)
{
    sem_post(reinterpret_cast<sem_t*>(semaphore.value));
}

void wait_semaphore(Semaphore semaphore)
{
    while (sem_wait(reinterpret_cast<sem_t*>(semaphore.value)) != 0 && errno == EINTR) {
    }
}

void destroy_semaphore(Semaphore semaphore)
{
    sem_t* counter = reinterpret_cast<sem_t*>(semaphore.value);
    sem_destroy(counter);
    delete counter;
}

namespace {

#if defined(__linux__)
bool system_random(uint64_t* seed)
{
    return getrandom(seed, sizeof *seed, 0) == static_cast<ssize_t>(sizeof *seed);
}
#else
bool system_random(uint64_t*)
{
    return false;
}
#endif

} // namespace

uint64_t random_seed()
{
    uint64_t seed = 0;
    if (system_random(&seed))
        return seed;
    // No entropy source: what differs between runs.
    const uint64_t differing[] = {static_cast<uint64_t>(std::time(nullptr)), static_cast<uint64_t>(getpid()),
        reinterpret_cast<uintptr_t>(&seed), static_cast<uint64_t>(std::clock())};
    return mix_seed(differing, sizeof differing / sizeof differing[0]);
}
