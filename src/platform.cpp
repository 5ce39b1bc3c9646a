#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <sys/mman.h>
#define PAIRSIFT_MAP_INPUTS 1
#define PAIRSIFT_THREADS 1
#endif
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <ntsecapi.h>
#endif

namespace {

constexpr size_t INPUT_CHUNK_SIZE = 64 * 1024;
constexpr size_t CONSOLE_BUFFER_SIZE = 512;
constexpr int STDOUT_FD = 1;

// Everything after a short write or EINTR is retried; false on a real error.
bool write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool resize_input(InputBytes* input, size_t* capacity, size_t new_capacity)
{
    char* bytes = static_cast<char*>(std::realloc(input->bytes, new_capacity));
    if (bytes == nullptr)
        return false;
    input->bytes = bytes;
    *capacity = new_capacity;
    advise_huge_pages(bytes, new_capacity);
    return true;
}

// A regular file's size is known up front: one block of exactly that size,
// plus the byte that sees end of file and the NUL, avoids any regrowth.
size_t first_input_capacity(const struct stat& status)
{
    if (!S_ISREG(status.st_mode) || status.st_size <= 0)
        return INPUT_CHUNK_SIZE;
    uint64_t size = static_cast<uint64_t>(status.st_size);
    if (size > SIZE_MAX - 2)
        return SIZE_MAX;
    return static_cast<size_t>(size) + 2;
}

bool read_all(int fd, InputBytes* input, size_t first_capacity)
{
    size_t capacity = 0;
    if (!resize_input(input, &capacity, first_capacity))
        return false;
    for (;;) {
        // One byte always stays free for the closing NUL; doubling keeps a
        // pipe's reading linear.
        if (input->size + 1 == capacity
            && (capacity > SIZE_MAX / 2 || !resize_input(input, &capacity, capacity * 2)))
            return false;
        ssize_t got = read(fd, input->bytes + input->size, capacity - input->size - 1);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return true;
        const char* stop = static_cast<const char*>(
            std::memchr(input->bytes + input->size, CTRL_Z, static_cast<size_t>(got)));
        if (stop != nullptr) {
            // Nothing after a Ctrl-Z is data, so a pipe need not be drained.
            input->size = static_cast<size_t>(stop - input->bytes);
            return true;
        }
        input->size += static_cast<size_t>(got);
    }
}

#if defined(PAIRSIFT_MAP_INPUTS)
// Regular files are mapped privately rather than read: their pages come
// straight from the file cache, where a copy would first have the system
// clear as much fresh memory, the larger cost by far for big inputs. Text
// conventions then change only the pages they write to.
//
// Two things may pull a mapped file's pages away, and both are handled:
// - An input that is also an open report would be emptied under the
//   mapping, so such an input is read as before (reports are registered
//   while open).
// - Another process may shrink the file. Touching a page past its new end
//   raises SIGBUS; the handler puts a page of zeros there, marks the input
//   as cut, and the run fails cleanly instead of crashing.
constexpr int MAX_MAPPED_INPUTS = 8;
constexpr int MAX_OPEN_REPORTS = 8;

struct MappedInput {
    char* start;     // the reserved region; the file's pages come first
    size_t reserved; // its length: the file's pages and at least one more byte
    size_t file_end; // bytes from start covered by the file's pages
    volatile sig_atomic_t cut;
};

MappedInput mapped_inputs[MAX_MAPPED_INPUTS];
int open_report_fds[MAX_OPEN_REPORTS] = {-1, -1, -1, -1, -1, -1, -1, -1};
bool report_registry_full = false;
size_t page_size = 0;
bool bus_handler_installed = false;
struct sigaction previous_bus_action;

void on_bus_error(int signal_number, siginfo_t* info, void* context)
{
    (void)signal_number;
    (void)context;
    char* address = static_cast<char*>(info->si_addr);
    for (MappedInput& input : mapped_inputs) {
        if (input.start == nullptr || address < input.start || address >= input.start + input.file_end)
            continue;
        void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~(page_size - 1));
        if (mmap(page, page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0)
            != MAP_FAILED) {
            input.cut = 1;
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

void register_report(int fd)
{
    for (int& slot : open_report_fds) {
        if (slot < 0) {
            slot = fd;
            return;
        }
    }
    report_registry_full = true;
}

void unregister_report(int fd)
{
    for (int& slot : open_report_fds) {
        if (slot == fd)
            slot = -1;
    }
}

bool is_open_report(const struct stat& status)
{
    if (report_registry_full)
        return true;
    for (int fd : open_report_fds) {
        struct stat report;
        if (fd >= 0 && fstat(fd, &report) == 0 && report.st_dev == status.st_dev && report.st_ino == status.st_ino)
            return true;
    }
    return false;
}

MappedInput* find_mapping(const char* bytes)
{
    for (MappedInput& input : mapped_inputs) {
        if (bytes != nullptr && input.start == bytes)
            return &input;
    }
    return nullptr;
}

// Maps `size` bytes of the file into a region one byte longer at least,
// so that bytes[size] can hold the terminator. False when it cannot.
bool map_input(int fd, size_t size, InputBytes* input)
{
    MappedInput* entry = nullptr;
    for (MappedInput& free_entry : mapped_inputs) {
        if (free_entry.start == nullptr) {
            entry = &free_entry;
            break;
        }
    }
    if (entry == nullptr)
        return false;
    if (page_size == 0)
        page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (size > SIZE_MAX - 2 * page_size || !install_bus_handler())
        return false;
    size_t file_end = (size + page_size - 1) / page_size * page_size;
    size_t reserved = (size / page_size + 1) * page_size;
    void* region = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED)
        return false;
    if (mmap(region, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
        munmap(region, reserved);
        return false;
    }
    entry->reserved = reserved;
    entry->file_end = file_end;
    entry->cut = 0;
    entry->start = static_cast<char*>(region);
    input->bytes = entry->start;
    input->size = size;
    return true;
}

bool try_map_input(int fd, const struct stat& status, InputBytes* input)
{
    if (!S_ISREG(status.st_mode) || status.st_size <= 0 || static_cast<uint64_t>(status.st_size) > SIZE_MAX
        || is_open_report(status))
        return false;
    return map_input(fd, static_cast<size_t>(status.st_size), input);
}

bool release_mapping(InputBytes* input)
{
    MappedInput* entry = find_mapping(input->bytes);
    if (entry == nullptr)
        return false;
    munmap(entry->start, entry->reserved);
    entry->start = nullptr;
    return true;
}
#else
void register_report(int) {}
void unregister_report(int) {}
bool try_map_input(int, const struct stat&, InputBytes*)
{
    return false;
}
bool release_mapping(InputBytes*)
{
    return false;
}
#endif

#ifdef _WIN32
// The reverse of utf16_to_utf8, for the wide file calls. A byte that starts
// no valid sequence becomes U+FFFD; no name from the command line has one.
wchar_t* utf8_to_utf16(const char* text)
{
    size_t size = std::strlen(text);
    // One unit per byte at most: four bytes give the two units of a pair.
    wchar_t* out = static_cast<wchar_t*>(std::malloc((size + 1) * sizeof(wchar_t)));
    if (out == nullptr)
        return nullptr;
    static const uint32_t SMALLEST[] = {0, 0x80, 0x800, 0x10000};
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    size_t used = 0;
    size_t i = 0;
    while (i < size) {
        uint32_t lead = in[i];
        size_t extra = lead < 0x80 ? 0
            : lead >= 0xC2 && lead < 0xE0 ? 1
            : lead >= 0xE0 && lead < 0xF0 ? 2
            : lead >= 0xF0 && lead < 0xF5 ? 3
            : 4;
        uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        bool valid = extra < 4 && extra < size - i;
        for (size_t k = 1; valid && k <= extra; k++) {
            valid = (in[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (in[i + k] & 0x3F);
        }
        if (!valid || code < SMALLEST[extra] || code > 0x10FFFF) {
            out[used++] = static_cast<wchar_t>(0xFFFD);
            i++;
            continue;
        }
        i += extra + 1;
        if (code >= 0x10000) {
            code -= 0x10000;
            out[used++] = static_cast<wchar_t>(0xD800 + (code >> 10));
            out[used++] = static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
        } else {
            out[used++] = static_cast<wchar_t>(code);
        }
    }
    out[used] = L'\0';
    return out;
}

// Names are UTF-8 inside the program and go to the wide call; every file is
// binary, since this layer does its own CR LF translation.
int open_path(const char* path, int flags, int mode)
{
    wchar_t* wide = utf8_to_utf16(path);
    if (wide == nullptr)
        return -1;
    int fd = _wopen(wide, flags | _O_BINARY | _O_NOINHERIT, mode);
    std::free(wide);
    return fd;
}
#else
int open_path(const char* path, int flags, int mode)
{
    return open(path, flags | O_CLOEXEC, mode);
}
#endif

} // namespace

#ifdef _WIN32
char* utf16_to_utf8(const wchar_t* text)
{
    size_t units = std::wcslen(text);
    // Three bytes per unit at most: a pair's two units give four.
    char* out = static_cast<char*>(std::malloc(units * 3 + 1));
    if (out == nullptr)
        return nullptr;
    size_t used = 0;
    for (size_t i = 0; i < units; i++) {
        uint32_t code = static_cast<uint16_t>(text[i]);
        uint32_t low = i + 1 < units ? static_cast<uint16_t>(text[i + 1]) : 0;
        if (code >= 0xD800 && code < 0xDC00 && low >= 0xDC00 && low < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            i++;
        }
        if (code < 0x80) {
            out[used++] = static_cast<char>(code);
        } else if (code < 0x800) {
            out[used++] = static_cast<char>(0xC0 | (code >> 6));
            out[used++] = static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out[used++] = static_cast<char>(0xE0 | (code >> 12));
            out[used++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out[used++] = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out[used++] = static_cast<char>(0xF0 | (code >> 18));
            out[used++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out[used++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out[used++] = static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    out[used] = '\0';
    return out;
}
#endif

size_t apply_input_conventions(char* bytes, size_t size)
{
    const char* stop = static_cast<const char*>(std::memchr(bytes, CTRL_Z, size));
    if (stop != nullptr)
        size = static_cast<size_t>(stop - bytes);

    size_t in = 0;
    size_t out = 0;
    for (;;) {
        const char* cr = static_cast<const char*>(std::memchr(bytes + in, '\r', size - in));
        size_t run_end = cr != nullptr ? static_cast<size_t>(cr - bytes) : size;
        if (out != in)
            std::memmove(bytes + out, bytes + in, run_end - in);
        out += run_end - in;
        in = run_end;
        if (cr == nullptr)
            return out;
        in++;
        // A CR before a line-feed is dropped; a lone CR is kept.
        if (in == size || bytes[in] != '\n')
            bytes[out++] = '\r';
    }
}

bool read_input_file(const char* path, InputBytes* input)
{
    input->bytes = nullptr;
    input->size = 0;
    int fd = open_path(path, O_RDONLY, 0);
    if (fd < 0)
        return false;
    struct stat status;
    bool mapped = false;
    bool ok = fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode)
        && ((mapped = try_map_input(fd, status, input)) || read_all(fd, input, first_input_capacity(status)));
    close(fd);
    if (!ok) {
        release_input_bytes(input);
        return false;
    }
    input->size = apply_input_conventions(input->bytes, input->size);
    // A mapped input's terminator is mostly there already; writing it
    // anyway would copy a page.
    if (!mapped || input->bytes[input->size] != '\0')
        input->bytes[input->size] = '\0';
    return true;
}

bool input_was_cut(const InputBytes& input)
{
#if defined(PAIRSIFT_MAP_INPUTS)
    const MappedInput* entry = find_mapping(input.bytes);
    return entry != nullptr && entry->cut != 0;
#else
    (void)input;
    return false;
#endif
}

void release_input_bytes(InputBytes* input)
{
    if (input->bytes != nullptr && !release_mapping(input))
        std::free(input->bytes);
    input->bytes = nullptr;
    input->size = 0;
}

bool open_report(const char* name, ReportStream* stream)
{
    stream->fd = open_path(name, O_WRONLY | O_CREAT, 0666);
    stream->name = name;
    stream->buffer = nullptr;
    stream->used = 0;
    stream->failed = false;
    stream->trim_at_close = false;
    if (stream->fd >= 0)
        register_report(stream->fd);
    return stream->fd >= 0;
}

void empty_report(ReportStream* stream)
{
    stream->used = 0;
    stream->trim_at_close = false;
    // Devices cannot be truncated; that is no failure.
    (void)ftruncate(stream->fd, 0);
    (void)lseek(stream->fd, 0, SEEK_SET);
}

void rewrite_report(ReportStream* stream)
{
    stream->used = 0;
    stream->trim_at_close = true;
    (void)lseek(stream->fd, 0, SEEK_SET);
}

void empty_report_by_name(const char* name)
{
    int fd = open_path(name, O_WRONLY | O_TRUNC, 0);
    if (fd >= 0)
        close(fd);
}

bool flush_report(ReportStream* stream)
{
    if (!stream->failed && stream->used > 0 && !write_all(stream->fd, stream->buffer, stream->used))
        stream->failed = true;
    stream->used = 0;
    return !stream->failed;
}

// The stream's buffer, taken on first use; a stream without one has failed.
static bool has_report_buffer(ReportStream* stream)
{
    if (stream->buffer == nullptr) {
        stream->buffer = static_cast<char*>(std::malloc(REPORT_BUFFER_SIZE));
        if (stream->buffer == nullptr)
            stream->failed = true;
    }
    return stream->buffer != nullptr;
}

void write_report_bytes(ReportStream* stream, const char* data, size_t size)
{
    if (stream->failed || !has_report_buffer(stream))
        return;
    if (size > REPORT_BUFFER_SIZE - stream->used) {
        if (!flush_report(stream))
            return;
        if (size >= REPORT_BUFFER_SIZE) {
            if (!write_all(stream->fd, data, size))
                stream->failed = true;
            return;
        }
    }
    std::memcpy(stream->buffer + stream->used, data, size);
    stream->used += size;
}

char* reserve_report_bytes(ReportStream* stream, size_t size)
{
    if (stream->failed || size > REPORT_BUFFER_SIZE || !has_report_buffer(stream))
        return nullptr;
    if (size > REPORT_BUFFER_SIZE - stream->used && !flush_report(stream))
        return nullptr;
    return stream->buffer + stream->used;
}

void commit_report_bytes(ReportStream* stream, size_t size)
{
    stream->used += size;
}

void write_report_text(ReportStream* stream, const char* text, size_t size)
{
    for (;;) {
        const char* lf = static_cast<const char*>(std::memchr(text, '\n', size));
        if (lf == nullptr) {
            write_report_bytes(stream, text, size);
            return;
        }
        size_t run = static_cast<size_t>(lf - text);
        write_report_bytes(stream, text, run);
        write_report_bytes(stream, "\r\n", 2);
        text += run + 1;
        size -= run + 1;
    }
}

bool close_report(ReportStream* stream)
{
    bool ok = flush_report(stream);
    if (ok && stream->trim_at_close) {
        // What is left of the old report past the new bytes goes now.
        struct stat status;
        off_t end = lseek(stream->fd, 0, SEEK_CUR);
        if (fstat(stream->fd, &status) == 0 && S_ISREG(status.st_mode) && end >= 0 && status.st_size > end
            && ftruncate(stream->fd, end) != 0)
            ok = false;
    }
    unregister_report(stream->fd);
    if (close(stream->fd) != 0)
        ok = false;
    stream->fd = -1;
    std::free(stream->buffer);
    stream->buffer = nullptr;
    return ok;
}

void ignore_broken_pipes()
{
    // Windows has no such signal: a write to a closed pipe just fails.
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void write_console_text(const char* text, size_t size)
{
    char out[CONSOLE_BUFFER_SIZE];
    size_t used = 0;
    for (size_t i = 0; i < size; i++) {
        if (used + 2 > sizeof out) {
            (void)write_all(STDOUT_FD, out, used);
            used = 0;
        }
        if (text[i] == '\n')
            out[used++] = '\r';
        out[used++] = text[i];
    }
    (void)write_all(STDOUT_FD, out, used);
}

void advise_huge_pages(void* block, size_t size)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t HUGE_PAGE = uintptr_t(2) << 20;
    if (block == nullptr || size < 2 * HUGE_PAGE)
        return;
    // Only whole huge pages inside the block can be advised.
    uintptr_t start = (reinterpret_cast<uintptr_t>(block) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(HUGE_PAGE - 1);
    if (end > start)
        (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

#if defined(PAIRSIFT_THREADS)
namespace {

struct Part {
    void (*work)(void* context, int part, int parts);
    void* context;
    int part;
    int parts;
};

void* run_part(void* argument)
{
    const Part* part = static_cast<const Part*>(argument);
    part->work(part->context, part->part, part->parts);
    return nullptr;
}

} // namespace

int worker_count()
{
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online < 1)
        return 1;
    return online < MAX_WORKERS ? static_cast<int>(online) : MAX_WORKERS;
}

void run_parts(int parts, void (*work)(void* context, int part, int parts), void* context)
{
    if (parts > MAX_WORKERS)
        parts = MAX_WORKERS;
    Part part_of[MAX_WORKERS];
    pthread_t threads[MAX_WORKERS];
    bool started[MAX_WORKERS] = {};
    for (int i = 0; i < parts; i++) {
        part_of[i] = Part {work, context, i, parts};
        if (i > 0)
            started[i] = pthread_create(&threads[i], nullptr, run_part, &part_of[i]) == 0;
    }
    for (int i = 0; i < parts; i++) {
        if (!started[i])
            work(context, i, parts);
    }
    for (int i = 1; i < parts; i++) {
        if (started[i])
            pthread_join(threads[i], nullptr);
    }
}
#else
int worker_count()
{
    return 1;
}

void run_parts(int parts, void (*work)(void* context, int part, int parts), void* context)
{
    for (int i = 0; i < parts; i++)
        work(context, i, parts);
}
#endif

uint64_t random_seed()
{
    uint64_t seed = 0;
#if defined(__linux__)
    if (getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed))
        return seed;
#elif defined(_WIN32)
    if (RtlGenRandom(&seed, sizeof seed))
        return seed;
#endif
    // No entropy source: mix what differs between runs.
    seed = static_cast<uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15ull;
    seed ^= static_cast<uint64_t>(getpid()) << 32;
    seed ^= reinterpret_cast<uintptr_t>(&seed);
    seed ^= static_cast<uint64_t>(std::clock());
    return seed;
}
