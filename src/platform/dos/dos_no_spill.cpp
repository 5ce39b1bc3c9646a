// The MS-DOS program's stand-in for input_spill.cpp. DOS has no pipes: an
// input that cannot be read twice is a device, held in memory until
// storage, all the budget there is, runs out, and then fails its load; a
// line is held whole until storage runs out, too.
#include "input_spill.h"

size_t spill_threshold(uint64_t, uint64_t)
{
    return SIZE_MAX;
}

size_t longest_line_held(uint64_t)
{
    return SIZE_MAX;
}

bool spill_input(InputFile* file, InputBytes* held, char)
{
    release_input_bytes(held);
    close_input_file(file);
    return false;
}
