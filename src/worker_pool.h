// Work shared among threads: a job split into parts, each part run on a
// thread of its own, and a wait until all are done. The threads are
// started the first time a job needs them and kept for the jobs after,
// until stop_workers.
#pragma once

#include <cstddef>
#include <cstdint>

// The most threads any job is split among. The DOS build, which has no
// threads and shares one 64 KB segment among its code, data and stack,
// sets its own.
#ifndef PAIRSIFT_MAX_WORKERS
#define PAIRSIFT_MAX_WORKERS 8
#endif
constexpr int MAX_WORKERS = PAIRSIFT_MAX_WORKERS;
static_assert(MAX_WORKERS >= 2, "a pool of one worker has no threads to keep");

// The processors this process may run on, at most MAX_WORKERS; 1 where
// threads are not available.
int worker_count();

// Runs work(context, part, parts) for each part in [0, parts), part 0 on
// the calling thread, and returns when all are done. A part with no
// thread to run it (none could be started) runs on the calling thread. A
// count outside 1 to MAX_WORKERS is taken as the nearest. A job started
// while another runs (by one of its parts) runs all its parts on the
// calling thread, in turn.
void run_parts(int parts, void (*work)(void* context, int part, int parts), void* context);

// Ends the threads the jobs kept; a later job starts them again.
void stop_workers();

// Blocks of bytes with this many bytes per thread are searched in parts.
constexpr size_t PARALLEL_BYTES_PER_PART = size_t(4) << 20;

// The parts a search of `size` bytes is split into: 1 for small blocks,
// at most worker_count().
int parts_for_bytes(size_t size);

// Part `part` of `parts` of the range [0, count): contiguous ranges in
// order, their sizes differing by one at most.
void part_range(uint64_t count, int part, int parts, uint64_t* begin, uint64_t* end);
