// The small platform layer: whole-file input, checked buffered report output,
// the console, and the DOS/Windows text-stream conventions on every target.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr char CTRL_Z = 0x1A;

// One input file's bytes after the text-stream conventions were applied.
// The block is heap storage owned by the holder; bytes[size] is a NUL so the
// buffer can be handed to C string helpers when debugging.
struct InputBytes {
    char* bytes;
    size_t size;
};

// Reads the whole file at `path` (regular file, pipe, FIFO or device).
// Fails on an open error, a read error (a directory included) or no storage.
// A regular file may be mapped instead of copied; see input_was_cut.
bool read_input_file(const char* path, InputBytes* input);

// True when the input is a mapped file that shrank while it was held: its
// vanished bytes read as NULs from then on (no crash), and nothing computed
// from them can be trusted. Always false for inputs that were copied.
bool input_was_cut(const InputBytes& input);

void release_input_bytes(InputBytes* input);

// Text-stream reading in place: data ends at the first Ctrl-Z, and each
// CR LF pair becomes a single line-feed. Returns the new size.
size_t apply_input_conventions(char* bytes, size_t size);

// A report file opened for writing. Its bytes are gathered in `buffer`
// and written in large blocks; the first failure sticks in `failed`.
struct ReportStream {
    int fd;
    const char* name;
    char* buffer;
    size_t used;
    bool failed;
    bool trim_at_close; // rewritten in place: cut off the old bytes left past the new
};

constexpr size_t REPORT_BUFFER_SIZE = 1 << 20;

// Opens (creating when missing) without emptying, so that an input of the
// same name can still be read. Fails when the file cannot be opened.
bool open_report(const char* name, ReportStream* stream);

// Empties the report; a report that cannot be emptied (a device) is left so.
void empty_report(ReportStream* stream);

// Empties the report in effect: the new bytes are written from the start
// over the old ones, and close_report cuts off whatever old bytes are left
// past them. Truncating first costs far more on large reports: the system
// frees the old pages and blocks, allocates new ones, and some file
// systems (ext4) then push the whole rewritten file to disk at close.
void rewrite_report(ReportStream* stream);

// Raw bytes, no translation. Storage for the buffer is taken on first use.
void write_report_bytes(ReportStream* stream, const char* data, size_t size);

// Room for up to `size` bytes at the end of the stream's buffer, to be
// filled in place and then taken with commit_report_bytes: one copy per
// entry instead of one call per piece. Null when the stream has failed or
// `size` is more than a buffer holds; the caller writes piecewise then.
char* reserve_report_bytes(ReportStream* stream, size_t size);

// Takes the first `size` bytes of the room reserve_report_bytes gave.
void commit_report_bytes(ReportStream* stream, size_t size);

// Text with every line-feed written as CR LF.
void write_report_text(ReportStream* stream, const char* text, size_t size);

bool flush_report(ReportStream* stream);

// Flushes and closes; true only if every write, the flush, the cutting
// off of a rewritten report's old bytes and the close succeeded. The
// stream is closed either way.
bool close_report(ReportStream* stream);

// Empties a report that is already closed, by name.
void empty_report_by_name(const char* name);

// A closed standard output must not end the run: console errors are
// ignored, and a report on a closed pipe fails its write instead.
void ignore_broken_pipes();

// Console text with every line-feed written as CR LF; errors are ignored.
void write_console_text(const char* text, size_t size);

// Asks for huge pages behind a large block: far fewer page faults while it
// is filled, and far fewer TLB misses while it is probed at random. Only a
// hint; blocks smaller than two huge pages are left alone.
void advise_huge_pages(void* block, size_t size);

// How many threads may share the report pass: the processors online, at
// most MAX_WORKERS; 1 where threads are not available.
constexpr int MAX_WORKERS = 8;
int worker_count();

// Runs work(context, part, parts) for each part in [0, parts), each on a
// thread of its own (part 0 on the calling thread), and returns when all
// are done. A part whose thread cannot start runs on the calling thread.
void run_parts(int parts, void (*work)(void* context, int part, int parts), void* context);

// A fresh value on every run, for keying hashes.
uint64_t random_seed();

#ifdef _WIN32
// Windows gives the command line in UTF-16; the program works in UTF-8.
// An unpaired surrogate is kept as its own three bytes (WTF-8), so that
// every name Windows accepts opens the same file. The result is heap
// storage, or nullptr when there is none.
char* utf16_to_utf8(const wchar_t* text);
#endif
