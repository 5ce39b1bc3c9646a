// End-to-end: a report of an earlier run given as an input, by its own
// name, through a link, or fed through a FIFO, is read as it stood before
// the run, whole, and a run that fails leaves it as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run.h"
#include "test_support.h"

namespace {

// An earlier run's reports of some thousands of lines each, so that an
// input read as empty or cut short shows.
std::string earlier_input(int first, int count)
{
    std::string text;
    for (int i = first; i < first + count; i++)
        text += (i % 3 == 0 ? "Line " : "line ") + std::to_string(i) + "\n";
    return text;
}

struct ReportAsInputCase {
    const char* name;
    const char* file1;
    const char* file2;
    // The file whose bytes each input holds: a report, or an input file.
    const char* read1;
    const char* read2;
};

// "fifo" is fed by a writer that opens the file it copies only once the
// program has opened the FIFO: a `cat` of that file into it.
const ReportAsInputCase CASES[] = {
    {"unique1 as file1", "unique1", "new2.txt", "unique1", "new2.txt"},
    {"common as file2", "new1.txt", "common", "new1.txt", "common"},
    {"unique2 as file1, unique1 as file2", "unique2", "unique1", "unique2", "unique1"},
    {"unique1 and common", "unique1", "common", "unique1", "common"},
    {"a report as both inputs", "common", "common", "common", "common"},
    {"a hard link to unique2, and unique1", "u2.lnk", "unique1", "unique2", "unique1"},
    {"a symbolic link to common as file2", "new1.txt", "common.sym", "new1.txt", "common"},
    {"unique1, and a FIFO fed from new2.txt", "unique1", "fifo", "unique1", "new2.txt"},
    {"a FIFO fed from unique2, and common", "fifo", "common", "unique2", "common"},
    {"new1.txt, and a FIFO fed from common", "new1.txt", "fifo", "new1.txt", "common"},
};

class PairsiftReportAsInput : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        put("old1.txt", earlier_input(0, 3000));
        put("old2.txt", earlier_input(1500, 3000));
        put("new1.txt", earlier_input(700, 900));
        put("new2.txt", earlier_input(1000, 1200));
        ASSERT_EQ(run({"old1.txt", "old2.txt"}).status, STATUS_OK);
        for (int i = 0; i < REPORT_COUNT; i++)
            earlier[i] = report(REPORT_NAMES[i]);
    }

    void restore_earlier_reports() const
    {
        for (int i = 0; i < REPORT_COUNT; i++) {
            std::remove(path(REPORT_NAMES[i]).c_str());
            put(REPORT_NAMES[i], earlier[i]);
        }
        std::remove(path("u2.lnk").c_str());
        std::remove(path("common.sym").c_str());
        std::remove(path("fifo").c_str());
        ASSERT_EQ(link(path("unique2").c_str(), path("u2.lnk").c_str()), 0);
        ASSERT_EQ(symlink("common", path("common.sym").c_str()), 0);
        ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    }

    // The bytes a name held before the run.
    std::string before(const char* name) const
    {
        for (int i = 0; i < REPORT_COUNT; i++) {
            if (std::string(name) == REPORT_NAMES[i])
                return earlier[i];
        }
        return report(name);
    }

    // Copies `source` into the FIFO once a reader has opened it, as
    // `cat source > fifo` started beside the run would.
    int start_fifo_copy(const char* source) const
    {
        pid_t writer = fork();
        if (writer != 0)
            return writer;
        int out = open(path("fifo").c_str(), O_WRONLY);
        int in = open(path(source).c_str(), O_RDONLY);
        if (out < 0 || in < 0)
            _exit(1);
        char buffer[4096];
        ssize_t got;
        while ((got = read(in, buffer, sizeof buffer)) > 0) {
            if (write(out, buffer, static_cast<size_t>(got)) != got)
                _exit(1);
        }
        _exit(0);
    }

    std::string earlier[REPORT_COUNT];
};

} // namespace

TEST_F(PairsiftReportAsInput, EachInputReadAsItStoodBeforeTheRun)
{
    for (const ReportAsInputCase& c : CASES) {
        restore_earlier_reports();
        std::string raw1 = before(c.read1);
        std::string raw2 = before(c.read2);
        bool fed = std::string(c.file1) == "fifo" || std::string(c.file2) == "fifo";
        int writer = fed ? start_fifo_copy(std::string(c.file1) == "fifo" ? c.read1 : c.read2) : -1;
        RunResult result = run({c.file1, c.file2});
        if (writer >= 0)
            stop_fifo_writer(writer);
        ASSERT_EQ(result.status, STATUS_OK) << c.name;
        EXPECT_EQ(result.out,
            model_statistics_line(raw1, c.file1, static_cast<int>(RECORD_SIZE))
                + model_statistics_line(raw2, c.file2, static_cast<int>(RECORD_SIZE)) + BANNER)
            << c.name;
        expect_reports_as_model(raw1, raw2, c.file1, c.file2, c.name);
    }
}

// The input that is a report stays as it was; the other reports are
// emptied, as after any failed run.
TEST_F(PairsiftReportAsInput, FailedRunLeavesAReportThatIsAnInputAsItWas)
{
    struct FailedCase {
        const char* name;
        const char* file1;
        const char* file2;
        int status;
        const char* kept;
    };
    const FailedCase cases[] = {
        {"unique1, and file2 missing", "unique1", "missing.txt", STATUS_FILE2_FAILED, "unique1"},
        {"common, and file2 a directory", "common", "adir", STATUS_FILE2_FAILED, "common"},
        {"file1 missing, and unique2", "missing.txt", "unique2", STATUS_FILE1_FAILED, "unique2"},
    };
    ASSERT_EQ(mkdir(path("adir").c_str(), 0700), 0);
    for (const FailedCase& c : cases) {
        restore_earlier_reports();
        RunResult result = run({c.file1, c.file2});
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.out, BANNER) << c.name;
        for (int i = 0; i < REPORT_COUNT; i++) {
            std::string want = std::string(c.kept) == REPORT_NAMES[i] ? earlier[i] : "";
            EXPECT_TRUE(report(REPORT_NAMES[i]) == want) << c.name << ": " << REPORT_NAMES[i];
        }
    }
}
