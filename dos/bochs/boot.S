// A boot sector for the flat-mode check under Bochs: no DOS, just the BIOS.
// It loads the check program from the next sectors to 1000h:0100h, where a
// DOS program's image would start in its segment, and runs it with CS, DS,
// ES and SS all 1000h, as PAIRSIFT.EXE runs.
    .code16
    .section .boot, "ax"
    .globl boot
boot:
    cli
    xor %ax, %ax
    mov %ax, %ds
    mov %ax, %ss
    mov $0x7C00, %sp
    sti
    mov $0x1000, %ax
    mov %ax, %es
    mov $0x0100, %bx
    mov $0x0211, %ax        // read 17 sectors: the rest of track 0
    mov $0x0002, %cx        // from cylinder 0, sector 2
    xor %dh, %dh            // head 0; DL is the boot drive
    int $0x13
    jc .Lhalt
    mov $0x1000, %ax
    mov %ax, %ds
    mov %ax, %es
    cli
    mov %ax, %ss
    mov $0xFFF0, %sp
    sti
    ljmp $0x1000, $0x0100
.Lhalt:
    cli
    hlt
    jmp .Lhalt

    .org 510
    .word 0xAA55
    .section .note.GNU-stack, "", @progbits
