// malloc and friends over a few separate regions of memory: what is left of
// the program's segment, conventional memory above it, and XMS blocks.
#pragma once

#include <cstddef>

// Regions are tried in the order they were added.
void heap_add_region(char* start, size_t size);

// Bytes free in all regions together, and in the largest free block.
size_t heap_free_bytes();
size_t heap_largest_free_block();
