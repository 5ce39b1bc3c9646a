// The platform on MS-DOS, through int 21h (dos/dos.h). One program, one
// thread, no mapping; memory is what the runtime found at start.
#include "platform.h"

#include <cstdlib>
#include <cstring>

#include "dos.h"
#include "hash_constants.h"
#include "heap.h"

namespace {

constexpr size_t TRUE_NAME_SIZE = 128;
constexpr size_t COPY_CHUNK = 16 * 1024;
// Each report's buffer: a share of the heap, within these bounds.
constexpr size_t SMALLEST_REPORT_BUFFER = 1024;
constexpr size_t LARGEST_REPORT_BUFFER = 64 * 1024;
constexpr size_t HEAP_SHARE_PER_REPORT_BUFFER = 32;

// The name each handle was opened by: DOS cannot tell it, and cutting a
// file where DOSBox's image driver ignores the 0-byte write, identities
// and removal at Ctrl-C all need it.
char* handle_names[DOS_HANDLE_COUNT];

bool is_known_handle(FileHandle file)
{
    return file >= 0 && file < DOS_HANDLE_COUNT;
}

int handle_of(FileHandle file)
{
    return static_cast<int>(file);
}

// DOS would open the first match of a wildcard; the program takes names as
// typed, and no DOS file is named with one.
bool has_wildcard(const char* path)
{
    for (const char* p = path; *p != '\0'; p++) {
        if (*p == '*' || *p == '?')
            return true;
    }
    return false;
}

// The caller's table of names to remove at a stop.
const std::atomic<const char*>* stop_names = nullptr;
int stop_name_count = 0;

// Ctrl-C or Ctrl-Break (int 23h): the program's files are closed and its
// temporary ones removed before DOS ends it.
void on_break()
{
    for (int handle = 0; handle < DOS_HANDLE_COUNT; handle++) {
        if (handle_names[handle] != nullptr)
            dos_close(handle);
    }
    for (int slot = 0; slot < stop_name_count; slot++) {
        const char* path = stop_names[slot].load();
        if (path != nullptr)
            dos_delete(path);
    }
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

bool remove_file(const char* path)
{
    return dos_delete(path);
}

// DOS renames only to a name not taken: the old file goes first, so for a
// moment neither name holds the report.
bool replace_file(const char* from, const char* to)
{
    uint16_t attributes;
    if (dos_attributes(to, &attributes) && !dos_delete(to))
        return false;
    return dos_rename(from, to);
}

// One program runs at a time: a name not there now is this run's.
FileHandle create_new_file(const char* path)
{
    uint16_t attributes;
    if (has_wildcard(path) || dos_attributes(path, &attributes))
        return NO_FILE;
    return remember(dos_create(path), path);
}

// The DOS way of naming a scratch copy, within 8.3 for every report name.
const char TEMPORARY_PREFIX[] = "";
const char TEMPORARY_SUFFIX[] = ".$$$";

// Every file here has a name: what a run killed (reset, power) left, the
// next run removes.
FileHandle create_unnamed_file(const char*, const char*, UnnamedUse, bool* name_taken)
{
    *name_taken = false;
    return NO_FILE;
}

bool name_unnamed_file(FileHandle, const char*)
{
    return false;
}

// One program runs at a time: a run has no identity for names to carry,
// and no other run's names are ever found.
bool this_run(RunIdentity*)
{
    return false;
}

bool run_has_ended(RunIdentity)
{
    return false;
}

void for_each_name(const char* directory, void (*visit)(const char* name, void* context), void* context)
{
    constexpr size_t PATTERN_SIZE = 128;
    static const char ALL_NAMES[] = "*.*";
    size_t size = std::strlen(directory);
    if (size + sizeof ALL_NAMES > PATTERN_SIZE)
        return;
    char pattern[PATTERN_SIZE];
    std::memcpy(pattern, directory, size);
    std::memcpy(pattern + size, ALL_NAMES, sizeof ALL_NAMES);
    char name[DOS_FOUND_NAME_SIZE];
    for (bool found = dos_find_first(pattern, name); found; found = dos_find_next(name))
        visit(name, context);
}

// No other program runs meanwhile.
// One program runs at a time: no lock is needed, nor can one be had.
LockAttempt try_lock_directory(const char*, DirectoryLock* lock)
{
    lock->value = 0;
    return LockAttempt::unavailable;
}

uint64_t milliseconds_now()
{
    return 0;
}

void pause_milliseconds(unsigned) {}

void write_error_text(const char*) {}

bool query_path_identity(const char* path, FileInfo* info)
{
    return query_path(path, info);
}

void prepare_process() {}

void unlock_directory(DirectoryLock)
{
}

// DOS has no call that swaps two names.
bool exchange_files(const char*, const char*, const char*, bool* name_taken)
{
    *name_taken = false;
    return false;
}

bool scratch_needs_names()
{
    return true;
}

bool can_exchange_files()
{
    return false;
}

// DOS has no links: a regular file has its one name. A device (CON, NUL,
// ...) answers to every directory's name of it and cannot be renamed.
int file_name_count(const char* path)
{
    uint16_t attributes;
    if (has_wildcard(path) || !dos_attributes(path, &attributes) || (attributes & DOS_ATTRIBUTE_DIRECTORY) != 0)
        return 0;
    int handle = dos_open(path, DOS_READ);
    if (handle == DOS_NO_HANDLE)
        return 0;
    bool device = dos_is_device(handle);
    dos_close(handle);
    return device ? 0 : 1;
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

FileHandle standard_output()
{
    return DOS_STDOUT;
}

// DOS writes a handle's bytes as they are, and standard output cannot be
// closed under a DOS program.
void prepare_standard_output() {}

bool map_file(FileHandle, size_t, MappedFile*)
{
    return false;
}

bool mapping_was_cut(const MappedFile&)
{
    return false;
}

void unmap_file(MappedFile*) {}

void advise_huge_pages(void*, size_t) {}

void map_in_pages(const void*, size_t) {}

// All the heap reaches: conventional memory and XMS in flat real mode,
// only the program's own segment in virtual-8086 mode. The regions lie
// apart, so one block can be no larger than the largest of them; an input
// that does not fit one runs out of storage while loading instead.
uint64_t memory_budget()
{
    return heap_free_bytes();
}

uint64_t free_disk_space(const char* directory)
{
    return dos_free_space(directory);
}

// What DOS has left: both the program's handle table and the system's
// file table (FILES= in CONFIG.SYS) run out, so the free handles are
// counted by opening NUL until DOS refuses. The inputs are not open yet,
// and a split holds a file of each input open for every partition: half
// the handles left is the fan-out DOS can take.
int max_open_files()
{
    constexpr int INPUTS = 2;
    int opened[DOS_HANDLE_COUNT];
    int count = 0;
    while (count < DOS_HANDLE_COUNT) {
        int handle = dos_open("NUL", DOS_READ);
        if (handle == DOS_NO_HANDLE)
            break;
        opened[count++] = handle;
    }
    for (int i = 0; i < count; i++)
        dos_close(opened[i]);
    return count > INPUTS ? (count - INPUTS) / 2 : 0;
}

size_t report_buffer_limit()
{
    size_t share = heap_free_bytes() / HEAP_SHARE_PER_REPORT_BUFFER;
    return share < SMALLEST_REPORT_BUFFER ? SMALLEST_REPORT_BUFFER
        : share > LARGEST_REPORT_BUFFER    ? LARGEST_REPORT_BUFFER
                                           : share;
}

// DOS calls int 23h on Ctrl-C or Ctrl-Break; the runtime's handler runs
// on_break and then lets DOS end the program.
bool install_stop_handlers(const std::atomic<const char*>* names, int count)
{
    stop_names = names;
    stop_name_count = count;
    dos_set_break_action(on_break);
    return true;
}

// Ctrl-C waits while a listed file is made, swapped or renamed.
void hold_stops()
{
    dos_hold_break();
}

void release_stops()
{
    dos_release_break();
}

int processor_count()
{
    return 1;
}

bool start_thread(void (*)(void*), void*, ThreadHandle*)
{
    return false;
}

void join_thread(ThreadHandle) {}

// With no threads there is nobody to wait for.
bool create_semaphore(Semaphore*)
{
    return false;
}

void post_semaphore(Semaphore) {}

void wait_semaphore(Semaphore) {}

void destroy_semaphore(Semaphore) {}

uint64_t random_seed()
{
    // The clock ticks and the timer chip's counter, spread over all bits.
    uint64_t seed = dos_clock_noise() * GOLDEN_RATIO_64;
    return seed ^ (seed >> 29);
}
