// Threads and semaphores on POSIX.
#include "platform.h"

#include "posix_shared.h"
#include "thread_start.h"

#include <cerrno>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

#if defined(__linux__)
// The processors this process may run on: under taskset or a container's
// CPU set, more threads than that only take turns. 0 when not known.
int allowed_processor_count()
{
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
}
#else
int allowed_processor_count()
{
    return 0;
}
#endif

} // namespace

int processor_count()
{
    int allowed = allowed_processor_count();
    if (allowed > 0)
        return allowed;
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online < 1 ? 1 : static_cast<int>(online);
}

namespace {

void* run_thread(void* start)
{
    run_thread_start(start);
    return nullptr;
}

#if defined(__GLIBC__)
// glibc gives each thread a heap of its own, which sets aside 64 MB of
// address space; under an address space limit that would leave little to
// the work, so there the threads share the first heap. Their large blocks
// are mapped one by one anyway.
void share_heap_under_limit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        mallopt(M_ARENA_MAX, 1);
}
#else
void share_heap_under_limit() {}
#endif

} // namespace

bool start_thread(void (*entry)(void*), void* argument, ThreadHandle* thread)
{
    static const bool heap_shared = (share_heap_under_limit(), true);
    (void)heap_shared;
    void* start = new_thread_start(entry, argument);
    if (start == nullptr)
        return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        drop_thread_start(start);
        return false;
    }
    (void)pthread_attr_setstacksize(&attributes, THREAD_STACK_SIZE);
    // The thread starts with the stops blocked, so that they go to the
    // thread that holds them off around its steps.
    sigset_t previous;
    set_stop_mask(SIG_BLOCK, &previous);
    pthread_t id;
    bool started = pthread_create(&id, &attributes, run_thread, start) == 0;
    (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    if (!started) {
        drop_thread_start(start);
        return false;
    }
    thread->value = static_cast<uintptr_t>(id);
    return true;
}

void join_thread(ThreadHandle thread)
{
    pthread_join(static_cast<pthread_t>(thread.value), nullptr);
}

bool create_semaphore(Semaphore* semaphore)
{
    sem_t* counter = new (std::nothrow) sem_t;
    if (counter == nullptr)
        return false;
    if (sem_init(counter, 0, 0) != 0) {
        delete counter;
        return false;
    }
    semaphore->value = reinterpret_cast<uintptr_t>(counter);
    return true;
}

void post_semaphore(Semaphore semaphore)
{
    sem_post(reinterpret_cast<sem_t*>(semaphore.value));
}

void wait_semaphore(Semaphore semaphore)
{
    while (sem_wait(reinterpret_cast<sem_t*>(semaphore.value)) != 0 && errno == EINTR) {
    }
}

void destroy_semaphore(Semaphore semaphore)
{
    sem_t* counter = reinterpret_cast<sem_t*>(semaphore.value);
    sem_destroy(counter);
    delete counter;
}
