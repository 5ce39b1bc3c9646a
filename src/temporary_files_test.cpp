/*
 * Forks a child for each of three stop signals; the child lists two files, forgets one and raises
 * the signal. The parent then checks how the child died and which file is left.
 */
#include "temporary_files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "platform.h"
#include "test_support.h"

using TemporaryFiles = ScratchTest;

// A run stopped by a signal removes the files it listed, keeps the rest,
// and still ends as the signal ends it.
TEST_F(TemporaryFiles, StopSignalsRemoveListedFilesOnly)
{
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        std::string listed = path("listed");
        std::string forgotten = path("forgotten");
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FileHandle a = create_new_file(listed.c_str());
            FileHandle b = create_new_file(forgotten.c_str());
            if (a == NO_FILE || b == NO_FILE || !add_temporary_file(listed.c_str())
                || !add_temporary_file(forgotten.c_str()))
                _exit(1);
            forget_temporary_file(forgotten.c_str());
            raise(signal_number);
            // Reached only if the raised signal did not end the child; a plain exit then fails
            // WIFSIGNALED in the parent.
            _exit(2);
        }
        int status;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << signal_number;
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_FALSE(file_exists(listed)) << signal_number;
        EXPECT_TRUE(file_exists(forgotten)) << signal_number;
        // The next signal's child creates the same path again, so the file that was rightly kept
        // is removed first.
        std::remove(forgotten.c_str());
    }
}
