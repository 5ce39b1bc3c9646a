#include "worker_pool.h"

#include <atomic>

#include "platform.h"

namespace {

// A thread that waits for its share of each job. Starting threads afresh
// for every job cost more than the shorter jobs themselves.
struct Worker {
    ThreadHandle thread;
    Semaphore go;
    int share;
};

struct Pool {
    Worker workers[MAX_WORKERS - 1]; // shares 1 and on
    int started;
    bool gave_up;     // a thread could not be started: no more are tried
    Semaphore done;   // posted once per share a worker finished
    bool has_done;
    // The job; written before the workers are let go, read after.
    void (*work)(void* context, int share, int shares);
    void* context;
    int shares;
    bool stopping;
};

Pool pool;
// Set while a job runs: a share that starts a job of its own (a partition
// compared beside others looks its lines up in shares) runs that job's
// shares itself, in turn, rather than hand them to threads that are busy.
std::atomic<int> job_running {0};

void run_shares_in_turn(int shares, void (*work)(void* context, int share, int shares), void* context)
{
    for (int share = 0; share < shares; share++)
        work(context, share, shares);
}

void run_worker(void* argument)
{
    Worker* worker = static_cast<Worker*>(argument);
    for (;;) {
        wait_semaphore(worker->go);
        if (pool.stopping)
            return;
        pool.work(pool.context, worker->share, pool.shares);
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

int shares_for_bytes(size_t size)
{
    size_t shares = size / PARALLEL_BYTES_PER_SHARE;
    size_t workers = static_cast<size_t>(worker_count());
    return static_cast<int>(shares < 1 ? 1 : shares > workers ? workers : shares);
}

void run_shares(int shares, void (*work)(void* context, int share, int shares), void* context)
{
    shares = shares < 1 ? 1 : shares > MAX_WORKERS ? MAX_WORKERS : shares;
    int idle = 0;
    if (shares == 1 || !job_running.compare_exchange_strong(idle, 1)) {
        run_shares_in_turn(shares, work, context);
        return;
    }
    int helpers = ready_workers(shares - 1);
    pool.work = work;
    pool.context = context;
    pool.shares = shares;
    for (int i = 0; i < helpers; i++) {
        pool.workers[i].share = i + 1;
        post_semaphore(pool.workers[i].go);
    }
    work(context, 0, shares);
    for (int share = helpers + 1; share < shares; share++)
        work(context, share, shares);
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

void share_range(uint64_t count, int share, int shares, uint64_t* begin, uint64_t* end)
{
    uint64_t each = count / static_cast<uint64_t>(shares);
    uint64_t rest = count % static_cast<uint64_t>(shares);
    uint64_t p = static_cast<uint64_t>(share);
    *begin = each * p + (p < rest ? p : rest);
    *end = *begin + each + (p < rest ? 1 : 0);
}
