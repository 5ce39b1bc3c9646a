// int 21h, flat real mode, XMS, the command line and the program's end.
#include "dos.h"

#include <cstdlib>
#include <cstring>

#include "flat_mode.h"
#include "heap.h"

extern "C" unsigned char __psp[256]; // the segment's start
extern "C" char __near_heap_start[];
extern "C" char __near_heap_end[];
extern "C" void (*__init_array_start[])();
extern "C" void (*__init_array_end[])();
extern "C" void dos_critical_error_handler();
extern "C" void dos_break_handler();
int main(int argc, char** argv);

namespace {

// DOS sees buffers only through segment:offset below 1 MB, so every path
// and every block of file data passes through a buffer it can see: paths
// through the program's segment, data through a block of conventional
// memory just above the segment when flat real mode reaches it, else
// through a smaller one in the segment, which the code needs.
constexpr uint32_t FAR_TRANSFER_SIZE = 16 * 1024;
constexpr uint32_t NEAR_TRANSFER_SIZE = 1024;
constexpr size_t PATH_SIZE = 128;
constexpr int MAX_ARGUMENTS = 64;
constexpr int MAX_XMS_BLOCKS = 4;
constexpr uint16_t XMS_SMALLEST_KB = 64;
constexpr uint32_t PSP_MEMORY_TOP = 0x02;
constexpr uint32_t PSP_OWN_HANDLES = 0x18;
constexpr uint32_t PSP_HANDLE_COUNT = 0x32;
constexpr uint32_t PSP_HANDLE_TABLE = 0x34;
constexpr uint16_t HANDLE_COUNT = 40;
constexpr uint32_t PSP_COMMAND_TAIL = 0x80;
constexpr uint32_t SEGMENT_BYTES = 0x10000;

alignas(16) char near_transfer[NEAR_TRANSFER_SIZE];
char path_buffer[PATH_SIZE];
char second_path_buffer[PATH_SIZE];
char command_tail[PATH_SIZE + 1];
char* arguments[MAX_ARGUMENTS + 1];
char program_name[] = "PAIRSIFT";

struct DosRegisters {
    uint16_t ax, bx, cx, dx, si, di;
};

// The data buffer as the program reaches it and as DOS does.
struct Transfer {
    char* bytes;
    uint32_t size;
    uint16_t segment;
    uint16_t offset;
};
Transfer transfer;
uint16_t call_data_segment; // DS for the DOS call under way

DosMemory memory;
uint32_t segment_base; // linear address of the PSP: pointers count from here
uint32_t xms_entry;    // far pointer: offset low, segment high
uint16_t xms_handles[MAX_XMS_BLOCKS];
int xms_handle_count;
bool a20_enabled;
void (*break_action)();
bool break_held;
bool break_pending;

void keep_flat()
{
    if (memory.flat)
        load_flat_limits();
}

// True when DOS returned with the carry flag clear. DS:DX is the buffer:
// DS is `data_segment` during the call. The segment comes through memory,
// as every other register carries an argument.
bool int21_in(uint16_t data_segment, DosRegisters* r)
{
    call_data_segment = data_segment;
    uint8_t failed;
    asm volatile("pushw %%ds\n\t"
                 "pushw %7\n\t"
                 "popw %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds\n\t"
                 "setc %6"
                 : "+a"(r->ax), "+b"(r->bx), "+c"(r->cx), "+d"(r->dx), "+S"(r->si), "+D"(r->di), "=m"(failed)
                 : "m"(call_data_segment)
                 : "cc", "memory");
    keep_flat();
    return !failed;
}

uint16_t program_segment()
{
    return static_cast<uint16_t>(segment_base >> 4);
}

bool int21(DosRegisters* r)
{
    return int21_in(program_segment(), r);
}

uint16_t near_offset(const void* p)
{
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// The path as an ASCIIZ string DOS can read; false when it is too long.
bool copy_path(const char* path, char* buffer)
{
    size_t length = std::strlen(path);
    if (length >= PATH_SIZE)
        return false;
    std::memcpy(buffer, path, length + 1);
    return true;
}

int open_or_create(uint16_t function, const char* path, uint16_t argument)
{
    if (!copy_path(path, path_buffer))
        return DOS_NO_HANDLE;
    DosRegisters r = {function, 0, argument, near_offset(path_buffer), 0, 0};
    if (!int21(&r))
        return DOS_NO_HANDLE;
    return r.ax;
}

bool xms_call(uint16_t* ax, uint16_t* bx, uint16_t* dx)
{
    asm volatile("lcallw *%3"
                 : "+a"(*ax), "+b"(*bx), "+d"(*dx)
                 : "m"(xms_entry)
                 : "ecx", "esi", "edi", "cc", "memory");
    return *ax == 1;
}

bool find_xms()
{
    uint16_t ax = 0x4300;
    asm volatile("int $0x2f" : "+a"(ax) : : "ebx", "ecx", "edx", "esi", "edi", "cc", "memory");
    if ((ax & 0xFF) != 0x80)
        return false;
    uint16_t offset, segment;
    ax = 0x4310;
    asm volatile("pushw %%es\n\t"
                 "int $0x2f\n\t"
                 "movw %%es, %%cx\n\t"
                 "popw %%es"
                 : "+a"(ax), "=b"(offset), "=c"(segment)
                 :
                 : "edx", "esi", "edi", "cc", "memory");
    xms_entry = static_cast<uint32_t>(segment) << 16 | offset;
    return true;
}

// Takes the largest free XMS blocks, locks them and gives them to the heap.
void claim_xms()
{
    if (!find_xms())
        return;
    uint16_t ax = 0x0500, bx = 0, dx = 0;
    a20_enabled = xms_call(&ax, &bx, &dx);
    if (!a20_enabled)
        return;
    while (xms_handle_count < MAX_XMS_BLOCKS) {
        ax = 0x0800;
        bx = 0;
        xms_call(&ax, &bx, &dx);
        uint16_t kilobytes = ax;
        if (kilobytes < XMS_SMALLEST_KB)
            return;
        ax = 0x0900;
        dx = kilobytes;
        if (!xms_call(&ax, &bx, &dx))
            return;
        uint16_t handle = dx;
        ax = 0x0C00;
        if (!xms_call(&ax, &bx, &dx)) {
            ax = 0x0A00;
            dx = handle;
            xms_call(&ax, &bx, &dx);
            return;
        }
        xms_handles[xms_handle_count++] = handle;
        uint32_t linear = static_cast<uint32_t>(dx) << 16 | bx;
        uint32_t size = static_cast<uint32_t>(kilobytes) * 1024;
        heap_add_region(reinterpret_cast<char*>(linear - segment_base), size);
        memory.xms_bytes += size;
    }
}

void release_xms()
{
    for (int i = 0; i < xms_handle_count; i++) {
        uint16_t ax = 0x0D00, bx = 0, dx = xms_handles[i];
        xms_call(&ax, &bx, &dx);
        ax = 0x0A00;
        dx = xms_handles[i];
        xms_call(&ax, &bx, &dx);
    }
    xms_handle_count = 0;
    if (a20_enabled) {
        uint16_t ax = 0x0600, bx = 0, dx = 0;
        xms_call(&ax, &bx, &dx);
        a20_enabled = false;
    }
}

// The handle table in the PSP has room for 20, five of them taken by the
// standard handles; scratch files want more. The table moves into the
// program's own data, as DOS 3.0 programs did it: int 21h 67h would do the
// same, but DOSBox's only raises the count, past the end of the old table.
uint8_t handle_table[HANDLE_COUNT];

void enlarge_handle_table()
{
    uint16_t count = static_cast<uint16_t>(__psp[PSP_HANDLE_COUNT] | __psp[PSP_HANDLE_COUNT + 1] << 8);
    uint16_t offset = static_cast<uint16_t>(__psp[PSP_HANDLE_TABLE] | __psp[PSP_HANDLE_TABLE + 1] << 8);
    uint16_t segment = static_cast<uint16_t>(__psp[PSP_HANDLE_TABLE + 2] | __psp[PSP_HANDLE_TABLE + 3] << 8);
    // Only the PSP's own table is taken over: a larger one is kept.
    if (count >= HANDLE_COUNT || offset != PSP_OWN_HANDLES || segment != static_cast<uint16_t>(segment_base >> 4))
        return;
    std::memset(handle_table, 0xFF, sizeof handle_table);
    std::memcpy(handle_table, __psp + PSP_OWN_HANDLES, count);
    uint16_t table = near_offset(handle_table);
    asm volatile("cli" ::: "memory");
    __psp[PSP_HANDLE_TABLE] = static_cast<uint8_t>(table);
    __psp[PSP_HANDLE_TABLE + 1] = static_cast<uint8_t>(table >> 8);
    __psp[PSP_HANDLE_COUNT] = static_cast<uint8_t>(HANDLE_COUNT);
    __psp[PSP_HANDLE_COUNT + 1] = 0;
    asm volatile("sti" ::: "memory");
}

// DOS gave the program the largest free block (maximum allocation 0xFFFF);
// what lies above the program's own segment is heap.
// The data buffer takes its first bytes.
void claim_conventional_memory()
{
    uint16_t top = static_cast<uint16_t>(__psp[PSP_MEMORY_TOP] | __psp[PSP_MEMORY_TOP + 1] << 8);
    uint32_t end = static_cast<uint32_t>(top) * 16 - segment_base;
    uint32_t start = SEGMENT_BYTES;
    if (end <= start + FAR_TRANSFER_SIZE)
        return;
    transfer = Transfer {reinterpret_cast<char*>(start), FAR_TRANSFER_SIZE,
        static_cast<uint16_t>((segment_base + start) >> 4), 0};
    start += FAR_TRANSFER_SIZE;
    memory.conventional_bytes = end - start;
    heap_add_region(reinterpret_cast<char*>(start), memory.conventional_bytes);
}

// The test build that plays virtual-8086 mode under DOSBox, which has none.
#ifndef DOS_ASSUME_VIRTUAL_8086
#define DOS_ASSUME_VIRTUAL_8086 false
#endif

void claim_memory()
{
    size_t near_size = static_cast<size_t>(__near_heap_end - __near_heap_start);
    memory.near_bytes = near_size;
    memory.virtual_8086 = DOS_ASSUME_VIRTUAL_8086 || in_virtual_8086_mode();
    transfer = Transfer {near_transfer, NEAR_TRANSFER_SIZE, program_segment(), near_offset(near_transfer)};
    enlarge_handle_table();
    if (!memory.virtual_8086) {
        enter_flat_mode(segment_base);
        memory.flat = true;
        claim_conventional_memory();
        claim_xms();
    }
    // The near region goes last: the first ones are tried first.
    heap_add_region(__near_heap_start, near_size);
}

// DOS puts both vectors back from the PSP when the program ends.
void set_interrupt_handlers()
{
    DosRegisters r = {0x2524, 0, 0, near_offset(reinterpret_cast<const void*>(dos_critical_error_handler)), 0, 0};
    int21(&r);
    r = DosRegisters {0x2523, 0, 0, near_offset(reinterpret_cast<const void*>(dos_break_handler)), 0, 0};
    int21(&r);
}

int split_command_tail()
{
    const unsigned char* psp = __psp + PSP_COMMAND_TAIL;
    size_t length = psp[0] < PATH_SIZE ? psp[0] : PATH_SIZE - 1;
    std::memcpy(command_tail, psp + 1, length);
    command_tail[length] = '\0';
    int count = 0;
    arguments[count++] = program_name;
    char* p = command_tail;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p == '\0' || *p == '\r' || count == MAX_ARGUMENTS)
            break;
        arguments[count++] = p;
        while (*p != '\0' && *p != '\r' && *p != ' ' && *p != '\t')
            p++;
        if (*p == '\0')
            break;
        *p++ = '\0';
    }
    arguments[count] = nullptr;
    return count;
}

void tidy_up_for_break()
{
    if (break_action != nullptr)
        break_action();
    release_xms();
}

} // namespace

extern "C" [[noreturn]] void dos_start()
{
    uint16_t segment;
    asm volatile("movw %%cs, %0" : "=r"(segment));
    segment_base = static_cast<uint32_t>(segment) << 4;
    for (void (**init)() = __init_array_start; init != __init_array_end; init++)
        (*init)();
    set_interrupt_handlers();
    claim_memory();
    int argc = split_command_tail();
    dos_exit(main(argc, arguments));
}

// Called by dos_break_handler on the program's own stack. True: DOS ends
// the program once this returns. False while breaks are held: the break
// is noted and DOS carries on with the call it came in.
extern "C" bool dos_break()
{
    if (break_held) {
        break_pending = true;
        return false;
    }
    tidy_up_for_break();
    return true;
}

void dos_hold_break()
{
    break_held = true;
}

// DOS ends a program stopped by Ctrl-C with status 0 (its termination
// type tells the break).
void dos_release_break()
{
    break_held = false;
    if (break_pending) {
        break_pending = false;
        tidy_up_for_break();
        dos_exit(0);
    }
}

void dos_set_break_action(void (*action)())
{
    break_action = action;
}

const DosMemory& dos_memory()
{
    return memory;
}

void dos_exit(int status)
{
    release_xms();
    for (;;) {
        DosRegisters r = {static_cast<uint16_t>(0x4C00 | (status & 0xFF)), 0, 0, 0, 0, 0};
        int21(&r);
    }
}

extern "C" void exit(int status)
{
    dos_exit(status);
}

extern "C" void abort()
{
    dos_exit(EXIT_FAILURE);
}

int dos_open(const char* path, DosOpenMode mode)
{
    return open_or_create(static_cast<uint16_t>(0x3D00 | mode), path, 0);
}

int dos_create(const char* path)
{
    return open_or_create(0x3C00, path, 0);
}

bool dos_close(int handle)
{
    DosRegisters r = {0x3E00, static_cast<uint16_t>(handle), 0, 0, 0, 0};
    return int21(&r);
}

int32_t dos_read(int handle, void* buffer, uint32_t size)
{
    char* out = static_cast<char*>(buffer);
    uint32_t done = 0;
    while (done < size) {
        uint32_t chunk = size - done < transfer.size ? size - done : transfer.size;
        DosRegisters r = {0x3F00, static_cast<uint16_t>(handle), static_cast<uint16_t>(chunk), transfer.offset, 0, 0};
        if (!int21_in(transfer.segment, &r))
            return done > 0 ? static_cast<int32_t>(done) : -1;
        std::memcpy(out + done, transfer.bytes, r.ax);
        done += r.ax;
        // A short count is the end of a file, or one line from a device.
        if (r.ax < chunk)
            break;
    }
    return static_cast<int32_t>(done);
}

int32_t dos_write(int handle, const void* data, uint32_t size)
{
    const char* in = static_cast<const char*>(data);
    uint32_t done = 0;
    while (done < size) {
        uint32_t chunk = size - done < transfer.size ? size - done : transfer.size;
        std::memcpy(transfer.bytes, in + done, chunk);
        DosRegisters r = {0x4000, static_cast<uint16_t>(handle), static_cast<uint16_t>(chunk), transfer.offset, 0, 0};
        if (!int21_in(transfer.segment, &r))
            return -1;
        done += r.ax;
        if (r.ax < chunk)
            break;
    }
    return static_cast<int32_t>(done);
}

int64_t dos_seek(int handle, int64_t offset, DosSeekFrom from)
{
    // DOS positions are 32 bits: a file holds less than 4 GB.
    if (offset > INT32_MAX || offset < INT32_MIN)
        return -1;
    uint32_t value = static_cast<uint32_t>(offset);
    DosRegisters r = {static_cast<uint16_t>(0x4200 | from), static_cast<uint16_t>(handle),
        static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value), 0, 0};
    if (!int21(&r))
        return -1;
    return static_cast<int64_t>(static_cast<uint32_t>(r.dx) << 16 | r.ax);
}

bool dos_truncate_here(int handle)
{
    int64_t here = dos_seek(handle, 0, DOS_SEEK_CURRENT);
    DosRegisters r = {0x4000, static_cast<uint16_t>(handle), 0, 0, 0, 0};
    if (here < 0 || !int21(&r))
        return false;
    int64_t end = dos_seek(handle, 0, DOS_SEEK_END);
    dos_seek(handle, here, DOS_SEEK_SET);
    return end == here;
}

bool dos_force_duplicate(int from, int to)
{
    DosRegisters r = {0x4600, static_cast<uint16_t>(from), static_cast<uint16_t>(to), 0, 0, 0};
    return int21(&r);
}

bool dos_delete(const char* path)
{
    if (!copy_path(path, path_buffer))
        return false;
    DosRegisters r = {0x4100, 0, 0, near_offset(path_buffer), 0, 0};
    return int21(&r);
}

bool dos_rename(const char* from, const char* to)
{
    if (!copy_path(from, path_buffer) || !copy_path(to, second_path_buffer))
        return false;
    // ES:DI is the new name; ES is the program's segment already.
    DosRegisters r = {0x5600, 0, 0, near_offset(path_buffer), 0, near_offset(second_path_buffer)};
    return int21(&r);
}

bool dos_attributes(const char* path, uint16_t* attributes)
{
    if (!copy_path(path, path_buffer))
        return false;
    DosRegisters r = {0x4300, 0, 0, near_offset(path_buffer), 0, 0};
    if (!int21(&r))
        return false;
    *attributes = r.cx;
    return true;
}

bool dos_is_device(int handle)
{
    DosRegisters r = {0x4400, static_cast<uint16_t>(handle), 0, 0, 0, 0};
    return int21(&r) && (r.dx & 0x80) != 0;
}

uint64_t dos_free_space(const char* path)
{
    uint16_t drive = 0;
    if (path != nullptr && path[0] != '\0' && path[1] == ':') {
        char letter = static_cast<char>(path[0] | 0x20);
        if (letter >= 'a' && letter <= 'z')
            drive = static_cast<uint16_t>(letter - 'a' + 1);
    }
    DosRegisters r = {0x3600, 0, 0, drive, 0, 0};
    int21(&r);
    if (r.ax == 0xFFFF)
        return UINT64_MAX;
    return static_cast<uint64_t>(r.ax) * r.bx * r.cx;
}

bool dos_true_name(const char* path, char* out)
{
    if (!copy_path(path, path_buffer))
        return false;
    DosRegisters r = {0x6000, 0, 0, 0, near_offset(path_buffer), near_offset(second_path_buffer)};
    if (!int21(&r))
        return false;
    std::memcpy(out, second_path_buffer, PATH_SIZE);
    out[PATH_SIZE - 1] = '\0';
    return true;
}

uint64_t dos_clock_noise()
{
    uint16_t high = 0, low = 0, function = 0;
    asm volatile("int $0x1a" : "+a"(function), "=c"(high), "=d"(low) : : "cc");
    uint8_t counter_low, counter_high;
    asm volatile("movb $0, %%al\n\t"
                 "outb %%al, $0x43\n\t"
                 "inb $0x40, %%al\n\t"
                 "movb %%al, %0\n\t"
                 "inb $0x40, %%al\n\t"
                 "movb %%al, %1"
                 : "=q"(counter_low), "=q"(counter_high)
                 :
                 : "eax");
    DosRegisters r = {0x2C00, 0, 0, 0, 0, 0};
    int21(&r);
    return static_cast<uint64_t>(high) << 48 | static_cast<uint64_t>(low) << 32 | static_cast<uint64_t>(r.cx) << 16
        | (r.dx ^ static_cast<uint16_t>(counter_high << 8 | counter_low));
}
