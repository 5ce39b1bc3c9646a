/*
 * Checks the platform layer against the real system: seeds, run identity, files, mappings, threads
 * and the processor count. Whatever must happen in another process runs in a forked child, which
 * answers through a pipe or its exit status and leaves by _exit, so that it never returns into the
 * test runner. The file tests share a fixture whose put writes a file by short name, path gives
 * its full path and report reads it back. Handles are opened and closed within each test.
 */
#include "platform.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "output_stream.h"
#include "test_support.h"

using Platform = ScratchTest;

// Each run keys its hash afresh: two processes must not share a key.
TEST(RandomSeed, DiffersBetweenRuns)
{
    uint64_t seeds[2] = {};
    for (uint64_t& seed : seeds) {
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            uint64_t own = random_seed();
            _exit(write(channel[1], &own, sizeof own) == sizeof own ? 0 : 1);
        }
        // With the parent's copy of the write end closed, a child that dies before writing gives
        // the read below an end of file; otherwise that read would wait forever.
        close(channel[1]);
        ASSERT_EQ(read(channel[0], &seed, sizeof seed), static_cast<ssize_t>(sizeof seed));
        close(channel[0]);
        int status;
        waitpid(child, &status, 0);
    }
    EXPECT_NE(seeds[0], seeds[1]);
}

// A run is alive while its process is, and ended once the process is gone
// or its id has been given to a process that started at another moment.
TEST(RunIdentity, EndsWithItsProcessAndNotWithAnotherHoldingItsId)
{
    RunIdentity own;
    ASSERT_TRUE(this_run(&own));
    ASSERT_EQ(own.process, static_cast<uint64_t>(getpid()));
    // A start of 0 means it could not be read, and the cases below that differ only in their start
    // would then test nothing.
    ASSERT_NE(own.start, 0u);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    int status;
    // The child must be reaped first: a zombie keeps its id, and kill with signal 0 still finds
    // it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    struct Case {
        const char* label;
        RunIdentity run;
        bool ended;
    };
    const Case cases[] = {
        {"this run", own, false},
        {"this run's id, no start", {own.process, 0}, false},
        {"this run's id, another start", {own.process, own.start + 1}, true},
        {"an ended process", {static_cast<uint64_t>(child), 0}, true},
        {"an ended process, with a start", {static_cast<uint64_t>(child), own.start}, true},
        {"no process id", {0, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run_has_ended(c.run), c.ended) << c.label;
}

TEST_F(Platform, SameFileThroughAnotherNameButNotAnotherFile)
{
    // Both files hold the same byte, so kind and size agree and only the identity can tell them
    // apart.
    put("a", "x");
    put("b", "x");
    ASSERT_EQ(symlink(path("a").c_str(), path("link").c_str()), 0);
    FileInfo infos[3];
    const char* names[3] = {"a", "link", "b"};
    for (int i = 0; i < 3; i++) {
        FileHandle file = open_for_reading(path(names[i]).c_str());
        ASSERT_NE(file, NO_FILE);
        ASSERT_TRUE(query_file(file, &infos[i]));
        close_file(file);
    }
    EXPECT_TRUE(same_file(infos[0], infos[1]));
    EXPECT_FALSE(same_file(infos[0], infos[2]));
    EXPECT_EQ(infos[0].kind, FileKind::regular);
    EXPECT_EQ(infos[0].size, 1u);
}

// The kind alone must be the kind query_file gives, for every kind.
TEST_F(Platform, KindOfAFileIsTheKindItsQueryGives)
{
    put("f", "x");
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    struct KindCase {
        const char* name;
        FileHandle file;
        FileKind kind;
    };
    // The table owns the open handles, the pipe's read end among them; the loop checks and closes
    // each, which leaves only the write end to close by hand.
    const KindCase cases[] = {
        {"regular file", open_for_reading(path("f").c_str()), FileKind::regular},
        {"directory", open_for_reading(path("d").c_str()), FileKind::directory},
        {"device", open_for_writing("/dev/null"), FileKind::other},
        {"pipe", static_cast<FileHandle>(channel[0]), FileKind::other},
    };
    for (const KindCase& c : cases) {
        ASSERT_NE(c.file, NO_FILE) << c.name;
        FileInfo info;
        // Starts as a kind it must not stay.
        FileKind kind = FileKind::regular == c.kind ? FileKind::other : FileKind::regular;
        ASSERT_TRUE(query_file(c.file, &info)) << c.name;
        ASSERT_TRUE(query_file_kind(c.file, &kind)) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(info.kind, c.kind) << c.name;
        close_file(c.file);
    }
    close(channel[1]);
}

TEST_F(Platform, OpeningForWritingKeepsTheBytesAndCutShortens)
{
    put("f", "old contents\n");
    FileHandle file = open_for_writing(path("f").c_str());
    ASSERT_NE(file, NO_FILE);
    EXPECT_EQ(report("f"), "old contents\n");
    // The write starts at offset 0 and leaves "new contents\n", 13 bytes as before; the cut at
    // position 3 then drops the rest.
    ASSERT_TRUE(write_all(file, "new", 3));
    EXPECT_EQ(file_position(file), 3);
    ASSERT_TRUE(cut_file(file, static_cast<uint64_t>(file_position(file))));
    ASSERT_TRUE(close_file(file));
    EXPECT_EQ(report("f"), "new");
}

TEST_F(Platform, DevicesCannotBeCutAndThatIsNoFailure)
{
    FileHandle file = open_for_writing("/dev/null");
    ASSERT_NE(file, NO_FILE);
    EXPECT_TRUE(cut_file(file, 0));
    close_file(file);
}

TEST_F(Platform, WriteErrorsAreReported)
{
    if (!file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    // The device opens normally and fails each write with ENOSPC, so the error has to come from
    // the write itself.
    FileHandle file = open_for_writing("/dev/full");
    ASSERT_NE(file, NO_FILE);
    EXPECT_FALSE(write_all(file, "lost", 4));
    close_file(file);
}

TEST_F(Platform, MappedFileReadsAsTheFileAndLeavesItUnchanged)
{
    const long page = sysconf(_SC_PAGESIZE);
    // With 4096-byte pages the sizes are 1, 4095, 4096 and 12293. At 4096 the data fills its page,
    // so the terminator's byte falls on a page the file does not reach.
    for (size_t size : {size_t(1), static_cast<size_t>(page) - 1, static_cast<size_t>(page), 3 * static_cast<size_t>(page) + 5}) {
        std::string bytes(size, 'm');
        put("in", bytes);
        FileHandle file = open_for_reading(path("in").c_str());
        ASSERT_NE(file, NO_FILE);
        MappedFile mapped;
        ASSERT_TRUE(map_file(file, size, &mapped));
        // Closed before the bytes are read: the mapping must outlive its handle.
        close_file(file);
        EXPECT_EQ(std::string(mapped.bytes, mapped.size), bytes);
        // The byte after the data is there to take a terminator.
        mapped.bytes[0] = 'X';
        mapped.bytes[size] = '\0';
        EXPECT_FALSE(mapping_was_cut(mapped));
        unmap_file(&mapped);
        // Both changes above had to stay private to the mapping.
        EXPECT_EQ(report("in"), bytes);
    }
}

TEST(WorkerThreads, StartAndJoin)
{
    int value = 0;
    ThreadHandle thread;
    ASSERT_TRUE(start_thread([](void* argument) { *static_cast<int*>(argument) = 42; }, &value, &thread));
    // The join orders the thread's write before the read below, so a plain int is enough.
    join_thread(thread);
    EXPECT_EQ(value, 42);
    EXPECT_GE(processor_count(), 1);
}

#if defined(__linux__)
// A process held to some processors (taskset, a CPU set) counts only those.
TEST(WorkerThreads, CountsTheProcessorsAllowed)
{
    // The affinity is narrowed in a child so that later tests keep all their processors.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        _exit(sched_setaffinity(0, sizeof one, &one) == 0 && processor_count() == 1 ? 0 : 1);
    }
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so a normal exit is checked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif
