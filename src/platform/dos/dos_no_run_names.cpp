// DOS cannot tell runs apart (in place of leftover_names.cpp).
// One runs at a time, so what stands under a report's one temporary name
// is a killed run's; and there are no unnamed files nor swaps of names.
#include "leftover_names.h"

size_t write_run_tag(char* out)
{
    out[0] = '\0';
    return 0;
}

// The one name a report's temporary file ever has: a killed run's.
void remove_leftovers_of_ended_runs(const char*, const char* own)
{
    (void)remove_file(own);
}

FileHandle create_run_file(const char*, UnnamedUse)
{
    return NO_FILE;
}

bool exchange_names(const char*, const char*)
{
    return false;
}
