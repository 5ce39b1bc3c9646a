// malloc and friends over a few separate regions of memory: what is left of
// the program's segment, conventional memory above it, and XMS blocks.
#pragma once

#include <cstddef>

// Regions are tried in the order they were added; a region holds at most
// what a size_t counts, and a few are kept.
void heap_add_region(char* start, size_t size);

// malloc, free and realloc: 16-byte aligned blocks, null when none fits.
void* heap_allocate(size_t size);
void heap_release(void* p);
void* heap_resize(void* p, size_t size);

// Forgets every region, for the tests.
void heap_reset();

// Bytes free in all regions together, and in the largest free block.
size_t heap_free_bytes();
size_t heap_largest_free_block();
