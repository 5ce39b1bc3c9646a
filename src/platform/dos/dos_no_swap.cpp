// DOS cannot swap names nor lock a directory (in place of report_swap.cpp).
// Every report is written beside its old one.
#include "report_swap.h"

bool start_over_old(Report*, OutputStream*)
{
    return false;
}

bool cut_off_old_bytes(const Report&)
{
    return true;
}

LockAttempt wait_for_directory_lock(const ReportFiles&, DirectoryLock*)
{
    return LockAttempt::unavailable;
}
