// Files on POSIX: opening, I/O, what a file is.
#include "platform.h"

#include "posix_shared.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Wraps POSIX descriptors for opening, reading, writing, cutting and identifying files; failures
// come back as false, a negative value or, from file_name_count, 0. Neither open_for_writing nor
// reopen_for_writing truncates, so old bytes stay until overwritten or until cut_file shortens the
// file. The transfer calls retry when interrupted but may move fewer bytes than asked, so callers
// must loop. Device and inode numbers, filled in by take_status, are what same_file compares.
FileHandle open_for_reading(const char* path)
{
    return open(path, O_RDONLY | O_CLOEXEC);
}

namespace {

// The kernel's protected_symlinks rule, kept where the system does not
// enforce it: in a sticky directory anyone may write to, only a link of
// this user's or of the directory's owner is followed.
bool may_follow_link(const char* path, const struct stat& link)
{
    // Keeps the path up to and including its last slash: "/tmp/report" gives base 5 and "/tmp/",
    // while plain "report" gives 0 and "." is examined instead.
    size_t base = std::strlen(path);
    while (base > 0 && path[base - 1] != '/')
        base--;
    char directory[PATH_SIZE_MAX];
    if (base >= sizeof directory)
        return false;
    std::memcpy(directory, path, base);
    directory[base] = '\0';
    struct stat holder;
    if (stat(base == 0 ? "." : directory, &holder) != 0)
        return false;
    bool shared_sticky = (holder.st_mode & S_ISVTX) != 0 && (holder.st_mode & S_IWOTH) != 0;
    return !shared_sticky || link.st_uid == geteuid() || link.st_uid == holder.st_uid;
}

} // namespace

FileHandle open_for_writing(const char* path)
{
    struct stat link;
    bool is_link = lstat(path, &link) == 0 && S_ISLNK(link.st_mode);
    if (is_link && !may_follow_link(path, link)) {
        // The successful lstat set no error, so the refusal supplies its own reason.
        errno = EACCES;
        return NO_FILE;
    }
    // A name that was no link when looked at is not followed if it became
    // one since. Without a reader a FIFO fails (ENXIO) instead of waiting.
    int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (is_link ? 0 : O_NOFOLLOW), 0666);
    if (fd < 0)
        return NO_FILE;
    // Non-blocking mode was wanted for the open alone: left on, a full pipe would fail with
    // EAGAIN, which write_some reports as an error.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return NO_FILE;
    }
    return fd;
}

FileHandle reopen_for_writing(const char* path)
{
    return open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
}

bool close_file(FileHandle file)
{
    return close(fd_of(file)) == 0;
}

bool remove_file(const char* path)
{
    return unlink(path) == 0;
}

FileHandle create_new_file(const char* path)
{
    // O_EXCL fails on a name already taken, even by a dangling link, so success means this call
    // made the file.
    return open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

namespace {

void take_status(const struct stat& status, FileInfo* info)
{
    info->kind = S_ISREG(status.st_mode) ? FileKind::regular
        : S_ISDIR(status.st_mode)        ? FileKind::directory
                                         : FileKind::other;
    // st_size is signed; a negative value would turn into a huge unsigned size.
    info->size = status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
    info->device = static_cast<uint64_t>(status.st_dev);
    info->node = static_cast<uint64_t>(status.st_ino);
}

} // namespace

bool query_file(FileHandle file, FileInfo* info)
{
    struct stat status;
    if (fstat(fd_of(file), &status) != 0)
        return false;
    take_status(status, info);
    return true;
}

bool query_file_kind(FileHandle file, FileKind* kind)
{
    FileInfo info;
    if (!query_file(file, &info))
        return false;
    *kind = info.kind;
    return true;
}

bool query_path_identity(const char* path, FileInfo* info)
{
    return query_path(path, info);
}

bool query_path(const char* path, FileInfo* info)
{
    struct stat status;
    if (stat(path, &status) != 0)
        return false;
    take_status(status, info);
    return true;
}

int file_name_count(const char* path)
{
    struct stat status;
    // lstat looks at the name itself, so a symbolic link counts 0 even when it leads to a regular
    // file.
    if (lstat(path, &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    return static_cast<int>(status.st_nlink);
}

bool copy_permissions(const char* from, FileHandle to)
{
    struct stat status;
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
    // becomes 0644.
    return stat(from, &status) == 0 && fchmod(fd_of(to), status.st_mode & 07777) == 0;
}

bool same_file(const FileInfo& a, const FileInfo& b)
{
    return a.device == b.device && a.node == b.node;
}

int64_t read_some(FileHandle file, void* buffer, size_t size)
{
    for (;;) {
        ssize_t got = read(fd_of(file), buffer, size);
        // Zero is the end of the file, not a failure.
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return -1;
    }
}

int64_t write_some(FileHandle file, const void* data, size_t size)
{
    for (;;) {
        ssize_t written = write(fd_of(file), data, size);
        if (written > 0)
            return written;
        // Zero bytes written counts as failure, or a caller looping until all is written might
        // never finish.
        if (written == 0 || errno != EINTR)
            return -1;
    }
}

int64_t write_some_at(FileHandle file, uint64_t offset, const void* data, size_t size)
{
    for (;;) {
        // pwrite leaves the descriptor's position alone, so threads can write separate ranges
        // through one handle.
        ssize_t written = pwrite(fd_of(file), data, size, static_cast<off_t>(offset));
        if (written > 0)
            return written;
        if (written == 0 || errno != EINTR)
            return -1;
    }
}

int64_t read_some_at(FileHandle file, uint64_t offset, void* buffer, size_t size)
{
    for (;;) {
        ssize_t got = pread(fd_of(file), buffer, size, static_cast<off_t>(offset));
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return -1;
    }
}

int64_t file_position(FileHandle file)
{
    // Gives -1 where there is no position, as on a pipe.
    return lseek(fd_of(file), 0, SEEK_CUR);
}

bool seek_to(FileHandle file, uint64_t offset)
{
    return lseek(fd_of(file), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool cut_file(FileHandle file, uint64_t size)
{
    struct stat status;
    if (fstat(fd_of(file), &status) != 0)
        return false;
    // A pipe or terminal has no length to cut, so this counts as done.
    if (!S_ISREG(status.st_mode))
        return true;
    // The position does not move: after cutting 100 bytes to 40 with the position at 100, the next
    // write_some would leave a gap of zeros unless seek_to comes first.
    return ftruncate(fd_of(file), static_cast<off_t>(size)) == 0;
}
