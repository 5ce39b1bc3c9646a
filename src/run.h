// The run sequence: command line, reports, loading, the report pass,
// console messages and the exit status.
#pragma once

#include <cstdint>

constexpr int STATUS_OK = 0;
// Writing the reports failed: a write, flush or close error (a full disk
// among them), no storage for the report pass, or another run that held
// the directory's lock past the wait.
constexpr int STATUS_REPORTS_NOT_WRITTEN = 246;
constexpr int STATUS_FILE2_FAILED = 247;
constexpr int STATUS_FILE1_FAILED = 248;
// The disk has less room than the partitions of inputs larger than memory
// need. Users have always seen file1's status for it, so it keeps that
// number.
constexpr int STATUS_NO_ROOM_FOR_PARTITIONS = STATUS_FILE1_FAILED;
constexpr int STATUS_COMMON_FAILED = 250;
constexpr int STATUS_UNIQUE2_FAILED = 251;
constexpr int STATUS_UNIQUE1_FAILED = 252;
constexpr int STATUS_USAGE = 255;

// Runs pairsift on the argument vector and returns the exit status. The
// hash that finds matching lines is keyed with `key`; pass random_seed(),
// so that no input can be made to collide on purpose. The run keeps
// within `budget` bytes: memory_budget(), or less in a test build that
// holds every run to the partitioned path. It waits at most
// `lock_wait_ms` for another run to put its reports in place in the same
// directory: DIRECTORY_LOCK_WAIT_MS, or less in a test build.
int run_pairsift(int argc, char** argv, uint64_t key, uint64_t budget, unsigned lock_wait_ms);
