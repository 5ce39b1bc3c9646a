#include "run_ended.h"

bool run_has_ended_by(uint64_t process, uint64_t start, const ProcessLookup& lookup)
{
    ProcessState state = lookup.state(process, lookup.context);
    if (state == ProcessState::gone)
        return true;
    // Without both starts a process given the id since cannot be told
    // from the run itself.
    if (state != ProcessState::running || start == 0)
        return false;
    uint64_t holder_start = lookup.start(process, lookup.context);
    return holder_start != 0 && holder_start != start;
}
