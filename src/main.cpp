#include <cstdlib>

#include "run.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "platform.h"

// The wide entry point: names outside the console's code page survive.
int wmain(int argc, wchar_t** wide_argv)
{
    // The program writes its own CR LF; text mode would add a second CR.
    _setmode(1, _O_BINARY);
    // No storage even for the command line: the status for running out.
    char** argv = static_cast<char**>(std::calloc(static_cast<size_t>(argc) + 1, sizeof(char*)));
    if (argv == nullptr)
        std::exit(STATUS_WRITE_FAILED);
    for (int i = 0; i < argc; i++) {
        argv[i] = utf16_to_utf8(wide_argv[i]);
        if (argv[i] == nullptr)
            std::exit(STATUS_WRITE_FAILED);
    }
    std::exit(run_pairsift(argc, argv));
}
#else
int main(int argc, char** argv)
{
    std::exit(run_pairsift(argc, argv));
}
#endif
