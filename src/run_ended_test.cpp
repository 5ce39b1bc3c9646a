#include "run_ended.h"

#include <gtest/gtest.h>

namespace {

// The system as a test tells it: one process id, its state, and the start
// of whatever runs under it now.
struct System {
    uint64_t process;
    ProcessState state;
    uint64_t start;
    int starts_asked;
};

ProcessState state_of(uint64_t process, void* context)
{
    const System* system = static_cast<const System*>(context);
    return process == system->process ? system->state : ProcessState::gone;
}

uint64_t start_of(uint64_t process, void* context)
{
    System* system = static_cast<System*>(context);
    system->starts_asked++;
    return process == system->process ? system->start : 0;
}

} // namespace

TEST(RunEnded, ToldByTheProcessThatHoldsTheId)
{
    struct Case {
        const char* label;
        ProcessState state;
        uint64_t recorded_start;
        uint64_t holder_start;
        bool ended;
    };
    const Case cases[] = {
        {"the process is gone", ProcessState::gone, 5000, 0, true},
        {"gone, its start never read", ProcessState::gone, 0, 0, true},
        {"the run itself still runs", ProcessState::running, 5000, 5000, false},
        {"the id was given to a process started later", ProcessState::running, 5000, 9000, true},
        {"or to one whose start reads earlier", ProcessState::running, 5000, 10, true},
        {"the holder's start cannot be read", ProcessState::running, 5000, 0, false},
        {"the run's own start was never read", ProcessState::running, 0, 9000, false},
        {"the system will not say", ProcessState::unknown, 5000, 9000, false},
    };
    for (const Case& c : cases) {
        System system = {1234, c.state, c.holder_start, 0};
        ProcessLookup lookup = {state_of, start_of, &system};
        EXPECT_EQ(run_has_ended_by(1234, c.recorded_start, lookup), c.ended) << c.label;
    }
}

// The id the rule asks about is the run's, not another.
TEST(RunEnded, AsksAboutTheRunsOwnId)
{
    System system = {1234, ProcessState::running, 5000, 0};
    ProcessLookup lookup = {state_of, start_of, &system};
    EXPECT_FALSE(run_has_ended_by(1234, 5000, lookup));
    EXPECT_TRUE(run_has_ended_by(4321, 5000, lookup));
}

// Reading a start costs a file or a handle: a gone process needs none.
TEST(RunEnded, ReadsNoStartWhereTheStateDecides)
{
    System system = {1234, ProcessState::gone, 5000, 0};
    ProcessLookup lookup = {state_of, start_of, &system};
    EXPECT_TRUE(run_has_ended_by(1234, 5000, lookup));
    system.state = ProcessState::unknown;
    EXPECT_FALSE(run_has_ended_by(1234, 5000, lookup));
    EXPECT_EQ(system.starts_asked, 0);
}
