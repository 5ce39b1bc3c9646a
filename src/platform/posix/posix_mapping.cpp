// Mapping on POSIX: inputs mapped at a huge page, the guard that keeps
// a mapped file cut short by another process from ending the run, and
// the hints about pages.
#include "platform.h"

#include "posix_shared.h"

#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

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

} // namespace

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
