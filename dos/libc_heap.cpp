// The C library's allocation functions over the heap.
#include <cstdint>
#include <cstring>

#include "heap.h"

extern "C" {

void* malloc(size_t size)
{
    return heap_allocate(size);
}

void free(void* p)
{
    heap_release(p);
}

void* calloc(size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    void* p = heap_allocate(count * size);
    if (p != nullptr)
        std::memset(p, 0, count * size);
    return p;
}

void* realloc(void* p, size_t size)
{
    return heap_resize(p, size);
}

} // extern "C"
