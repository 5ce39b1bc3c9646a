// Stand-in for the current platform layer, until the seam lands.
#include "platform.h"

#include <cstdlib>
#include <cstring>

#include "../dos/dos.h"

namespace {
// The first capacity where seeking to the end gives no positive size, as for an empty file or a
// failed seek.
constexpr size_t INPUT_CHUNK_SIZE = 64 * 1024;

// A short count from dos_write, as on a full disk, counts as failure just like its -1.
bool write_all(int fd, const char* data, size_t size)
{
    return dos_write(fd, data, static_cast<uint32_t>(size)) == static_cast<int32_t>(size);
}
}

// Cuts the text at the first Ctrl-Z and turns CR LF into LF, in place, since the result is no
// longer than the input. "a\r\nb\rc" (6 bytes) becomes "a\nb\rc" (5 bytes): the first CR is
// dropped, the lone one stays.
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
        // Until a CR has been dropped the bytes already lie where they belong. After that source
        // and target may overlap, hence memmove.
        if (out != in)
            std::memmove(bytes + out, bytes + in, run_end - in);
        out += run_end - in;
        in = run_end;
        if (cr == nullptr)
            return out;
        in++;
        // The LF is not copied here: it starts the next run. A CR as the last byte is kept, and
        // the size test must come first so that nothing past the end is read.
        if (in == size || bytes[in] != '\n')
            bytes[out++] = '\r';
    }
}

bool read_input_file(const char* path, InputBytes* input)
{
    input->bytes = nullptr;
    input->size = 0;
    int fd = dos_open(path, DOS_READ);
    if (fd < 0)
        return false;
    int64_t end = dos_seek(fd, 0, DOS_SEEK_END);
    dos_seek(fd, 0, DOS_SEEK_SET);
    // One byte is for the NUL, the other keeps the buffer from looking full at the end of the
    // file: 100 bytes get a capacity of 102, and the read that returns 0 comes without a realloc.
    size_t capacity = end > 0 ? static_cast<size_t>(end) + 2 : INPUT_CHUNK_SIZE;
    input->bytes = static_cast<char*>(std::malloc(capacity));
    bool ok = input->bytes != nullptr;
    while (ok) {
        // With no room left the next read would ask for 0 bytes, and its 0 would pass for the end
        // of the file.
        if (input->size + 1 == capacity) {
            char* bigger = static_cast<char*>(std::realloc(input->bytes, capacity * 2));
            // The old block is still owned by input and is freed below.
            if (bigger == nullptr) { ok = false; break; }
            input->bytes = bigger;
            capacity *= 2;
        }
        int32_t got = dos_read(fd, input->bytes + input->size, static_cast<uint32_t>(capacity - input->size - 1));
        if (got < 0) { ok = false; break; }
        if (got == 0) break;
        input->size += static_cast<size_t>(got);
    }
    dos_close(fd);
    if (!ok) {
        release_input_bytes(input);
        return false;
    }
    input->size = apply_input_conventions(input->bytes, input->size);
    input->bytes[input->size] = '\0';
    return true;
}

bool input_was_cut(const InputBytes&) { return false; }

void release_input_bytes(InputBytes* input)
{
    std::free(input->bytes);
    input->bytes = nullptr;
    input->size = 0;
}

// An existing file keeps its contents here; empty_report or rewrite_report deals with them. The
// name is kept as a pointer, so it must outlive the stream's use of it.
bool open_report(const char* name, ReportStream* stream)
{
    stream->fd = dos_open(name, DOS_WRITE);
    if (stream->fd < 0) {
        uint16_t attributes;
        // Attributes that can be read mean the file exists but would not open, so it is not
        // created over.
        if (!dos_attributes(name, &attributes))
            stream->fd = dos_create(name);
    }
    stream->name = name;
    stream->buffer = nullptr;
    stream->used = 0;
    stream->failed = false;
    stream->trim_at_close = false;
    return stream->fd >= 0;
}

void empty_report(ReportStream* stream)
{
    stream->used = 0;
    stream->trim_at_close = false;
    dos_seek(stream->fd, 0, DOS_SEEK_SET);
    if (!dos_truncate_here(stream->fd)) {
        int fresh = dos_create(stream->name);
        if (fresh >= 0) {
            // The stream's handle number now refers to the fresh file, so the spare handle can be
            // closed.
            dos_force_duplicate(fresh, stream->fd);
            dos_close(fresh);
        }
    }
}

// New text overwrites the old from the start, and close_report cuts off what remains: 300 bytes
// written over 1000 leave 300.
void rewrite_report(ReportStream* stream)
{
    stream->used = 0;
    stream->trim_at_close = true;
    dos_seek(stream->fd, 0, DOS_SEEK_SET);
}

void empty_report_by_name(const char* name)
{
    int fd = dos_open(name, DOS_WRITE);
    if (fd >= 0) {
        dos_truncate_here(fd);
        dos_close(fd);
    }
}

// A failure sticks: later calls write nothing, drop the buffered bytes and return false.
bool flush_report(ReportStream* stream)
{
    if (!stream->failed && stream->used > 0 && !write_all(stream->fd, stream->buffer, stream->used))
        stream->failed = true;
    stream->used = 0;
    return !stream->failed;
}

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
        // The flush above put earlier bytes out first, so writing directly keeps the order.
        if (size >= REPORT_BUFFER_SIZE) {
            if (!write_all(stream->fd, data, size))
                stream->failed = true;
            return;
        }
    }
    std::memcpy(stream->buffer + stream->used, data, size);
    stream->used += size;
}

// The pointer holds until the next write or flush; nothing counts as written until
// commit_report_bytes.
char* reserve_report_bytes(ReportStream* stream, size_t size)
{
    if (stream->failed || size > REPORT_BUFFER_SIZE || !has_report_buffer(stream))
        return nullptr;
    if (size > REPORT_BUFFER_SIZE - stream->used && !flush_report(stream))
        return nullptr;
    return stream->buffer + stream->used;
}

// The size must not exceed what was reserved, or the room computed from used would wrap around.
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
    // Truncation cuts at the current file position, so the buffer must be flushed first.
    if (ok && stream->trim_at_close && !dos_truncate_here(stream->fd))
        ok = false;
    if (!dos_close(stream->fd))
        ok = false;
    stream->fd = -1;
    std::free(stream->buffer);
    stream->buffer = nullptr;
    return ok;
}

void ignore_broken_pipes() {}

void write_console_text(const char* text, size_t size)
{
    char out[512];
    size_t used = 0;
    for (size_t i = 0; i < size; i++) {
        // A line feed takes two bytes, so room for two is kept.
        if (used + 2 > sizeof out) {
            (void)write_all(DOS_STDOUT, out, used);
            used = 0;
        }
        if (text[i] == '\n')
            out[used++] = '\r';
        out[used++] = text[i];
    }
    (void)write_all(DOS_STDOUT, out, used);
}

void advise_huge_pages(void*, size_t) {}
int worker_count() { return 1; }
// Parts run one after another on the caller's stack, so a part must not wait for a later one.
void run_parts(int parts, void (*work)(void* context, int part, int parts), void* context)
{
    for (int i = 0; i < parts; i++)
        work(context, i, parts);
}
// Multiplying by an odd number modulo 2^64 maps different noise to different seeds and carries low
// bits upwards.
uint64_t random_seed() { return dos_clock_noise() * 0x9E3779B97F4A7C15ull; }
