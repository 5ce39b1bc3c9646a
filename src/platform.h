// What differs between the systems the program runs on. Each system
// implements this header in files of its own, one a job: POSIX in
// src/platform/posix/, Windows in src/platform/win32/ and MS-DOS in
// src/platform/dos/. Everything above it is the same code everywhere.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// An open file; NO_FILE when there is none.
using FileHandle = intptr_t;
constexpr FileHandle NO_FILE = -1;

enum class FileKind { regular, directory, other }; // other: a pipe, FIFO or device

struct FileInfo {
    FileKind kind;
    uint64_t size;   // meaningful for regular files only
    uint64_t device; // with `node`, tells whether two handles are one file
    uint64_t node;
};

// Names are UTF-8 on every system. Files are always binary: the program
// applies the text conventions itself.
FileHandle open_for_reading(const char* path);
// Creates the file when it is missing; an existing one keeps its bytes.
// A FIFO no one reads fails at once rather than waiting for a reader. A
// symbolic link is followed only where the kernel's protected_symlinks
// rule would follow it: in a sticky directory anyone may write to, a link
// owned by neither this user nor the directory's owner is refused, as one
// planted there by someone else.
FileHandle open_for_writing(const char* path);
// Opens the existing file at `path` for writing, never through a symbolic
// link and never creating it: a file the program itself just put there.
FileHandle reopen_for_writing(const char* path);
bool close_file(FileHandle file);
bool remove_file(const char* path);
// Creates the file `path`, which must not exist, open for reading and
// writing (O_EXCL, CREATE_NEW): a name planted there before, a symbolic
// link included, is neither followed nor written.
FileHandle create_new_file(const char* path);
// Renames `from` to `to`, replacing `to` when it exists, in one step
// where the system can (rename, MoveFileExW with MOVEFILE_REPLACE_EXISTING):
// `to` then always names the old file or the new one. Where it cannot
// (DOS), `to` is removed first, and a stop between the two leaves no `to`.
// Both names must be in one directory.
bool replace_file(const char* from, const char* to);
// Swaps the names of two existing files, so that each name always holds
// one of them: in one step on Linux (RENAME_EXCHANGE), in three through a
// link named `link_name` in b's directory on Windows, which the caller
// makes whole by holding the directory's lock. False where the system or
// the file system cannot (DOS, FAT, older Linux), and nothing is changed
// then; `*name_taken` set when a file has that name already.
bool exchange_files(const char* a, const char* b, const char* link_name, bool* name_taken);
// Whether exchange_files may succeed here at all: false on DOS.
bool can_exchange_files();
// Where every file has a name and one program runs at a time (DOS):
// scratch then takes fixed names, which a later run clears. Elsewhere
// scratch has no name, or one of the run's own, and nothing is ever
// removed by the look of its name.
bool scratch_needs_names();

// What an unnamed file is for: scratch that is read back and dropped, or
// a new report that takes a name in the moment it is put in place.
enum class UnnamedUse { scratch, to_be_named };
// A new file in `directory`, open for reading and writing, that no other
// run can reach and that the system removes when it is closed or the
// process ends, however it ends (SIGKILL, End task): Linux O_TMPFILE, or
// for scratch a file made new and removed at once; on Windows a file of
// a name of its own, marked to be deleted. NO_FILE where the system
// cannot (DOS, or a new report where the file system has no O_TMPFILE):
// the caller then names its files, and a later run removes what a killed
// one left.
// `name`, which no one else can foresee, is the name the file has for a
// moment where it must have one (Windows, or a file system without
// O_TMPFILE). NO_FILE with `*name_taken` set when a file has that name
// already: the caller tries again under a fresh one.
FileHandle create_unnamed_file(const char* directory, const char* name, UnnamedUse use, bool* name_taken);
// Gives a file from create_unnamed_file(to_be_named) the name `name`,
// which must not exist, in its directory; from then on it stays when the
// process ends.
bool name_unnamed_file(FileHandle file, const char* name);

// A run told apart from every other, alive or ended: its process id and
// the moment its process started (0 where that cannot be read), since an
// ended process's id is given out again, on Windows within seconds.
struct RunIdentity {
    uint64_t process;
    uint64_t start;
};
// This run's identity; false where runs have none that names could carry
// (DOS, where one program runs at a time).
bool this_run(RunIdentity* run);
// Whether the run `run` has ended: no process has its id, or the one that
// has it started at another moment (not compared for a start of 0). False
// while it runs, and when that cannot be told (always on DOS).
bool run_has_ended(RunIdentity run);

// The temporary names around a report's own name, in its directory: a
// report's new file takes `.unique1.1234-5678.0123456789abcdef.pairsift-tmp`
// for a moment as it is put in place, or while it is written where it
// must have a name; 1234-5678 is the run's identity and the rest a random
// part (RUN_TAG_SIZE_MAX bytes at most with its dots), so no two runs
// share a name and no one else can foresee it. Where names are 8.3 and one
// program runs at a time (DOS), `UNIQUE1.$$$`, with no identity.
extern const char TEMPORARY_PREFIX[];
extern const char TEMPORARY_SUFFIX[];
constexpr size_t RUN_TAG_SIZE_MAX = 64;
// Calls `visit` with every name in `directory` (which may be ""); nothing
// where names cannot be listed.
void for_each_name(const char* directory, void (*visit)(const char* name, void* context), void* context);

// Held while a run puts its reports in place, so that two runs never
// interleave their renames; the system drops it when the process ends,
// however it ends. Never held while an input is read.
struct DirectoryLock {
    intptr_t value;
};
// busy: another process holds it now. unavailable: it cannot be had at
// all here (no such directory, no lock on this system), and the caller
// goes on without it.
enum class LockAttempt { locked, busy, unavailable };
// Takes the lock of `directory` (which may be "") if it is free, at once.
LockAttempt try_lock_directory(const char* directory, DirectoryLock* lock);
void unlock_directory(DirectoryLock lock);

// Milliseconds from some fixed moment, never going back.
uint64_t milliseconds_now();
// Sleeps; a stop that comes meanwhile is handled as ever.
void pause_milliseconds(unsigned milliseconds);
// A line for the user on the error stream, which carries nothing else.
void write_error_text(const char* text);

bool query_file(FileHandle file, FileInfo* info);
// The identity of the file `path` names, a link followed, without opening
// it for reading: a file that cannot be read is still told apart. False
// where it cannot be learnt (no such file; DOS).
bool query_path_identity(const char* path, FileInfo* info);
// Only the kind of file a handle is open on, where its identity is not
// wanted: Windows asks the volume for that, which costs Wine a good part
// of a millisecond a call.
bool query_file_kind(FileHandle file, FileKind* kind);
// The same, found by name without opening the file: opening a FIFO would
// take it from its writer. `device` and `node` may be 0 here.
bool query_path(const char* path, FileInfo* info);
// How many names the regular file at `path` has, when `path` names it
// itself and not through a link: 1 for a file that a rename replaces and
// no other name sees. 0 for a link, a device, a FIFO, a directory or a
// name that cannot be looked up: those cannot be renamed over.
int file_name_count(const char* path);
// Gives `to` the permissions of the file at `from`, so that a file renamed
// over another keeps its access rights; true where there are none to copy.
bool copy_permissions(const char* from, FileHandle to);
bool same_file(const FileInfo& a, const FileInfo& b);

// Bytes read into `buffer`, 0 at the end of the data, -1 on an error.
// Interrupted reads are retried.
int64_t read_some(FileHandle file, void* buffer, size_t size);
// Bytes written from `data` (at least one), or -1 on an error; an
// interrupted write is retried.
int64_t write_some(FileHandle file, const void* data, size_t size);
// The same at `offset`, so that threads may write apart spans of one file
// at once; the file's position is left undefined (seek after).
int64_t write_some_at(FileHandle file, uint64_t offset, const void* data, size_t size);
// Bytes read at `offset`, as read_some; several readers may share one
// file this way. The file's position is left undefined.
int64_t read_some_at(FileHandle file, uint64_t offset, void* buffer, size_t size);
// The current position, or -1 where a file has none (a pipe, a device).
int64_t file_position(FileHandle file);
bool seek_to(FileHandle file, uint64_t offset);
// Cuts a regular file at `size`; devices and pipes cannot be cut, which
// is no failure.
bool cut_file(FileHandle file, uint64_t size);

// Readies the process for hostile limits: a write past the file-size
// limit fails as on a full disk, instead of ending the process.
void prepare_process();

FileHandle standard_output();
// Readies standard output for the console text: binary, since the program
// writes its own CR LF, and a closed one must not end the run (its errors
// are ignored, and a report on a closed pipe fails its write instead).
void prepare_standard_output();

// A regular file's first `size` bytes mapped privately, in a region at
// least one byte longer, so that bytes[size] may take a terminator; the
// pages may be written without changing the file. False when the file
// cannot be mapped here; the caller reads it instead.
struct MappedFile {
    char* bytes;
    size_t size;
    size_t reserved; // the length of the whole region
};
bool map_file(FileHandle file, size_t size, MappedFile* mapped);
// True once another process shrank the file under the mapping: the
// vanished bytes read as NULs, and nothing computed from them is sound.
bool mapping_was_cut(const MappedFile& mapped);
void unmap_file(MappedFile* mapped);

// A huge page on the systems that have them (x86-64, aarch64): what a
// block is aligned to for them.
constexpr size_t HUGE_PAGE = size_t(2) << 20;

// Asks for huge pages behind a large block: fewer page faults while it is
// filled and fewer TLB misses while it is probed at random. Only a hint.
void advise_huge_pages(void* block, size_t size);

// Maps in at once the pages of a stretch of an input about to be read
// through: one call is cheaper than a fault every few pages of a mapped
// file. Only a hint; for bytes already in memory it does nothing.
void map_in_pages(const void* bytes, size_t size);

// The memory this process may use, in bytes: the least of what the system
// has available and the limits set on the process (address space, data,
// its control group), and what a 32-bit address space can hold.
// UINT64_MAX when nothing is known.
uint64_t memory_budget();
// Free bytes on the disk that holds `directory`; UINT64_MAX when it
// cannot be told.
uint64_t free_disk_space(const char* directory);
// Files the program may hold open at once beyond its inputs and reports:
// it bounds how many scratch files one pass writes side by side.
int max_open_files();

// Sets up, once, what removes the files named in `names` when the run is
// stopped (every fatal signal that can be caught: SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPIPE
// unless ignored; Ctrl-C, Ctrl-Break or the console closing on Windows)
// before it ends as the stop would end it. `names` is the caller's table
// of `count` slots, each a path or nullptr, filled and emptied as the run
// makes and drops its files; it lasts as long as the process.
bool install_stop_handlers(const std::atomic<const char*>* names, int count);
// Around a step that makes, swaps or renames a listed file: a stop that
// comes meanwhile waits until the step is done, so that the stop handler
// never removes the files while the step makes new ones. Threads from
// start_thread never run the handler. Calls do not nest.
void hold_stops();
void release_stops();

// The most each report's write buffer may take: on DOS, three of them must
// leave room for the inputs in a few hundred KB. SIZE_MAX elsewhere.
size_t report_buffer_limit();

// The processors this process may run on; 1 where threads cannot be had.
int processor_count();
struct ThreadHandle {
    uintptr_t value;
};
// False when no thread can be started; the caller does the work itself.
bool start_thread(void (*entry)(void* argument), void* argument, ThreadHandle* thread);
void join_thread(ThreadHandle thread);

// A counting semaphore, for handing work to threads that wait for it.
struct Semaphore {
    uintptr_t value;
};
// Starts at 0; false when none can be had.
bool create_semaphore(Semaphore* semaphore);
void post_semaphore(Semaphore semaphore);
// Waits until the count is above 0, then takes one.
void wait_semaphore(Semaphore semaphore);
void destroy_semaphore(Semaphore semaphore);

// A fresh value on every run, for keying hashes.
uint64_t random_seed();

#ifdef _WIN32
// Windows gives the command line in UTF-16; the program works in UTF-8.
// An unpaired surrogate is kept as its own three bytes (WTF-8), so that
// every name Windows accepts opens the same file. Heap storage, or nullptr
// when there is none.
char* utf16_to_utf8(const wchar_t* text);
#endif
