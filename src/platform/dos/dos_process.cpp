// The process on MS-DOS: Ctrl-C and Ctrl-Break, the clock and the seed.
#include "dos_shared.h"
#include "seed_mix.h"

namespace {

// The caller's table of names to remove at a stop.
const std::atomic<const char*>* stop_names = nullptr;
int stop_name_count = 0;

} // namespace

void dos_platform::on_break()
{
    for (int handle = 0; handle < DOS_HANDLE_COUNT; handle++) {
        if (handle_names[handle] != nullptr)
            dos_close(handle);
    }
    for (int slot = 0; slot < stop_name_count; slot++) {
        const char* path = stop_names[slot].load();
        if (path != nullptr)
            dos_delete(path);
    }
}

void prepare_process() {}

// DOS calls int 23h on Ctrl-C or Ctrl-Break; the runtime's handler runs
// on_break and then lets DOS end the program.
bool install_stop_handlers(const std::atomic<const char*>* names, int count)
{
    stop_names = names;
    stop_name_count = count;
    dos_set_break_action(dos_platform::on_break);
    return true;
}

// Ctrl-C waits while a listed file is made, swapped or renamed.
void hold_stops()
{
    dos_hold_break();
}

void release_stops()
{
    dos_release_break();
}

// No other program runs meanwhile: there is nothing to wait for.
uint64_t milliseconds_now()
{
    return 0;
}

void pause_milliseconds(unsigned) {}

// No entropy source: the clock ticks and the timer chip's counter.
uint64_t random_seed()
{
    const uint64_t differing[] = {dos_clock_noise()};
    return mix_seed(differing, sizeof differing / sizeof differing[0]);
}
