// Memory and limits on MS-DOS: what the runtime found at start, the disk's
// free space and the handles DOS has left.
#include "dos.h"
#include "heap.h"
#include "platform.h"

namespace {

// Each report's buffer: a share of the heap, within these bounds.
constexpr size_t SMALLEST_REPORT_BUFFER = 1024;
constexpr size_t LARGEST_REPORT_BUFFER = 64 * 1024;
constexpr size_t HEAP_SHARE_PER_REPORT_BUFFER = 32;

} // namespace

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
