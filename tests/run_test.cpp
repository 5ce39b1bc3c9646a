// End-to-end: the built program in a scratch directory, its standard
// output, exit status and the three reports byte for byte.
#include "run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "model.h"
#include "test_support.h"

namespace {

const std::string USAGE_TEXT =
    "USAGE :: pairsift file1 file2\r\n"
    "\r\n"
    " file1 : Text file - input - filename\r\n"
    " file2 : Text file - input - filename\r\n"
    "\r\n"
    " Creates : unique1 - Text file - output - lines unique to file1\r\n"
    "           unique2 - Text file - output - lines unique to file2\r\n"
    "           common  - Text file - output - lines common to file1 and file2\r\n"
    "\r\n"
    " pairsift - PAIRed line SIFTer.  Intersection as in the intersection of 2 sets\r\n";

std::string statistics_of(const std::string& raw, const std::string& name)
{
    return model_statistics_line(raw, name, static_cast<int>(RECORD_SIZE));
}

class Pairsift : public ProgramTest {};

} // namespace

TEST_F(Pairsift, UsageWithTooFewArgumentsTouchesNoFile)
{
    const std::vector<std::string> arg_lists[] = {{}, {"a.txt"}};
    for (const std::vector<std::string>& args : arg_lists) {
        RunResult result = run(args);
        EXPECT_EQ(result.status, STATUS_USAGE);
        EXPECT_EQ(result.out, USAGE_TEXT + BANNER);
        expect_no_reports();
    }
    put("unique1", "kept\n");
    EXPECT_EQ(run({"unique1"}).status, STATUS_USAGE);
    EXPECT_EQ(report("unique1"), "kept\n");
}

TEST_F(Pairsift, WorkedExample)
{
    put_worked_example();
    RunResult result = run({"a.txt", "b.txt"});
    EXPECT_EQ(result.status, STATUS_OK);
    EXPECT_EQ(result.out, worked_example_stdout());
    expect_worked_example_reports();
}

TEST_F(Pairsift, ExtraArgumentsAreIgnored)
{
    put_worked_example();
    RunResult result = run({"a.txt", "b.txt", "missing.txt", "-x"});
    EXPECT_EQ(result.status, STATUS_OK);
    EXPECT_EQ(result.out, worked_example_stdout());
    expect_worked_example_reports();
}

// Every line with content matches itself, and each set lists all of the
// file's copies of the line, the opening one included.
TEST_F(Pairsift, FileComparedWithItself)
{
    const std::string text = WORKED_EXAMPLE_FILE1 + "APPLE\n";
    put("a.txt", text);
    RunResult result = run({"a.txt", "a.txt"});
    EXPECT_EQ(result.status, STATUS_OK);
    EXPECT_EQ(report("unique1"), unique_header("a.txt"));
    EXPECT_EQ(report("unique2"), unique_header("a.txt"));
    EXPECT_EQ(report("common"),
        common_header("a.txt", "a.txt")
            + "\r\n0\tapple\r\n0\tapple\r\n4\tAPPLE\r\n"
              "\r\n1\tBanana\r\n1\tBanana\r\n"
              "\r\n3\tcherry\r\n3\tcherry\r\n"
              "\r\n4\tAPPLE\r\n0\tapple\r\n4\tAPPLE\r\n");
    expect_reports_as_model(text, text, "a.txt", "a.txt");
}

TEST_F(Pairsift, CrLfAndLfInputsGiveTheSameReports)
{
    put("a.txt", "apple\r\nBanana\r\n\r\ncherry\r\n");
    put("b.txt", WORKED_EXAMPLE_FILE2);
    ASSERT_EQ(run({"a.txt", "b.txt"}).status, STATUS_OK);
    expect_worked_example_reports();
}

TEST_F(Pairsift, CtrlZEndsAnInput)
{
    const std::string raw1("apple\n\x1a" "date\n", 12);
    const std::string raw2 = "date\napple\n";
    put("a.txt", raw1);
    put("b.txt", raw2);
    RunResult result = run({"a.txt", "b.txt"});
    ASSERT_EQ(result.status, STATUS_OK);
    EXPECT_EQ(report("unique2"), unique_header("b.txt") + "0\tdate\r\n");
    EXPECT_EQ(result.out,
        std::string(RECORD_SIZE == 14 ? "35" : "39") + " bytes used to handle 1 lines in a.txt\r\n"
            + statistics_of(raw2, "b.txt") + BANNER);
    expect_reports_as_model(raw1, raw2, "a.txt", "b.txt");
}

// Console errors are ignored: a closed standard output neither kills the
// run nor changes its status.
TEST_F(Pairsift, ClosedStandardOutputLeavesStatusAndReports)
{
    put_worked_example();
    RunOptions closed;
    closed.stdout_closed = true;
    EXPECT_EQ(run({"a.txt", "b.txt"}, closed).status, STATUS_OK);
    expect_worked_example_reports();
    EXPECT_EQ(run({"a.txt"}, closed).status, STATUS_USAGE);
}

struct FailureCase {
    const char* name;
    const char* file1;
    const char* file2;
    int status;
};

TEST_F(Pairsift, InputsThatCannotBeLoadedLeaveEmptyReports)
{
    const FailureCase cases[] = {
        {"file1 missing", "missing.txt", "b.txt", STATUS_FILE1_FAILED},
        {"file2 missing", "a.txt", "missing.txt", STATUS_FILE2_FAILED},
        {"file1 a directory", "adir", "b.txt", STATUS_FILE1_FAILED},
        {"file2 a directory", "a.txt", "adir", STATUS_FILE2_FAILED},
    };
    put_worked_example();
    ASSERT_EQ(mkdir(path("adir").c_str(), 0700), 0);
    for (const FailureCase& c : cases) {
        for (const char* name : REPORT_NAMES) {
            put(name, "an earlier run's report\n");
            // As a killed run leaves it (a process id no system gives
            // out): a failed run removes it too.
            put(std::string(".") + name + ".2147483646.pairsift-tmp", "a killed run's report\n");
        }
        RunResult result = run({c.file1, c.file2});
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.out, BANNER) << c.name;
        expect_reports_empty(c.name);
        for (const char* name : REPORT_NAMES)
            EXPECT_FALSE(file_exists(path(std::string(".") + name + ".2147483646.pairsift-tmp"))) << c.name << ": " << name;
    }
}

// A report that cannot be created fails with its own status; the ones
// opened before it are left empty, the ones after it untouched.
TEST_F(Pairsift, ReportThatCannotBeCreated)
{
    const int statuses[] = {STATUS_UNIQUE1_FAILED, STATUS_UNIQUE2_FAILED, STATUS_COMMON_FAILED};
    put_worked_example();
    for (int blocked = 0; blocked < 3; blocked++) {
        // A directory where the report should be: no program can create it.
        for (int i = 0; i < 3; i++) {
            std::string report_path = path(REPORT_NAMES[i]);
            ASSERT_TRUE(std::remove(report_path.c_str()) == 0 || errno == ENOENT) << report_path;
            if (i == blocked)
                ASSERT_EQ(mkdir(report_path.c_str(), 0700), 0);
            else
                put(REPORT_NAMES[i], "old\n");
            // As a killed run leaves it, under a process id no system gives out.
            put(std::string(".") + REPORT_NAMES[i] + ".2147483646.pairsift-tmp", "a killed run's report\n");
        }
        RunResult result = run({"a.txt", "b.txt"});
        EXPECT_EQ(result.status, statuses[blocked]) << REPORT_NAMES[blocked];
        EXPECT_EQ(result.out, BANNER) << REPORT_NAMES[blocked];
        // No hidden file of any report is left, opened or not.
        EXPECT_EQ(names_in_dir(dir), (std::vector<std::string> {"a.txt", "b.txt", "common", "unique1", "unique2"}))
            << REPORT_NAMES[blocked];
        for (int i = 0; i < 3; i++) {
            if (i != blocked) {
                EXPECT_EQ(report(REPORT_NAMES[i]), i < blocked ? "" : "old\n")
                    << REPORT_NAMES[blocked] << " blocked: " << REPORT_NAMES[i];
            }
        }
    }
    // The inputs were never touched: with the way clear the same run succeeds.
    ASSERT_EQ(std::remove(path("common").c_str()), 0);
    RunResult result = run({"a.txt", "b.txt"});
    EXPECT_EQ(result.status, STATUS_OK);
    EXPECT_EQ(result.out, worked_example_stdout());
    expect_worked_example_reports();
}

// An input named like a report is read before that report is emptied.
TEST_F(Pairsift, InputNamedLikeAReportIsReadFirst)
{
    const std::string old_unique1 = "Lines unique to x\r\n\r\n0\tapple\r\n";
    const std::string old_common = "old common\r\nBANANA\r\n";
    put("unique1", old_unique1);
    put("common", old_common);
    RunResult result = run({"unique1", "common"});
    ASSERT_EQ(result.status, STATUS_OK);
    expect_reports_as_model(old_unique1, old_common, "unique1", "common");
    EXPECT_EQ(result.out, statistics_of(old_unique1, "unique1") + statistics_of(old_common, "common") + BANNER);
}

// Old reports longer than the new: none of their bytes may survive, nor
// when an input is itself a large old report.
TEST_F(Pairsift, LargeOldReportsLeaveNothingBehind)
{
    std::string big_common;
    for (int i = 0; big_common.size() < (6u << 20); i++)
        big_common += "old set line " + std::to_string(i) + "\n";
    put("unique1", std::string(5u << 20, 'u') + "\n");
    put("unique2", std::string(5u << 20, 'v') + "\n");
    put("common", big_common);
    put_worked_example();
    ASSERT_EQ(run({"a.txt", "b.txt"}).status, STATUS_OK);
    expect_worked_example_reports();

    put("unique1", std::string(5u << 20, 'u') + "\n");
    put("common", big_common);
    ASSERT_EQ(run({"common", "b.txt"}).status, STATUS_OK);
    expect_reports_as_model(big_common, WORKED_EXAMPLE_FILE2, "common", "b.txt");
}

TEST_F(Pairsift, LongLinesKeepTheirNumbersAndMatchWhole)
{
    std::string long_a = std::string(2047, 'x') + std::string(3000, 'Y');
    std::string long_b = std::string(2047, 'X') + std::string(3000, 'y');
    const std::string raw1 = long_a + "\nshort\n" + std::string(2047, 'x') + "\n";
    const std::string raw2 = "short\n" + long_b + "\n";
    put("a.txt", raw1);
    put("b.txt", raw2);
    ASSERT_EQ(run({"a.txt", "b.txt"}).status, STATUS_OK);
    EXPECT_EQ(report("unique1"), unique_header("a.txt") + "2\t" + std::string(2047, 'x') + "\r\n");
    EXPECT_EQ(report("common"),
        common_header("a.txt", "b.txt") + "\r\n0\t" + long_a + "\r\n1\t" + long_b + "\r\n\r\n1\tshort\r\n0\tshort\r\n");
    EXPECT_EQ(report("unique2"), unique_header("b.txt"));
    expect_reports_as_model(raw1, raw2, "a.txt", "b.txt");
}

// A pair large enough for several threads, each writing its shares of the
// reports at offsets through the system's own calls: repeats in both
// files, sets of several matches, blank lines and lines of each file
// alone, in the model's bytes.
TEST_F(Pairsift, PairLargeEnoughForThreadsAsModel)
{
    std::string raw1, raw2;
    for (int i = 0; i < 200000; i++) {
        raw1 += i % 9 == 0 ? std::string("  \n") : (i % 2 ? "Item " : "ITEM ") + std::to_string(i * 7919LL % 150000) + "\n";
        raw2 += (i % 3 ? "item " : "iTEM ") + std::to_string(i * 104729LL % 170000 + 20000) + "\n";
    }
    put("a.txt", raw1);
    put("b.txt", raw2);
    ASSERT_EQ(run({"a.txt", "b.txt"}).status, STATUS_OK);
    expect_reports_as_model(raw1, raw2, "a.txt", "b.txt");
}

TEST_F(Pairsift, NulBytesAreKeptAndCompared)
{
    const std::string raw1("a\0b\nA\0c\n\0\n", 11);
    const std::string raw2("A\0B\nzz\n", 7);
    put("a.txt", raw1);
    put("b.txt", raw2);
    ASSERT_EQ(run({"a.txt", "b.txt"}).status, STATUS_OK);
    EXPECT_EQ(report("unique1"), unique_header("a.txt") + std::string("1\tA\0c\r\n", 7));
    EXPECT_EQ(report("common"), common_header("a.txt", "b.txt") + std::string("\r\n0\ta\0b\r\n0\tA\0B\r\n", 16));
    EXPECT_EQ(report("unique2"), unique_header("b.txt") + "1\tzz\r\n");
    expect_reports_as_model(raw1, raw2, "a.txt", "b.txt");
}

TEST_F(Pairsift, LastLineWithoutLineFeedMatchesAndEnds)
{
    put("a.txt", "apple\ncherry");
    put("b.txt", "cherry\napple");
    ASSERT_EQ(run({"a.txt", "b.txt"}).status, STATUS_OK);
    EXPECT_EQ(report("common"),
        common_header("a.txt", "b.txt") + "\r\n0\tapple\r\n1\tapple\r\n\r\n1\tcherry\r\n0\tcherry\r\n");
    EXPECT_EQ(report("unique1"), unique_header("a.txt"));
    EXPECT_EQ(report("unique2"), unique_header("b.txt"));
}

TEST_F(Pairsift, EachReportOnAFullDeviceFailsTheRun)
{
    // Under Wine the Windows program follows the link to the Linux device.
    if (!file_exists("/dev/full"))
        GTEST_SKIP() << "needs /dev/full";
    put_worked_example();
    for (const char* full : REPORT_NAMES) {
        for (const char* name : REPORT_NAMES) {
            unlink(path(name).c_str());
            if (name == full) {
                ASSERT_EQ(symlink("/dev/full", path(name).c_str()), 0);
            }
        }
        RunResult result = run({"a.txt", "b.txt"});
        EXPECT_EQ(result.status, STATUS_REPORTS_NOT_WRITTEN) << full;
        EXPECT_EQ(result.out, BANNER) << full;
        for (const char* name : REPORT_NAMES) {
            if (name != full) {
                EXPECT_EQ(report(name), "") << full << ": " << name;
            }
        }
    }
}

// A report that is a symbolic link cannot be renamed over: the new
// report goes through the link into its target, and the link stays.
TEST_F(Pairsift, ReportThatIsASymlinkIsWrittenThroughIt)
{
    // Wine shows a Linux link to the Windows program as a plain file, not
    // as the reparse point a Windows link is.
    if (!running_native())
        GTEST_SKIP() << "a Linux link is no Windows link";
    put_worked_example();
    ASSERT_EQ(mkdir(path("kept").c_str(), 0700), 0);
    for (const char* name : REPORT_NAMES) {
        put(std::string("kept/") + name, std::string(3000, 'o') + "\n");
        ASSERT_EQ(symlink((std::string("kept/") + name).c_str(), path(name).c_str()), 0);
    }
    ASSERT_EQ(run({"a.txt", "b.txt"}).status, STATUS_OK);
    EXPECT_EQ(report("kept/unique1"), WORKED_EXAMPLE_UNIQUE1);
    EXPECT_EQ(report("kept/unique2"), WORKED_EXAMPLE_UNIQUE2);
    EXPECT_EQ(report("kept/common"), WORKED_EXAMPLE_COMMON);
    for (const char* name : REPORT_NAMES) {
        struct stat status;
        ASSERT_EQ(lstat(path(name).c_str(), &status), 0) << name;
        EXPECT_TRUE(S_ISLNK(status.st_mode)) << name;
    }
}

TEST_F(Pairsift, StandardInputAsInput)
{
    if (!running_native())
        GTEST_SKIP() << "/dev/stdin is no file name for a Windows program";
    put_worked_example();
    RunOptions from_a;
    from_a.stdin_path = path("a.txt");
    ASSERT_EQ(run({"/dev/stdin", "b.txt"}, from_a).status, STATUS_OK);
    expect_reports_as_model(WORKED_EXAMPLE_FILE1, WORKED_EXAMPLE_FILE2, "/dev/stdin", "b.txt");
}

// Under Wine too: the Windows program reads the FIFO through a handle.
TEST_F(Pairsift, FifoAsInput)
{
    put("a.txt", WORKED_EXAMPLE_FILE1);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    int writer = start_fifo_writer(path("fifo"), {WORKED_EXAMPLE_FILE2}, 0, false);
    ASSERT_GE(writer, 0);
    RunResult result = run({"a.txt", "fifo"});
    stop_fifo_writer(writer);
    ASSERT_EQ(result.status, STATUS_OK);
    EXPECT_EQ(result.out, statistics_of(WORKED_EXAMPLE_FILE1, "a.txt") + statistics_of(WORKED_EXAMPLE_FILE2, "fifo") + BANNER);
    expect_reports_as_model(WORKED_EXAMPLE_FILE1, WORKED_EXAMPLE_FILE2, "a.txt", "fifo");
}

struct NamePair {
    const char* file1;
    const char* file2;
};

// Names are used exactly as typed and printed back as the same bytes:
// spaces, letters outside the Windows code page, and characters beyond
// 16 bits, which Windows hands over as surrogate pairs.
TEST_F(Pairsift, FileNamesWithSpacesAndNonAsciiLetters)
{
    const NamePair cases[] = {
        {"with space.txt", "b.txt"},
        {"Ärger ©.txt", "Ärger © 2.txt"},
        {"Ωμέγα.txt", "日本語 テキスト.txt"},
        {"😀 grin.txt", "naïve😀.txt"},
    };
    for (const NamePair& c : cases) {
        put(c.file1, WORKED_EXAMPLE_FILE1);
        put(c.file2, WORKED_EXAMPLE_FILE2);
        RunResult result = run({c.file1, c.file2});
        EXPECT_EQ(result.status, STATUS_OK) << c.file1;
        EXPECT_EQ(result.out,
            statistics_of(WORKED_EXAMPLE_FILE1, c.file1) + statistics_of(WORKED_EXAMPLE_FILE2, c.file2) + BANNER)
            << c.file1;
        expect_reports_as_model(WORKED_EXAMPLE_FILE1, WORKED_EXAMPLE_FILE2, c.file1, c.file2, c.file1);
    }
}

// A pattern is a name like any other: no runtime expands it.
TEST_F(Pairsift, WildcardsAreNotExpanded)
{
    put_worked_example();
    RunResult result = run({"*.txt", "b.txt"});
    EXPECT_EQ(result.status, STATUS_FILE1_FAILED);
    EXPECT_EQ(result.out, BANNER);
    result = run({"a.txt", "?.txt"});
    EXPECT_EQ(result.status, STATUS_FILE2_FAILED);
    EXPECT_EQ(result.out, BANNER);
}
