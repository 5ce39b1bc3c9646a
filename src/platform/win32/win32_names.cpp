// Names on Windows: renames and exchanges, files without a name for
// good, listing a directory, and the directory's lock.
#include "platform.h"

#include "hash_constants.h"
#include "path_text.h"
#include "win32_shared.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <io.h>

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

const SetInformationCall SET_INFORMATION
    = library_call<SetInformationCall>("kernel32.dll", "SetFileInformationByHandle");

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

} // namespace

void forget_unnamed_handle(HANDLE handle)
{
    UnnamedFile* file = find_unnamed_file(handle);
    if (file != nullptr)
        forget_unnamed_file(file);
}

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
    HANDLE handle = os_handle_of(fd_of(file));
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
