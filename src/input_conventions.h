// The DOS/Windows text conventions on input, the same on every system:
// the data ends at the first Ctrl-Z, and a CR LF pair reads as a line-feed.
#pragma once

#include <cstddef>

constexpr char CTRL_Z = 0x1A;

// Applies both rules in place; returns the new size.
size_t apply_input_conventions(char* bytes, size_t size);

// As apply_input_conventions, with the searches for the first Ctrl-Z and
// the first CR shared among `shares` threads (a count outside 1 to
// MAX_WORKERS is taken as the nearest); the result is the same for any
// count.
size_t apply_input_conventions_in_shares(char* bytes, size_t size, int shares);
