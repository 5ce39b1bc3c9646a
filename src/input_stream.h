// An input read once, in order, through a buffer of fixed size: no
// mapping and no whole-file copy, so any size of file, pipe or FIFO can
// be read in bounded storage. The text conventions are applied as the
// bytes arrive, across the edges of the reads as well, and a byte-order
// mark is taken as the whole-file reader takes it (UTF-16 decoded). A
// regular file is read to its size at open and no further, as when it
// is mapped: bytes it gains meanwhile are not read, and one that ends
// before that size was cut while it was read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_order.h"
#include "input_file.h"
#include "line_list.h"
#include "platform.h"

// Bytes asked for per read, and the buffer's first size, unless the
// caller has less room. A line longer than the buffer makes it grow to
// hold the line whole, up to the most the caller allows.
constexpr size_t INPUT_STREAM_BUFFER_SIZE = 256 * 1024;
// Below this the reads would cost more than the room they save.
constexpr size_t INPUT_STREAM_BUFFER_SMALLEST = 4096;

struct InputStream {
    FileHandle file;
    char* buffer;
    size_t capacity;
    size_t read_size; // the buffer's first size
    size_t start;   // where the next line starts
    size_t end;     // bytes held
    size_t scanned; // bytes from `start` known to hold no line-feed
    bool at_end;    // nothing more comes: end of file, or a Ctrl-Z seen
    bool mark_known;
    ByteOrderMark mark;
    Utf16Decoder decoder;
    char* raw; // UTF-16 as read, before it is decoded into `buffer`
    bool owns_file; // opened by name here, so closed here too
    bool sized;     // a regular file of a size at open: read to it, no further
    uint64_t left;  // bytes of that size not yet read
    size_t most;    // the buffer grows no larger
};

// Opens `path` for streaming; fails on an open error, a directory, or no
// storage for the buffer, of `buffer_size` bytes at first.
InputStatus open_input_stream(const char* path, InputStream* stream, size_t buffer_size = INPUT_STREAM_BUFFER_SIZE);
// Streams an input already open, from its first byte; the file stays the
// caller's, open after the stream is closed. The buffer grows to `most`
// bytes at most, so a line longer than that fails as no_storage.
InputStatus open_input_stream_on(InputFile* file, InputStream* stream, size_t buffer_size = INPUT_STREAM_BUFFER_SIZE,
    size_t most = SIZE_MAX);

// unreadable: a read error, or a regular file that ended before its size
// at open (another process cut it while it was read).
enum class LineStatus { line, end, unreadable, no_storage };

// The next line, conventions applied (a CR before its line-feed dropped);
// `line` points into the stream's buffer and holds until the next call.
LineStatus next_input_line(InputStream* stream, LineRecord* line);

void close_input_stream(InputStream* stream);
