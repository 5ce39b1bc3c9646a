// The rule that tells whether a run has ended, from what the system says
// of the process that holds its id now: written once for every system
// that gives runs an identity, and tested on any host through a lookup
// the test makes up.
#pragma once

#include <cstdint>

// What the system says of the process that has an id now.
enum class ProcessState {
    gone,    // no process runs under the id: the run's ended, or never was
    running, // one does: the run, or a process given the id since
    unknown, // the system will not tell (another user's, on some systems)
};

struct ProcessLookup {
    ProcessState (*state)(uint64_t process, void* context);
    // When the process running under the id started; 0 where that cannot
    // be read. Asked only when the answer decides.
    uint64_t (*start)(uint64_t process, void* context);
    void* context;
};

// Whether the run of process id `process`, started at `start` (0 where
// that could not be read), has ended: its id is free, or held by a
// process that started at another moment. False while it runs and
// whenever that cannot be told.
bool run_has_ended_by(uint64_t process, uint64_t start, const ProcessLookup& lookup);
