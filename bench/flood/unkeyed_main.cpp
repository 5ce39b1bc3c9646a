// The program with its per-run key replaced by 0: the line hash as an
// attacker who has the source can compute it ahead of time. Everything
// else is the program's own code.
#include <cstdlib>

#include "platform.h"
#include "report_files.h"
#include "run.h"

int main(int argc, char** argv)
{
    std::exit(run_pairsift(argc, argv, 0, memory_budget(), DIRECTORY_LOCK_WAIT_MS));
}
