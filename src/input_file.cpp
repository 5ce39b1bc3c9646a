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
size_t first_capacity(const FileInfo& info)
{
    if (info.kind != FileKind::regular || info.size == 0)
        return INPUT_CHUNK_SIZE;
    if (info.size > SIZE_MAX - 2)
        return SIZE_MAX;
    return static_cast<size_t>(info.size) + 2;
}

InputStatus copy_input(FileHandle file, const FileInfo& info, InputBytes* input)
{
    size_t capacity = 0;
    if (!resize_input(input, &capacity, first_capacity(info)))
        return InputStatus::no_storage;
    for (;;) {
        // One byte always stays free for the closing NUL; doubling keeps a
        // pipe's reading linear.
        if (input->size + 1 == capacity
            && (capacity > SIZE_MAX / 2 || !resize_input(input, &capacity, capacity * 2)))
            return InputStatus::no_storage;
        int64_t got = read_some(file, input->bytes + input->size, capacity - input->size - 1);
        if (got < 0)
            return InputStatus::unreadable;
        if (got == 0)
            return InputStatus::ok;
        const char* stop = static_cast<const char*>(
            std::memchr(input->bytes + input->size, CTRL_Z, static_cast<size_t>(got)));
        if (stop != nullptr) {
            // Nothing after a Ctrl-Z is data, so a pipe need not be drained.
            input->size = static_cast<size_t>(stop - input->bytes);
            return InputStatus::ok;
        }
        input->size += static_cast<size_t>(got);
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
    return true;
}

InputStatus read_open_input(FileHandle file, FilesBeingWritten written, InputBytes* input)
{
    FileInfo info;
    if (!query_file(file, &info) || info.kind == FileKind::directory)
        return InputStatus::unreadable;
    if (map_input(file, info, written, input))
        return InputStatus::ok;
    return copy_input(file, info, input);
}

} // namespace

InputStatus read_input_file(const char* path, FilesBeingWritten written, InputBytes* input)
{
    *input = InputBytes {};
    FileHandle file = open_for_reading(path);
    if (file == NO_FILE)
        return InputStatus::unreadable;
    InputStatus status = read_open_input(file, written, input);
    close_file(file);
    if (status != InputStatus::ok) {
        release_input_bytes(input);
        return status;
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
