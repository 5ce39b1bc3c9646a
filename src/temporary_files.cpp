#include "temporary_files.h"

#include <atomic>

#include "platform.h"

namespace {

// Read by a signal handler, so each slot is a lock-free atomic.
std::atomic<const char*> temporary_files[MAX_TEMPORARY_FILES];

} // namespace

bool add_temporary_file(const char* path)
{
    if (!install_stop_handlers())
        return false;
    for (std::atomic<const char*>& slot : temporary_files) {
        const char* empty = nullptr;
        if (slot.compare_exchange_strong(empty, path))
            return true;
    }
    return false;
}

void forget_temporary_file(const char* path)
{
    for (std::atomic<const char*>& slot : temporary_files) {
        const char* listed = path;
        slot.compare_exchange_strong(listed, nullptr);
    }
}

const char* temporary_file_at(int slot)
{
    return temporary_files[slot].load();
}
