#include "thread_start.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>

namespace {

struct Work {
    std::atomic<int> runs {0};
    void* seen = nullptr;
};

void note_run(void* argument)
{
    Work* work = static_cast<Work*>(argument);
    work->seen = argument;
    work->runs++;
}

void* run_as_thread(void* start)
{
    run_thread_start(start);
    return nullptr;
}

// Big enough to need more than a small fixed stack, small enough to sit
// well within the one each thread is given.
void use_stack(void* argument)
{
    volatile char block[THREAD_STACK_SIZE / 4];
    for (size_t i = 0; i < sizeof block; i += 512)
        block[i] = static_cast<char>(i);
    static_cast<Work*>(argument)->runs += block[512] == static_cast<char>(512);
}

} // namespace

// The entry runs once, with its argument; the sanitizers' build tells a
// start left unfreed or freed twice.
TEST(ThreadStart, RunsTheEntryOnceWithItsArgument)
{
    Work work;
    void* start = new_thread_start(note_run, &work);
    ASSERT_NE(start, nullptr);
    run_thread_start(start);
    EXPECT_EQ(work.runs.load(), 1);
    EXPECT_EQ(work.seen, &work);
}

// Through a real thread given the stack size a platform gives its own.
TEST(ThreadStart, RunsOnAThreadOfTheStackGiven)
{
    Work work;
    void* start = new_thread_start(use_stack, &work);
    ASSERT_NE(start, nullptr);
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, THREAD_STACK_SIZE), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, run_as_thread, start), 0);
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    EXPECT_EQ(work.runs.load(), 1);
}
