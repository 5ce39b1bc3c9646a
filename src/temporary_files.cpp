#include "temporary_files.h"

#include <atomic>

#include "platform.h"

namespace {

// Read by a signal handler, so each slot is a lock-free atomic.
std::atomic<const char*> temporary_files[MAX_TEMPORARY_FILES];
// Slots past this were never taken: forgetting a file looks no further.
std::atomic<int> slots_taken {0};

void note_slot_taken(int slot)
{
    int taken = slots_taken.load();
    while (taken <= slot && !slots_taken.compare_exchange_weak(taken, slot + 1)) {
    }
}

} // namespace

bool add_temporary_file(const char* path)
{
    if (!install_stop_handlers(temporary_files, MAX_TEMPORARY_FILES))
        return false;
    for (int slot = 0; slot < MAX_TEMPORARY_FILES; slot++) {
        const char* empty = nullptr;
        if (temporary_files[slot].compare_exchange_strong(empty, path)) {
            note_slot_taken(slot);
            return true;
        }
    }
    return false;
}

void forget_temporary_file(const char* path)
{
    int taken = slots_taken.load();
    for (int slot = 0; slot < taken; slot++) {
        const char* listed = path;
        temporary_files[slot].compare_exchange_strong(listed, nullptr);
    }
}
