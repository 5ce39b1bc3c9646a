// A run stopped at any moment leaves each report as the previous run left
// it, complete from the new run, or empty; never new bytes followed by
// old ones, never cut short. A stop the program can see (SIGINT, SIGTERM,
// SIGHUP and every other fatal signal that can be caught) leaves no
// temporary file, and SIGKILL none but, should it fall
// in the moment a report is put in place, that report's temporary name,
// which the next run removes.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include <dirent.h>
#include <sys/wait.h>

#include "test_support.h"

namespace {

// Enough lines that a run takes a noticeable time, and the new reports
// are tens of megabytes.
constexpr int PAIR_LINES = 1000000;

struct Stop {
    int signal_number;
    const char* name;
    bool seen_by_program; // the program can remove its temporary files
};

const Stop STOPS[] = {
    {SIGINT, "SIGINT", true},
    {SIGTERM, "SIGTERM", true},
    {SIGHUP, "SIGHUP", true},
    {SIGKILL, "SIGKILL", false},
};

// The other signals that end a process and can be caught: Ctrl-\, what
// job schedulers, supervisors and CPU-time limits send.
const Stop OTHER_FATAL_SIGNALS[] = {
    {SIGQUIT, "SIGQUIT", true},
    {SIGUSR1, "SIGUSR1", true},
    {SIGUSR2, "SIGUSR2", true},
    {SIGALRM, "SIGALRM", true},
    {SIGXCPU, "SIGXCPU", true},
    {SIGVTALRM, "SIGVTALRM", true},
    {SIGPROF, "SIGPROF", true},
};

// `count` lines from `first` on; the old pair's lines are longer, so that
// its reports are longer than the new ones and any old bytes left past the
// new would show.
std::string numbered_lines(const char* format, int first, int count)
{
    std::string lines;
    char line[64];
    for (int i = first; i < first + count; i++) {
        int size = std::snprintf(line, sizeof line, format, i);
        lines.append(line, static_cast<size_t>(size));
    }
    return lines;
}

const char* const OLD_FILE1 = "old1.txt";
const char* const OLD_FILE2 = "old2.txt";
const char* const NEW_FILE1 = "file1.txt";
const char* const NEW_FILE2 = "file2.txt";

class PairsiftStoppedRun : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        put(OLD_FILE1, numbered_lines("an older line %07d\n", 0, PAIR_LINES));
        put(OLD_FILE2, numbered_lines("an older line %07d\n", PAIR_LINES / 2, PAIR_LINES));
        put(NEW_FILE1, numbered_lines("key%07d\n", 0, PAIR_LINES));
        put(NEW_FILE2, numbered_lines("key%07d\n", PAIR_LINES / 2, PAIR_LINES));
        ASSERT_EQ(run({OLD_FILE1, OLD_FILE2}).status, 0);
        for (int i = 0; i < REPORT_COUNT; i++)
            old_reports[i] = report(REPORT_NAMES[i]);
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(run({NEW_FILE1, NEW_FILE2}).status, 0);
        run_time = std::chrono::steady_clock::now() - start;
        for (int i = 0; i < REPORT_COUNT; i++) {
            new_reports[i] = report(REPORT_NAMES[i]);
            ASSERT_NE(new_reports[i], old_reports[i]);
        }
    }

    // Names in the directory other than the inputs and the reports.
    std::set<std::string> stray_files() const
    {
        std::set<std::string> known = {OLD_FILE1, OLD_FILE2, NEW_FILE1, NEW_FILE2};
        known.insert(std::begin(REPORT_NAMES), std::end(REPORT_NAMES));
        std::set<std::string> stray;
        DIR* listing = opendir(dir.c_str());
        if (listing == nullptr)
            return {"(directory cannot be listed)"};
        while (dirent* entry = readdir(listing)) {
            std::string name = entry->d_name;
            if (name != "." && name != ".." && known.count(name) == 0)
                stray.insert(name);
        }
        closedir(listing);
        return stray;
    }

    // Wine's server closes a stopped Windows program's files, and so
    // deletes those marked to be deleted, a moment after the program is
    // seen to end: a natively run program's are gone at once.
    std::set<std::string> settled_stray_files() const
    {
        std::set<std::string> stray = stray_files();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!stray.empty() && !running_native() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            stray = stray_files();
        }
        return stray;
    }

    // What SIGKILL may leave: a report's temporary name of the run, from
    // the moment it was being put in place.
    static bool is_report_temporary_name(const std::string& name)
    {
        for (const char* report : REPORT_NAMES) {
            if (has_ends(name, std::string(".") + report + ".", ".pairsift-tmp"))
                return true;
        }
        return false;
    }

    // Windows trades a report's two names through a third, `.pairsift-PID-N.tmp`,
    // in three steps under the directory's lock; a kill between them leaves it.
    static bool is_exchange_link_name(const std::string& name)
    {
        return !running_native() && has_ends(name, ".pairsift-", ".tmp");
    }

    static bool has_ends(const std::string& name, const std::string& start, const std::string& end)
    {
        return name.size() > start.size() + end.size() && name.compare(0, start.size(), start) == 0
            && name.compare(name.size() - end.size(), end.size(), end) == 0;
    }

    void expect_killed_run_left_no_scratch(const std::string& context) const
    {
        for (const std::string& name : settled_stray_files())
            EXPECT_TRUE(is_report_temporary_name(name) || is_exchange_link_name(name)) << context << ": left " << name;
    }

    void expect_each_report_old_new_or_empty(const std::string& context) const
    {
        for (int i = 0; i < REPORT_COUNT; i++) {
            std::string got = report(REPORT_NAMES[i]);
            EXPECT_TRUE(got.empty() || got == old_reports[i] || got == new_reports[i])
                << context << ": " << REPORT_NAMES[i] << " holds " << got.size() << " bytes, old "
                << old_reports[i].size() << ", new " << new_reports[i].size() << ", and is neither";
        }
    }

    // What SIGKILL left, the next run removes or reuses.
    void expect_next_run_cleans_up(const std::string& context) const
    {
        ASSERT_EQ(run({NEW_FILE1, NEW_FILE2}).status, 0) << context;
        for (int i = 0; i < REPORT_COUNT; i++)
            EXPECT_TRUE(report(REPORT_NAMES[i]) == new_reports[i]) << context << ": " << REPORT_NAMES[i];
        EXPECT_EQ(stray_files(), std::set<std::string> {}) << context << ", then a whole run";
    }

    // A Windows program ended by Ctrl-C exits with 0xC000013A, of which a
    // POSIX parent sees the low byte.
    static constexpr int WINDOWS_STOPPED_STATUS = 0x3A;

    // Under Wine, SIGINT reaches the Windows program as Ctrl-C; SIGTERM
    // and SIGHUP end it with no console event, as SIGKILL does.
    static bool program_sees(const Stop& stop)
    {
        return stop.seen_by_program && (running_native() || stop.signal_number == SIGINT);
    }

    // One run on the new pair over the old reports, stopped after `delay`.
    // True when the stop ended it, false when it had finished first.
    bool stop_run_after(const Stop& stop, std::chrono::microseconds delay)
    {
        for (int i = 0; i < REPORT_COUNT; i++)
            put(REPORT_NAMES[i], old_reports[i]);
        int process = start_program(dir, {NEW_FILE1, NEW_FILE2});
        std::this_thread::sleep_for(delay);
        kill(process, stop.signal_number);
        int wait_status = wait_program(process);
        std::string context = std::string(stop.name) + " after " + std::to_string(delay.count()) + " us, wait status "
            + std::to_string(wait_status);
        bool stopped = !WIFEXITED(wait_status) || (!running_native() && WEXITSTATUS(wait_status) == WINDOWS_STOPPED_STATUS);
        if (!stopped) {
            EXPECT_EQ(WEXITSTATUS(wait_status), 0) << context;
        } else if (running_directly()) {
            // Ended as the signal ends a process, not with some status.
            EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == stop.signal_number) << context;
        }
        expect_each_report_old_new_or_empty(context);
        if (program_sees(stop)) {
            EXPECT_EQ(settled_stray_files(), std::set<std::string> {}) << context;
        } else {
            expect_killed_run_left_no_scratch(context);
            expect_next_run_cleans_up(context);
        }
        return stopped;
    }

    // Each stop after `delays` delays from just after the start to about
    // the length of a whole run, staggered so that the stops fall apart.
    void sweep(int delays)
    {
        int stopped = 0;
        int stop_count = static_cast<int>(std::size(STOPS));
        for (int k = 0; k < delays; k++) {
            for (int s = 0; s < stop_count; s++) {
                double fraction = (k + static_cast<double>(s) / stop_count) / delays;
                auto delay = std::chrono::duration_cast<std::chrono::microseconds>(run_time * fraction);
                stopped += stop_run_after(STOPS[s], delay) ? 1 : 0;
            }
        }
        // Stops that all came after the end would show nothing.
        EXPECT_GT(stopped, 0);
    }

    std::string old_reports[REPORT_COUNT];
    std::string new_reports[REPORT_COUNT];
    std::chrono::steady_clock::duration run_time {};
};

class FaultsStoppedRun : public PairsiftStoppedRun {};

} // namespace

TEST_F(PairsiftStoppedRun, EachReportIsOldNewOrEmpty)
{
    sweep(3);
}

// Every other fatal signal is handled as SIGTERM is, a fifth and three
// fifths of the way through a run.
TEST_F(PairsiftStoppedRun, EveryOtherFatalSignalLeavesNoTemporaryFile)
{
    // Wine takes SIGUSR1 and others for its own use, and a Windows program
    // has none of these signals.
    if (!running_native())
        GTEST_SKIP() << "these are Linux signals, and a Windows program under Wine does not see them";
    int stopped = 0;
    for (const Stop& stop : OTHER_FATAL_SIGNALS) {
        for (double fraction : {0.2, 0.6}) {
            auto delay = std::chrono::duration_cast<std::chrono::microseconds>(run_time * fraction);
            stopped += stop_run_after(stop, delay) ? 1 : 0;
        }
    }
    EXPECT_GT(stopped, 0);
}

TEST_F(FaultsStoppedRun, EachReportIsOldNewOrEmptyAtManyMoments)
{
    sweep(12);
}
