// The file calls of dos.h through int 21h, and the clock noise.
#include <cstring>

#include "dos.h"
#include "flat_mode.h"
#include "runtime.h"

namespace {

// DOS sees buffers only through segment:offset below 1 MB, so every path
// and every block of file data passes through a buffer it can see: paths
// through the program's segment, data through a block of conventional
// memory just above the segment when flat real mode reaches it, else
// through a smaller one in the segment, which the code needs.
constexpr uint32_t NEAR_TRANSFER_SIZE = 1024;
constexpr size_t PATH_SIZE = 128;

// Function numbers, in AH.
constexpr uint8_t GET_TIME = 0x2C;
constexpr uint8_t FREE_SPACE = 0x36;
constexpr uint8_t CREATE = 0x3C;
constexpr uint8_t OPEN = 0x3D;
constexpr uint8_t CLOSE = 0x3E;
constexpr uint8_t READ = 0x3F;
constexpr uint8_t WRITE = 0x40;
constexpr uint8_t DELETE = 0x41;
constexpr uint8_t SEEK = 0x42;
constexpr uint8_t ATTRIBUTES = 0x43;
constexpr uint8_t DEVICE_INFORMATION = 0x44;
constexpr uint8_t FORCE_DUPLICATE = 0x46;
constexpr uint8_t SET_TRANSFER_AREA = 0x1A;
constexpr uint8_t FIND_FIRST = 0x4E;
constexpr uint8_t FIND_NEXT = 0x4F;
constexpr uint8_t RENAME = 0x56;
constexpr uint8_t TRUE_NAME = 0x60;

constexpr uint16_t DEVICE_BIT = 0x80;          // in 44h's device information
constexpr uint16_t FREE_SPACE_UNKNOWN = 0xFFFF; // 36h's AX for a drive it cannot read
constexpr char LOWER_CASE_BIT = 0x20;
// The disk transfer area the find calls fill: the name found sits at
// this offset, NUL-terminated.
constexpr size_t FIND_AREA_SIZE = 43;
constexpr size_t FIND_NAME_OFFSET = 0x1E;
constexpr uint16_t FIND_NORMAL_FILES = 0;

constexpr uint16_t function(uint8_t number, uint8_t subfunction = 0)
{
    return static_cast<uint16_t>(number << 8 | subfunction);
}

alignas(16) char near_transfer[NEAR_TRANSFER_SIZE];
char path_buffer[PATH_SIZE];
char find_area[FIND_AREA_SIZE];
char second_path_buffer[PATH_SIZE];

// The data buffer as the program reaches it and as DOS does.
struct Transfer {
    char* bytes;
    uint32_t size;
    uint16_t segment;
    uint16_t offset;
};
Transfer transfer;
uint16_t call_data_segment; // DS for the DOS call under way

// DS:DX is the buffer: DS is `data_segment` during the call. The segment
// comes through memory, as every other register carries an argument.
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
    if (dos_memory().flat)
        load_flat_limits();
    return !failed;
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

int open_or_create(uint16_t ax, const char* path, uint16_t argument)
{
    if (!copy_path(path, path_buffer))
        return DOS_NO_HANDLE;
    DosRegisters r = {ax, 0, argument, dos_near_offset(path_buffer), 0, 0};
    if (!dos_int21(&r))
        return DOS_NO_HANDLE;
    return r.ax;
}

} // namespace

bool dos_int21(DosRegisters* r)
{
    return int21_in(dos_program_segment(), r);
}

void dos_use_near_transfer()
{
    transfer = Transfer {near_transfer, NEAR_TRANSFER_SIZE, dos_program_segment(), dos_near_offset(near_transfer)};
}

void dos_use_far_transfer(char* bytes, uint32_t size)
{
    uint32_t linear = dos_segment_base + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bytes));
    transfer = Transfer {bytes, size, static_cast<uint16_t>(linear >> 4), 0};
}

int dos_open(const char* path, DosOpenMode mode)
{
    return open_or_create(function(OPEN, static_cast<uint8_t>(mode)), path, 0);
}

int dos_create(const char* path)
{
    return open_or_create(function(CREATE), path, 0);
}

bool dos_close(int handle)
{
    DosRegisters r = {function(CLOSE), static_cast<uint16_t>(handle), 0, 0, 0, 0};
    return dos_int21(&r);
}

int32_t dos_read(int handle, void* buffer, uint32_t size)
{
    char* out = static_cast<char*>(buffer);
    uint32_t done = 0;
    while (done < size) {
        uint32_t chunk = size - done < transfer.size ? size - done : transfer.size;
        DosRegisters r = {function(READ), static_cast<uint16_t>(handle), static_cast<uint16_t>(chunk), transfer.offset, 0, 0};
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
        DosRegisters r = {function(WRITE), static_cast<uint16_t>(handle), static_cast<uint16_t>(chunk), transfer.offset, 0, 0};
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
    DosRegisters r = {function(SEEK, static_cast<uint8_t>(from)), static_cast<uint16_t>(handle),
        static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value), 0, 0};
    if (!dos_int21(&r))
        return -1;
    return static_cast<int64_t>(static_cast<uint32_t>(r.dx) << 16 | r.ax);
}

bool dos_truncate_here(int handle)
{
    int64_t here = dos_seek(handle, 0, DOS_SEEK_CURRENT);
    DosRegisters r = {function(WRITE), static_cast<uint16_t>(handle), 0, 0, 0, 0};
    if (here < 0 || !dos_int21(&r))
        return false;
    int64_t end = dos_seek(handle, 0, DOS_SEEK_END);
    dos_seek(handle, here, DOS_SEEK_SET);
    return end == here;
}

bool dos_force_duplicate(int from, int to)
{
    DosRegisters r = {function(FORCE_DUPLICATE), static_cast<uint16_t>(from), static_cast<uint16_t>(to), 0, 0, 0};
    return dos_int21(&r);
}

bool dos_delete(const char* path)
{
    if (!copy_path(path, path_buffer))
        return false;
    DosRegisters r = {function(DELETE), 0, 0, dos_near_offset(path_buffer), 0, 0};
    return dos_int21(&r);
}

bool dos_rename(const char* from, const char* to)
{
    if (!copy_path(from, path_buffer) || !copy_path(to, second_path_buffer))
        return false;
    // ES:DI is the new name; ES is the program's segment already.
    DosRegisters r = {function(RENAME), 0, 0, dos_near_offset(path_buffer), 0, dos_near_offset(second_path_buffer)};
    return dos_int21(&r);
}

bool dos_attributes(const char* path, uint16_t* attributes)
{
    if (!copy_path(path, path_buffer))
        return false;
    DosRegisters r = {function(ATTRIBUTES), 0, 0, dos_near_offset(path_buffer), 0, 0};
    if (!dos_int21(&r))
        return false;
    *attributes = r.cx;
    return true;
}

bool dos_is_device(int handle)
{
    DosRegisters r = {function(DEVICE_INFORMATION), static_cast<uint16_t>(handle), 0, 0, 0, 0};
    return dos_int21(&r) && (r.dx & DEVICE_BIT) != 0;
}

uint64_t dos_free_space(const char* path)
{
    uint16_t drive = 0; // the current one
    if (path != nullptr && path[0] != '\0' && path[1] == ':') {
        char letter = static_cast<char>(path[0] | LOWER_CASE_BIT);
        if (letter >= 'a' && letter <= 'z')
            drive = static_cast<uint16_t>(letter - 'a' + 1);
    }
    DosRegisters r = {function(FREE_SPACE), 0, 0, drive, 0, 0};
    dos_int21(&r);
    if (r.ax == FREE_SPACE_UNKNOWN)
        return UINT64_MAX;
    return static_cast<uint64_t>(r.ax) * r.bx * r.cx;
}

namespace {

// The found name out of the transfer area, which is set anew each time:
// nothing else the program calls uses it.
bool take_found_name(DosRegisters* r, char* name)
{
    DosRegisters area = {function(SET_TRANSFER_AREA), 0, 0, dos_near_offset(find_area), 0, 0};
    if (!dos_int21(&area) || !dos_int21(r))
        return false;
    std::memcpy(name, find_area + FIND_NAME_OFFSET, DOS_FOUND_NAME_SIZE);
    name[DOS_FOUND_NAME_SIZE - 1] = '\0';
    return true;
}

} // namespace

bool dos_find_first(const char* pattern, char* name)
{
    if (!copy_path(pattern, path_buffer))
        return false;
    DosRegisters r = {function(FIND_FIRST), 0, FIND_NORMAL_FILES, dos_near_offset(path_buffer), 0, 0};
    return take_found_name(&r, name);
}

bool dos_find_next(char* name)
{
    DosRegisters r = {function(FIND_NEXT), 0, 0, 0, 0, 0};
    return take_found_name(&r, name);
}

bool dos_true_name(const char* path, char* out)
{
    if (!copy_path(path, path_buffer))
        return false;
    DosRegisters r = {function(TRUE_NAME), 0, 0, 0, dos_near_offset(path_buffer), dos_near_offset(second_path_buffer)};
    if (!dos_int21(&r))
        return false;
    std::memcpy(out, second_path_buffer, PATH_SIZE);
    out[PATH_SIZE - 1] = '\0';
    return true;
}

uint64_t dos_clock_noise()
{
    uint16_t high = 0, low = 0, bios_read_ticks = 0;
    asm volatile("int $0x1a" : "+a"(bios_read_ticks), "=c"(high), "=d"(low) : : "cc");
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
    DosRegisters r = {function(GET_TIME), 0, 0, 0, 0, 0};
    dos_int21(&r);
    return static_cast<uint64_t>(high) << 48 | static_cast<uint64_t>(low) << 32 | static_cast<uint64_t>(r.cx) << 16
        | (r.dx ^ static_cast<uint16_t>(counter_high << 8 | counter_low));
}
