// An input that cannot be read twice (a pipe, FIFO or device) and that
// outgrew its room in memory while it was copied: the bytes read so far
// and the rest of it go to a scratch file through a bounded buffer, and
// the run reads that file as a regular input of its size, in partitions.
#pragma once

#include "input_file.h"
#include "partition_files.h"

// It must stay where it is while its file exists, as a ScratchFile must.
struct SpilledInput {
    ScratchFile scratch; // without a name, the input's handle is its only one
    bool spilled;
};

// Writes the bytes `held` (what read_open_input_file kept when it stopped
// as outgrown; they are given back here) and the rest of `file`, up to the
// end of its data, to a new scratch file of kind `kind`. `file` then
// stands for that file: open on it, a regular file of the bytes spilled,
// read again from its first byte as any regular input. False when the
// input cannot be read or the scratch file cannot be written (the disk
// or the file size limit is reached: an endless input ends there); the
// scratch file is gone then and `file` is closed.
bool spill_input(InputFile* file, InputBytes* held, char kind, SpilledInput* spill);

// Closes the input and removes its scratch file; nothing when it was not
// spilled.
void remove_spilled_input(InputFile* file, SpilledInput* spill);
