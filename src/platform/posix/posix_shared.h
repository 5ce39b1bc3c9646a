// What the POSIX platform's files share: nothing of the program, only
// the few facts each of them needs about the others.
#pragma once

#include "platform.h"

#include <csignal>

// The longest path the program builds for itself.
constexpr size_t PATH_SIZE_MAX = 4096;

inline int fd_of(FileHandle file)
{
    return static_cast<int>(file);
}

// Blocks or unblocks every stop signal for the calling thread, as
// pthread_sigmask's `how`; `previous`, when given, takes the mask before.
void set_stop_mask(int how, sigset_t* previous);
