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

// cut: a mapped file that another process shrank while it was held.
enum class InputStatus { ok, unreadable, no_storage, cut };

// Files that will be written while the input is held (the reports). An
// input that is one of them is copied, never mapped: writing it would
// change the mapped pages under the reader.
struct FilesBeingWritten {
    const FileInfo* files;
    int count;
};

// Reads the file at `path` (regular file, pipe, FIFO or device). Fails on
// an open or read error (a directory included) or when storage runs out;
// nothing is held then.
InputStatus read_input_file(const char* path, FilesBeingWritten written, InputBytes* input);

// True when the input is a mapped file that shrank while it was held: its
// vanished bytes read as NULs, and nothing computed from them is sound.
bool input_was_cut(const InputBytes& input);

// Gives the bytes back; an input that holds none is left as it is.
void release_input_bytes(InputBytes* input);
