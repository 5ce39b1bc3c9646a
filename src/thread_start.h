// What a new thread runs, handed through the one pointer a system's
// thread call passes on, and the stack each thread is given: the same on
// every system with threads. Pure, tested on any host.
#pragma once

#include <cstddef>

// The shares run shallow loops; a small stack keeps the threads' room of
// the address space small where it is limited (an x86 process, a limit
// set on it), where the default would take 1 MB or more a thread.
constexpr size_t THREAD_STACK_SIZE = size_t(256) << 10;

// `entry` and `argument` in heap storage; nullptr when there is none.
void* new_thread_start(void (*entry)(void* argument), void* argument);
// The new thread's body: frees the start before the work, so that a
// thread that runs for the whole process holds nothing of it.
void run_thread_start(void* start);
// A start whose thread could not be made.
void drop_thread_start(void* start);
