// Flat real mode: 4 GB segment limits in DS, ES, FS and GS, so that the
// program's 32-bit pointers reach all of conventional memory and XMS while
// the processor stays in real mode. Not allowed in virtual-8086 mode.
#pragma once

#include <cstdint>

// True under EMM386 or a Windows DOS box.
bool in_virtual_8086_mode();

// Loads the limits; `segment_base` is the linear address of CS, where the
// descriptor table lies. Real mode only.
void enter_flat_mode(uint32_t segment_base);

// Loads them again, after a BIOS call may have put 64 KB back.
void load_flat_limits();
