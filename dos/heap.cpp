// First fit over a handful of regions. A run makes a few dozen allocations
// at most, so walking the blocks is cheap, and every block is one header
// plus its bytes, free ones merged with their free neighbours.
#include "heap.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr int MAX_REGIONS = 8;
constexpr size_t ALIGNMENT = 16;

struct Block {
    size_t size;      // header included
    size_t requested; // what the caller asked for, while in use
    bool in_use;
};

// Whole alignment units, so that the bytes after it stay aligned: 16 on
// DOS, 32 where size_t has 64 bits (the host tests).
constexpr size_t HEADER = (sizeof(Block) + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
constexpr size_t SMALLEST_SPLIT = HEADER + ALIGNMENT;

struct Region {
    char* start;
    char* end;
};

Region regions[MAX_REGIONS];
int region_count;

Block* block_at(char* p)
{
    return reinterpret_cast<Block*>(p);
}

char* bytes_of(Block* block)
{
    return reinterpret_cast<char*>(block) + HEADER;
}

Block* header_of(void* p)
{
    return reinterpret_cast<Block*>(static_cast<char*>(p) - HEADER);
}

Block* next_block(const Region& region, Block* block)
{
    char* next = reinterpret_cast<char*>(block) + block->size;
    return next < region.end ? block_at(next) : nullptr;
}

// The block size for `size` bytes, or 0 when no region could hold it.
size_t block_size_for(size_t size)
{
    if (size > SIZE_MAX - HEADER - ALIGNMENT)
        return 0;
    return (size + HEADER + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
}

// Splits off the rest of `block` past `size` as a free block when it is
// worth one.
void split(const Region& region, Block* block, size_t size)
{
    if (block->size - size < SMALLEST_SPLIT)
        return;
    Block* rest = block_at(reinterpret_cast<char*>(block) + size);
    rest->size = block->size - size;
    rest->in_use = false;
    block->size = size;
    Block* after = next_block(region, rest);
    if (after != nullptr && !after->in_use)
        rest->size += after->size;
}

Region* region_of(Block* block)
{
    char* p = reinterpret_cast<char*>(block);
    for (int i = 0; i < region_count; i++) {
        if (p >= regions[i].start && p < regions[i].end)
            return &regions[i];
    }
    return nullptr;
}

void* allocate(size_t size)
{
    size_t needed = block_size_for(size == 0 ? 1 : size);
    if (needed == 0)
        return nullptr;
    for (int i = 0; i < region_count; i++) {
        for (Block* block = block_at(regions[i].start); block != nullptr; block = next_block(regions[i], block)) {
            if (!block->in_use && block->size >= needed) {
                split(regions[i], block, needed);
                block->in_use = true;
                block->requested = size;
                return bytes_of(block);
            }
        }
    }
    return nullptr;
}

void release(void* p)
{
    Block* block = header_of(p);
    Region* region = region_of(block);
    if (region == nullptr)
        return;
    block->in_use = false;
    Block* after = next_block(*region, block);
    if (after != nullptr && !after->in_use)
        block->size += after->size;
    // The block before is found by walking: there are few.
    for (Block* before = block_at(region->start); before != block; before = next_block(*region, before)) {
        if (next_block(*region, before) == block) {
            if (!before->in_use)
                before->size += block->size;
            return;
        }
    }
}

// Grows or shrinks the block where it is; false when the block after it
// is not free or too small.
bool resize_in_place(Block* block, size_t size)
{
    size_t needed = block_size_for(size == 0 ? 1 : size);
    Region* region = region_of(block);
    if (needed == 0 || region == nullptr)
        return false;
    if (needed > block->size) {
        Block* after = next_block(*region, block);
        if (after == nullptr || after->in_use || block->size + after->size < needed)
            return false;
        block->size += after->size;
    }
    split(*region, block, needed);
    block->requested = size;
    return true;
}

} // namespace

void heap_add_region(char* start, size_t size)
{
    uintptr_t first = (reinterpret_cast<uintptr_t>(start) + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
    uintptr_t last = (reinterpret_cast<uintptr_t>(start) + size) & ~(ALIGNMENT - 1);
    if (region_count == MAX_REGIONS || last < first + SMALLEST_SPLIT)
        return;
    Region& region = regions[region_count++];
    region.start = reinterpret_cast<char*>(first);
    region.end = reinterpret_cast<char*>(last);
    Block* block = block_at(region.start);
    block->size = last - first;
    block->in_use = false;
}

size_t heap_free_bytes()
{
    size_t total = 0;
    for (int i = 0; i < region_count; i++) {
        for (Block* block = block_at(regions[i].start); block != nullptr; block = next_block(regions[i], block)) {
            if (!block->in_use)
                total += block->size - HEADER;
        }
    }
    return total;
}

size_t heap_largest_free_block()
{
    size_t largest = 0;
    for (int i = 0; i < region_count; i++) {
        for (Block* block = block_at(regions[i].start); block != nullptr; block = next_block(regions[i], block)) {
            if (!block->in_use && block->size - HEADER > largest)
                largest = block->size - HEADER;
        }
    }
    return largest;
}

void* heap_allocate(size_t size)
{
    return allocate(size);
}

void heap_release(void* p)
{
    if (p != nullptr)
        release(p);
}

void* heap_resize(void* p, size_t size)
{
    if (p == nullptr)
        return allocate(size);
    Block* block = header_of(p);
    if (resize_in_place(block, size))
        return p;
    void* moved = allocate(size);
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, p, block->requested < size ? block->requested : size);
    release(p);
    return moved;
}

void heap_reset()
{
    region_count = 0;
}
