// The DOS runtime's own interface: int 21h file calls on handles, the
// memory it found at start, and the end of the program. Paths and buffers
// may lie anywhere the program's pointers reach; the calls copy them
// through a buffer below 64 KB, where DOS can see them.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int DOS_NO_HANDLE = -1;
constexpr int DOS_STDOUT = 1;
// The handles a program has: the runtime moves its table out of the PSP,
// whose own holds 20, into one of this size at start.
constexpr int DOS_HANDLE_COUNT = 40;

enum DosOpenMode { DOS_READ = 0, DOS_WRITE = 1, DOS_READ_WRITE = 2 };
enum DosSeekFrom { DOS_SEEK_SET = 0, DOS_SEEK_CURRENT = 1, DOS_SEEK_END = 2 };

// A handle, or DOS_NO_HANDLE.
int dos_open(const char* path, DosOpenMode mode);
// Creates the file, or empties it when it exists.
int dos_create(const char* path);
bool dos_close(int handle);
// Bytes read, 0 at the end, -1 on an error.
int32_t dos_read(int handle, void* buffer, uint32_t size);
// Bytes written, fewer when the disk is full, -1 on an error.
int32_t dos_write(int handle, const void* data, uint32_t size);
// The new position from the start, or -1.
int64_t dos_seek(int handle, int64_t offset, DosSeekFrom from);
// Cuts the file off at its current position (a write of 0 bytes). False
// when the file is still longer afterwards: DOSBox's driver for disk
// images ignores such a write.
bool dos_truncate_here(int handle);
// Makes `to` a second handle of the file `from` has open (int 21h 46h).
bool dos_force_duplicate(int from, int to);
bool dos_delete(const char* path);
bool dos_rename(const char* from, const char* to);
// Attributes of a name (int 21h 4300h); false when there is no such file.
constexpr uint16_t DOS_ATTRIBUTE_DIRECTORY = 0x10;
bool dos_attributes(const char* path, uint16_t* attributes);
// The names that match `pattern` (wildcards allowed), one call a name, in
// 8.3 form into `name` (DOS_FOUND_NAME_SIZE bytes); false when no more
// match. Another file call between two of these may end the search.
constexpr size_t DOS_FOUND_NAME_SIZE = 13;
bool dos_find_first(const char* pattern, char* name);
bool dos_find_next(char* name);
// True when the handle is a character device (CON, NUL, ...), not a file.
bool dos_is_device(int handle);
// Free bytes on the drive of `path` (a letter and a colon), or the current
// drive; UINT64_MAX when DOS cannot tell.
uint64_t dos_free_space(const char* path);
// The canonical full name (int 21h 60h) into `out`, 128 bytes; false when
// DOS cannot give it.
bool dos_true_name(const char* path, char* out);
// Ticks of the BIOS clock and the timer chip's counter: differs on every run.
uint64_t dos_clock_noise();

// The memory the heap was given at start, and what reaches it.
struct DosMemory {
    bool flat;              // 4 GB segment limits: all of memory is reachable
    bool virtual_8086;      // under EMM386 or Windows: only the first 64 KB
    uint32_t near_bytes;    // inside the program's own segment
    uint32_t conventional_bytes; // above it, below 640 KB
    uint32_t xms_bytes;
};
const DosMemory& dos_memory();

// What Ctrl-C or Ctrl-Break does before DOS ends the program: closing
// files and removing temporary ones. The XMS blocks are given back after.
void dos_set_break_action(void (*action)());
// Between these, a Ctrl-C or Ctrl-Break waits: it ends the program on the
// release, after the same tidying up. Calls do not nest.
void dos_hold_break();
void dos_release_break();

// Ends the program: the XMS blocks are given back first.
[[noreturn]] void dos_exit(int status);
