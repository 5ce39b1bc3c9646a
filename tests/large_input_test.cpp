// Inputs larger than the memory the program may use, end to end: under an
// address space limit the run takes partitions on disk and must give the
// bytes of an unlimited run, and leave nothing of its own behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

#include "test_support.h"

namespace {

// Far less than the in-memory path needs for the inputs below, far more
// than the program needs to start.
constexpr unsigned long long TIGHT_ADDRESS_SPACE = 128ull << 20;

// Numbered lines in mixed case, with every third one also in the other
// file, so each report gets a share.
std::string numbered_lines(int count, int step, const char* word)
{
    std::string text;
    for (int i = 0; i < count; i++) {
        text += word;
        text += std::to_string(i * step);
        text += i % 5 == 0 ? "\r\n" : "\n";
    }
    return text;
}

class PairsiftLargeInput : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
        if (!running_directly())
            GTEST_SKIP() << "address space limits need the program run without a launcher";
    }

    struct Reports {
        RunResult result;
        std::string unique1, unique2, common;
    };

    Reports run_and_read(const std::vector<std::string>& args, const RunOptions& options)
    {
        Reports got;
        got.result = run(args, options);
        got.unique1 = report("unique1");
        got.unique2 = report("unique2");
        got.common = report("common");
        return got;
    }

    // Only the inputs and the reports are left: no scratch file.
    void expect_only(std::vector<std::string> names, const std::string& context = "")
    {
        names.insert(names.end(), {"common", "unique1", "unique2"});
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names_in_dir(dir), names) << context;
    }

    void expect_same(const Reports& limited, const Reports& unlimited, const std::string& context)
    {
        EXPECT_EQ(limited.result.status, 0) << context;
        EXPECT_EQ(limited.result.out, unlimited.result.out) << context;
        EXPECT_TRUE(limited.unique1 == unlimited.unique1) << context;
        EXPECT_TRUE(limited.unique2 == unlimited.unique2) << context;
        EXPECT_TRUE(limited.common == unlimited.common) << context;
    }
};

// Inputs whose in-memory run needs far more than the limit: the same
// bytes and statistics as without the limit, in either order, one of
// them a single line repeated over and over.
TEST_F(PairsiftLargeInput, SameBytesAsAnUnlimitedRun)
{
    put("big.txt", numbered_lines(3500000, 1, "Line "));
    put("other.txt", numbered_lines(600000, 3, "LINE "));
    std::string same;
    while (same.size() < (40u << 20))
        same += "a line that is repeated over and over\n";
    put("same.txt", same + "Line 7\n");
    RunOptions limited;
    limited.address_space_limit = TIGHT_ADDRESS_SPACE;
    const std::vector<std::string> pairs[] = {{"big.txt", "other.txt"}, {"other.txt", "big.txt"},
        {"same.txt", "big.txt"}, {"big.txt", "same.txt"}};
    for (const std::vector<std::string>& pair : pairs) {
        std::string context = pair[0] + " " + pair[1];
        Reports unlimited = run_and_read(pair, {});
        ASSERT_EQ(unlimited.result.status, 0) << context;
        expect_same(run_and_read(pair, limited), unlimited, context);
        expect_only({"big.txt", "other.txt", "same.txt"}, context);
    }
}

// Enough address space to load both inputs but not to index file2's
// lines: the run starts again in partitions and still succeeds.
TEST_F(PairsiftLargeInput, StorageRunningOutWhileMatching)
{
    std::string many;
    for (int i = 0; i < 4000000; i++) {
        many += 'l';
        many += std::to_string(i);
        many += '\n';
    }
    put("many.txt", many);
    put("one.txt", "l7\n");
    RunOptions limited;
    limited.address_space_limit = 140ull << 20;
    Reports unlimited = run_and_read({"one.txt", "many.txt"}, {});
    expect_same(run_and_read({"one.txt", "many.txt"}, limited), unlimited, "140 MB");
    expect_only({"many.txt", "one.txt"});
    // On one processor file1 comes to the partitions without records.
    limited.one_processor = true;
    expect_same(run_and_read({"one.txt", "many.txt"}, limited), unlimited, "140 MB, one processor");
    expect_only({"many.txt", "one.txt"}, "one processor");
}

// A FIFO cannot be read twice; on the partitioned path it is read once,
// through the same fixed buffer as a file.
TEST_F(PairsiftLargeInput, FifoInputOnThePartitionedPath)
{
    std::string big = numbered_lines(3500000, 1, "Line ");
    std::string small = numbered_lines(300000, 7, "line ");
    put("big.txt", big);
    put("small.txt", small);
    Reports unlimited = run_and_read({"big.txt", "small.txt"}, {});
    ASSERT_EQ(unlimited.result.status, 0);
    std::remove(path("small.txt").c_str());
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    int writer = start_fifo_writer(path("fifo"), {small}, 0, false);
    ASSERT_GE(writer, 0);
    RunOptions limited;
    limited.address_space_limit = TIGHT_ADDRESS_SPACE;
    Reports got = run_and_read({"big.txt", "fifo"}, limited);
    stop_fifo_writer(writer);
    EXPECT_EQ(got.result.status, 0);
    auto swap_name = [](std::string text) {
        for (size_t at; (at = text.find("small.txt")) != std::string::npos;)
            text.replace(at, 9, "fifo");
        return text;
    };
    EXPECT_EQ(got.result.out, swap_name(unlimited.result.out));
    EXPECT_TRUE(got.unique1 == unlimited.unique1);
    EXPECT_TRUE(got.unique2 == swap_name(unlimited.unique2));
    EXPECT_TRUE(got.common == swap_name(unlimited.common));
    expect_only({"big.txt", "fifo"});
}

// A run stopped while it works through its partitions removes every
// scratch file and leaves each report empty (there were none before), or
// whole where the stop came once the reports were in place; the stops
// come at a spread of moments over a whole run's length.
TEST_F(PairsiftLargeInput, StoppedRunLeavesNoScratchFile)
{
    put("big.txt", numbered_lines(3500000, 1, "Line "));
    put("other.txt", numbered_lines(600000, 3, "LINE "));
    RunOptions limited;
    limited.address_space_limit = TIGHT_ADDRESS_SPACE;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run({"big.txt", "other.txt"}, limited).status, 0);
    auto run_time = std::chrono::steady_clock::now() - start;
    std::string whole[REPORT_COUNT];
    for (int i = 0; i < REPORT_COUNT; i++)
        whole[i] = report(REPORT_NAMES[i]);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    const int moments = 6;
    int stopped = 0;
    for (int k = 0; k < moments; k++) {
        for (const char* name : REPORT_NAMES)
            std::remove(path(name).c_str());
        int signal_number = signals[k % std::size(signals)];
        int process = start_program(dir, {"big.txt", "other.txt"}, limited);
        std::this_thread::sleep_for(run_time * (k + 1) / (moments + 1));
        kill(process, signal_number);
        int wait_status = wait_program(process);
        std::string context = "signal " + std::to_string(signal_number) + " at moment " + std::to_string(k);
        if (WIFSIGNALED(wait_status)) {
            stopped++;
            EXPECT_EQ(WTERMSIG(wait_status), signal_number) << context;
            for (int i = 0; i < REPORT_COUNT; i++) {
                std::string got = report(REPORT_NAMES[i]);
                EXPECT_TRUE(got.empty() || got == whole[i])
                    << context << ": " << REPORT_NAMES[i] << " holds " << got.size() << " bytes";
            }
        }
        expect_only({"big.txt", "other.txt"}, context);
    }
    EXPECT_GT(stopped, 0) << "every stop came after the end";
}

using FaultsLargeInput = PairsiftLargeInput;

struct DiskFullCase {
    const char* file1;
    const char* file2;
    unsigned long long file_size_limit;
    int status;
    const char* stage;
};

// The disk filling up (each file limited in size, as a full disk stops
// it) while an input is spread over its partitions fails that input's
// load; while the partitions' entries are merged into the reports it
// fails the reports. The reports stay empty and no scratch file is left.
TEST_F(FaultsLargeInput, DiskFullWhilePartitioningOrMerging)
{
    put("big.txt", numbered_lines(3500000, 1, "Line "));
    put("small.txt", "Line 3\nline 4\n");
    put("copy.txt", numbered_lines(3500000, 1, "LINE "));
    const DiskFullCase cases[] = {
        {"big.txt", "small.txt", 64 << 10, 248, "spreading file1"},
        {"small.txt", "big.txt", 64 << 10, 247, "spreading file2"},
        {"big.txt", "copy.txt", 24 << 20, 246, "merging"},
    };
    for (const DiskFullCase& c : cases) {
        RunOptions limited;
        limited.address_space_limit = TIGHT_ADDRESS_SPACE;
        limited.file_size_limit = c.file_size_limit;
        RunResult result = run({c.file1, c.file2}, limited);
        EXPECT_EQ(result.status, c.status) << c.stage;
        EXPECT_EQ(result.out, BANNER) << c.stage;
        expect_reports_empty(c.stage);
        expect_only({"big.txt", "copy.txt", "small.txt"}, c.stage);
    }
}

// A disk with less room than the partitions need is found before any
// partition is written: file1 fails even when file2 is the large one
// (the disk filling while file2 is spread would fail file2), the reports
// are left empty and nothing else is written. The small disk is a tmpfs
// of 1 MB mounted in a mount namespace of the run's own.
TEST_F(FaultsLargeInput, DiskTooSmallForThePartitions)
{
    ASSERT_EQ(mkdir(path("disk").c_str(), 0700), 0);
    std::string probe = "cd '" + dir + "' && unshare -rm sh -c 'mount -t tmpfs -o size=1m tmpfs disk' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted in a namespace of its own here";
    put("big.txt", numbered_lines(3500000, 1, "Line "));
    put("small.txt", "Line 3\nline 4\n");
    const char* const orders[][2] = {{"big.txt", "small.txt"}, {"small.txt", "big.txt"}};
    for (const auto& order : orders) {
        std::string context = std::string(order[0]) + " " + order[1];
        // Inside the namespace: the run's status, then each file left on
        // the small disk with its size.
        std::string script = "mount -t tmpfs -o size=1m tmpfs disk || exit 1; cd disk; ulimit -v "
            + std::to_string(TIGHT_ADDRESS_SPACE >> 10) + "; \"" + program_command().back() + "\" ../" + order[0]
            + " ../" + order[1] + " >/dev/null; echo status $?; for f in *; do echo $f $(wc -c <$f); done";
        std::string command = "cd '" + dir + "' && unshare -rm sh -c '" + script + "'";
        FILE* run = popen(command.c_str(), "r");
        ASSERT_NE(run, nullptr) << context;
        std::string told;
        char piece[256];
        while (std::fgets(piece, sizeof piece, run) != nullptr)
            told += piece;
        EXPECT_EQ(pclose(run), 0) << context;
        EXPECT_EQ(told, "status 248\ncommon 0\nunique1 0\nunique2 0\n") << context;
    }
}

} // namespace
