// Work shared among threads: a job split into shares, each share run on a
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

// Runs work(context, share, shares) for each share in [0, shares), share 0 on
// the calling thread, and returns when all are done. A share with no
// thread to run it (none could be started) runs on the calling thread. A
// count outside 1 to MAX_WORKERS is taken as the nearest. A job started
// while another runs (by one of its shares) runs all its shares on the
// calling thread, in turn.
void run_shares(int shares, void (*work)(void* context, int share, int shares), void* context);

// Ends the threads the jobs kept; a later job starts them again.
void stop_workers();

// Blocks of bytes with this many bytes per thread are searched in shares.
constexpr size_t PARALLEL_BYTES_PER_SHARE = size_t(4) << 20;

// The shares a search of `size` bytes is split into: 1 for small blocks,
// at most worker_count().
int shares_for_bytes(size_t size);

// Share `share` of `shares` of the range [0, count): contiguous ranges in
// order, their sizes differing by one at most.
void share_range(uint64_t count, int share, int shares, uint64_t* begin, uint64_t* end);
