#include "input_stream.h"

#include <cstdlib>
#include <cstring>

#include "input_conventions.h"

namespace {

// UTF-16 is read in pieces of this share of the buffer; each decodes to
// at most 1.5 times its size, which the buffer keeps room for.
constexpr size_t UTF16_PIECE_SHARE = 4;

size_t utf16_piece_size(const InputStream& stream)
{
    return stream.read_size / UTF16_PIECE_SHARE;
}

// Raw bytes just read sit at [from, from + size); returns how many of
// them are data.
size_t accept_read_bytes(InputStream* stream, size_t from, size_t size)
{
    const char* stop = static_cast<const char*>(std::memchr(stream->buffer + from, CTRL_Z, size));
    if (stop == nullptr)
        return size;
    stream->at_end = true; // nothing after a Ctrl-Z is data
    return static_cast<size_t>(stop - (stream->buffer + from));
}

// A regular file no further than its size at open (read_within_size).
int64_t read_input(InputStream* stream, char* into, size_t size)
{
    return read_within_size(stream->file, stream->sized ? &stream->left : nullptr, into, size);
}

// At least `room` bytes free after the held ones: the current line moves
// to the front, and the buffer grows, up to its most, when the line
// fills it.
bool make_room(InputStream* stream, size_t room)
{
    if (stream->start > 0) {
        size_t held = stream->end - stream->start;
        std::memmove(stream->buffer, stream->buffer + stream->start, held);
        stream->end = held;
        stream->start = 0;
    }
    while (stream->capacity - stream->end < room) {
        if (stream->capacity >= stream->most || stream->capacity > SIZE_MAX / 2)
            return false;
        size_t capacity = stream->capacity * 2 < stream->most ? stream->capacity * 2 : stream->most;
        char* grown = static_cast<char*>(std::realloc(stream->buffer, capacity));
        if (grown == nullptr)
            return false;
        stream->buffer = grown;
        stream->capacity = capacity;
    }
    return true;
}

// The first bytes, a few at a time until they can tell the mark; a pipe
// may give them one by one. They stay as data unless they are a mark.
LineStatus read_mark(InputStream* stream)
{
    while (byte_order_mark_needs_more(stream->buffer, stream->end)) {
        int64_t got = read_input(stream, stream->buffer + stream->end, BYTE_ORDER_MARK_MAX - stream->end);
        if (got < 0)
            return LineStatus::unreadable;
        if (got == 0) {
            stream->at_end = true;
            break;
        }
        stream->end += static_cast<size_t>(got);
    }
    stream->mark_known = true;
    stream->mark = find_byte_order_mark(stream->buffer, stream->end);
    size_t mark_size = byte_order_mark_size(stream->mark);
    size_t rest = stream->end - mark_size;
    char after[BYTE_ORDER_MARK_MAX];
    std::memcpy(after, stream->buffer + mark_size, rest);
    stream->end = 0;
    if (!is_utf16(stream->mark)) {
        std::memcpy(stream->buffer, after, rest);
        stream->end = accept_read_bytes(stream, 0, rest);
        return LineStatus::line;
    }
    stream->raw = static_cast<char*>(std::malloc(utf16_piece_size(*stream)));
    if (stream->raw == nullptr)
        return LineStatus::no_storage;
    stream->decoder = start_utf16_decoder(stream->mark);
    stream->end = decode_utf16(&stream->decoder, after, rest, stream->buffer);
    if (stream->at_end)
        stream->end += finish_utf16(&stream->decoder, stream->buffer + stream->end);
    return LineStatus::line;
}

LineStatus read_utf16(InputStream* stream)
{
    size_t piece = utf16_piece_size(*stream);
    if (!make_room(stream, utf16_decoded_size_max(piece) + UTF16_FINISH_SIZE_MAX))
        return LineStatus::no_storage;
    int64_t got = read_input(stream, stream->raw, piece);
    if (got < 0)
        return LineStatus::unreadable;
    char* out = stream->buffer + stream->end;
    if (got == 0) {
        stream->at_end = true;
        stream->end += finish_utf16(&stream->decoder, out);
        return LineStatus::line;
    }
    stream->end += decode_utf16(&stream->decoder, stream->raw, static_cast<size_t>(got), out);
    // U+001A ends the data, so a pipe need not be drained.
    if (stream->decoder.ended)
        stream->at_end = true;
    return LineStatus::line;
}

LineStatus read_more(InputStream* stream)
{
    if (!stream->mark_known)
        return read_mark(stream);
    if (stream->raw != nullptr)
        return read_utf16(stream);
    if (!make_room(stream, 1))
        return LineStatus::no_storage;
    int64_t got = read_input(stream, stream->buffer + stream->end, stream->capacity - stream->end);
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

InputStatus open_input_stream_on(InputFile* file, InputStream* stream, size_t buffer_size, size_t most)
{
    if (buffer_size < INPUT_STREAM_BUFFER_SMALLEST)
        buffer_size = INPUT_STREAM_BUFFER_SMALLEST;
    *stream = InputStream {};
    stream->file = NO_FILE;
    if (file->info.kind == FileKind::regular && !rewind_input_file(file))
        return InputStatus::unreadable;
    stream->buffer = static_cast<char*>(std::malloc(buffer_size));
    if (stream->buffer == nullptr)
        return InputStatus::no_storage;
    stream->file = file->file;
    stream->capacity = buffer_size;
    stream->read_size = buffer_size;
    stream->sized = file->info.kind == FileKind::regular && file->info.size > 0;
    stream->left = file->info.size;
    stream->most = most;
    return InputStatus::ok;
}

InputStatus open_input_stream(const char* path, InputStream* stream, size_t buffer_size)
{
    InputFile file;
    InputStatus status = open_input_file(path, &file);
    if (status == InputStatus::ok)
        status = open_input_stream_on(&file, stream, buffer_size);
    if (status != InputStatus::ok) {
        close_input_file(&file);
        return status;
    }
    stream->owns_file = true;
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
            // CR LF reads as one line-feed, a lone CR stays; the UTF-16
            // decoder has done this already.
            if (stream->raw == nullptr && length >= 2 && from[length - 2] == '\r') {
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
    if (stream->owns_file && stream->file != NO_FILE)
        close_file(stream->file);
    std::free(stream->buffer);
    std::free(stream->raw);
    *stream = InputStream {};
    stream->file = NO_FILE;
}
