// Runs flat_mode.cpp where segment limits are enforced (Bochs; DOSBox does
// not check them) and tells what happened on port E9h, one line per check:
// an access past 64 KB faults in plain real mode; after enter_flat_mode it
// reaches memory above 1 MB, at the linear address the pointer says.
#include <cstdint>

#include "flat_mode.h"

namespace {

constexpr uint32_t SEGMENT_BASE = 0x10000; // CS = DS = 1000h
constexpr uint32_t FAR_LINEAR = 0x200000;  // 2 MB: past 1 MB, A20 not needed
constexpr uint32_t LOW_LINEAR = 0x30000;   // below 1 MB, also reachable by segment

volatile int faults;

void say(const char* text)
{
    for (; *text != '\0'; text++)
        asm volatile("outb %0, $0xe9" : : "a"(*text));
}

// The address goes through a register: the assembler cuts a constant
// address past 0xFFFF to 16 bits.
volatile uint32_t* at_linear(uint32_t linear)
{
    uint32_t offset = linear - SEGMENT_BASE;
    asm("" : "+r"(offset));
    return reinterpret_cast<volatile uint32_t*>(offset);
}

// A read through EBP, which addresses through SS: GCC uses EBP as one
// more register for any pointer.
uint32_t read_through_ebp(volatile uint32_t* p)
{
    uint32_t value;
    asm volatile("pushl %%ebp\n\t"
                 "movl %%edx, %%ebp\n\t"
                 "movl (%%ebp), %%eax\n\t"
                 "popl %%ebp"
                 : "=a"(value)
                 : "d"(p)
                 : "memory");
    return value;
}

// The word at segment:0 read through ES, as real mode sees it.
uint32_t read_by_segment(uint16_t segment)
{
    uint32_t value;
    asm volatile("pushw %%es\n\t"
                 "movw %1, %%es\n\t"
                 "movl %%es:0, %0\n\t"
                 "popw %%es"
                 : "=r"(value)
                 : "r"(segment)
                 : "memory");
    return value;
}

} // namespace

// The #GP handler's work: note the fault and load the 4 GB limits, so that
// the access succeeds when it is tried again.
extern "C" void on_fault()
{
    faults = faults + 1;
    enter_flat_mode(SEGMENT_BASE);
}

extern "C" void flat_check()
{
    faults = 0; // no BSS clearing here
    say(in_virtual_8086_mode() ? "mode: virtual-8086\n" : "mode: real\n");
    *at_linear(FAR_LINEAR) = 0x12345678;
    say(faults == 1 ? "past 64 KB in real mode: fault\n" : "past 64 KB in real mode: no fault\n");
    faults = 0;
    enter_flat_mode(SEGMENT_BASE);
    for (uint32_t i = 0; i < 1024; i++)
        at_linear(FAR_LINEAR)[i] = i * 0x9E3779B9u;
    bool same = true;
    for (uint32_t i = 0; i < 1024; i++)
        same = same && at_linear(FAR_LINEAR)[i] == i * 0x9E3779B9u;
    say(same && faults == 0 ? "flat: above 1 MB read back\n" : "flat: above 1 MB FAILED\n");
    say(read_through_ebp(at_linear(FAR_LINEAR) + 5) == 5 * 0x9E3779B9u && faults == 0 ? "flat: through SS too\n"
                                                                          : "flat: through SS FAILED\n");
    *at_linear(LOW_LINEAR) = 0xCAFEF00D;
    say(read_by_segment(LOW_LINEAR >> 4) == 0xCAFEF00D && faults == 0 ? "flat: linear addresses agree\n"
                                                                       : "flat: linear addresses DIFFER\n");
}
