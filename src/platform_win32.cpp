// The platform on Windows, x64 and x86, through the C runtime's wide calls.
#include "platform.h"

#include "hash_constants.h"
#include "path_text.h"
#include "run_ended.h"
#include "seed_mix.h"
#include "thread_start.h"
#include "utf16_text.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#include <ntsecapi.h>

namespace {

// The wide file calls' names; Windows' wchar_t is a UTF-16 unit.
wchar_t* utf8_to_utf16(const char* text)
{
    return reinterpret_cast<wchar_t*>(utf8_to_utf16_units(text));
}

// Every file is binary, since the program does its own CR LF translation.
FileHandle open_path(const char* path, int flags, int mode)
{
    wchar_t* wide = utf8_to_utf16(path);
    if (wide == nullptr)
        return NO_FILE;
    int fd = _wopen(wide, flags | _O_BINARY | _O_NOINHERIT, mode);
    std::free(wide);
    return fd;
}

bool stop_handler_installed = false;
// The caller's table of names to remove at a stop.
const std::atomic<const char*>* stop_names = nullptr;
int stop_name_count = 0;
// What Windows itself gives a console program ended by Ctrl-C.
constexpr UINT STOPPED_BY_CONSOLE = 0xC000013A;
// Held by a step on the listed files, and by the handler for good: the
// process ends with it held, so no step starts after the files went.
CRITICAL_SECTION stop_guard;

// Files opened by name for writing, so that a stop closes a listed one
// before removing it: Wine loses the removal of a file that had a second
// name renamed over (a report's own file, written over under a temporary
// name where no swap can be had) when the file is still open as the
// process ends. Kept under stop_guard.
struct WrittenFile {
    HANDLE handle;
    char* path;
};
constexpr int MAX_WRITTEN_FILES = 8;
WrittenFile written_files[MAX_WRITTEN_FILES];

void note_written_file(int fd, const char* path)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    hold_stops();
    for (WrittenFile& file : written_files) {
        if (file.path == nullptr) {
            file.path = static_cast<char*>(std::malloc(std::strlen(path) + 1));
            if (file.path != nullptr) {
                std::strcpy(file.path, path);
                file.handle = handle;
            }
            break;
        }
    }
    release_stops();
}

void forget_unnamed_handle(HANDLE handle);

void forget_written_file(int fd)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    hold_stops();
    for (WrittenFile& file : written_files) {
        if (file.path != nullptr && file.handle == handle) {
            std::free(file.path);
            file = WrittenFile {};
        }
    }
    release_stops();
}

// The process ends next: nothing writes through them again.
void close_written_file(const char* path)
{
    for (WrittenFile& file : written_files) {
        if (file.path != nullptr && std::strcmp(file.path, path) == 0)
            CloseHandle(file.handle);
    }
}

// Runs on a thread of its own; the files are opened with FILE_SHARE_DELETE,
// so they go as soon as the process ends and closes them.
BOOL WINAPI on_console_event(DWORD)
{
    EnterCriticalSection(&stop_guard);
    for (int i = 0; i < stop_name_count; i++) {
        const char* path = stop_names[i].load();
        if (path != nullptr)
            close_written_file(path);
        wchar_t* wide = path != nullptr ? utf8_to_utf16(path) : nullptr;
        if (wide != nullptr)
            DeleteFileW(wide);
        std::free(wide);
    }
    // Ended here rather than by the default handler, so that every host
    // (Wine included) reports the run as stopped, not as a success.
    TerminateProcess(GetCurrentProcess(), STOPPED_BY_CONSOLE);
    return TRUE;
}

int fd_of(FileHandle file)
{
    return static_cast<int>(file);
}

// The largest count one _read or _write takes.
constexpr size_t LARGEST_TRANSFER = 1u << 30;

// Kind and size; the identity, which the C runtime does not have, is
// left for the caller to find.
FileInfo file_info_of(const struct _stat64& status)
{
    FileKind kind = (status.st_mode & _S_IFMT) == _S_IFREG ? FileKind::regular
        : (status.st_mode & _S_IFMT) == _S_IFDIR           ? FileKind::directory
                                                           : FileKind::other;
    uint64_t size = status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
    return FileInfo {kind, size, 0, 0};
}

} // namespace

char* utf16_to_utf8(const wchar_t* text)
{
    return utf16_units_to_utf8(reinterpret_cast<const uint16_t*>(text));
}

FileHandle open_for_reading(const char* path)
{
    return open_path(path, _O_RDONLY, 0);
}

namespace {

// Shared for deleting, as every file a stop may have to remove is.
FileHandle open_file_shared(const char* path, DWORD access, DWORD disposition)
{
    wchar_t* wide = utf8_to_utf16(path);
    if (wide == nullptr)
        return NO_FILE;
    HANDLE handle = CreateFileW(wide, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::free(wide);
    if (handle == INVALID_HANDLE_VALUE)
        return NO_FILE;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0)
        CloseHandle(handle);
    return fd < 0 ? NO_FILE : fd;
}

} // namespace

FileHandle open_for_writing(const char* path)
{
    FileHandle file = open_file_shared(path, GENERIC_WRITE, OPEN_ALWAYS);
    if (file != NO_FILE)
        note_written_file(fd_of(file), path);
    return file;
}

FileHandle reopen_for_writing(const char* path)
{
    FileHandle file = open_file_shared(path, GENERIC_WRITE, OPEN_EXISTING);
    if (file != NO_FILE)
        note_written_file(fd_of(file), path);
    return file;
}

bool close_file(FileHandle file)
{
    forget_written_file(fd_of(file));
    forget_unnamed_handle(reinterpret_cast<HANDLE>(_get_osfhandle(fd_of(file))));
    return _close(fd_of(file)) == 0;
}

bool remove_file(const char* path)
{
    wchar_t* wide = utf8_to_utf16(path);
    bool removed = wide != nullptr && DeleteFileW(wide);
    std::free(wide);
    return removed;
}

namespace {

// Windows renames nothing over a file another process holds open, as a
// run reading a report as its input does for a moment: the rename is
// tried again for a while.
constexpr int REPLACE_TRIES = 200;
constexpr DWORD REPLACE_PAUSE_MS = 10;

bool is_held_elsewhere(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool move_over(const wchar_t* from, const wchar_t* to)
{
    for (int tries = 1;; tries++) {
        if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING))
            return true;
        if (tries == REPLACE_TRIES || !is_held_elsewhere(GetLastError()))
            return false;
        Sleep(REPLACE_PAUSE_MS);
    }
}

} // namespace

bool replace_file(const char* from, const char* to)
{
    wchar_t* wide_from = utf8_to_utf16(from);
    wchar_t* wide_to = utf8_to_utf16(to);
    bool replaced = wide_from != nullptr && wide_to != nullptr && move_over(wide_from, wide_to);
    std::free(wide_from);
    std::free(wide_to);
    return replaced;
}

const char TEMPORARY_PREFIX[] = ".";
const char TEMPORARY_SUFFIX[] = ".pairsift-tmp";

FileHandle create_new_file(const char* path)
{
    FileHandle file = open_file_shared(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    if (file != NO_FILE)
        note_written_file(fd_of(file), path);
    return file;
}

namespace {

// `directory` and `name` joined, in UTF-16; heap storage or null.
wchar_t* wide_path_in(const char* directory, const char* name)
{
    size_t size = joined_path_size(directory, name);
    char* joined = static_cast<char*>(std::malloc(size));
    if (joined == nullptr)
        return nullptr;
    (void)join_path(directory, name, '\\', joined, size);
    wchar_t* wide = utf8_to_utf16(joined);
    std::free(joined);
    return wide;
}

// Vista and later set and withdraw a deletion on an open handle; older
// systems have only FILE_FLAG_DELETE_ON_CLOSE, which is for good.
using SetInformationCall = BOOL(WINAPI*)(HANDLE file, int kind, void* information, DWORD size);
constexpr int FILE_DISPOSITION_INFO_KIND = 4;
struct DispositionInfo {
    BOOLEAN delete_file;
};

SetInformationCall find_set_information()
{
    HMODULE library = GetModuleHandleA("kernel32.dll");
    if (library == nullptr)
        return nullptr;
    return reinterpret_cast<SetInformationCall>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "SetFileInformationByHandle")));
}

const SetInformationCall SET_INFORMATION = find_set_information();

bool mark_for_deletion(HANDLE handle, bool marked)
{
    DispositionInfo disposition = {static_cast<BOOLEAN>(marked)};
    return SET_INFORMATION(handle, FILE_DISPOSITION_INFO_KIND, &disposition, sizeof disposition) != 0;
}

// The name each file to be named was made under, to rename it from.
struct UnnamedFile {
    HANDLE handle;
    wchar_t* path;
};
constexpr int MAX_UNNAMED_FILES = 8;
UnnamedFile unnamed_files[MAX_UNNAMED_FILES];

bool note_unnamed_file(HANDLE handle, wchar_t* path)
{
    for (UnnamedFile& file : unnamed_files) {
        if (InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&file.handle), handle, nullptr)
            == nullptr) {
            file.path = path;
            return true;
        }
    }
    return false;
}

UnnamedFile* find_unnamed_file(HANDLE handle)
{
    for (UnnamedFile& file : unnamed_files) {
        if (file.handle == handle)
            return &file;
    }
    return nullptr;
}

void forget_unnamed_file(UnnamedFile* file)
{
    std::free(file->path);
    file->path = nullptr;
    InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&file->handle), nullptr);
}

FileHandle fd_for(HANDLE handle)
{
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0)
        CloseHandle(handle);
    return fd < 0 ? NO_FILE : fd;
}

// A file closed without a name is gone; its handle may be given out again.
void forget_unnamed_handle(HANDLE handle)
{
    UnnamedFile* file = find_unnamed_file(handle);
    if (file != nullptr)
        forget_unnamed_file(file);
}

} // namespace

FileHandle create_unnamed_file(const char* directory, const char* name, UnnamedUse use, bool* name_taken)
{
    *name_taken = false;
    bool to_be_named = use == UnnamedUse::to_be_named;
    if (to_be_named && SET_INFORMATION == nullptr)
        return NO_FILE;
    DWORD access = GENERIC_READ | GENERIC_WRITE | (to_be_named ? DELETE : 0);
    DWORD flags = FILE_ATTRIBUTE_NORMAL | (to_be_named ? 0 : FILE_FLAG_DELETE_ON_CLOSE);
    wchar_t* path = wide_path_in(directory, name);
    if (path == nullptr)
        return NO_FILE;
    HANDLE handle = CreateFileW(
        path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *name_taken = GetLastError() == ERROR_FILE_EXISTS;
        std::free(path);
        return NO_FILE;
    }
    if (to_be_named && (!mark_for_deletion(handle, true) || !note_unnamed_file(handle, path))) {
        // Without the mark a killed run would leave it: the caller names its
        // file instead, which the next run clears.
        CloseHandle(handle);
        (void)DeleteFileW(path);
        std::free(path);
        return NO_FILE;
    }
    if (!to_be_named)
        std::free(path);
    return fd_for(handle);
}

bool name_unnamed_file(FileHandle file, const char* name)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_of(file)));
    UnnamedFile* unnamed = handle != INVALID_HANDLE_VALUE ? find_unnamed_file(handle) : nullptr;
    wchar_t* wide_name = utf8_to_utf16(name);
    bool named = unnamed != nullptr && wide_name != nullptr && mark_for_deletion(handle, false)
        && MoveFileExW(unnamed->path, wide_name, 0);
    if (unnamed != nullptr && !named)
        (void)mark_for_deletion(handle, true);
    if (named)
        forget_unnamed_file(unnamed);
    std::free(wide_name);
    return named;
}

namespace {

// When `process` was made, in the units of a FILETIME; 0 where that cannot
// be read (Windows 9x keeps no such time).
uint64_t process_start(HANDLE process)
{
    FILETIME made, ended, kernel, user;
    if (!GetProcessTimes(process, &made, &ended, &kernel, &user))
        return 0;
    return (static_cast<uint64_t>(made.dwHighDateTime) << 32) | made.dwLowDateTime;
}

// Vista's narrower right first, which another user's process grants.
constexpr DWORD QUERY_LIMITED_INFORMATION = 0x1000;

uint64_t start_of_process(uint64_t id, void*)
{
    HANDLE process = OpenProcess(QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr)
        process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr)
        return 0;
    uint64_t start = process_start(process);
    CloseHandle(process);
    return start;
}

} // namespace

bool this_run(RunIdentity* run)
{
    static const RunIdentity own = {GetCurrentProcessId(), process_start(GetCurrentProcess())};
    *run = own;
    return true;
}

namespace {

// An id no process has is refused as a parameter; one of a process that
// has ended but is still held open is signalled.
ProcessState process_state(uint64_t id, void*)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr)
        return GetLastError() == ERROR_INVALID_PARAMETER ? ProcessState::gone : ProcessState::unknown;
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended ? ProcessState::gone : ProcessState::running;
}

} // namespace

bool run_has_ended(RunIdentity run)
{
    if (run.process > ULONG_MAX)
        return false;
    return run_has_ended_by(run.process, run.start, ProcessLookup {process_state, start_of_process, nullptr});
}

void for_each_name(const char* directory, void (*visit)(const char* name, void* context), void* context)
{
    wchar_t* pattern = wide_path_in(directory, "*");
    if (pattern == nullptr)
        return;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    std::free(pattern);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        char* name = utf16_to_utf8(found.cFileName);
        if (name != nullptr)
            visit(name, context);
        std::free(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

namespace {

// The lock is a mutex named for the directory's full path; Windows gives
// an abandoned one to the next waiter when its holder ends.

uint64_t hash_of_full_path(const char* directory)
{
    wchar_t* wide = utf8_to_utf16(*directory == '\0' ? "." : directory);
    if (wide == nullptr)
        return 0;
    wchar_t full[MAX_PATH * 4];
    DWORD size = GetFullPathNameW(wide, static_cast<DWORD>(std::size(full)), full, nullptr);
    std::free(wide);
    if (size == 0 || size >= std::size(full))
        return 0;
    CharLowerBuffW(full, size);
    // Trailing separators name the same directory.
    while (size > 1 && (full[size - 1] == L'\\' || full[size - 1] == L'/'))
        size--;
    uint64_t hash = FNV_OFFSET;
    for (DWORD i = 0; i < size; i++) {
        hash = (hash ^ static_cast<uint16_t>(full[i])) * FNV_PRIME;
    }
    return hash;
}

} // namespace

LockAttempt try_lock_directory(const char* directory, DirectoryLock* lock)
{
    uint64_t hash = hash_of_full_path(directory);
    if (hash == 0)
        return LockAttempt::unavailable;
    wchar_t name[48];
    std::swprintf(name, std::size(name), L"pairsift-reports-%016llx", static_cast<unsigned long long>(hash));
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    if (mutex == nullptr)
        return LockAttempt::unavailable;
    DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return waited == WAIT_TIMEOUT ? LockAttempt::busy : LockAttempt::unavailable;
    }
    lock->value = reinterpret_cast<intptr_t>(mutex);
    return LockAttempt::locked;
}

uint64_t milliseconds_now()
{
    // GetTickCount64 is Vista's: the 32-bit count, its wraps counted.
    static DWORD last = 0;
    static uint64_t wraps = 0;
    DWORD now = GetTickCount();
    if (now < last)
        wraps++;
    last = now;
    return (wraps << 32) | now;
}

void pause_milliseconds(unsigned milliseconds)
{
    Sleep(milliseconds);
}

void write_error_text(const char* text)
{
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (error != nullptr && error != INVALID_HANDLE_VALUE)
        (void)WriteFile(error, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

void unlock_directory(DirectoryLock lock)
{
    HANDLE mutex = reinterpret_cast<HANDLE>(lock.value);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

namespace {

// `b`'s file takes a third name of this run's own, `a` is renamed over
// `b`, and the third name over the now free `a`; each name always holds
// one of the files. Undone, false, where a step fails (FAT has no links).
bool exchange_by_link(const wchar_t* a, const wchar_t* b, const wchar_t* link)
{
    if (!CreateHardLinkW(link, b, nullptr))
        return false;
    if (!move_over(a, b)) {
        DeleteFileW(link);
        return false;
    }
    if (MoveFileExW(link, a, 0))
        return true;
    (void)move_over(b, a);
    (void)move_over(link, b);
    return false;
}

} // namespace

// Windows has no such call: the names are traded through a link, in
// three steps, which the caller makes whole by holding the directory's
// lock.
bool exchange_files(const char* a, const char* b, const char* link_name, bool* name_taken)
{
    char* directory = path_directory(b);
    wchar_t* wide_a = utf8_to_utf16(a);
    wchar_t* wide_b = utf8_to_utf16(b);
    wchar_t* link = directory != nullptr ? wide_path_in(directory, link_name) : nullptr;
    bool exchanged = link != nullptr && wide_a != nullptr && wide_b != nullptr && exchange_by_link(wide_a, wide_b, link);
    *name_taken = !exchanged && link != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    std::free(link);
    std::free(directory);
    std::free(wide_a);
    std::free(wide_b);
    return exchanged;
}

bool scratch_needs_names()
{
    return false;
}

bool can_exchange_files()
{
    return true;
}

bool query_file(FileHandle file, FileInfo* info)
{
    struct _stat64 status;
    if (_fstat64(fd_of(file), &status) != 0)
        return false;
    *info = file_info_of(status);
    // The C runtime has no file identity: the volume and the file index do.
    BY_HANDLE_FILE_INFORMATION identity;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_of(file)));
    if (handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &identity)) {
        info->device = identity.dwVolumeSerialNumber;
        info->node = (static_cast<uint64_t>(identity.nFileIndexHigh) << 32) | identity.nFileIndexLow;
    }
    return true;
}

bool query_file_kind(FileHandle file, FileKind* kind)
{
    struct _stat64 status;
    if (_fstat64(fd_of(file), &status) != 0)
        return false;
    *kind = file_info_of(status).kind;
    return true;
}

bool query_path_identity(const char* path, FileInfo* info)
{
    // Only files and directories are opened to be asked: opening a FIFO
    // (under Wine) or a device could take bytes meant for the run.
    FileInfo kind;
    if (!query_path(path, &kind) || (kind.kind != FileKind::regular && kind.kind != FileKind::directory))
        return false;
    wchar_t* wide = utf8_to_utf16(path);
    if (wide == nullptr)
        return false;
    // No access asked for: a file that cannot be read still has an identity.
    HANDLE handle = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    std::free(wide);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION identity;
    bool known = GetFileInformationByHandle(handle, &identity) != 0;
    CloseHandle(handle);
    if (!known)
        return false;
    *info = FileInfo {};
    info->kind = (identity.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::directory : FileKind::regular;
    info->size = (static_cast<uint64_t>(identity.nFileSizeHigh) << 32) | identity.nFileSizeLow;
    info->device = identity.dwVolumeSerialNumber;
    info->node = (static_cast<uint64_t>(identity.nFileIndexHigh) << 32) | identity.nFileIndexLow;
    return true;
}

bool query_path(const char* path, FileInfo* info)
{
    wchar_t* wide = utf8_to_utf16(path);
    if (wide == nullptr)
        return false;
    struct _stat64 status;
    bool found = _wstat64(wide, &status) == 0;
    std::free(wide);
    if (!found)
        return false;
    *info = file_info_of(status);
    return true;
}

int file_name_count(const char* path)
{
    wchar_t* wide = utf8_to_utf16(path);
    if (wide == nullptr)
        return 0;
    // The link itself, not its target: a symbolic link or junction is a
    // reparse point.
    HANDLE handle = CreateFileW(wide, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    std::free(wide);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION information;
    bool regular = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information)
        && (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    CloseHandle(handle);
    return regular ? static_cast<int>(information.nNumberOfLinks) : 0;
}

// Files take their access rights from the directory's, and a report
// that is read-only cannot be opened for writing in the first place.
bool copy_permissions(const char*, FileHandle)
{
    return true;
}

bool same_file(const FileInfo& a, const FileInfo& b)
{
    return a.node != 0 && a.device == b.device && a.node == b.node;
}

int64_t read_some(FileHandle file, void* buffer, size_t size)
{
    unsigned count = static_cast<unsigned>(size < LARGEST_TRANSFER ? size : LARGEST_TRANSFER);
    return _read(fd_of(file), buffer, count);
}

int64_t write_some(FileHandle file, const void* data, size_t size)
{
    unsigned count = static_cast<unsigned>(size < LARGEST_TRANSFER ? size : LARGEST_TRANSFER);
    int written = _write(fd_of(file), data, count);
    return written > 0 ? written : -1;
}

namespace {

// The NT call that WriteFile stands on takes the offset itself. Given it
// in an OVERLAPPED record, WriteFile has Wine complete the write through
// its server: 33 us a call against 4 us. Windows 95 has no NT layer and
// takes WriteFile.
struct IoStatus {
    union {
        LONG status;
        PVOID pointer;
    };
    ULONG_PTR information;
};

using NtWriteFileCall = LONG(NTAPI*)(HANDLE file, HANDLE event, PVOID routine, PVOID context, IoStatus* io,
    const void* data, ULONG size, LARGE_INTEGER* offset, ULONG* key);

NtWriteFileCall find_nt_write_file()
{
    HMODULE library = GetModuleHandleA("ntdll.dll");
    if (library == nullptr)
        return nullptr;
    return reinterpret_cast<NtWriteFileCall>(reinterpret_cast<void (*)()>(GetProcAddress(library, "NtWriteFile")));
}

const NtWriteFileCall NT_WRITE_FILE = find_nt_write_file();

// A handle opened without FILE_FLAG_OVERLAPPED completes its I/O before
// the call returns, so that no pending status comes back.
int64_t write_by_nt_call(HANDLE handle, uint64_t offset, const void* data, DWORD count)
{
    IoStatus io = {};
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    LONG status = NT_WRITE_FILE(handle, nullptr, nullptr, nullptr, &io, data, count, &at, nullptr);
    if (status != 0 || io.information == 0)
        return -1;
    return static_cast<int64_t>(io.information);
}

using NtReadFileCall = LONG(NTAPI*)(HANDLE file, HANDLE event, PVOID routine, PVOID context, IoStatus* io,
    void* buffer, ULONG size, LARGE_INTEGER* offset, ULONG* key);

NtReadFileCall find_nt_read_file()
{
    HMODULE library = GetModuleHandleA("ntdll.dll");
    if (library == nullptr)
        return nullptr;
    return reinterpret_cast<NtReadFileCall>(reinterpret_cast<void (*)()>(GetProcAddress(library, "NtReadFile")));
}

const NtReadFileCall NT_READ_FILE = find_nt_read_file();

// The end of the file comes back as a status of its own.
constexpr LONG NT_STATUS_END_OF_FILE = static_cast<LONG>(0xC0000011);

int64_t read_by_nt_call(HANDLE handle, uint64_t offset, void* buffer, DWORD count)
{
    IoStatus io = {};
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    LONG status = NT_READ_FILE(handle, nullptr, nullptr, nullptr, &io, buffer, count, &at, nullptr);
    if (status == NT_STATUS_END_OF_FILE)
        return 0;
    if (status != 0)
        return -1;
    return static_cast<int64_t>(io.information);
}

} // namespace

// An offset in the call itself is the one write that threads may share a
// handle for: the C runtime's position would move under them.
int64_t write_some_at(FileHandle file, uint64_t offset, const void* data, size_t size)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_of(file)));
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    DWORD count = static_cast<DWORD>(size < LARGEST_TRANSFER ? size : LARGEST_TRANSFER);
    if (NT_WRITE_FILE != nullptr)
        return write_by_nt_call(handle, offset, data, count);
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!WriteFile(handle, data, count, &written, &at) || written == 0)
        return -1;
    return written;
}

int64_t read_some_at(FileHandle file, uint64_t offset, void* buffer, size_t size)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_of(file)));
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    DWORD count = static_cast<DWORD>(size < LARGEST_TRANSFER ? size : LARGEST_TRANSFER);
    if (NT_READ_FILE != nullptr)
        return read_by_nt_call(handle, offset, buffer, count);
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(handle, buffer, count, &got, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

int64_t file_position(FileHandle file)
{
    return _lseeki64(fd_of(file), 0, SEEK_CUR);
}

bool seek_to(FileHandle file, uint64_t offset)
{
    return _lseeki64(fd_of(file), static_cast<int64_t>(offset), SEEK_SET) >= 0;
}

bool cut_file(FileHandle file, uint64_t size)
{
    FileKind kind;
    if (!query_file_kind(file, &kind))
        return false;
    if (kind != FileKind::regular)
        return true;
    return _chsize_s(fd_of(file), static_cast<int64_t>(size)) == 0;
}

// Windows has no file-size limit that ends a process.
void prepare_process() {}

FileHandle standard_output()
{
    return 1;
}

void prepare_standard_output()
{
    // Windows has no SIGPIPE: a write to a closed pipe just fails. Text
    // mode would add a second CR to the program's own CR LF.
    _setmode(1, _O_BINARY);
}

namespace {

// A free address on a huge page with room for `size` bytes after it, or
// null. Where the system keeps a file's cached pages in huge pages (Linux
// under Wine) a view there is mapped in them, which spares most page
// faults and address misses when the lines are read out of order.
void* free_huge_page_address(size_t size)
{
    if (size > SIZE_MAX - HUGE_PAGE)
        return nullptr;
    void* area = VirtualAlloc(nullptr, size + HUGE_PAGE, MEM_RESERVE, PAGE_NOACCESS);
    if (area == nullptr)
        return nullptr;
    VirtualFree(area, 0, MEM_RELEASE);
    uintptr_t start = reinterpret_cast<uintptr_t>(area);
    return reinterpret_cast<void*>((start + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1));
}

// The view on a huge page where that address is still free (another
// thread may have taken it meanwhile), else wherever the system puts it.
void* map_view(HANDLE section, size_t size)
{
    void* wanted = free_huge_page_address(size);
    void* view = wanted != nullptr ? MapViewOfFileEx(section, FILE_MAP_COPY, 0, 0, size, wanted) : nullptr;
    return view != nullptr ? view : MapViewOfFile(section, FILE_MAP_COPY, 0, 0, size);
}

} // namespace

// A copy-on-write view: the program's writes (the text conventions, the
// terminator) change its own pages only. The view ends on a page
// boundary, and the bytes between the file's end and that boundary read
// as zeros; a file that fills its last page to the end leaves no byte for
// the terminator, and is read instead. So is a file whose view does not
// fit the address space (a 32-bit one).
bool map_file(FileHandle file, size_t size, MappedFile* mapped)
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    size_t page = system.dwPageSize;
    if (size == 0 || size % page == 0)
        return false;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_of(file)));
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    HANDLE section = CreateFileMappingW(handle, nullptr, PAGE_WRITECOPY, 0, 0, nullptr);
    if (section == nullptr)
        return false;
    void* view = map_view(section, size);
    // The view keeps the section alive.
    CloseHandle(section);
    if (view == nullptr)
        return false;
    mapped->bytes = static_cast<char*>(view);
    mapped->size = size;
    mapped->reserved = (size / page + 1) * page;
    return true;
}

// Windows refuses to cut a file that has a view mapped, so a mapped
// input cannot shrink under the program.
bool mapping_was_cut(const MappedFile&)
{
    return false;
}

void unmap_file(MappedFile* mapped)
{
    if (mapped->bytes != nullptr)
        UnmapViewOfFile(mapped->bytes);
    mapped->bytes = nullptr;
}

void advise_huge_pages(void*, size_t) {}

void map_in_pages(const void*, size_t) {}

bool install_stop_handlers(const std::atomic<const char*>* names, int count)
{
    if (stop_handler_installed)
        return true;
    stop_names = names;
    stop_name_count = count;
    InitializeCriticalSection(&stop_guard);
    if (!SetConsoleCtrlHandler(on_console_event, TRUE)) {
        DeleteCriticalSection(&stop_guard);
        return false;
    }
    stop_handler_installed = true;
    return true;
}

void hold_stops()
{
    if (stop_handler_installed)
        EnterCriticalSection(&stop_guard);
}

void release_stops()
{
    if (stop_handler_installed)
        LeaveCriticalSection(&stop_guard);
}

uint64_t memory_budget()
{
    // What is free of the physical memory, and of the process's own
    // address space (2 or 4 GiB for x86, large-address-aware).
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return UINT64_MAX;
    uint64_t physical = status.ullAvailPhys;
    uint64_t virtual_space = status.ullAvailVirtual;
    return physical < virtual_space ? physical : virtual_space;
}

uint64_t free_disk_space(const char* directory)
{
    wchar_t* wide = utf8_to_utf16(directory);
    if (wide == nullptr)
        return UINT64_MAX;
    ULARGE_INTEGER available;
    BOOL known = GetDiskFreeSpaceExW(wide, &available, nullptr, nullptr);
    std::free(wide);
    return known ? static_cast<uint64_t>(available.QuadPart) : UINT64_MAX;
}

int max_open_files()
{
    // The C runtime holds 512 files open at once; most are left to spare.
    return 64;
}

size_t report_buffer_limit()
{
    return SIZE_MAX;
}

int processor_count()
{
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
        int allowed = 0;
        for (; process_mask != 0; process_mask &= process_mask - 1)
            allowed++;
        return allowed;
    }
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwNumberOfProcessors > 0 ? static_cast<int>(system.dwNumberOfProcessors) : 1;
}

namespace {

unsigned __stdcall run_thread(void* start)
{
    run_thread_start(start);
    return 0;
}

} // namespace

// _beginthreadex rather than CreateThread, so that the C runtime sets up
// what it keeps per thread.
bool start_thread(void (*entry)(void*), void* argument, ThreadHandle* thread)
{
    void* start = new_thread_start(entry, argument);
    if (start == nullptr)
        return false;
    uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(THREAD_STACK_SIZE), run_thread, start,
        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) {
        drop_thread_start(start);
        return false;
    }
    thread->value = handle;
    return true;
}

void join_thread(ThreadHandle thread)
{
    HANDLE handle = reinterpret_cast<HANDLE>(thread.value);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
}

namespace {

// Windows 8 and later can wait on a count in memory, with no kernel object
// until a thread must sleep; Wine gives every wait on a kernel object a
// round trip to its server, which made handing a job to eight threads
// cost 0.45 ms there. Earlier Windows lack the calls and use a kernel
// semaphore.
using WaitOnAddressCall = BOOL(WINAPI*)(volatile VOID* address, PVOID compare, SIZE_T size, DWORD milliseconds);
using WakeByAddressCall = VOID(WINAPI*)(PVOID address);

struct AddressWaits {
    WaitOnAddressCall wait;
    WakeByAddressCall wake_one;
};

AddressWaits find_address_waits()
{
    HMODULE library = GetModuleHandleA("kernelbase.dll");
    if (library == nullptr)
        return AddressWaits {nullptr, nullptr};
    AddressWaits waits = {reinterpret_cast<WaitOnAddressCall>(
                              reinterpret_cast<void (*)()>(GetProcAddress(library, "WaitOnAddress"))),
        reinterpret_cast<WakeByAddressCall>(
            reinterpret_cast<void (*)()>(GetProcAddress(library, "WakeByAddressSingle")))};
    if (waits.wait == nullptr || waits.wake_one == nullptr)
        return AddressWaits {nullptr, nullptr};
    return waits;
}

const AddressWaits ADDRESS_WAITS = find_address_waits();

bool waits_on_addresses()
{
    return ADDRESS_WAITS.wait != nullptr;
}

// The semaphore's count where threads wait on its address.
struct CountInMemory {
    volatile LONG count;
};

CountInMemory* count_of(Semaphore semaphore)
{
    return reinterpret_cast<CountInMemory*>(semaphore.value);
}

HANDLE handle_of(Semaphore semaphore)
{
    return reinterpret_cast<HANDLE>(semaphore.value);
}

} // namespace

bool create_semaphore(Semaphore* semaphore)
{
    if (waits_on_addresses()) {
        CountInMemory* count = static_cast<CountInMemory*>(std::malloc(sizeof(CountInMemory)));
        if (count == nullptr)
            return false;
        count->count = 0;
        semaphore->value = reinterpret_cast<uintptr_t>(count);
        return true;
    }
    HANDLE handle = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
    if (handle == nullptr)
        return false;
    semaphore->value = reinterpret_cast<uintptr_t>(handle);
    return true;
}

void post_semaphore(Semaphore semaphore)
{
    if (!waits_on_addresses()) {
        ReleaseSemaphore(handle_of(semaphore), 1, nullptr);
        return;
    }
    CountInMemory* count = count_of(semaphore);
    InterlockedIncrement(&count->count);
    ADDRESS_WAITS.wake_one(const_cast<LONG*>(&count->count));
}

// A wait returns when the count differs from the one it saw, or for no
// reason at all: the count is read again either way.
void wait_semaphore(Semaphore semaphore)
{
    if (!waits_on_addresses()) {
        WaitForSingleObject(handle_of(semaphore), INFINITE);
        return;
    }
    CountInMemory* count = count_of(semaphore);
    for (;;) {
        LONG seen = count->count;
        if (seen > 0) {
            if (InterlockedCompareExchange(&count->count, seen - 1, seen) == seen)
                return;
            continue;
        }
        ADDRESS_WAITS.wait(&count->count, &seen, sizeof seen, INFINITE);
    }
}

void destroy_semaphore(Semaphore semaphore)
{
    if (waits_on_addresses())
        std::free(count_of(semaphore));
    else
        CloseHandle(handle_of(semaphore));
}

uint64_t random_seed()
{
    uint64_t seed = 0;
    if (RtlGenRandom(&seed, sizeof seed))
        return seed;
    // No entropy source: what differs between runs.
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const uint64_t differing[] = {static_cast<uint64_t>(counter.QuadPart), GetCurrentProcessId(), GetTickCount(),
        reinterpret_cast<uintptr_t>(&seed)};
    return mix_seed(differing, sizeof differing / sizeof differing[0]);
}
