// Writing a new report over its old file, swapped aside, and the
// directory's lock that runs at once take for it: where names can be
// swapped (Linux in one step, Windows in three under that lock) and runs
// share a directory. On DOS, one run at a time, the platform can neither
// exchange files nor lock a directory: every report is written beside its
// old one, and the wait for the lock ends at once.
#pragma once

#include "report_files.h"

// The report's own file goes aside under this run's temporary name and a
// new empty one takes its place, so that the new report is written over
// the old one's cached pages and blocks, through `stream`; false, nothing
// changed, where that cannot be.
bool start_over_old(Report* report, OutputStream* stream);
// Cuts off what is left of the old bytes past the new ones; false when
// the cut fails.
bool cut_off_old_bytes(const Report& report);
// Waits at most the run's bound for the lock of the reports' directory,
// saying once on the error stream that it waits. Stops are not held
// meanwhile, so a run waiting can always be stopped. `busy` once the
// bound has passed; `unavailable` where there is no lock.
LockAttempt wait_for_directory_lock(const ReportFiles& reports, DirectoryLock* lock);
