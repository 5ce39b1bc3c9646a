// An input that cannot be read twice (a pipe, FIFO or device) and that
// outgrew its room in memory while it was copied: the bytes read so far
// and the rest of it go to a scratch file without a name, through a
// bounded buffer, and the run reads that file as a regular input of its
// size, in partitions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input_file.h"

// Bytes such an input may hold in memory beside another of `other` bytes
// before it is spilled: what the in-memory path holds within `budget`
// (memory_budget(); UINT64_MAX when not known: until storage runs out).
size_t spill_threshold(uint64_t budget, uint64_t other);

// The longest line a read of an input may hold whole within `budget`, so
// that an endless one (a device such as /dev/zero) fails within it.
size_t longest_line_held(uint64_t budget);

// Writes the bytes `held` (what read_open_input_file kept when it stopped
// as outgrown; they are given back here) and the rest of `file`, up to the
// end of its data, to a new scratch file of kind `kind`. `file` then
// stands for that file: open on it, a regular file of the bytes spilled,
// read again from its first byte as any regular input, and gone once
// closed. False when the input cannot be read or the scratch file cannot
// be written (the disk or the file size limit is reached: an endless
// input ends there); the scratch file is gone then and `file` is closed.
bool spill_input(InputFile* file, InputBytes* held, char kind);
