// DOS cannot spill an input to scratch (in place of input_spill.cpp).
// With no pipes, an input read once is a device, held in memory, a line
// whole, until storage runs out; then it fails its load.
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
