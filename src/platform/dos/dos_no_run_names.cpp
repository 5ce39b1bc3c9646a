// The MS-DOS program's stand-in for leftover_names.cpp, which does not fit
// its one 64 KB segment. One program runs at a time there, its names carry
// no run's identity, and it has no unnamed files nor swaps of names.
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
