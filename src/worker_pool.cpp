#include "worker_pool.h"

#include <atomic>

#include "platform.h"

namespace {

// A thread that waits for its part of each job. Starting threads afresh
// for every job cost more than the shorter jobs themselves.
struct Worker {
    ThreadHandle thread;
    Semaphore go;
    int part;
};

struct Pool {
    Worker workers[MAX_WORKERS - 1]; // parts 1 and on
    int started;
    bool gave_up;     // a thread could not be started: no more are tried
    Semaphore done;   // posted once per part a worker finished
    bool has_done;
    // The job; written before the workers are let go, read after.
    void (*work)(void* context, int part, int parts);
    void* context;
    int parts;
    bool stopping;
};

Pool pool;
// Set while a job runs: a part that starts a job of its own (a partition
// compared beside others looks its lines up in parts) runs that job's
// parts itself, in turn, rather than hand them to threads that are busy.
std::atomic<int> job_running {0};

void run_parts_in_turn(int parts, void (*work)(void* context, int part, int parts), void* context)
{
    for (int part = 0; part < parts; part++)
        work(context, part, parts);
}

void run_worker(void* argument)
{
    Worker* worker = static_cast<Worker*>(argument);
    for (;;) {
        wait_semaphore(worker->go);
        if (pool.stopping)
            return;
        pool.work(pool.context, worker->part, pool.parts);
        post_semaphore(pool.done);
    }
}

// Starts threads until `wanted` wait for work, or none more can be had.
int ready_workers(int wanted)
{
    if (!pool.has_done && !pool.gave_up) {
        pool.has_done = create_semaphore(&pool.done);
        pool.gave_up = !pool.has_done;
    }
    while (pool.started < wanted && !pool.gave_up) {
        Worker* worker = &pool.workers[pool.started];
        if (!create_semaphore(&worker->go)) {
            pool.gave_up = true;
            break;
        }
        if (!start_thread(run_worker, worker, &worker->thread)) {
            destroy_semaphore(worker->go);
            pool.gave_up = true;
            break;
        }
        pool.started++;
    }
    return pool.started < wanted ? pool.started : wanted;
}

} // namespace

int worker_count()
{
    int processors = processor_count();
    return processors < MAX_WORKERS ? processors : MAX_WORKERS;
}

int parts_for_bytes(size_t size)
{
    size_t parts = size / PARALLEL_BYTES_PER_PART;
    size_t workers = static_cast<size_t>(worker_count());
    return static_cast<int>(parts < 1 ? 1 : parts > workers ? workers : parts);
}

void run_parts(int parts, void (*work)(void* context, int part, int parts), void* context)
{
    parts = parts < 1 ? 1 : parts > MAX_WORKERS ? MAX_WORKERS : parts;
    int idle = 0;
    if (parts == 1 || !job_running.compare_exchange_strong(idle, 1)) {
        run_parts_in_turn(parts, work, context);
        return;
    }
    int helpers = ready_workers(parts - 1);
    pool.work = work;
    pool.context = context;
    pool.parts = parts;
    for (int i = 0; i < helpers; i++) {
        pool.workers[i].part = i + 1;
        post_semaphore(pool.workers[i].go);
    }
    work(context, 0, parts);
    for (int part = helpers + 1; part < parts; part++)
        work(context, part, parts);
    for (int i = 0; i < helpers; i++)
        wait_semaphore(pool.done);
    job_running.store(0);
}

void stop_workers()
{
    pool.stopping = true;
    for (int i = 0; i < pool.started; i++)
        post_semaphore(pool.workers[i].go);
    for (int i = 0; i < pool.started; i++) {
        join_thread(pool.workers[i].thread);
        destroy_semaphore(pool.workers[i].go);
    }
    if (pool.has_done)
        destroy_semaphore(pool.done);
    pool = Pool {};
}

void part_range(uint64_t count, int part, int parts, uint64_t* begin, uint64_t* end)
{
    uint64_t share = count / static_cast<uint64_t>(parts);
    uint64_t rest = count % static_cast<uint64_t>(parts);
    uint64_t p = static_cast<uint64_t>(part);
    *begin = share * p + (p < rest ? p : rest);
    *end = *begin + share + (p < rest ? 1 : 0);
}
