#include "input_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "input_conventions.h"

namespace {

constexpr size_t INPUT_CHUNK_SIZE = 64 * 1024;

bool resize_input(InputBytes* input, size_t* capacity, size_t new_capacity)
{
    char* bytes = static_cast<char*>(std::realloc(input->bytes, new_capacity));
    if (bytes == nullptr)
        return false;
    input->bytes = bytes;
    *capacity = new_capacity;
    advise_huge_pages(bytes, new_capacity);
    return true;
}

// A regular file's size is known up front: one block of exactly that size,
// plus the byte that sees end of file and the NUL, avoids any regrowth.
// Anything else, and a file that shows no size, starts with a chunk, or the most it may hold, but never
// with less than a whole mark: a copy that stops short knows its mark.
size_t first_capacity(const FileInfo& info, size_t most)
{
    if (info.kind == FileKind::regular && info.size > 0)
        return info.size > SIZE_MAX - 2 ? SIZE_MAX : static_cast<size_t>(info.size) + 2;
    size_t capacity = most < INPUT_CHUNK_SIZE ? most + 1 : INPUT_CHUNK_SIZE;
    return capacity > BYTE_ORDER_MARK_MAX ? capacity : BYTE_ORDER_MARK_MAX + 1;
}

// The block after a full one of `capacity`: twice as large, doubling keeps
// a pipe's reading linear, but for no more than `most` bytes and the NUL;
// no larger when it holds that many already.
size_t grown_capacity(size_t capacity, size_t most)
{
    if (capacity > most)
        return capacity;
    size_t limit = most == SIZE_MAX ? SIZE_MAX : most + 1;
    return capacity > limit / 2 ? limit : capacity * 2;
}

// Takes the mark from the first bytes. A UTF-8 mark is dropped at once,
// which moves only what has been read so far; UTF-16 keeps its two bytes
// until the whole file is decoded.
void take_copied_mark(InputBytes* input)
{
    input->mark = find_byte_order_mark(input->bytes, input->size);
    if (input->mark == ByteOrderMark::UTF8) {
        input->size -= UTF8_MARK_SIZE;
        std::memmove(input->bytes, input->bytes + UTF8_MARK_SIZE, input->size);
    }
}

// Where the data ends among the bytes from `from` on: at the first Ctrl-Z,
// or in UTF-16 at the first U+001A unit; the end of the bytes otherwise.
size_t end_of_data(const InputBytes& input, size_t from)
{
    if (is_utf16(input.mark)) {
        size_t mark_size = byte_order_mark_size(input.mark);
        size_t unit = from <= mark_size ? 0 : (from - mark_size) & ~size_t(1);
        return mark_size + utf16_end_of_data(input.mark, input.bytes + mark_size, input.size - mark_size, unit);
    }
    const char* stop = static_cast<const char*>(std::memchr(input.bytes + from, CTRL_Z, input.size - from));
    return stop != nullptr ? static_cast<size_t>(stop - input.bytes) : input.size;
}

// A regular file is read to its size at open and no further, as it is
// mapped, and fails when it ends before. Anything else is read to its
// end, held to `most` bytes: a copy that would outgrow them, or the
// storage there is, stops as outgrown and keeps what it has read.
InputStatus copy_input(FileHandle file, const FileInfo& info, size_t most, InputBytes* input)
{
    bool regular = info.kind == FileKind::regular;
    InputStatus no_room = regular ? InputStatus::no_storage : InputStatus::outgrown;
    size_t capacity = 0;
    if (!resize_input(input, &capacity, first_capacity(info, most)))
        return no_room;
    uint64_t left = info.size;
    uint64_t* within = regular && info.size > 0 ? &left : nullptr;
    bool mark_taken = false;
    for (;;) {
        // One byte always stays free for the closing NUL.
        if (input->size + 1 == capacity) {
            size_t grown = grown_capacity(capacity, most);
            if (grown == capacity || !resize_input(input, &capacity, grown))
                return no_room;
        }
        int64_t got = read_within_size(file, within, input->bytes + input->size, capacity - input->size - 1);
        if (got < 0)
            return InputStatus::unreadable;
        if (got == 0) {
            if (!mark_taken)
                take_copied_mark(input);
            return InputStatus::ok;
        }
        size_t from = input->size;
        input->size += static_cast<size_t>(got);
        // A pipe may give the mark a byte at a time.
        if (!mark_taken) {
            if (byte_order_mark_needs_more(input->bytes, input->size))
                continue;
            take_copied_mark(input);
            mark_taken = true;
            from = 0;
        }
        size_t end = end_of_data(*input, from);
        if (end < input->size) {
            // Nothing after a Ctrl-Z is data, so a pipe need not be drained.
            input->size = end;
            return InputStatus::ok;
        }
    }
}

bool is_being_written(const FileInfo& info, FilesBeingWritten written)
{
    for (int i = 0; i < written.count; i++) {
        if (same_file(info, written.files[i]))
            return true;
    }
    return false;
}

// Regular files are mapped privately rather than read: their pages come
// straight from the file cache, where a copy would first have the system
// clear as much fresh memory, the larger cost by far for big inputs. Text
// conventions then change only the pages they write to.
bool map_input(FileHandle file, const FileInfo& info, FilesBeingWritten written, InputBytes* input)
{
    if (info.kind != FileKind::regular || info.size == 0 || info.size > SIZE_MAX || is_being_written(info, written))
        return false;
    if (!map_file(file, static_cast<size_t>(info.size), &input->mapping))
        return false;
    input->bytes = input->mapping.bytes;
    input->size = input->mapping.size;
    // The mapping keeps the region, so a UTF-8 mark is skipped, not moved.
    input->mark = find_byte_order_mark(input->bytes, input->size);
    if (input->mark == ByteOrderMark::UTF8) {
        input->bytes += UTF8_MARK_SIZE;
        input->size -= UTF8_MARK_SIZE;
    }
    return true;
}

// UTF-16 read whole, mark included, becomes UTF-8 in a block of its own,
// the text conventions applied; the bytes as read are given back.
InputStatus decode_utf16_input(InputBytes* input)
{
    size_t mark_size = byte_order_mark_size(input->mark);
    char* text = nullptr;
    size_t size = 0;
    if (!decode_utf16_block(input->mark, input->bytes + mark_size, input->size - mark_size, &text, &size))
        return InputStatus::no_storage;
    // The decoded copy no longer sees the file; a cut must show now.
    bool cut = input_was_cut(*input);
    ByteOrderMark mark = input->mark;
    release_input_bytes(input);
    if (cut) {
        std::free(text);
        return InputStatus::cut;
    }
    input->bytes = text;
    input->size = size;
    input->mark = mark;
    return InputStatus::ok;
}

InputStatus read_open_input(
    FileHandle file, const FileInfo& info, FilesBeingWritten written, size_t most, InputBytes* input)
{
    if (map_input(file, info, written, input))
        return InputStatus::ok;
    return copy_input(file, info, most, input);
}

} // namespace

int64_t read_within_size(FileHandle file, uint64_t* left, void* into, size_t size)
{
    if (left == nullptr)
        return read_some(file, into, size);
    if (*left == 0)
        return 0;
    if (size > *left)
        size = static_cast<size_t>(*left);
    int64_t got = read_some(file, into, size);
    if (got == 0)
        return -1;
    if (got > 0)
        *left -= static_cast<uint64_t>(got);
    return got;
}

InputStatus open_input_file(const char* path, InputFile* input)
{
    *input = InputFile {path, open_for_reading(path), FileInfo {}};
    if (input->file == NO_FILE)
        return InputStatus::unreadable;
    if (!query_file(input->file, &input->info) || input->info.kind == FileKind::directory) {
        close_input_file(input);
        return InputStatus::unreadable;
    }
    return InputStatus::ok;
}

bool rewind_input_file(InputFile* input)
{
    return input->file != NO_FILE && input->info.kind == FileKind::regular && seek_to(input->file, 0);
}

void close_input_file(InputFile* input)
{
    if (input->file != NO_FILE)
        (void)close_file(input->file);
    input->file = NO_FILE;
}

InputStatus read_input_file(const char* path, FilesBeingWritten written, InputBytes* input)
{
    *input = InputBytes {};
    InputFile file;
    InputStatus status = open_input_file(path, &file);
    if (status != InputStatus::ok)
        return status;
    status = read_open_input_file(&file, written, SIZE_MAX, input);
    close_input_file(&file);
    if (status == InputStatus::outgrown) {
        release_input_bytes(input);
        return InputStatus::no_storage;
    }
    return status;
}

InputStatus read_open_input_file(InputFile* file, FilesBeingWritten written, size_t most, InputBytes* input)
{
    *input = InputBytes {};
    if (file->info.kind == FileKind::regular && !rewind_input_file(file))
        return InputStatus::unreadable;
    InputStatus status = read_open_input(file->file, file->info, written, most, input);
    if (status == InputStatus::outgrown)
        return status;
    if (status != InputStatus::ok) {
        release_input_bytes(input);
        return status;
    }
    if (is_utf16(input->mark)) {
        status = decode_utf16_input(input);
        if (status != InputStatus::ok)
            return status;
        input->bytes[input->size] = '\0';
        return InputStatus::ok;
    }
    bool mapped = input->mapping.bytes != nullptr;
    input->size = apply_input_conventions(input->bytes, input->size);
    // A mapped input's terminator is mostly there already; writing it
    // anyway would copy a page.
    if (!mapped || input->bytes[input->size] != '\0')
        input->bytes[input->size] = '\0';
    return InputStatus::ok;
}

bool input_was_cut(const InputBytes& input)
{
    return input.mapping.bytes != nullptr && mapping_was_cut(input.mapping);
}

void release_input_bytes(InputBytes* input)
{
    if (input->mapping.bytes != nullptr)
        unmap_file(&input->mapping);
    else
        std::free(input->bytes);
    *input = InputBytes {};
}
