// Mapping on MS-DOS: there is none, so every input is read into memory.
#include "platform.h"

bool map_file(FileHandle, size_t, MappedFile*)
{
    return false;
}

bool mapping_was_cut(const MappedFile&)
{
    return false;
}

void unmap_file(MappedFile*) {}

void advise_huge_pages(void*, size_t) {}

void map_in_pages(const void*, size_t) {}
