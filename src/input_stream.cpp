#include "input_stream.h"

#include <cstdlib>
#include <cstring>

#include "input_conventions.h"

namespace {

// Raw bytes just read sit at [from, from + size); returns how many of
// them are data. The one place where bytes are taken in, so a decoder of
// other encodings belongs here.
size_t accept_read_bytes(InputStream* stream, size_t from, size_t size)
{
    const char* stop = static_cast<const char*>(std::memchr(stream->buffer + from, CTRL_Z, size));
    if (stop == nullptr)
        return size;
    stream->at_end = true; // nothing after a Ctrl-Z is data
    return static_cast<size_t>(stop - (stream->buffer + from));
}

// Room after the held bytes: the current line moves to the front, or the
// buffer grows when the line fills it.
bool make_room(InputStream* stream)
{
    if (stream->start > 0) {
        size_t held = stream->end - stream->start;
        std::memmove(stream->buffer, stream->buffer + stream->start, held);
        stream->end = held;
        stream->start = 0;
    }
    if (stream->end < stream->capacity)
        return true;
    if (stream->capacity > SIZE_MAX / 2)
        return false;
    char* grown = static_cast<char*>(std::realloc(stream->buffer, stream->capacity * 2));
    if (grown == nullptr)
        return false;
    stream->buffer = grown;
    stream->capacity *= 2;
    return true;
}

LineStatus read_more(InputStream* stream)
{
    if (!make_room(stream))
        return LineStatus::no_storage;
    int64_t got = read_some(stream->file, stream->buffer + stream->end, stream->capacity - stream->end);
    if (got < 0)
        return LineStatus::unreadable;
    if (got == 0) {
        stream->at_end = true;
        return LineStatus::line;
    }
    stream->end += accept_read_bytes(stream, stream->end, static_cast<size_t>(got));
    return LineStatus::line;
}

} // namespace

InputStatus open_input_stream(const char* path, InputStream* stream)
{
    *stream = InputStream {NO_FILE, nullptr, 0, 0, 0, 0, false};
    FileHandle file = open_for_reading(path);
    if (file == NO_FILE)
        return InputStatus::unreadable;
    FileInfo info;
    if (!query_file(file, &info) || info.kind == FileKind::directory) {
        close_file(file);
        return InputStatus::unreadable;
    }
    stream->buffer = static_cast<char*>(std::malloc(INPUT_STREAM_BUFFER_SIZE));
    if (stream->buffer == nullptr) {
        close_file(file);
        return InputStatus::no_storage;
    }
    stream->file = file;
    stream->capacity = INPUT_STREAM_BUFFER_SIZE;
    return InputStatus::ok;
}

LineStatus next_input_line(InputStream* stream, LineRecord* line)
{
    for (;;) {
        char* from = stream->buffer + stream->start;
        size_t held = stream->end - stream->start;
        const char* lf = static_cast<const char*>(
            std::memchr(from + stream->scanned, '\n', held - stream->scanned));
        if (lf != nullptr) {
            size_t length = static_cast<size_t>(lf - from) + 1;
            stream->start += length;
            stream->scanned = 0;
            // CR LF reads as one line-feed; a lone CR stays.
            if (length >= 2 && from[length - 2] == '\r') {
                from[length - 2] = '\n';
                length--;
            }
            *line = LineRecord {from, length};
            return LineStatus::line;
        }
        stream->scanned = held;
        if (stream->at_end) {
            if (held == 0)
                return LineStatus::end;
            // A last line without its line-feed.
            stream->start = stream->end;
            stream->scanned = 0;
            *line = LineRecord {from, held};
            return LineStatus::line;
        }
        LineStatus status = read_more(stream);
        if (status != LineStatus::line)
            return status;
    }
}

void close_input_stream(InputStream* stream)
{
    if (stream->file != NO_FILE)
        close_file(stream->file);
    std::free(stream->buffer);
    *stream = InputStream {NO_FILE, nullptr, 0, 0, 0, 0, false};
}
