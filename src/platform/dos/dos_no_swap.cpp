// Where names cannot be swapped in one step (DOS), every new report is
// written beside its old one; and with one run at a time there is no lock.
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
