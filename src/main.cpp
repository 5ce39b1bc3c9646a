#include <cstdlib>

#include "platform.h"
#include "run.h"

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
    std::exit(run_pairsift(argc, argv, random_seed()));
}
#else
int main(int argc, char** argv)
{
    std::exit(run_pairsift(argc, argv, random_seed()));
}
#endif
