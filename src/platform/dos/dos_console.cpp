// The console on MS-DOS: standard output is a handle like any other.
#include "dos.h"
#include "platform.h"

FileHandle standard_output()
{
    return DOS_STDOUT;
}

// DOS writes a handle's bytes as they are, and standard output cannot be
// closed under a DOS program.
void prepare_standard_output() {}

void write_error_text(const char*) {}
