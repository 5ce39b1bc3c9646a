/* PAIRSIFT.EXE: a 32-byte MZ header, then the image linked at 0x100 like a
   .COM. The header's relative CS and SS of 0xFFF0 put CS = SS = the PSP's
   segment, so no relocation is needed. The segment's first 64 KB hold
   code, data, BSS, a small heap and the stack; DOS gives the rest of
   conventional memory to the program (maximum allocation 0xFFFF). */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

IMAGE_BASE = 0x100;
HEADER_SIZE = 32;
STACK_SIZE = 0x1400; /* the deepest call chain, the Ctrl-C handler and interrupts: dos/check-stack.py */
SEGMENT_END = 0x10000;

__psp = 0;

SECTIONS
{
    . = IMAGE_BASE - HEADER_SIZE;
    .header : {
        SHORT(0x5A4D)                                         /* "MZ" */
        SHORT((HEADER_SIZE + __image_end - IMAGE_BASE) % 512) /* bytes in the last page */
        SHORT((HEADER_SIZE + __image_end - IMAGE_BASE + 511) / 512) /* pages */
        SHORT(0)                                              /* relocations */
        SHORT(HEADER_SIZE / 16)                               /* header paragraphs */
        SHORT((SEGMENT_END - __image_end + 15) / 16)          /* minimum allocation */
        SHORT(0xFFFF)                                         /* maximum allocation */
        SHORT(0xFFF0)                                         /* SS, relative */
        SHORT(__stack_top)                                    /* SP */
        SHORT(0)                                              /* checksum */
        SHORT(IMAGE_BASE)                                     /* IP */
        SHORT(0xFFF0)                                         /* CS, relative */
        SHORT(0x1C)                                           /* relocation table */
        SHORT(0)                                              /* overlay */
        LONG(0)
    }

    . = IMAGE_BASE;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : {
        *(.rodata.start)
        *(.rodata .rodata.*)
    }
    .data : {
        *(.data .data.*)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
        . = ALIGN(16);
    }
    __image_end = .;

    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(16);
        __bss_end = .;
    }
    __near_heap_start = .;
    __stack_top = SEGMENT_END - 16;
    __near_heap_end = __stack_top - STACK_SIZE;

    /DISCARD/ : {
        *(.comment) *(.note*) *(.eh_frame*) *(.gnu*)
    }
}

/* In virtual-8086 mode the near heap is all the memory there is, and the
   worked example needs about 4.2 KB of it (it failed to load at 4176
   bytes): a link that leaves less fails here rather than there. */
ASSERT(__near_heap_end > __near_heap_start + 0x1100, "PAIRSIFT.EXE: the image leaves too little room for the heap and the stack")
