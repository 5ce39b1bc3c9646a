// Paths cut and joined as text: pure work, shared by the program and the
// platform files so that it is written once and tested on any host.
#pragma once

#include <cstddef>

// Where the name after the last separator of `path` starts ('/' or '\',
// which every system the program runs on but POSIX takes as one): 0 for a
// name with no directory.
size_t path_name_start(const char* path);

// The directory of `path` with its separator, "" for none; heap storage,
// or nullptr when there is none.
char* path_directory(const char* path);

// The bytes join_path writes, its NUL included.
size_t joined_path_size(const char* directory, const char* name);

// `directory` and `name` joined by `separator` into `out` of `size`
// bytes: `name` alone for "" (the current directory), and no second
// separator after one the directory ends in. False when it does not fit.
bool join_path(const char* directory, const char* name, char separator, char* out, size_t size);
