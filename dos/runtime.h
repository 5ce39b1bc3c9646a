// What the runtime's own files share and the program does not see: where
// the program lies in memory, the int 21h call itself, and the steps of
// claiming and giving back memory that start and exit take.
#pragma once

#include <cstdint>

extern "C" unsigned char __psp[256]; // the segment's start

// Linear address of the PSP: the program's pointers count from here.
extern uint32_t dos_segment_base;

inline uint16_t dos_program_segment()
{
    return static_cast<uint16_t>(dos_segment_base >> 4);
}

inline uint16_t dos_near_offset(const void* p)
{
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// A 16-bit PSP field, which need not be aligned.
inline uint16_t dos_psp_word(uint32_t offset)
{
    return static_cast<uint16_t>(__psp[offset] | __psp[offset + 1] << 8);
}

struct DosRegisters {
    uint16_t ax, bx, cx, dx, si, di;
};

// True when DOS returned with the carry flag clear; DS is the program's
// segment during the call.
bool dos_int21(DosRegisters* r);

// File data passes to and from DOS through a buffer it can see: first one
// in the program's segment, then a larger one of conventional memory once
// flat real mode reaches it. `bytes` starts a paragraph.
void dos_use_near_transfer();
void dos_use_far_transfer(char* bytes, uint32_t size);

// Gives the heap the memory this mode of the processor reaches.
void dos_claim_memory();
// Gives the XMS blocks back, which DOS does not do when the program ends.
void dos_release_xms();
