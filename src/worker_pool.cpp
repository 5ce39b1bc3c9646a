#include "worker_pool.h"

#include "platform.h"

namespace {

struct Part {
    void (*work)(void* context, int part, int parts);
    void* context;
    int part;
    int parts;
};

void run_part(void* argument)
{
    const Part* part = static_cast<const Part*>(argument);
    part->work(part->context, part->part, part->parts);
}

} // namespace

int worker_count()
{
    int processors = processor_count();
    return processors < MAX_WORKERS ? processors : MAX_WORKERS;
}

void run_parts(int parts, void (*work)(void* context, int part, int parts), void* context)
{
    parts = parts < 1 ? 1 : parts > MAX_WORKERS ? MAX_WORKERS : parts;
    Part part_of[MAX_WORKERS];
    ThreadHandle threads[MAX_WORKERS];
    bool started[MAX_WORKERS] = {};
    for (int i = 0; i < parts; i++) {
        part_of[i] = Part {work, context, i, parts};
        if (i > 0)
            started[i] = start_thread(run_part, &part_of[i], &threads[i]);
    }
    for (int i = 0; i < parts; i++) {
        if (!started[i])
            work(context, i, parts);
    }
    for (int i = 1; i < parts; i++) {
        if (started[i])
            join_thread(threads[i]);
    }
}

void part_range(uint64_t count, int part, int parts, uint64_t* begin, uint64_t* end)
{
    uint64_t share = count / static_cast<uint64_t>(parts);
    uint64_t rest = count % static_cast<uint64_t>(parts);
    uint64_t p = static_cast<uint64_t>(part);
    *begin = share * p + (p < rest ? p : rest);
    *end = *begin + share + (p < rest ? 1 : 0);
}
