#include "input_spill.h"

#include <cstdlib>
#include <cstring>

#include "byte_order.h"
#include "input_conventions.h"
#include "input_stream.h"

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

// The input is the scratch file from now on. One without a name has its
// one handle handed over, so that closing the input removes it; a named
// one (DOS) is opened again by its name and removed by it.
bool take_scratch_as_input(InputFile* file, SpilledInput* spill)
{
    ScratchFile* scratch = &spill->scratch;
    bool named = scratch->name[0] != '\0';
    file->file = named ? open_for_reading(scratch->name) : scratch->out.file;
    if (!named)
        scratch->exists = false;
    return file->file != NO_FILE && query_file(file->file, &file->info) && file->info.kind == FileKind::regular;
}

} // namespace

bool spill_input(InputFile* file, InputBytes* held, char kind, SpilledInput* spill)
{
    *spill = SpilledInput {};
    DataEnd end = data_end_after(*held);
    size_t piece = 0;
    char* buffer = nullptr;
    bool written = create_scratch_file(kind, scratch_buffer_size(), &spill->scratch);
    if (written) {
        write_held_bytes(held, &spill->scratch);
        buffer = piece_buffer(&piece);
        written = buffer != nullptr && write_rest(file->file, end, buffer, piece, &spill->scratch);
    }
    release_input_bytes(held);
    std::free(buffer);
    written = finish_scratch_file(&spill->scratch) && written;
    close_input_file(file);
    spill->spilled = true;
    if (written && take_scratch_as_input(file, spill))
        return true;
    remove_spilled_input(file, spill);
    return false;
}

void remove_spilled_input(InputFile* file, SpilledInput* spill)
{
    if (!spill->spilled)
        return;
    close_input_file(file);
    remove_scratch_file(&spill->scratch);
    spill->spilled = false;
}
