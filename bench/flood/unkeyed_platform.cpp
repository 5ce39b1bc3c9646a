// The platform layer with the per-run key replaced by 0: the line hash as
// an attacker who has the source can compute it ahead of time. Everything
// else is the program's own code.
#define random_seed random_seed_per_run
#include "platform.cpp"
#undef random_seed

uint64_t random_seed()
{
    return 0;
}
