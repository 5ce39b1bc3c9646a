// One input file read whole into memory, the text conventions applied.
#pragma once

#include <cstddef>

#include "byte_order.h"
#include "platform.h"

// The input's bytes; bytes[size] is a NUL so the block can be handed to C
// string helpers when debugging. A regular file is mapped when it can be
// (`mapping.bytes` is then set), otherwise copied into heap storage.
// A byte-order mark at the start is not among the bytes, and UTF-16 after
// one is held decoded to UTF-8, in heap storage.
struct InputBytes {
    char* bytes;
    size_t size;
    MappedFile mapping;
    ByteOrderMark mark; // what the file began with
};

// unreadable: a read error, or a regular file that ended before its size
// at open, cut by another process while it was read. cut: a mapped file
// that another process shrank while it was held. outgrown: an input that
// cannot be read twice (a pipe, FIFO or device) grew past what its copy
// may hold, or past the storage there is; its bytes so far are kept, for
// the caller to spill to disk.
enum class InputStatus { ok, unreadable, no_storage, cut, outgrown };

// Files that will be written while the input is held (the reports). An
// input that is one of them is copied, never mapped: writing it would
// change the mapped pages under the reader.
struct FilesBeingWritten {
    const FileInfo* files;
    int count;
};

// An input as named on the command line, opened once and read through
// its handle only, never again by name: opened before any report is
// touched, a report named as an input reads as it stood before the run.
struct InputFile {
    const char* path;
    FileHandle file; // NO_FILE until opened, and once closed
    FileInfo info;   // its kind, and a regular file's size, learnt at the open
};

// Opens `path`; fails on an open error or a directory.
InputStatus open_input_file(const char* path, InputFile* input);
// Back to the first byte, for another reading of a regular file; false
// for pipes, FIFOs and devices, whose bytes come only once.
bool rewind_input_file(InputFile* input);
void close_input_file(InputFile* input);

// Reads as read_some does, but a regular file no further than its size at
// open, `*left` bytes of which are still to come (nullptr: read to the
// end): 0 once they are read, though the file has grown since, and -1
// when it ends before them, cut by another process.
int64_t read_within_size(FileHandle file, uint64_t* left, void* into, size_t size);

// Reads an open input from its first byte (regular file, pipe, FIFO or
// device). A regular file is read to its size at open, as it is mapped:
// bytes it gains meanwhile are not read, and one that ends before fails
// as unreadable; one of size 0 at open (as /proc shows its files) is
// read to its end. Fails on a read error, or, for a regular file, when storage runs out;
// nothing is held then. An input that cannot be read twice is held to
// `most` bytes: past them, or when storage runs out, it stops as
// outgrown, and `input` keeps the bytes read so far, exactly as read but
// for a UTF-8 mark, which `mark` then tells was dropped; no conventions
// are applied to them. The file stays open.
InputStatus read_open_input_file(InputFile* file, FilesBeingWritten written, size_t most, InputBytes* input);

// The same, for the file at `path`, opened and closed here, with no
// bound: an input that outgrows storage fails as no_storage.
InputStatus read_input_file(const char* path, FilesBeingWritten written, InputBytes* input);

// True when the input is a mapped file that shrank while it was held: its
// vanished bytes read as NULs, and nothing computed from them is sound.
bool input_was_cut(const InputBytes& input);

// Gives the bytes back; an input that holds none is left as it is.
void release_input_bytes(InputBytes* input);
