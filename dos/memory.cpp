// The memory the program is given: what is left of its own segment,
// conventional memory above it, XMS, and room for more file handles.
#include <cstring>

#include "dos.h"
#include "flat_mode.h"
#include "heap.h"
#include "runtime.h"

extern "C" char __near_heap_start[];
extern "C" char __near_heap_end[];

// The test build that plays virtual-8086 mode under DOSBox, which has none.
#ifndef DOS_ASSUME_VIRTUAL_8086
#define DOS_ASSUME_VIRTUAL_8086 false
#endif

namespace {

constexpr uint32_t FAR_TRANSFER_SIZE = 16 * 1024;
constexpr int MAX_XMS_BLOCKS = 4;
constexpr uint16_t XMS_SMALLEST_KB = 64;
constexpr uint32_t BYTES_PER_KB = 1024;
constexpr uint32_t PSP_MEMORY_TOP = 0x02;
constexpr uint32_t PSP_OWN_HANDLES = 0x18;
constexpr uint32_t PSP_HANDLE_COUNT = 0x32;
constexpr uint32_t PSP_HANDLE_TABLE = 0x34;
constexpr uint8_t NO_FILE = 0xFF; // a free slot of the handle table
constexpr uint32_t SEGMENT_BYTES = 0x10000;
constexpr uint32_t PARAGRAPH_BYTES = 16;

// Int 2Fh: whether an XMS driver is there, and its entry point.
constexpr uint16_t XMS_INSTALLATION_CHECK = 0x4300;
constexpr uint8_t XMS_INSTALLED = 0x80;
constexpr uint16_t XMS_GET_ENTRY = 0x4310;

// The driver's functions, in AH, and the AX of a call that succeeded.
constexpr uint8_t XMS_LOCAL_ENABLE_A20 = 0x05;
constexpr uint8_t XMS_LOCAL_DISABLE_A20 = 0x06;
constexpr uint8_t XMS_QUERY_FREE = 0x08;
constexpr uint8_t XMS_ALLOCATE = 0x09;
constexpr uint8_t XMS_FREE = 0x0A;
constexpr uint8_t XMS_LOCK = 0x0C;
constexpr uint8_t XMS_UNLOCK = 0x0D;
constexpr uint16_t XMS_SUCCESS = 1;

DosMemory memory;
uint32_t xms_entry; // far pointer: offset low, segment high
uint16_t xms_handles[MAX_XMS_BLOCKS];
int xms_handle_count;
bool a20_enabled;

constexpr uint16_t xms_function(uint8_t number)
{
    return static_cast<uint16_t>(number << 8);
}

bool xms_call(uint16_t* ax, uint16_t* bx, uint16_t* dx)
{
    asm volatile("lcallw *%3"
                 : "+a"(*ax), "+b"(*bx), "+d"(*dx)
                 : "m"(xms_entry)
                 : "ecx", "esi", "edi", "cc", "memory");
    return *ax == XMS_SUCCESS;
}

bool find_xms()
{
    uint16_t ax = XMS_INSTALLATION_CHECK;
    asm volatile("int $0x2f" : "+a"(ax) : : "ebx", "ecx", "edx", "esi", "edi", "cc", "memory");
    if ((ax & 0xFF) != XMS_INSTALLED)
        return false;
    uint16_t offset, segment;
    ax = XMS_GET_ENTRY;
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
    uint16_t ax = xms_function(XMS_LOCAL_ENABLE_A20), bx = 0, dx = 0;
    a20_enabled = xms_call(&ax, &bx, &dx);
    if (!a20_enabled)
        return;
    while (xms_handle_count < MAX_XMS_BLOCKS) {
        ax = xms_function(XMS_QUERY_FREE);
        bx = 0;
        xms_call(&ax, &bx, &dx);
        uint16_t kilobytes = ax; // the largest free block
        if (kilobytes < XMS_SMALLEST_KB)
            return;
        ax = xms_function(XMS_ALLOCATE);
        dx = kilobytes;
        if (!xms_call(&ax, &bx, &dx))
            return;
        uint16_t handle = dx;
        ax = xms_function(XMS_LOCK);
        if (!xms_call(&ax, &bx, &dx)) {
            ax = xms_function(XMS_FREE);
            dx = handle;
            xms_call(&ax, &bx, &dx);
            return;
        }
        xms_handles[xms_handle_count++] = handle;
        uint32_t linear = static_cast<uint32_t>(dx) << 16 | bx;
        uint32_t size = static_cast<uint32_t>(kilobytes) * BYTES_PER_KB;
        heap_add_region(reinterpret_cast<char*>(linear - dos_segment_base), size);
        memory.xms_bytes += size;
    }
}

// The handle table in the PSP has room for 20, five of them taken by the
// standard handles; scratch files want more. The table moves into the
// program's own data, as DOS 3.0 programs did it: int 21h 67h would do the
// same, but DOSBox's only raises the count, past the end of the old table.
uint8_t handle_table[DOS_HANDLE_COUNT];

void enlarge_handle_table()
{
    uint16_t count = dos_psp_word(PSP_HANDLE_COUNT);
    uint16_t offset = dos_psp_word(PSP_HANDLE_TABLE);
    uint16_t segment = dos_psp_word(PSP_HANDLE_TABLE + 2);
    // Only the PSP's own table is taken over: a larger one is kept.
    if (count >= DOS_HANDLE_COUNT || offset != PSP_OWN_HANDLES || segment != dos_program_segment())
        return;
    std::memset(handle_table, NO_FILE, sizeof handle_table);
    std::memcpy(handle_table, __psp + PSP_OWN_HANDLES, count);
    uint16_t table = dos_near_offset(handle_table);
    asm volatile("cli" ::: "memory");
    __psp[PSP_HANDLE_TABLE] = static_cast<uint8_t>(table);
    __psp[PSP_HANDLE_TABLE + 1] = static_cast<uint8_t>(table >> 8);
    __psp[PSP_HANDLE_COUNT] = static_cast<uint8_t>(DOS_HANDLE_COUNT);
    __psp[PSP_HANDLE_COUNT + 1] = 0;
    asm volatile("sti" ::: "memory");
}

// DOS gave the program the largest free block (maximum allocation 0xFFFF);
// what lies above the program's own segment is heap.
// The data buffer takes its first bytes.
void claim_conventional_memory()
{
    uint16_t top = dos_psp_word(PSP_MEMORY_TOP); // a segment
    uint32_t end = static_cast<uint32_t>(top) * PARAGRAPH_BYTES - dos_segment_base;
    uint32_t start = SEGMENT_BYTES;
    if (end <= start + FAR_TRANSFER_SIZE)
        return;
    dos_use_far_transfer(reinterpret_cast<char*>(start), FAR_TRANSFER_SIZE);
    start += FAR_TRANSFER_SIZE;
    memory.conventional_bytes = end - start;
    heap_add_region(reinterpret_cast<char*>(start), memory.conventional_bytes);
}

} // namespace

void dos_claim_memory()
{
    size_t near_size = static_cast<size_t>(__near_heap_end - __near_heap_start);
    memory.near_bytes = near_size;
    memory.virtual_8086 = DOS_ASSUME_VIRTUAL_8086 || in_virtual_8086_mode();
    dos_use_near_transfer();
    enlarge_handle_table();
    if (!memory.virtual_8086) {
        enter_flat_mode(dos_segment_base);
        memory.flat = true;
        claim_conventional_memory();
        claim_xms();
    }
    // The near region goes last: the first ones are tried first.
    heap_add_region(__near_heap_start, near_size);
}

void dos_release_xms()
{
    for (int i = 0; i < xms_handle_count; i++) {
        uint16_t ax = xms_function(XMS_UNLOCK), bx = 0, dx = xms_handles[i];
        xms_call(&ax, &bx, &dx);
        ax = xms_function(XMS_FREE);
        dx = xms_handles[i];
        xms_call(&ax, &bx, &dx);
    }
    xms_handle_count = 0;
    if (a20_enabled) {
        uint16_t ax = xms_function(XMS_LOCAL_DISABLE_A20), bx = 0, dx = 0;
        xms_call(&ax, &bx, &dx);
        a20_enabled = false;
    }
}

const DosMemory& dos_memory()
{
    return memory;
}
