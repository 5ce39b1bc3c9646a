#include "flat_mode.h"

namespace {

struct [[gnu::packed]] DescriptorTablePointer {
    uint16_t limit;
    uint32_t base;
};

// One data descriptor: base 0, limit 4 GB (0xFFFFF pages), read/write.
alignas(8) const uint64_t flat_gdt[2] = {0, 0x008F92000000FFFFull};
DescriptorTablePointer flat_gdt_pointer;

} // namespace

bool in_virtual_8086_mode()
{
    uint16_t status;
    asm volatile("smsw %0" : "=r"(status));
    return (status & 1) != 0;
}

void enter_flat_mode(uint32_t segment_base)
{
    flat_gdt_pointer.limit = sizeof flat_gdt - 1;
    flat_gdt_pointer.base = segment_base + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(flat_gdt));
    load_flat_limits();
}

// A brief switch to protected mode loads the 4 GB limits into the hidden
// parts of the data segments; back in real mode they keep them while the
// visible segments are reloaded with the program's own. SS too: GCC uses
// EBP as one more register, and an access through it goes through SS.
// The descriptor is a 16-bit one, so pushes and pops still use SP.
void load_flat_limits()
{
    asm volatile("pushfl\n\t"
                 "cli\n\t"
                 "lgdtl %0\n\t"
                 "movl %%cr0, %%eax\n\t"
                 "orb $1, %%al\n\t"
                 "movl %%eax, %%cr0\n\t"
                 "jmp 1f\n"
                 "1:\n\t"
                 "movw $8, %%dx\n\t"
                 "movw %%dx, %%ds\n\t"
                 "movw %%dx, %%es\n\t"
                 "movw %%dx, %%fs\n\t"
                 "movw %%dx, %%gs\n\t"
                 "movw %%dx, %%ss\n\t"
                 "andb $0xFE, %%al\n\t"
                 "movl %%eax, %%cr0\n\t"
                 "jmp 2f\n"
                 "2:\n\t"
                 "movw %%cs, %%dx\n\t"
                 "movw %%dx, %%ds\n\t"
                 "movw %%dx, %%es\n\t"
                 "movw %%dx, %%fs\n\t"
                 "movw %%dx, %%gs\n\t"
                 "movw %%dx, %%ss\n\t"
                 "popfl"
                 :
                 : "m"(flat_gdt_pointer)
                 : "eax", "edx", "memory", "cc");
}
