// An odd or hostile environment: links between reports and inputs, report
// names that are one file, FIFOs no one reads, links planted in a shared
// directory, names worked out and planted by someone else, another
// process holding the directory's lock, tight limits on files, and files
// of the user's that merely look like scratch. Each case ends in its
// documented status, no input is changed by a failed run, no file of
// anyone else's is touched, and nothing hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "model.h"
#include "run.h"
#include "test_support.h"

namespace {

const std::string OLD_REPORT = "an earlier run's report\n";

class PairsiftHostile : public ProgramTest {
protected:
    void put_old_reports() const
    {
        for (const char* name : REPORT_NAMES)
            put(name, OLD_REPORT);
    }

    // Names in the directory beyond the ones given.
    std::set<std::string> stray_files(const std::set<std::string>& known) const
    {
        std::set<std::string> expected = known;
        expected.insert(std::begin(REPORT_NAMES), std::end(REPORT_NAMES));
        std::set<std::string> stray;
        for (const std::string& name : names_in_dir(dir)) {
            if (expected.count(name) == 0)
                stray.insert(name);
        }
        return stray;
    }

    void remove_reports() const
    {
        for (const char* name : REPORT_NAMES)
            unlink(path(name).c_str());
    }
};

class FaultsHostile : public PairsiftHostile {};

enum class Link { symbolic, hard };

struct InputLinkCase {
    const char* label;
    int report;         // the report that is a link to an input
    const char* target; // a.txt (file1) or b.txt (file2)
    const char* file1;
    const char* file2;
    int status;
};

// A report that is the input itself, by a link: a run that fails, before
// or after it could open that input, leaves the input's bytes as they
// were; the other reports are left empty.
TEST_F(PairsiftHostile, FailedRunLeavesEveryInputAsItWas)
{
    const InputLinkCase cases[] = {
        {"unique1 is file1, file2 missing", UNIQUE1, "a.txt", "a.txt", "missing.txt", STATUS_FILE2_FAILED},
        {"common is file1, file2 a directory", COMMON, "a.txt", "a.txt", "adir", STATUS_FILE2_FAILED},
        {"unique2 is file2, file1 missing", UNIQUE2, "b.txt", "missing.txt", "b.txt", STATUS_FILE1_FAILED},
        {"unique1 is file2, file1 a directory", UNIQUE1, "b.txt", "adir", "b.txt", STATUS_FILE1_FAILED},
        {"common is file2, file1 missing", COMMON, "b.txt", "missing.txt", "b.txt", STATUS_FILE1_FAILED},
    };
    ASSERT_EQ(mkdir(path("adir").c_str(), 0700), 0);
    for (Link link : {Link::symbolic, Link::hard}) {
        if (link == Link::symbolic && !running_native())
            continue; // the Windows program sees a Linux symbolic link as the file itself
        for (const InputLinkCase& c : cases) {
            std::string context = std::string(c.label) + (link == Link::symbolic ? ", symbolic link" : ", hard link");
            put_worked_example();
            put_old_reports();
            const char* linked = REPORT_NAMES[c.report];
            unlink(path(linked).c_str());
            int made = link == Link::symbolic ? symlink(c.target, path(linked).c_str())
                                              : ::link(path(c.target).c_str(), path(linked).c_str());
            ASSERT_EQ(made, 0) << context;
            RunResult result = run({c.file1, c.file2});
            EXPECT_EQ(result.status, c.status) << context;
            EXPECT_EQ(report("a.txt"), WORKED_EXAMPLE_FILE1) << context;
            EXPECT_EQ(report("b.txt"), WORKED_EXAMPLE_FILE2) << context;
            for (int i = 0; i < REPORT_COUNT; i++) {
                if (i != c.report) {
                    EXPECT_EQ(report(REPORT_NAMES[i]), "") << context << ": " << REPORT_NAMES[i];
                }
            }
            EXPECT_EQ(stray_files({"a.txt", "b.txt", "adir"}), std::set<std::string> {}) << context;
            remove_reports();
        }
    }
}

// The same when the reports fill the disk while the input is linked in
// place: the new report goes to scratch and reaches the input only once
// the run has succeeded.
TEST_F(FaultsHostile, DiskFullLeavesALinkedInputAsItWas)
{
    if (!running_directly())
        GTEST_SKIP() << "file-size limits need a direct run";
    std::string file1;
    for (int i = 0; i < 20000; i++)
        file1 += "a line of file1 number " + std::to_string(i) + "\n";
    put("a.txt", file1);
    put("b.txt", "a line of file1 number 7\n");
    put_old_reports();
    unlink(path("unique1").c_str());
    ASSERT_EQ(symlink("a.txt", path("unique1").c_str()), 0);
    RunOptions limited;
    limited.file_size_limit = 64 * 1024;
    RunResult result = run({"a.txt", "b.txt"}, limited);
    EXPECT_EQ(result.status, STATUS_REPORTS_NOT_WRITTEN);
    EXPECT_TRUE(report("a.txt") == file1) << report("a.txt").size() << " bytes left of " << file1.size();
    EXPECT_EQ(report("unique2"), "");
    EXPECT_EQ(report("common"), "");
    // Once it can succeed, the report does replace the input.
    ASSERT_EQ(run({"a.txt", "b.txt"}).status, STATUS_OK);
    std::string written = report("a.txt");
    EXPECT_EQ(written.substr(0, unique_header("a.txt").size()), unique_header("a.txt"));
}

struct SameFileCase {
    const char* label;
    int first;  // a report
    int second; // a later report that is the same file
    Link link;
    int status;
};

// Two report names that are one file end the run before any report is
// touched, with the creation status of the second.
TEST_F(PairsiftHostile, ReportNamesThatAreOneFileEndTheRunUntouched)
{
    const SameFileCase cases[] = {
        {"unique1 a link to unique2", UNIQUE2, UNIQUE1, Link::symbolic, STATUS_UNIQUE2_FAILED},
        {"unique2 a link to unique1", UNIQUE1, UNIQUE2, Link::symbolic, STATUS_UNIQUE2_FAILED},
        {"common a link to unique2", UNIQUE2, COMMON, Link::symbolic, STATUS_COMMON_FAILED},
        {"common a second name of unique1", UNIQUE1, COMMON, Link::hard, STATUS_COMMON_FAILED},
        {"unique2 a second name of unique1", UNIQUE1, UNIQUE2, Link::hard, STATUS_UNIQUE2_FAILED},
    };
    put_worked_example();
    for (const SameFileCase& c : cases) {
        if (c.link == Link::symbolic && !running_native())
            continue;
        put_old_reports();
        const char* target = REPORT_NAMES[c.first];
        const char* linked = REPORT_NAMES[c.second];
        put(target, std::string("the file of ") + target + "\n");
        unlink(path(linked).c_str());
        int made = c.link == Link::symbolic ? symlink(target, path(linked).c_str())
                                            : link(path(target).c_str(), path(linked).c_str());
        ASSERT_EQ(made, 0) << c.label;
        RunResult result = run({"a.txt", "b.txt"});
        EXPECT_EQ(result.status, c.status) << c.label;
        EXPECT_EQ(result.out, BANNER) << c.label;
        for (int i = 0; i < REPORT_COUNT; i++) {
            std::string want = i == c.first || i == c.second ? std::string("the file of ") + target + "\n" : OLD_REPORT;
            EXPECT_EQ(report(REPORT_NAMES[i]), want) << c.label << ": " << REPORT_NAMES[i];
        }
        EXPECT_EQ(stray_files({"a.txt", "b.txt"}), std::set<std::string> {}) << c.label;
        remove_reports();
    }
}

// A FIFO as a report with no reader ends the run at once with that
// report's creation status; the FIFO stays a FIFO.
TEST_F(PairsiftHostile, FifoReportWithoutAReaderEndsTheRunAtOnce)
{
    if (!running_native())
        GTEST_SKIP() << "FIFOs need a native run";
    const int statuses[] = {STATUS_UNIQUE1_FAILED, STATUS_UNIQUE2_FAILED, STATUS_COMMON_FAILED};
    put_worked_example();
    for (int i = 0; i < REPORT_COUNT; i++) {
        put_old_reports();
        unlink(path(REPORT_NAMES[i]).c_str());
        ASSERT_EQ(mkfifo(path(REPORT_NAMES[i]).c_str(), 0600), 0);
        int process = start_program(dir, {"a.txt", "b.txt"});
        int wait_status = 0;
        bool ended = wait_program_for(process, 20000, &wait_status);
        if (!ended) {
            kill(process, SIGKILL);
            (void)wait_program(process);
        }
        ASSERT_TRUE(ended) << REPORT_NAMES[i] << ": the run hangs on a FIFO no one reads";
        EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == statuses[i]) << REPORT_NAMES[i];
        struct stat status;
        ASSERT_EQ(lstat(path(REPORT_NAMES[i]).c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode)) << REPORT_NAMES[i];
        for (int j = 0; j < REPORT_COUNT; j++) {
            if (j != i) {
                EXPECT_EQ(report(REPORT_NAMES[j]), j < i ? "" : OLD_REPORT) << REPORT_NAMES[i] << ": " << REPORT_NAMES[j];
            }
        }
        remove_reports();
    }
}

// With a reader, a FIFO report is written through; a link to /dev/null
// takes a report away.
TEST_F(PairsiftHostile, FifoReportWithAReaderAndDevNullAreWrittenThrough)
{
    if (!running_native())
        GTEST_SKIP() << "FIFOs and /dev/null need a native run";
    put_worked_example();
    ASSERT_EQ(mkfifo(path("unique1").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/null", path("common").c_str()), 0);
    int reader = open(path("unique1").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
    std::string read_back;
    std::thread draining([&] {
        char buffer[4096];
        ssize_t got;
        while ((got = read(reader, buffer, sizeof buffer)) != 0 || read_back.empty()) {
            if (got > 0)
                read_back.append(buffer, static_cast<size_t>(got));
            else if (got == 0)
                usleep(1000);
        }
    });
    RunResult result = run({"a.txt", "b.txt"});
    draining.join();
    close(reader);
    EXPECT_EQ(result.status, STATUS_OK);
    EXPECT_EQ(read_back, WORKED_EXAMPLE_UNIQUE1);
    EXPECT_EQ(report("unique2"), WORKED_EXAMPLE_UNIQUE2);
}

// In a sticky directory anyone may write to, a report that is a link
// owned by someone else (neither the runner nor the directory's owner)
// is not followed: the run ends with that report's status and the file
// it points at keeps its bytes. The runner's own link is followed.
TEST_F(PairsiftHostile, LinkPlantedInASharedStickyDirectoryIsNotFollowed)
{
    if (!running_native())
        GTEST_SKIP() << "symbolic links need a native run";
    constexpr uid_t SOMEONE_ELSE = 54321;
    put_worked_example();
    put("victim.txt", "someone's own file\n");
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    ASSERT_EQ(symlink("victim.txt", path("unique1").c_str()), 0);
    if (lchown(path("unique1").c_str(), SOMEONE_ELSE, SOMEONE_ELSE) != 0)
        GTEST_SKIP() << "a link of another user's can only be made as root";
    RunResult result = run({"a.txt", "b.txt"});
    EXPECT_EQ(result.status, STATUS_UNIQUE1_FAILED);
    EXPECT_EQ(report("victim.txt"), "someone's own file\n");
    struct stat status;
    ASSERT_EQ(lstat(path("unique1").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    // The runner's own link in the same directory is followed.
    ASSERT_EQ(lchown(path("unique1").c_str(), geteuid(), getegid()), 0);
    EXPECT_EQ(run({"a.txt", "b.txt"}).status, STATUS_OK);
    EXPECT_EQ(report("victim.txt"), WORKED_EXAMPLE_UNIQUE1);
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
}

// When process `id` started, as /proc tells anyone who looks.
std::string process_start_of(int id)
{
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t at = text.rfind(')');
    for (int field = 0; at != std::string::npos && field < 20; field++)
        at = text.find(' ', at + 1);
    if (at == std::string::npos)
        return "";
    size_t end = text.find(' ', at + 1);
    return text.substr(at + 1, end - at - 1);
}

// Someone who can see the run's process id and start plants files under
// the names a run of that identity would take. The run still succeeds,
// and leaves the planted files as they were.
TEST_F(PairsiftHostile, NamesWorkedOutAndPlantedDoNotFailTheRun)
{
    if (!running_directly())
        GTEST_SKIP() << "the run's process id must be the program's own";
    put("b.txt", WORKED_EXAMPLE_FILE2);
    put_old_reports();
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    int process = start_program(dir, {"fifo", "b.txt"});
    // Opening the FIFO waits for the run to open it, after its reports.
    int feed = open(path("fifo").c_str(), O_WRONLY);
    ASSERT_GE(feed, 0);
    std::string identity = std::to_string(process) + "-" + process_start_of(process);
    std::set<std::string> planted;
    for (const char* name : REPORT_NAMES) {
        planted.insert(std::string(".") + name + "." + identity + ".pairsift-tmp");
        planted.insert(std::string(".") + name + "." + std::to_string(process) + ".pairsift-tmp");
    }
    for (int serial = 0; serial < 64; serial++)
        planted.insert(".pairsift-" + identity + "-" + std::to_string(serial) + ".tmp");
    for (const std::string& name : planted)
        put(name, "planted\n");
    ASSERT_EQ(write(feed, WORKED_EXAMPLE_FILE1.data(), WORKED_EXAMPLE_FILE1.size()),
        static_cast<ssize_t>(WORKED_EXAMPLE_FILE1.size()));
    close(feed);
    int wait_status = wait_program(process);
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), STATUS_OK);
    expect_reports_as_model(WORKED_EXAMPLE_FILE1, WORKED_EXAMPLE_FILE2, "fifo", "b.txt");
    for (const std::string& name : planted)
        EXPECT_EQ(report(name), "planted\n") << name;
    std::set<std::string> known = planted;
    known.insert({"fifo", "b.txt"});
    EXPECT_EQ(stray_files(known), std::set<std::string> {});
}

// Holds the flock of a directory, as any process that can read it may.
struct HeldLock {
    int fd;
};

HeldLock hold_directory_lock(const std::string& dir)
{
    // Not inherited by the run, which would then hold it too.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
        close(fd);
        fd = -1;
    }
    return HeldLock {fd};
}

void let_go(HeldLock* lock)
{
    if (lock->fd >= 0)
        close(lock->fd);
    lock->fd = -1;
}

const std::string LOCK_NOTICE = "pairsift: waiting for another run in this directory\n";

// A run that waits for the directory's lock says so once on the error
// stream, can be stopped at any moment of the wait, leaving the old
// reports and nothing else, and goes on once the lock is let go.
TEST_F(PairsiftHostile, RunWaitingForTheDirectoryLockSaysSoAndCanBeStopped)
{
    if (!running_native())
        GTEST_SKIP() << "the lock another process holds is the Linux one";
    put_worked_example();
    for (int stop : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, 0}) {
        std::string context = stop == 0 ? std::string("let go") : std::string("signal ") + std::to_string(stop);
        put_old_reports();
        HeldLock lock = hold_directory_lock(dir);
        ASSERT_GE(lock.fd, 0);
        unlink(path("stderr.txt").c_str());
        RunOptions options;
        options.stderr_path = path("stderr.txt");
        int process = start_program(dir, {"a.txt", "b.txt"}, options);
        // A launcher such as valgrind takes its time to start the program.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (report("stderr.txt").find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int wait_status = 0;
        EXPECT_FALSE(wait_program_for(process, 0, &wait_status)) << context << ": did not wait";
        EXPECT_EQ(report("stderr.txt"), LOCK_NOTICE) << context;
        if (stop != 0) {
            kill(process, stop);
            bool ended = wait_program_for(process, 3000, &wait_status);
            if (!ended)
                let_go(&lock);
            ASSERT_TRUE(ended) << context << ": a waiting run was not stopped at once";
            EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == stop) << context;
            for (const char* name : REPORT_NAMES)
                EXPECT_EQ(report(name), OLD_REPORT) << context << ": " << name;
        } else {
            let_go(&lock);
            wait_status = wait_program(process);
            EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == STATUS_OK) << context;
            expect_worked_example_reports(context);
            EXPECT_EQ(report("stderr.txt"), LOCK_NOTICE) << context;
        }
        let_go(&lock);
        EXPECT_EQ(stray_files({"a.txt", "b.txt", "stderr.txt"}), std::set<std::string> {}) << context;
    }
}

// A wait has a bound: past it the run ends with 246 and leaves the
// reports as they were.
TEST_F(PairsiftHostile, WaitForTheDirectoryLockHasABound)
{
    if (!running_native())
        GTEST_SKIP() << "the lock another process holds is the Linux one";
    put_worked_example();
    put_old_reports();
    HeldLock lock = hold_directory_lock(dir);
    ASSERT_GE(lock.fd, 0);
    RunOptions options;
    options.stderr_path = path("stderr.txt");
    int process = start_command(dir, short_wait_program_command(), {"a.txt", "b.txt"}, options);
    int wait_status = 0;
    bool ended = wait_program_for(process, SHORT_LOCK_WAIT_MS * 4 + 5000, &wait_status);
    let_go(&lock);
    if (!ended)
        (void)wait_program(process);
    ASSERT_TRUE(ended) << "the wait did not end";
    EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == STATUS_REPORTS_NOT_WRITTEN);
    for (const char* name : REPORT_NAMES)
        EXPECT_EQ(report(name), OLD_REPORT) << name;
    EXPECT_EQ(report("stderr.txt"), LOCK_NOTICE);
    EXPECT_EQ(stray_files({"a.txt", "b.txt", "stderr.txt"}), std::set<std::string> {});
}

// A write past the file-size limit, which ends a process that does not
// ignore SIGXFSZ, fails the run with 246 instead, leaving the reports
// empty and nothing else.
TEST_F(PairsiftHostile, WritePastTheFileSizeLimitFailsTheRun)
{
    if (!running_directly())
        GTEST_SKIP() << "file-size limits need a direct run";
    std::string file1;
    for (int i = 0; i < 20000; i++)
        file1 += "line " + std::to_string(i) + "\n";
    put("a.txt", file1);
    put("b.txt", "line 7\n");
    put_old_reports();
    RunOptions limited;
    limited.file_size_limit = 64 * 1024;
    limited.file_size_signal_default = true;
    RunResult result = run({"a.txt", "b.txt"}, limited);
    // In partitions file1's own scratch is the first to pass the limit.
    EXPECT_EQ(result.status, partitioned_path_forced() ? STATUS_FILE1_FAILED : STATUS_REPORTS_NOT_WRITTEN);
    expect_reports_empty();
    EXPECT_EQ(stray_files({"a.txt", "b.txt"}), std::set<std::string> {});
}

// Files of the user's whose names merely look like the program's scratch
// or temporary names, with no run's identity, are never removed.
TEST_F(PairsiftHostile, FilesThatOnlyLookLikeScratchStay)
{
    const std::vector<std::string> users = {"PS100001.TMP", "PSU12345.TMP", "ps200000.tmp", ".unique1.pairsift-tmp",
        ".common.backup.pairsift-tmp", ".pairsift-notes.tmp"};
    put_worked_example();
    for (const std::string& name : users)
        put(name, "the user's own " + name + "\n");
    EXPECT_EQ(run({"a.txt", "b.txt"}).status, STATUS_OK);
    expect_worked_example_reports();
    EXPECT_EQ(run({"a.txt", "missing.txt"}).status, STATUS_FILE2_FAILED);
    for (const std::string& name : users)
        EXPECT_EQ(report(name), "the user's own " + name + "\n") << name;
}

// Where no scratch file can be made (a file system out of inodes), the
// run still removes nothing of the user's. The file system is a tmpfs
// with no inode to spare, in a mount namespace of the run's own.
TEST_F(FaultsHostile, NoRoomForScratchRemovesNothing)
{
    if (!running_directly())
        GTEST_SKIP() << "the mount namespace needs a direct run";
    ASSERT_EQ(mkdir(path("disk").c_str(), 0700), 0);
    std::string probe = "cd '" + dir + "' && unshare -rm sh -c 'mount -t tmpfs -o size=1m tmpfs disk' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted in a namespace of its own here";
    // The directory and eight files take every inode.
    std::string script = "mount -t tmpfs -o size=4m,nr_inodes=9 tmpfs disk || exit 1; cd disk; "
                         "printf 'apple\\nBanana\\n\\ncherry\\n' >a.txt; printf 'banana\\ndate\\n' >b.txt; "
                         "for f in unique1 unique2 common; do echo old >$f; done; "
                         "echo mine >PS100001.TMP; echo mine >PSU12345.TMP; echo mine >PS2_note.TMP; "
                         "\""
        + program_command().back()
        + "\" a.txt b.txt >/dev/null; echo status $?; for f in *; do echo $f $(wc -c <$f); done";
    std::string command = "cd '" + dir + "' && unshare -rm sh -c '" + script + "'";
    FILE* shell = popen(command.c_str(), "r");
    ASSERT_NE(shell, nullptr);
    std::string told;
    char piece[256];
    while (std::fgets(piece, sizeof piece, shell) != nullptr)
        told += piece;
    EXPECT_EQ(pclose(shell), 0);
    EXPECT_NE(told.find("PS100001.TMP 5\n"), std::string::npos) << told;
    EXPECT_NE(told.find("PSU12345.TMP 5\n"), std::string::npos) << told;
    EXPECT_NE(told.find("PS2_note.TMP 5\n"), std::string::npos) << told;
}

// At every open-file limit from 3 to 12 at which the program can start at
// all, a run either succeeds or ends
// with a documented status, each report as the README says for it: the
// reports opened before a report that could not be created empty, the
// rest as they were; on any other failure all three empty. No input is
// changed and nothing is left behind.
TEST_F(FaultsHostile, EveryOpenFileLimitEndsAsDocumented)
{
    if (!running_directly())
        GTEST_SKIP() << "open-file limits need a direct run";
    put_worked_example();
    const char* const pairs[][2] = {{"a.txt", "b.txt"}, {"a.txt", "missing.txt"}};
    for (int limit = 3; limit <= 12; limit++) {
        RunOptions probe;
        probe.open_file_limit = limit;
        if (run({}, probe).status != STATUS_USAGE)
            continue; // the system's loader needs more files than that before the program starts
        for (const auto& pair : pairs) {
            std::string context = std::string(pair[1]) + " at " + std::to_string(limit) + " open files";
            put_old_reports();
            RunOptions options;
            options.open_file_limit = limit;
            RunResult result = run({pair[0], pair[1]}, options);
            int status = result.status;
            if (status == STATUS_OK) {
                expect_worked_example_reports(context);
            } else if (status == STATUS_UNIQUE1_FAILED || status == STATUS_UNIQUE2_FAILED
                || status == STATUS_COMMON_FAILED) {
                int failed = status == STATUS_UNIQUE1_FAILED ? 0 : status == STATUS_UNIQUE2_FAILED ? 1 : 2;
                for (int i = 0; i < REPORT_COUNT; i++)
                    EXPECT_EQ(report(REPORT_NAMES[i]), i < failed ? "" : OLD_REPORT) << context << ": " << REPORT_NAMES[i];
            } else {
                EXPECT_TRUE(status == STATUS_REPORTS_NOT_WRITTEN || status == STATUS_FILE1_FAILED
                    || status == STATUS_FILE2_FAILED)
                    << context << ": status " << status;
                expect_reports_empty(context);
            }
            if (std::string(pair[1]) == "missing.txt") {
                EXPECT_NE(status, STATUS_OK) << context;
            }
            EXPECT_EQ(report("a.txt"), WORKED_EXAMPLE_FILE1) << context;
            EXPECT_EQ(stray_files({"a.txt", "b.txt"}), std::set<std::string> {}) << context;
        }
    }
}

} // namespace
