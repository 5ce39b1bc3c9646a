#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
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

} // namespace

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
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    bool ok = fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode)
        && read_all(fd, input, first_input_capacity(status));
    close(fd);
    if (!ok) {
        release_input_bytes(input);
        return false;
    }
    input->size = apply_input_conventions(input->bytes, input->size);
    input->bytes[input->size] = '\0';
    return true;
}

void release_input_bytes(InputBytes* input)
{
    std::free(input->bytes);
    input->bytes = nullptr;
    input->size = 0;
}

bool open_report(const char* name, ReportStream* stream)
{
    stream->fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    stream->name = name;
    stream->buffer = nullptr;
    stream->used = 0;
    stream->failed = false;
    return stream->fd >= 0;
}

void empty_report(ReportStream* stream)
{
    stream->used = 0;
    // Devices cannot be truncated; that is no failure.
    (void)ftruncate(stream->fd, 0);
    (void)lseek(stream->fd, 0, SEEK_SET);
}

void empty_report_by_name(const char* name)
{
    int fd = open(name, O_WRONLY | O_TRUNC | O_CLOEXEC);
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

void write_report_bytes(ReportStream* stream, const char* data, size_t size)
{
    if (stream->failed)
        return;
    if (stream->buffer == nullptr) {
        stream->buffer = static_cast<char*>(std::malloc(REPORT_BUFFER_SIZE));
        if (stream->buffer == nullptr) {
            stream->failed = true;
            return;
        }
    }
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
    if (close(stream->fd) != 0)
        ok = false;
    stream->fd = -1;
    std::free(stream->buffer);
    stream->buffer = nullptr;
    return ok;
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

uint64_t random_seed()
{
    uint64_t seed = 0;
#if defined(__linux__)
    if (getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed))
        return seed;
#endif
    // No entropy source: mix what differs between runs.
    seed = static_cast<uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15ull;
    seed ^= static_cast<uint64_t>(getpid()) << 32;
    seed ^= reinterpret_cast<uintptr_t>(&seed);
    seed ^= static_cast<uint64_t>(std::clock());
    return seed;
}
