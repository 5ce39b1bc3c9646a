// The console on POSIX: the error stream and standard output.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <unistd.h>

// Writes error text through short writes and interruptions, dropping the rest on failure, and sets
// up standard output.
void write_error_text(const char* text)
{
    size_t size = std::strlen(text);
    while (size > 0) {
        ssize_t written = write(STDERR_FILENO, text, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        size -= static_cast<size_t>(written);
    }
}

FileHandle standard_output()
{
    return STDOUT_FILENO;
}

void prepare_standard_output()
{
    // With the signal ignored, writing to a closed pipe fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
}
