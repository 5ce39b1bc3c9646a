// Start of the flat-mode check: the #GP handler (int 0Dh), then the check.
    .code16
    .section .text.start, "ax"
    .globl _start
_start:
    cld
    movzwl %sp, %esp
    // A data access past a segment's limit raises #GP, vector 0Dh in real
    // mode, or #SS, vector 0Ch, through SS: fault_handler takes both.
    xor %ax, %ax
    mov %ax, %es
    movw $fault_handler, %es:0x34
    movw %cs, %es:0x36
    movw $fault_handler, %es:0x30
    movw %cs, %es:0x32
    mov %cs, %ax
    mov %ax, %es
    calll flat_check
    // Bochs ends when "Shutdown" is written to port 8900h.
    mov $shutdown, %si
    mov $0x8900, %dx
1:  lodsb
    test %al, %al
    jz 2f
    outb %al, %dx
    jmp 1b
2:  cli
    hlt
    jmp 2b

// The faulting instruction is tried again after on_fault has returned.
fault_handler:
    pushal
    push %ds
    push %es
    mov %cs, %ax
    mov %ax, %ds
    mov %ax, %es
    calll on_fault
    pop %es
    pop %ds
    popal
    iret

    .section .rodata.start, "a"
shutdown:
    .asciz "Shutdown"
    .section .note.GNU-stack, "", @progbits
