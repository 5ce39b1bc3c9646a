/*
 * Packs an entry and its argument into one malloc block, which is given up either by running it or
 * by dropping it.
 */
#include "thread_start.h"

#include <cstdlib>

namespace {

struct ThreadStart {
    void (*entry)(void*);
    void* argument;
};

} // namespace

void* new_thread_start(void (*entry)(void*), void* argument)
{
    ThreadStart* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
    if (start != nullptr)
        *start = ThreadStart {entry, argument};
    return start;
}

void run_thread_start(void* start)
{
    // Copied out first, since the block is gone before the entry runs.
    ThreadStart thread = *static_cast<ThreadStart*>(start);
    std::free(start);
    thread.entry(thread.argument);
}

void drop_thread_start(void* start)
{
    std::free(start);
}
