// What the DOS platform files share: the table of open handles' names,
// kept by dos_files.cpp, and the break action of dos_process.cpp.
#pragma once

#include "dos.h"
#include "platform.h"

namespace dos_platform {

// The name each handle was opened by, or null: DOS cannot tell it, and
// cutting a file where DOSBox's image driver ignores the 0-byte write,
// identities and closing the files at Ctrl-C all need it.
extern char* handle_names[DOS_HANDLE_COUNT];

// DOS would open the first match of a wildcard; the program takes names as
// typed, and no DOS file is named with one.
bool has_wildcard(const char* path);

// Keeps the name `handle` was opened by; NO_FILE when DOS gave no handle
// or the name cannot be kept.
FileHandle remember(int handle, const char* path);

// Ctrl-C or Ctrl-Break (int 23h): the program's files are closed and its
// temporary ones removed before DOS ends it.
void on_break();

} // namespace dos_platform
