/*
 * Creates, writes, reads back and removes scratch files that hold runs of records, each a 16-byte
 * header and a body. A file without a name is tried first, and a named one that starts with a
 * marker is the fallback where the system needs names. Writing appends through the file's output
 * stream, and finishing flushes it before readers are opened on byte ranges. A reader slides a
 * buffer over its range and hands out whole line records, or a header and then its body in pieces.
 * The name counter is atomic because threads create files side by side.
 */
#include "partition_files.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "leftover_names.h"

namespace {

// Names are numbered through the run, and a name already taken (a file
// still in use, or one of the user's) is passed over, so no file is
// emptied by mistake.
std::atomic<uint32_t> next_serial {0};
// Five digits give serials 0 to 99999, so this count and the two digit positions below must change
// together.
constexpr uint32_t SERIAL_COUNT = 100000;
constexpr int SERIAL_FIRST_DIGIT = 3;
constexpr int SERIAL_LAST_DIGIT = 7;
constexpr int KIND_AT = 2;
constexpr char ASCII_CASE_BIT = 0x20;

// What every named scratch file begins with, so that a later run removes
// only the files it can tell are scratch, never a user's of a like name.
constexpr char SCRATCH_HEADER[] = "pairsift scratch\x1A";
// Leaves out the terminating zero, so 17 bytes are written, compared and skipped by file_offset.
constexpr size_t SCRATCH_HEADER_SIZE = sizeof SCRATCH_HEADER - 1;

// Fills the digits from the right, so kind 'M' and serial 42 give PSM00042.TMP. The serial must be
// below SERIAL_COUNT, as higher digits would be dropped.
void make_name(char kind, uint32_t serial, char* name)
{
    std::memcpy(name, "PS?00000.TMP", SCRATCH_NAME_SIZE);
    name[KIND_AT] = kind;
    for (int digit = SERIAL_LAST_DIGIT; digit >= SERIAL_FIRST_DIGIT; digit--) {
        name[digit] = static_cast<char>('0' + serial % 10);
        serial /= 10;
    }
}

bool make_free_name(char kind, char* name)
{
    // As many tries as there are serials, so the search ends when the names are all taken.
    for (uint32_t tries = 0; tries < SERIAL_COUNT; tries++) {
        make_name(kind, next_serial.fetch_add(1) % SERIAL_COUNT, name);
        FileInfo info;
        if (!query_path(name, &info))
            return true;
    }
    return false;
}

void put_u64(char* out, uint64_t value)
{
    // Lowest byte first whatever the machine's own order: 258 is stored as 2, 1 and six zeros.
    for (int i = 0; i < 8; i++)
        out[i] = static_cast<char>(value >> (8 * i));
}

uint64_t get_u64(const char* in)
{
    uint64_t value = 0;
    // Without the step through unsigned char, a byte of 0x80 or more could be sign-extended and
    // set all the bits above it.
    for (int i = 0; i < 8; i++)
        value |= static_cast<uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return value;
}

void put_bytes(ScratchFile* file, const char* data, size_t size)
{
    write_bytes(&file->out, data, size);
    // Counts record bytes only. The marker of a named file goes straight to its handle, so offsets
    // taken from this count mean the same with or without a name.
    file->bytes += size;
}

// Moves the held bytes to the front and reads as much of the range as
// the buffer has room for; false on a read error.
bool fill_buffer(RecordReader* reader)
{
    // Moving the bytes makes pointers into the buffer stale, which is why line texts last only
    // until the next call.
    if (reader->start > 0) {
        std::memmove(reader->buffer, reader->buffer + reader->start, reader->end - reader->start);
        reader->end -= reader->start;
        reader->start = 0;
    }
    while (reader->end < reader->capacity && reader->left > 0) {
        size_t room = reader->capacity - reader->end;
        // Never reads past the range, since the bytes after it may be another range's records.
        if (room > reader->left)
            room = static_cast<size_t>(reader->left);
        int64_t got = read_some_at(reader->file, reader->position, reader->buffer + reader->end, room);
        if (got <= 0) {
            reader->failed = true; // the range was written whole, so it cannot end early
            return false;
        }
        reader->position += static_cast<uint64_t>(got);
        reader->end += static_cast<size_t>(got);
        reader->left -= static_cast<uint64_t>(got);
    }
    return true;
}

// At least `need` bytes held, the buffer grown for them when it must be;
// false at the end of the range, on an error or when storage runs out.
bool hold(RecordReader* reader, size_t need)
{
    if (reader->end - reader->start >= need)
        return true;
    if (need > reader->capacity) {
        char* grown = static_cast<char*>(std::realloc(reader->buffer, need));
        // A failed realloc leaves the old buffer valid and still the reader's, for
        // close_record_reader to free.
        if (grown == nullptr) {
            reader->failed = true;
            return false;
        }
        reader->buffer = grown;
        reader->capacity = need;
    }
    // Falling short with `failed` unset means the range has ended; callers tell the two cases
    // apart by that flag.
    return fill_buffer(reader) && reader->end - reader->start >= need;
}

bool has_name(const ScratchFile& file)
{
    return file.name[0] != '\0';
}

// Where the system has no unnamed files (DOS), a name of its own, and
// the header that tells the file as scratch.
FileHandle create_named_scratch_file(char kind, ScratchFile* file)
{
    // Listed before it is created, so there is no moment when the file exists but a stopped run
    // would not know to remove it.
    if (!make_free_name(kind, file->name) || !add_temporary_file(file->name))
        return NO_FILE;
    FileHandle handle = create_new_file(file->name);
    if (handle != NO_FILE && !write_all(handle, SCRATCH_HEADER, SCRATCH_HEADER_SIZE)) {
        close_file(handle);
        remove_file(file->name);
        handle = NO_FILE;
    }
    if (handle == NO_FILE) {
        forget_temporary_file(file->name);
        file->name[0] = '\0';
    }
    return handle;
}

// Where a record at `offset` of the file's records lies in the file.
uint64_t file_offset(const ScratchFile& file, uint64_t offset)
{
    return has_name(file) ? offset + SCRATCH_HEADER_SIZE : offset;
}

// A new kind must be added here too, or leftovers of that kind are not recognized.
const char SCRATCH_KINDS[] = {SCRATCH_FILE1_PARTITION, SCRATCH_FILE2_PARTITION, SCRATCH_SETS, SCRATCH_UNIQUE1,
    SCRATCH_UNIQUE2, SCRATCH_MERGE, SCRATCH_GROUP};

bool is_scratch_kind(char kind)
{
    for (char known : SCRATCH_KINDS) {
        if (kind == known)
            return true;
    }
    return false;
}

// A name make_name gives, in any case.
bool is_scratch_name(const char* name)
{
    char pattern[SCRATCH_NAME_SIZE];
    make_name('?', 0, pattern);
    // The length is tested first, so indexing the kind and the loop below stay inside the name.
    if (std::strlen(name) != SCRATCH_NAME_SIZE - 1 || !is_scratch_kind(name[KIND_AT]))
        return false;
    for (int i = 0; i + 1 < static_cast<int>(SCRATCH_NAME_SIZE); i++) {
        char c = name[i];
        bool digit = i >= SERIAL_FIRST_DIGIT && i <= SERIAL_LAST_DIGIT;
        if (i == KIND_AT)
            continue;
        if (digit ? c < '0' || c > '9' : (c | ASCII_CASE_BIT) != (pattern[i] | ASCII_CASE_BIT))
            return false;
    }
    return true;
}

bool begins_with_header(const char* name)
{
    FileHandle file = open_for_reading(name);
    if (file == NO_FILE)
        return false;
    char start[SCRATCH_HEADER_SIZE];
    size_t held = 0;
    int64_t got = 1;
    // A read may return fewer bytes than asked, so it repeats; a file shorter than the marker
    // leaves `held` short and does not match.
    while (held < SCRATCH_HEADER_SIZE && (got = read_some(file, start + held, SCRATCH_HEADER_SIZE - held)) > 0)
        held += static_cast<size_t>(got);
    close_file(file);
    return held == SCRATCH_HEADER_SIZE && std::memcmp(start, SCRATCH_HEADER, SCRATCH_HEADER_SIZE) == 0;
}

void remove_if_scratch(const char* name, void*)
{
    if (is_scratch_name(name) && begins_with_header(name))
        (void)remove_file(name);
}

} // namespace

void remove_scratch_leftovers()
{
    // Belongs before this run creates scratch files, as its own named ones would pass the same
    // tests and be removed.
    if (scratch_needs_names())
        for_each_name("", remove_if_scratch, nullptr);
}

bool create_scratch_file(char kind, size_t buffer_size, ScratchFile* file)
{
    *file = ScratchFile {};
    FileHandle handle = create_run_file("", UnnamedUse::scratch);
    if (handle == NO_FILE && scratch_needs_names())
        handle = create_named_scratch_file(kind, file);
    if (handle == NO_FILE)
        return false;
    file->out = OutputStream {handle, nullptr, buffer_size, 0, true, false};
    file->exists = true;
    file->open = true;
    return true;
}

bool finish_scratch_file(ScratchFile* file)
{
    // A repeated call does no work and gives the first call's result again, kept in `failed`.
    if (!file->open)
        return !file->out.failed;
    bool written = flush_output(&file->out);
    release_output(&file->out);
    // A named file is reopened by its readers, so its handle can go. An unnamed one must stay
    // open, since the handle is the only way to its bytes. The close comes first in the expression
    // so that it happens even after a failed flush.
    if (has_name(*file))
        written = close_file(file->out.file) && written;
    file->open = false;
    file->out.failed = !written;
    return written;
}

void remove_scratch_file(ScratchFile* file)
{
    if (!file->exists)
        return;
    if (file->open)
        release_output(&file->out);
    // A finished named file was already closed by finish_scratch_file and must not be closed
    // twice.
    if (file->open || !has_name(*file))
        close_file(file->out.file);
    file->open = false;
    if (has_name(*file)) {
        remove_file(file->name);
        forget_temporary_file(file->name);
    }
    file->exists = false;
}

// Exactly `size` body bytes must follow, or the next header is read from the wrong place. A line
// of 5 bytes adds 21 to `bytes` and one to `records`.
void write_record_header(ScratchFile* file, uint64_t number, uint64_t size)
{
    char header[RECORD_HEADER_SIZE];
    put_u64(header, number);
    put_u64(header + 8, size);
    put_bytes(file, header, RECORD_HEADER_SIZE);
    file->records++;
}

void write_line_record(ScratchFile* file, uint64_t number, const LineRecord& line)
{
    write_record_header(file, number, line.length);
    put_bytes(file, line.text, static_cast<size_t>(line.length));
}

bool open_record_reader(const ScratchFile& file, uint64_t offset, uint64_t size, size_t buffer_size,
    RecordReader* reader)
{
    *reader = RecordReader {NO_FILE, false, file_offset(file, offset), nullptr, 0, 0, 0, size, false};
    // Readers sharing an unnamed file's handle each keep their own position and read at it, and
    // closing one leaves the handle open for the others.
    reader->owns_file = has_name(file);
    reader->file = reader->owns_file ? open_for_reading(file.name) : file.out.file;
    if (reader->file == NO_FILE)
        return false;
    reader->capacity = buffer_size < RECORD_HEADER_SIZE ? RECORD_HEADER_SIZE : buffer_size;
    reader->buffer = static_cast<char*>(std::malloc(reader->capacity));
    if (reader->buffer == nullptr) {
        close_record_reader(reader);
        return false;
    }
    return true;
}

void close_record_reader(RecordReader* reader)
{
    if (reader->owns_file && reader->file != NO_FILE)
        close_file(reader->file);
    std::free(reader->buffer);
    *reader = RecordReader {NO_FILE, false, 0, nullptr, 0, 0, 0, 0, false};
}

bool next_line_records(RecordReader* reader, uint64_t* numbers, LineRecord* lines, size_t most, size_t* count)
{
    *count = 0;
    // The first record whole, then whatever else the buffer holds.
    if (!hold(reader, RECORD_HEADER_SIZE))
        return !reader->failed;
    uint64_t length = get_u64(reader->buffer + reader->start + 8);
    // The first test keeps the sum from wrapping where size_t is narrower than the stored 64-bit
    // length. Holding the record may move or reallocate the buffer, so the header is read again in
    // the loop.
    if (length > SIZE_MAX - RECORD_HEADER_SIZE || !hold(reader, RECORD_HEADER_SIZE + static_cast<size_t>(length)))
        return false;
    // Topping up has to happen before any text pointer is handed out, because it shifts the held
    // bytes.
    if (reader->end < reader->capacity && !fill_buffer(reader))
        return false;
    while (*count < most && reader->end - reader->start >= RECORD_HEADER_SIZE) {
        const char* at = reader->buffer + reader->start;
        length = get_u64(at + 8);
        // A record only partly held stays for the next call. With 40 bytes held and a first body
        // of 10, 26 are used and the 14 left are too few for a header, so the loop ends.
        if (length > reader->end - reader->start - RECORD_HEADER_SIZE)
            break;
        numbers[*count] = get_u64(at);
        lines[*count] = LineRecord {at + RECORD_HEADER_SIZE, length};
        reader->start += RECORD_HEADER_SIZE + static_cast<size_t>(length);
        (*count)++;
    }
    return true;
}

// The caller must take the whole body with copy_record_body before asking for the next header.
bool next_record_header(RecordReader* reader, uint64_t* number, uint64_t* size)
{
    if (!hold(reader, RECORD_HEADER_SIZE))
        return false;
    *number = get_u64(reader->buffer + reader->start);
    *size = get_u64(reader->buffer + reader->start + 8);
    reader->start += RECORD_HEADER_SIZE;
    return true;
}

bool copy_record_body(RecordReader* reader, uint64_t size, OutputStream* out)
{
    while (size > 0) {
        // Asks for one byte but gets as much as the buffer has room for. With a 64-byte buffer
        // whose first 16 were the header, a body of 150 goes out as 48, 64 and 38. A range that
        // ends inside the body gives false.
        if (reader->start == reader->end && !hold(reader, 1))
            return false;
        size_t piece = reader->end - reader->start;
        if (piece > size)
            piece = static_cast<size_t>(size);
        write_bytes(out, reader->buffer + reader->start, piece);
        reader->start += piece;
        size -= piece;
    }
    return true;
}
