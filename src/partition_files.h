// The scratch files of the partitioned path: without a name where the
// system allows, so that nothing outlives the run however it ends, held
// open and read back through their handles; else named for what they
// hold and listed so that a stopped run removes them. Written through a
// buffer and read back as records of a number and a length-prefixed body.
#pragma once

#include <cstddef>
#include <cstdint>

#include "line_list.h"
#include "output_stream.h"
#include "platform.h"
#include "temporary_files.h"

// Names fit 8.3: "PS", what the file holds, a serial of five digits and
// ".TMP": PS1 and PS2 partitions of file1 and file2, PSC sets, PSU unique1 and
// PSV unique2 entries, PSM a merge step, PSG a group of equal lines.
constexpr size_t SCRATCH_NAME_SIZE = 13;
constexpr char SCRATCH_FILE1_PARTITION = '1';
constexpr char SCRATCH_FILE2_PARTITION = '2';
constexpr char SCRATCH_SETS = 'C';
constexpr char SCRATCH_UNIQUE1 = 'U';
constexpr char SCRATCH_UNIQUE2 = 'V';
constexpr char SCRATCH_MERGE = 'M';
constexpr char SCRATCH_GROUP = 'G';

// Every record starts with its number and its body's size, 8 bytes each.
constexpr size_t RECORD_HEADER_SIZE = 16;

// A scratch file being written; it must stay where it is while it exists,
// since the list of files to remove and the merge's runs point at it.
struct ScratchFile {
    char name[SCRATCH_NAME_SIZE]; // empty for a file without a name
    OutputStream out;
    uint64_t bytes;   // written so far, through the buffer
    uint64_t records;
    bool exists;
    bool open; // still being written
};

// Creates the file in the current directory, listed when it has a name;
// its stream gathers `buffer_size` bytes per write. False when it cannot
// be created.
bool create_scratch_file(char kind, size_t buffer_size, ScratchFile* file);
// Where scratch files must have names (DOS, one program at a time),
// removes those a killed run left in the current directory: only files
// of a scratch name that begin with the scratch header. Elsewhere they
// have no name, or one of the run's own, and nothing is removed here.
void remove_scratch_leftovers();
// Flushes the file and ends its writing; it stays for reading (a named
// one is closed). False once any write has failed.
bool finish_scratch_file(ScratchFile* file);
// Closes, removes and forgets the file; nothing when it does not exist.
void remove_scratch_file(ScratchFile* file);

// A record holding a line: its number in its own file and its text.
void write_line_record(ScratchFile* file, uint64_t number, const LineRecord& line);
// The header of a record whose `size` bytes of body follow.
void write_record_header(ScratchFile* file, uint64_t number, uint64_t size);

// Reads records from [offset, offset + size) of a scratch file; readers
// of one file without a name share its handle.
struct RecordReader {
    FileHandle file;
    bool owns_file; // opened by name for this reader
    uint64_t position; // where the next read starts
    char* buffer;
    size_t capacity;
    size_t start, end; // the bytes held
    uint64_t left;     // bytes of the range not yet read
    bool failed;
};

// A finished scratch file's range.
bool open_record_reader(const ScratchFile& file, uint64_t offset, uint64_t size, size_t buffer_size,
    RecordReader* reader);
void close_record_reader(RecordReader* reader);

// As many whole line records as the buffer holds, at most `most`: their
// numbers and lines, the texts pointing into the buffer until the next
// call. 0 at the end of the range; false on a read error or when storage
// for a record larger than the buffer runs out.
bool next_line_records(RecordReader* reader, uint64_t* numbers, LineRecord* lines, size_t most, size_t* count);

// The next record's header; false at the end of the range (check `failed`).
bool next_record_header(RecordReader* reader, uint64_t* number, uint64_t* size);
// Copies the record's body to `out` piece by piece, so a body may be of
// any size; false on a read error.
bool copy_record_body(RecordReader* reader, uint64_t size, OutputStream* out);
