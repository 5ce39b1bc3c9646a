// Threads on MS-DOS: there are none, and with no threads there is nobody
// to wait for.
#include "platform.h"

int processor_count()
{
    return 1;
}

bool start_thread(void (*)(void*), void*, ThreadHandle*)
{
    return false;
}

void join_thread(ThreadHandle) {}

bool create_semaphore(Semaphore*)
{
    return false;
}

void post_semaphore(Semaphore) {}

void wait_semaphore(Semaphore) {}

void destroy_semaphore(Semaphore) {}
