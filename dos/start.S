// Start-up of PAIRSIFT.EXE. The MZ header sets CS = SS = the PSP's segment
// and IP = 0x100, so the image sits in one 64 KB segment as a .COM would,
// with DS, ES and SS alike: GCC's -m16 code takes pointers as offsets from
// DS and reaches locals through them too.
    .code16
    .section .text.start, "ax"
    .globl _start
_start:
    mov %cs, %ax
    mov %ax, %ds
    mov %ax, %es
    cld

    // A 286 or older cannot run the 32-bit instructions that follow: on an
    // 8086 flag bits 12 to 15 stay set, on a 286 in real mode they stay clear.
    pushf
    pop %ax
    mov %ax, %cx
    and $0x0FFF, %ax
    push %ax
    popf
    pushf
    pop %ax
    and $0xF000, %ax
    cmp $0xF000, %ax
    je .Lno_386
    mov %cx, %ax
    or $0xF000, %ax
    push %ax
    popf
    pushf
    pop %ax
    test $0xF000, %ax
    jz .Lno_386
    push %cx
    popf

    // The stack takes the top of the segment; ESP's upper half must be 0,
    // since the compiled code uses all of it as an offset.
    mov %cs, %ax
    cli
    mov %ax, %ss
    movl $__stack_top, %esp
    sti

    // The BSS is cleared here, with 32-bit addressing throughout.
    movl $__bss_start, %edi
    movl $__bss_end, %ecx
    subl %edi, %ecx
    xor %eax, %eax
    addr32 rep stosb

    calll dos_start
    // dos_start never returns; exit with 255 should it ever do.
    mov $0x4CFF, %ax
    int $0x21

.Lno_386:
    mov $.Lno_386_text, %dx
    mov $0x09, %ah
    int $0x21
    mov $0x4CFF, %ax
    int $0x21

// Int 24h: a drive that is not ready or is write-protected fails the call
// instead of asking the user "Abort, Retry, Fail?".
    .globl dos_critical_error_handler
dos_critical_error_handler:
    mov $3, %al
    iret

// Int 23h, Ctrl-C or Ctrl-Break: DOS calls it on the program's own stack,
// with DS anywhere. A far return with the carry set tells DOS to end the
// program, once dos_break has tidied up; while breaks are held it returns
// with every register as it was, and DOS goes on.
    .globl dos_break_handler
dos_break_handler:
    movzwl %sp, %esp
    pushal
    push %ds
    push %es
    mov %cs, %ax
    mov %ax, %ds
    mov %ax, %es
    calll dos_break
    test %al, %al
    pop %es
    pop %ds
    jz 1f
    popal
    stc
    lret
1:  popal
    iret

    .section .rodata.start, "a"
.Lno_386_text:
    .ascii "PAIRSIFT needs a 386 or later.\r\n$"
    .section .note.GNU-stack, "", @progbits
