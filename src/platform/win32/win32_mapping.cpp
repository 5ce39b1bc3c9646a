// Mapping on Windows: copy-on-write views of inputs, at a huge page
// where the address is free.
#include "platform.h"

#include "win32_shared.h"

#include <io.h>

namespace {

// A free address on a huge page with room for `size` bytes after it, or
// null. Where the system keeps a file's cached pages in huge pages (Linux
// under Wine) a view there is mapped in them, which spares most page
// faults and address misses when the lines are read out of order.
void* free_huge_page_address(size_t size)
{
    if (size > SIZE_MAX - HUGE_PAGE)
        return nullptr;
    void* area = VirtualAlloc(nullptr, size + HUGE_PAGE, MEM_RESERVE, PAGE_NOACCESS);
    if (area == nullptr)
        return nullptr;
    VirtualFree(area, 0, MEM_RELEASE);
    uintptr_t start = reinterpret_cast<uintptr_t>(area);
    return reinterpret_cast<void*>((start + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1));
}

// The view on a huge page where that address is still free (another
// thread may have taken it meanwhile), else wherever the system puts it.
void* map_view(HANDLE section, size_t size)
{
    void* wanted = free_huge_page_address(size);
    void* view = wanted != nullptr ? MapViewOfFileEx(section, FILE_MAP_COPY, 0, 0, size, wanted) : nullptr;
    return view != nullptr ? view : MapViewOfFile(section, FILE_MAP_COPY, 0, 0, size);
}

} // namespace

// A copy-on-write view: the program's writes (the text conventions, the
// terminator) change its own pages only. The view ends on a page
// boundary, and the bytes between the file's end and that boundary read
// as zeros; a file that fills its last page to the end leaves no byte for
// the terminator, and is read instead. So is a file whose view does not
// fit the address space (a 32-bit one).
bool map_file(FileHandle file, size_t size, MappedFile* mapped)
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    size_t page = system.dwPageSize;
    if (size == 0 || size % page == 0)
        return false;
    HANDLE handle = os_handle_of(fd_of(file));
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    HANDLE section = CreateFileMappingW(handle, nullptr, PAGE_WRITECOPY, 0, 0, nullptr);
    if (section == nullptr)
        return false;
    void* view = map_view(section, size);
    // The view keeps the section alive.
    CloseHandle(section);
    if (view == nullptr)
        return false;
    mapped->bytes = static_cast<char*>(view);
    mapped->size = size;
    mapped->reserved = (size / page + 1) * page;
    return true;
}

// Windows refuses to cut a file that has a view mapped, so a mapped
// input cannot shrink under the program.
bool mapping_was_cut(const MappedFile&)
{
    return false;
}

void unmap_file(MappedFile* mapped)
{
    if (mapped->bytes != nullptr)
        UnmapViewOfFile(mapped->bytes);
    mapped->bytes = nullptr;
}

void advise_huge_pages(void*, size_t) {}

void map_in_pages(const void*, size_t) {}
