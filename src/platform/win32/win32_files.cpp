// Files on Windows: opening, I/O, what a file is, through the C
// runtime's wide calls and the system's own where they fall short.
#include "platform.h"

#include "win32_shared.h"

#include <cstdlib>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace {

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

// The largest count one _read or _write takes.
constexpr size_t LARGEST_TRANSFER = 1u << 30;

// What one call moves of `size` bytes.
unsigned transfer_size(size_t size)
{
    return static_cast<unsigned>(size < LARGEST_TRANSFER ? size : LARGEST_TRANSFER);
}

// Where a positioned ReadFile or WriteFile starts.
OVERLAPPED overlapped_at(uint64_t offset)
{
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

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
    return fd_for(handle);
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
    forget_unnamed_handle(os_handle_of(fd_of(file)));
    return _close(fd_of(file)) == 0;
}

bool remove_file(const char* path)
{
    wchar_t* wide = utf8_to_utf16(path);
    bool removed = wide != nullptr && DeleteFileW(wide);
    std::free(wide);
    return removed;
}

FileHandle create_new_file(const char* path)
{
    FileHandle file = open_file_shared(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    if (file != NO_FILE)
        note_written_file(fd_of(file), path);
    return file;
}

FileHandle fd_for(HANDLE handle)
{
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0)
        CloseHandle(handle);
    return fd < 0 ? NO_FILE : fd;
}

bool query_file(FileHandle file, FileInfo* info)
{
    struct _stat64 status;
    if (_fstat64(fd_of(file), &status) != 0)
        return false;
    *info = file_info_of(status);
    // The C runtime has no file identity: the volume and the file index do.
    BY_HANDLE_FILE_INFORMATION identity;
    HANDLE handle = os_handle_of(fd_of(file));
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
    return _read(fd_of(file), buffer, transfer_size(size));
}

int64_t write_some(FileHandle file, const void* data, size_t size)
{
    int written = _write(fd_of(file), data, transfer_size(size));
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

const NtWriteFileCall NT_WRITE_FILE = library_call<NtWriteFileCall>("ntdll.dll", "NtWriteFile");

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

const NtReadFileCall NT_READ_FILE = library_call<NtReadFileCall>("ntdll.dll", "NtReadFile");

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

// Where there is no NT layer.
int64_t write_overlapped(HANDLE handle, uint64_t offset, const void* data, DWORD count)
{
    OVERLAPPED at = overlapped_at(offset);
    DWORD written = 0;
    if (!WriteFile(handle, data, count, &written, &at) || written == 0)
        return -1;
    return written;
}

int64_t read_overlapped(HANDLE handle, uint64_t offset, void* buffer, DWORD count)
{
    OVERLAPPED at = overlapped_at(offset);
    DWORD got = 0;
    if (!ReadFile(handle, buffer, count, &got, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

} // namespace

// An offset in the call itself is the one write that threads may share a
// handle for: the C runtime's position would move under them.
int64_t write_some_at(FileHandle file, uint64_t offset, const void* data, size_t size)
{
    HANDLE handle = os_handle_of(fd_of(file));
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    return NT_WRITE_FILE != nullptr ? write_by_nt_call(handle, offset, data, transfer_size(size))
                                    : write_overlapped(handle, offset, data, transfer_size(size));
}

int64_t read_some_at(FileHandle file, uint64_t offset, void* buffer, size_t size)
{
    HANDLE handle = os_handle_of(fd_of(file));
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    return NT_READ_FILE != nullptr ? read_by_nt_call(handle, offset, buffer, transfer_size(size))
                                   : read_overlapped(handle, offset, buffer, transfer_size(size));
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
