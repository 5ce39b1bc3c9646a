// End-to-end: runs at once in one directory. Each ends as it would alone,
// each report is whole, all three come from one run, and nothing of any
// run is left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "model.h"
#include "run.h"
#include "test_support.h"

namespace {

// Pairs large enough that runs overlap for a good part of their time.
constexpr int PAIR_LINES = 60000;
constexpr int PAIR_COUNT = 3;

std::string pair_lines(int pair, int side)
{
    std::string text;
    for (int i = 0; i < PAIR_LINES; i++) {
        int value = i * (pair + 2) + side * PAIR_LINES / 2;
        text += i % 4 == 0 ? "Pair" : "pair";
        text += std::to_string(pair);
        text += " line ";
        text += std::to_string(value);
        text += '\n';
    }
    return text;
}

std::string file_of(int pair, int side)
{
    return "p" + std::to_string(pair) + "_" + std::to_string(side + 1) + ".txt";
}

struct ConcurrentCase {
    const char* name;
    int runs;
    bool same_pair;  // every run on pair 0, or run k on pair k % PAIR_COUNT
    bool one_fails;  // the last run has a missing file2
};

const ConcurrentCase CASES[] = {
    {"2 runs of one pair", 2, true, false},
    {"4 runs of one pair", 4, true, false},
    {"2 runs of two pairs", 2, false, false},
    {"5 runs of three pairs", 5, false, false},
    {"8 runs of three pairs", 8, false, false},
    {"3 runs of three pairs, one failing", 3, false, true},
    {"6 runs of one pair, one failing", 6, true, true},
};

constexpr int ROUNDS = 3;

struct Triple {
    std::string unique1, unique2, common;
    bool operator==(const Triple& other) const = default;
};

class PairsiftConcurrent : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        for (int pair = 0; pair < PAIR_COUNT; pair++) {
            for (int side = 0; side < 2; side++) {
                raw[pair][side] = pair_lines(pair, side);
                put(file_of(pair, side), raw[pair][side]);
            }
            ModelReports want = model_reports(raw[pair][0], raw[pair][1], file_of(pair, 0), file_of(pair, 1));
            expected[pair] = Triple {want.unique1, want.unique2, want.common};
            statistics[pair] = model_statistics_line(raw[pair][0], file_of(pair, 0), static_cast<int>(RECORD_SIZE))
                + model_statistics_line(raw[pair][1], file_of(pair, 1), static_cast<int>(RECORD_SIZE)) + BANNER;
        }
    }

    std::set<std::string> inputs() const
    {
        std::set<std::string> names;
        for (int pair = 0; pair < PAIR_COUNT; pair++) {
            names.insert(file_of(pair, 0));
            names.insert(file_of(pair, 1));
        }
        return names;
    }

    void expect_only_inputs_and_reports(const std::string& context) const
    {
        std::set<std::string> want = inputs();
        want.insert(std::begin(REPORT_NAMES), std::end(REPORT_NAMES));
        std::vector<std::string> names = names_in_dir(dir);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want) << context;
    }

    Triple reports_now() const { return Triple {report("unique1"), report("unique2"), report("common")}; }

    std::string raw[PAIR_COUNT][2];
    Triple expected[PAIR_COUNT];
    std::string statistics[PAIR_COUNT];
};

} // namespace

TEST_F(PairsiftConcurrent, EachRunEndsAsAloneAndTheReportsAreOneRuns)
{
    for (const ConcurrentCase& c : CASES) {
        for (int round = 0; round < ROUNDS; round++) {
            std::string context = std::string(c.name) + ", round " + std::to_string(round);
            std::vector<int> pairs(c.runs);
            std::vector<RunResult> results(c.runs);
            std::vector<std::thread> threads;
            for (int k = 0; k < c.runs; k++) {
                pairs[k] = c.same_pair ? 0 : k % PAIR_COUNT;
                bool fails = c.one_fails && k == c.runs - 1;
                std::vector<std::string> args = {file_of(pairs[k], 0), fails ? "missing.txt" : file_of(pairs[k], 1)};
                threads.emplace_back([this, args, &results, k] { results[k] = run(args); });
            }
            for (std::thread& thread : threads)
                thread.join();
            std::vector<Triple> possible = {Triple {}};
            for (int k = 0; k < c.runs; k++) {
                if (c.one_fails && k == c.runs - 1) {
                    EXPECT_EQ(results[k].status, STATUS_FILE2_FAILED) << context << ", run " << k;
                    EXPECT_EQ(results[k].out, BANNER) << context << ", run " << k;
                    continue;
                }
                EXPECT_EQ(results[k].status, STATUS_OK) << context << ", run " << k;
                EXPECT_EQ(results[k].out, statistics[pairs[k]]) << context << ", run " << k;
                possible.push_back(expected[pairs[k]]);
            }
            // One run's three reports; the failing run's are all empty.
            Triple got = reports_now();
            bool one_runs = false;
            for (const Triple& want : possible)
                one_runs = one_runs || got == want;
            EXPECT_TRUE(one_runs) << context << ": reports of " << got.unique1.size() << ", " << got.unique2.size()
                                  << " and " << got.common.size() << " bytes are no one run's";
            expect_only_inputs_and_reports(context);
        }
    }
}

// No lock is held while an input is read: a run whose file1 is fed by
// another run in the same directory, as in
// `pairsift <(pairsift x y >/dev/null; cat common) z`, finishes.
TEST_F(PairsiftConcurrent, RunFedByAnotherRunInTheSameDirectoryFinishes)
{
    if (!running_native())
        GTEST_SKIP() << "under Wine a FIFO is opened by Wine's server, which the feeding run needs as well";
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    pid_t feeder = fork();
    ASSERT_GE(feeder, 0);
    if (feeder == 0) {
        RunResult inner = run({file_of(1, 0), file_of(1, 1)});
        // An outer run gone already would leave the open waiting for good.
        alarm(60);
        int out = open(path("fifo").c_str(), O_WRONLY);
        std::string common = read_file(path("common"));
        bool written = out >= 0 && write(out, common.data(), common.size()) == static_cast<ssize_t>(common.size());
        _exit(inner.status == STATUS_OK && written ? 0 : 1);
    }
    int outer = start_program(dir, {"fifo", file_of(2, 1)});
    // A hang would mean a lock held while reading: give up after a while.
    int status = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(outer, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(outer, SIGKILL);
            kill(feeder, SIGKILL);
            waitpid(outer, &status, 0);
            waitpid(feeder, nullptr, 0);
            FAIL() << "the run fed by another run never finished";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int feeder_status = -1;
    waitpid(feeder, &feeder_status, 0);
    ASSERT_TRUE(WIFEXITED(feeder_status) && WEXITSTATUS(feeder_status) == 0) << "the inner run failed";
    ASSERT_TRUE(WIFEXITED(status)) << "the outer run was stopped";
    EXPECT_EQ(WEXITSTATUS(status), STATUS_OK);
    expect_reports_as_model(expected[1].common, raw[2][1], "fifo", file_of(2, 1));
}
