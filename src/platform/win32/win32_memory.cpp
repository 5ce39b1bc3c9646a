// Memory and limits on Windows: what the process may use, free disk
// space, open files.
#include "platform.h"

#include "win32_shared.h"

#include <cstdlib>

uint64_t memory_budget()
{
    // What is free of the physical memory, and of the process's own
    // address space (2 or 4 GiB for x86, large-address-aware).
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return UINT64_MAX;
    uint64_t physical = status.ullAvailPhys;
    uint64_t virtual_space = status.ullAvailVirtual;
    return physical < virtual_space ? physical : virtual_space;
}

uint64_t free_disk_space(const char* directory)
{
    wchar_t* wide = utf8_to_utf16(directory);
    if (wide == nullptr)
        return UINT64_MAX;
    ULARGE_INTEGER available;
    BOOL known = GetDiskFreeSpaceExW(wide, &available, nullptr, nullptr);
    std::free(wide);
    return known ? static_cast<uint64_t>(available.QuadPart) : UINT64_MAX;
}

int max_open_files()
{
    // The C runtime holds 512 files open at once; most are left to spare.
    return 64;
}

size_t report_buffer_limit()
{
    return SIZE_MAX;
}
