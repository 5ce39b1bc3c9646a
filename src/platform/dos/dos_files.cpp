// Files on MS-DOS, through int 21h (dos/dos.h): open, read, write, seek,
// cut, and what a handle or a name is.
#include <cstdlib>
#include <cstring>

#include "dos_shared.h"
#include "hash_constants.h"

using dos_platform::handle_names;

namespace {

constexpr size_t TRUE_NAME_SIZE = 128;
constexpr size_t COPY_CHUNK = 16 * 1024;

bool is_known_handle(FileHandle file)
{
    return file >= 0 && file < DOS_HANDLE_COUNT;
}

int handle_of(FileHandle file)
{
    return static_cast<int>(file);
}

void forget(int handle)
{
    std::free(handle_names[handle]);
    handle_names[handle] = nullptr;
}

// FNV-1a over the canonical name: two names of one file agree.
uint64_t name_hash(const char* name)
{
    uint64_t hash = FNV_OFFSET;
    for (const char* p = name; *p != '\0'; p++) {
        char c = *p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 'a' + 'A') : *p;
        hash = (hash ^ static_cast<unsigned char>(c)) * FNV_PRIME;
    }
    return hash;
}

// Puts `file` (open for reading and writing) in place of the file under
// the same handle: the way to shorten a file where a 0-byte write does not.
bool take_over_handle(int fresh, int handle)
{
    bool ok = dos_force_duplicate(fresh, handle);
    dos_close(fresh);
    return ok;
}

// Copies the first `size` bytes of the open file into `to`.
bool copy_head(int from, int to, uint64_t size)
{
    char* buffer = static_cast<char*>(std::malloc(COPY_CHUNK));
    bool ok = buffer != nullptr && dos_seek(from, 0, DOS_SEEK_SET) == 0;
    while (ok && size > 0) {
        uint32_t chunk = size < COPY_CHUNK ? static_cast<uint32_t>(size) : static_cast<uint32_t>(COPY_CHUNK);
        ok = dos_read(from, buffer, chunk) == static_cast<int32_t>(chunk)
            && dos_write(to, buffer, chunk) == static_cast<int32_t>(chunk);
        size -= chunk;
    }
    std::free(buffer);
    return ok;
}

// Shortening without the 0-byte write: to nothing by creating the file
// afresh, to `size` bytes by copying them to a new file that then takes
// the old one's name (delete, then rename).
bool cut_by_copy(int handle, uint64_t size)
{
    const char* name = handle_names[handle];
    if (name == nullptr)
        return false;
    if (size == 0) {
        int fresh = dos_create(name);
        return fresh != DOS_NO_HANDLE && take_over_handle(fresh, handle);
    }
    size_t length = std::strlen(name);
    char* copy_name = static_cast<char*>(std::malloc(length + 5));
    if (copy_name == nullptr)
        return false;
    std::memcpy(copy_name, name, length);
    std::memcpy(copy_name + length, ".$$C", 5);
    int copy = dos_create(copy_name);
    bool ok = copy != DOS_NO_HANDLE && copy_head(handle, copy, size);
    if (copy != DOS_NO_HANDLE)
        ok = dos_close(copy) && ok;
    if (ok) {
        int reopened;
        ok = dos_delete(name) && dos_rename(copy_name, name)
            && (reopened = dos_open(name, DOS_READ_WRITE)) != DOS_NO_HANDLE && take_over_handle(reopened, handle)
            && dos_seek(handle, static_cast<int64_t>(size), DOS_SEEK_SET) >= 0;
    } else {
        dos_delete(copy_name);
    }
    std::free(copy_name);
    return ok;
}

} // namespace

namespace dos_platform {

char* handle_names[DOS_HANDLE_COUNT];

bool has_wildcard(const char* path)
{
    for (const char* p = path; *p != '\0'; p++) {
        if (*p == '*' || *p == '?')
            return true;
    }
    return false;
}

FileHandle remember(int handle, const char* path)
{
    if (handle == DOS_NO_HANDLE)
        return NO_FILE;
    if (handle >= DOS_HANDLE_COUNT) {
        dos_close(handle);
        return NO_FILE;
    }
    dos_set_break_action(on_break);
    size_t size = std::strlen(path) + 1;
    handle_names[handle] = static_cast<char*>(std::malloc(size));
    if (handle_names[handle] == nullptr) {
        dos_close(handle);
        return NO_FILE;
    }
    std::memcpy(handle_names[handle], path, size);
    return handle;
}

} // namespace dos_platform

using dos_platform::has_wildcard;
using dos_platform::remember;

FileHandle open_for_reading(const char* path)
{
    if (has_wildcard(path))
        return NO_FILE;
    return remember(dos_open(path, DOS_READ), path);
}

FileHandle open_for_writing(const char* path)
{
    if (has_wildcard(path))
        return NO_FILE;
    int handle = dos_open(path, DOS_READ_WRITE);
    uint16_t attributes;
    // Only a name that is not there at all is created: creating empties.
    if (handle == DOS_NO_HANDLE && !dos_attributes(path, &attributes))
        handle = dos_create(path);
    return remember(handle, path);
}

FileHandle reopen_for_writing(const char* path)
{
    if (has_wildcard(path))
        return NO_FILE;
    return remember(dos_open(path, DOS_WRITE), path);
}

bool close_file(FileHandle file)
{
    if (is_known_handle(file))
        forget(handle_of(file));
    return dos_close(handle_of(file));
}

// No permissions on DOS beyond the read-only attribute, which a report
// open for writing cannot have.
bool copy_permissions(const char*, FileHandle)
{
    return true;
}

bool query_file_kind(FileHandle file, FileKind* kind)
{
    *kind = dos_is_device(handle_of(file)) ? FileKind::other : FileKind::regular;
    return true;
}

bool query_file(FileHandle file, FileInfo* info)
{
    int handle = handle_of(file);
    *info = FileInfo {};
    if (dos_is_device(handle)) {
        info->kind = FileKind::other;
        info->node = static_cast<uint64_t>(handle) + 1;
        return true;
    }
    int64_t here = dos_seek(handle, 0, DOS_SEEK_CURRENT);
    int64_t end = dos_seek(handle, 0, DOS_SEEK_END);
    if (here < 0 || end < 0 || dos_seek(handle, here, DOS_SEEK_SET) < 0)
        return false;
    info->kind = FileKind::regular;
    info->size = static_cast<uint64_t>(end);
    const char* name = is_known_handle(file) ? handle_names[handle] : nullptr;
    char true_name[TRUE_NAME_SIZE];
    if (name != nullptr && dos_true_name(name, true_name)) {
        info->device = static_cast<unsigned char>(true_name[0]);
        info->node = name_hash(true_name);
    } else if (name != nullptr) {
        info->node = name_hash(name);
    }
    return true;
}

// DOS has no FIFOs: opening a name takes nothing from anyone, so the file
// is looked at through a handle of its own. A directory cannot be opened.
bool query_path(const char* path, FileInfo* info)
{
    uint16_t attributes;
    if (dos_attributes(path, &attributes) && (attributes & DOS_ATTRIBUTE_DIRECTORY) != 0) {
        *info = FileInfo {};
        info->kind = FileKind::directory;
        return true;
    }
    FileHandle file = open_for_reading(path);
    if (file == NO_FILE)
        return false;
    bool ok = query_file(file, info);
    close_file(file);
    return ok;
}

bool query_path_identity(const char* path, FileInfo* info)
{
    return query_path(path, info);
}

bool same_file(const FileInfo& a, const FileInfo& b)
{
    return a.device == b.device && a.node == b.node;
}

int64_t read_some(FileHandle file, void* buffer, size_t size)
{
    uint32_t most = size < INT32_MAX ? static_cast<uint32_t>(size) : INT32_MAX;
    return dos_read(handle_of(file), buffer, most);
}

int64_t write_some(FileHandle file, const void* data, size_t size)
{
    uint32_t most = size < INT32_MAX ? static_cast<uint32_t>(size) : INT32_MAX;
    int32_t written = dos_write(handle_of(file), data, most);
    // Nothing written is a full disk.
    return written > 0 ? written : -1;
}

// No threads share a file here.
int64_t write_some_at(FileHandle file, uint64_t offset, const void* data, size_t size)
{
    return seek_to(file, offset) ? write_some(file, data, size) : -1;
}

int64_t read_some_at(FileHandle file, uint64_t offset, void* buffer, size_t size)
{
    return seek_to(file, offset) ? read_some(file, buffer, size) : -1;
}

int64_t file_position(FileHandle file)
{
    if (dos_is_device(handle_of(file)))
        return -1;
    return dos_seek(handle_of(file), 0, DOS_SEEK_CURRENT);
}

bool seek_to(FileHandle file, uint64_t offset)
{
    return offset <= INT32_MAX && dos_seek(handle_of(file), static_cast<int64_t>(offset), DOS_SEEK_SET) >= 0;
}

bool cut_file(FileHandle file, uint64_t size)
{
    int handle = handle_of(file);
    if (dos_is_device(handle))
        return true;
    if (!seek_to(file, size))
        return false;
    if (dos_truncate_here(handle))
        return true;
    return is_known_handle(file) && cut_by_copy(handle, size);
}
