// A checked, buffered output stream, and the one place where a line-feed
// becomes the CR LF that every report and the console carry.
#pragma once

#include <cstddef>

#include "platform.h"

// Reports gather this much before each write.
// The fuzz build, which makes thousands of runs a second under the address
// sanitizer, sets a smaller one.
#ifndef PAIRSIFT_REPORT_BUFFER_SIZE
#define PAIRSIFT_REPORT_BUFFER_SIZE (1 << 20)
#endif
constexpr size_t REPORT_BUFFER_SIZE = PAIRSIFT_REPORT_BUFFER_SIZE;

constexpr size_t LINE_END_SIZE = 2;

// The first failure (no storage for the buffer, a write error) sticks in
// `failed`, and everything after it is dropped.
struct OutputStream {
    FileHandle file;
    char* buffer;   // taken on first use when the stream owns it
    size_t capacity;
    size_t used;
    bool owns_buffer;
    bool failed;
};

// A stream that takes REPORT_BUFFER_SIZE bytes of heap on first use, or
// what report_buffer_limit allows.
OutputStream output_stream_on(FileHandle file);
// A stream over storage the caller keeps.
OutputStream output_stream_over(FileHandle file, char* buffer, size_t capacity);

// Writes CR LF at `out`; returns LINE_END_SIZE.
size_t put_line_end(char* out);

// All of `data`, straight to the file, however many writes it takes;
// false on an error.
bool write_all(FileHandle file, const void* data, size_t size);

// The same at `offset`, leaving the file's position undefined.
bool write_all_at(FileHandle file, uint64_t offset, const void* data, size_t size);

// Raw bytes, no translation.
void write_bytes(OutputStream* stream, const char* data, size_t size);
// Text with every line-feed written as CR LF.
void write_text(OutputStream* stream, const char* text, size_t size);
void write_line_end(OutputStream* stream);

// Room for up to `size` bytes at the end of the buffer, to be filled in
// place and taken with commit_bytes: one copy per entry instead of one
// call per piece. Null when the stream has failed or `size` is more than
// a buffer holds; the caller writes piecewise then.
char* reserve_bytes(OutputStream* stream, size_t size);
void commit_bytes(OutputStream* stream, size_t size);

// Writes out what is gathered; false once anything has failed.
bool flush_output(OutputStream* stream);
// Drops what is gathered and gives the buffer back.
void release_output(OutputStream* stream);
