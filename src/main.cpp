#include <cstdlib>

#include "platform.h"
#include "report_files.h"
#include "run.h"

// A test build sets a cap far below what any run takes in memory, so that
// every run takes the partitioned path; the program itself has none.
#ifndef PAIRSIFT_BUDGET_CAP
#define PAIRSIFT_BUDGET_CAP UINT64_MAX
#endif
constexpr uint64_t BUDGET_CAP = PAIRSIFT_BUDGET_CAP;

// A test build waits less for another run's lock, so that a wait that
// runs out can be tried.
#ifndef PAIRSIFT_LOCK_WAIT_MS
#define PAIRSIFT_LOCK_WAIT_MS DIRECTORY_LOCK_WAIT_MS
#endif
constexpr unsigned LOCK_WAIT_MS = PAIRSIFT_LOCK_WAIT_MS;

static uint64_t run_budget()
{
    uint64_t budget = memory_budget();
    return budget < BUDGET_CAP ? budget : BUDGET_CAP;
}

#ifdef _WIN32
// The wide entry point: names outside the console's code page survive.
int wmain(int argc, wchar_t** wide_argv)
{
    // No storage even for the command line: the status for running out.
    char** argv = static_cast<char**>(std::calloc(static_cast<size_t>(argc) + 1, sizeof(char*)));
    if (argv == nullptr)
        std::exit(STATUS_REPORTS_NOT_WRITTEN);
    for (int i = 0; i < argc; i++) {
        argv[i] = utf16_to_utf8(wide_argv[i]);
        if (argv[i] == nullptr)
            std::exit(STATUS_REPORTS_NOT_WRITTEN);
    }
    std::exit(run_pairsift(argc, argv, random_seed(), run_budget(), LOCK_WAIT_MS));
}
#else
int main(int argc, char** argv)
{
    std::exit(run_pairsift(argc, argv, random_seed(), run_budget(), LOCK_WAIT_MS));
}
#endif
