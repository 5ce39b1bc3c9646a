/*
 * Gathers small writes in a stream's buffer and hands them to the file in order; a large block
 * goes straight out once what came before it is flushed. write_text splits its input at line-feeds
 * and passes the pieces to write_bytes, while reserve_bytes and commit_bytes let a caller fill the
 * buffer in place. The write calls return nothing: a failure sets `failed`, later data is dropped,
 * and flush_output tells the caller. A flush has to come before release_output, which discards
 * what is still gathered.
 */
#include "output_stream.h"

#include <cstdlib>
#include <cstring>

namespace {

// The stream's buffer, taken on first use; a stream without one has failed.
bool has_buffer(OutputStream* stream)
{
    if (stream->buffer == nullptr && stream->owns_buffer) {
        stream->buffer = static_cast<char*>(std::malloc(stream->capacity));
        if (stream->buffer == nullptr)
            stream->failed = true;
    }
    return stream->buffer != nullptr;
}

// A block this large (a formatting thread's buffer of entries) goes out
// as it is, after what is buffered: copying it into a large buffer first
// had the writing thread copy every report byte twice. A small buffer
// takes all that fits.
constexpr size_t DIRECT_WRITE_MIN = size_t(64) << 10;

size_t direct_write_size(const OutputStream* stream)
{
    // A 1 MB buffer sends blocks of 128 KB and up directly. For 100,000 bytes an eighth is 12,500,
    // below the minimum, so the whole capacity becomes the limit.
    size_t eighth = stream->capacity / 8;
    return eighth >= DIRECT_WRITE_MIN ? eighth : stream->capacity;
}

} // namespace

bool write_all(FileHandle file, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // One call may take only part of the data; the rest is offered again from where it
        // stopped.
        int64_t written = write_some(file, bytes, size);
        if (written < 0)
            return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool write_all_at(FileHandle file, uint64_t offset, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        int64_t written = write_some_at(file, offset, bytes, size);
        if (written < 0)
            return false;
        bytes += written;
        offset += static_cast<uint64_t>(written);
        size -= static_cast<size_t>(written);
    }
    return true;
}

OutputStream output_stream_on(FileHandle file)
{
    size_t limit = report_buffer_limit();
    return OutputStream {file, nullptr, REPORT_BUFFER_SIZE < limit ? REPORT_BUFFER_SIZE : limit, 0, true, false};
}

OutputStream output_stream_over(FileHandle file, char* buffer, size_t capacity)
{
    return OutputStream {file, buffer, capacity, 0, false, false};
}

size_t put_line_end(char* out)
{
    out[0] = '\r';
    out[1] = '\n';
    return LINE_END_SIZE;
}

bool flush_output(OutputStream* stream)
{
    // A stream that has gathered nothing may have no buffer yet, so `used` is tested before the
    // write.
    if (!stream->failed && stream->used > 0 && !write_all(stream->file, stream->buffer, stream->used))
        stream->failed = true;
    stream->used = 0;
    return !stream->failed;
}

void write_bytes(OutputStream* stream, const char* data, size_t size)
{
    if (stream->failed || !has_buffer(stream))
        return;
    bool direct = size >= direct_write_size(stream);
    if (direct || size > stream->capacity - stream->used) {
        if (!flush_output(stream))
            return;
        if (direct) {
            if (!write_all(stream->file, data, size))
                stream->failed = true;
            return;
        }
    }
    // The block fits: either there was room, or the buffer was just emptied and a block that is
    // not direct is smaller than the capacity.
    std::memcpy(stream->buffer + stream->used, data, size);
    stream->used += size;
}

void write_line_end(OutputStream* stream)
{
    char line_end[LINE_END_SIZE];
    write_bytes(stream, line_end, put_line_end(line_end));
}

void write_text(OutputStream* stream, const char* text, size_t size)
{
    for (;;) {
        const char* lf = static_cast<const char*>(std::memchr(text, '\n', size));
        if (lf == nullptr) {
            write_bytes(stream, text, size);
            return;
        }
        size_t run = static_cast<size_t>(lf - text);
        write_bytes(stream, text, run);
        write_line_end(stream);
        text += run + 1;
        size -= run + 1;
    }
}

char* reserve_bytes(OutputStream* stream, size_t size)
{
    if (stream->failed || size > stream->capacity || !has_buffer(stream))
        return nullptr;
    // The room has to be in one piece, so a tail that is too short is flushed away first.
    if (size > stream->capacity - stream->used && !flush_output(stream))
        return nullptr;
    return stream->buffer + stream->used;
}

void commit_bytes(OutputStream* stream, size_t size)
{
    // `size` may be less than was reserved but not more, and no other write may come in between.
    stream->used += size;
}

void release_output(OutputStream* stream)
{
    if (stream->owns_buffer)
        std::free(stream->buffer);
    stream->buffer = nullptr;
    stream->used = 0;
}
