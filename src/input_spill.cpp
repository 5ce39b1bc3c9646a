#include "input_spill.h"

#include <cstdlib>
#include <cstring>

#include "byte_order.h"
#include "input_conventions.h"
#include "input_stream.h"
#include "memory_budget.h"
#include "partition_files.h"

namespace {

// Where the data ends, found as the readers find it, so that nothing past
// it is waited for: a Ctrl-Z, or in UTF-16 a U+001A unit, whose two bytes
// may come in two reads.
struct DataEnd {
    ByteOrderMark mark;
    bool odd;      // the bytes so far end with a unit's first byte
    char odd_byte; // which
};

// How many of the `size` bytes at `piece` are data, the end's own byte or
// unit among them; `*ended` once the end is there. The byte before
// `piece` is free, for the first byte of a unit begun in the read before.
size_t data_in_piece(DataEnd* end, char* piece, size_t size, bool* ended)
{
    *ended = false;
    if (!is_utf16(end->mark)) {
        const char* stop = static_cast<const char*>(std::memchr(piece, CTRL_Z, size));
        *ended = stop != nullptr;
        return stop != nullptr ? static_cast<size_t>(stop - piece) + 1 : size;
    }
    size_t before = end->odd ? 1 : 0;
    char* units = piece - before;
    units[0] = end->odd ? end->odd_byte : units[0];
    size_t held = size + before;
    size_t whole = held & ~size_t(1);
    size_t at = utf16_end_of_data(end->mark, units, whole, 0);
    if (at < whole) {
        *ended = true;
        return at + 2 - before;
    }
    end->odd = held != whole;
    end->odd_byte = units[held - 1];
    return size;
}

// What the held bytes tell of the data's end; none is among them, or the
// copy would have stopped there.
DataEnd data_end_after(const InputBytes& held)
{
    DataEnd end = {held.mark, false, 0};
    if (is_utf16(held.mark) && held.size > byte_order_mark_size(held.mark)) {
        end.odd = (held.size - byte_order_mark_size(held.mark)) % 2 != 0;
        end.odd_byte = held.bytes[held.size - 1];
    }
    return end;
}

// The scratch file gathers what pipes give in small reads, as much as a
// report's buffer may take.
size_t scratch_buffer_size()
{
    size_t limit = report_buffer_limit();
    return INPUT_STREAM_BUFFER_SIZE < limit ? INPUT_STREAM_BUFFER_SIZE : limit;
}

// A buffer for the pieces, with the spare byte before them: as large as
// the input stream's, or smaller where storage is short.
char* piece_buffer(size_t* size)
{
    for (*size = INPUT_STREAM_BUFFER_SIZE; *size >= INPUT_STREAM_BUFFER_SMALLEST; *size /= 2) {
        char* buffer = static_cast<char*>(std::malloc(*size + 1));
        if (buffer != nullptr)
            return buffer;
    }
    return nullptr;
}

// The held bytes as they were read: a UTF-8 mark the copy dropped goes
// back in front. They are given back once written.
void write_held_bytes(InputBytes* held, ScratchFile* scratch)
{
    if (held->mark == ByteOrderMark::UTF8)
        write_bytes(&scratch->out, UTF8_MARK, UTF8_MARK_SIZE);
    write_bytes(&scratch->out, held->bytes, held->size);
    release_input_bytes(held);
}

// The rest of the input, a piece at a time, up to its end or the end of
// its data; false on a read or write error.
bool write_rest(FileHandle file, DataEnd end, char* buffer, size_t piece, ScratchFile* scratch)
{
    char* into = buffer + 1;
    bool ended = false;
    while (!ended && !scratch->out.failed) {
        int64_t got = read_some(file, into, piece);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        write_bytes(&scratch->out, into, data_in_piece(&end, into, static_cast<size_t>(got), &ended));
    }
    return !scratch->out.failed;
}

// The input is the scratch file from now on: its one handle is handed
// over, so that closing the input removes it. A named scratch file would
// begin with the scratch header, not the input; only the MS-DOS program
// has them, and it links the stand-in that spills nothing.
bool take_scratch_as_input(InputFile* file, ScratchFile* scratch)
{
    if (scratch->name[0] != '\0')
        return false;
    file->file = scratch->out.file;
    scratch->exists = false;
    return query_file(file->file, &file->info) && file->info.kind == FileKind::regular;
}

} // namespace

size_t spill_threshold(uint64_t budget, uint64_t other)
{
    if (budget == UINT64_MAX)
        return SIZE_MAX;
    uint64_t room = in_memory_room(budget, other);
    return room < SIZE_MAX ? static_cast<size_t>(room) : SIZE_MAX;
}

size_t longest_line_held(uint64_t budget)
{
    return budget < SIZE_MAX ? static_cast<size_t>(budget) : SIZE_MAX;
}

bool spill_input(InputFile* file, InputBytes* held, char kind)
{
    DataEnd end = data_end_after(*held);
    size_t piece = 0;
    char* buffer = nullptr;
    ScratchFile scratch;
    bool written = create_scratch_file(kind, scratch_buffer_size(), &scratch);
    if (written) {
        write_held_bytes(held, &scratch);
        buffer = piece_buffer(&piece);
        written = buffer != nullptr && write_rest(file->file, end, buffer, piece, &scratch);
    }
    release_input_bytes(held);
    std::free(buffer);
    if (written)
        written = finish_scratch_file(&scratch);
    close_input_file(file);
    if (written && take_scratch_as_input(file, &scratch))
        return true;
    close_input_file(file);
    remove_scratch_file(&scratch);
    return false;
}
