#include "report_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

namespace {

class ReportFilesTest : public ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        for (int i = 0; i < REPORT_COUNT; i++) {
            names[i] = path(REPORT_NAMES[i]);
            paths[i] = names[i].c_str();
        }
    }

    std::string names[REPORT_COUNT];
    const char* paths[REPORT_COUNT];
};

} // namespace

TEST_F(ReportFilesTest, OpeningKeepsOldBytesAndRewritingCutsThemOff)
{
    for (const char* name : REPORT_NAMES)
        put(name, std::string(5000, 'o') + "\n");
    ReportFiles reports;
    ASSERT_EQ(open_report_files(paths, &reports), REPORT_COUNT);
    for (const char* name : REPORT_NAMES)
        EXPECT_EQ(report(name), std::string(5000, 'o') + "\n");
    rewrite_report_files(&reports);
    for (int i = 0; i < REPORT_COUNT; i++)
        write_text(&reports.streams[i], REPORT_NAMES[i], std::strlen(REPORT_NAMES[i]));
    ASSERT_EQ(finish_report_files(&reports, true), FinishStatus::written);
    for (const char* name : REPORT_NAMES)
        EXPECT_EQ(report(name), name);
}

TEST_F(ReportFilesTest, NotKeptLeavesEveryReportEmpty)
{
    for (const char* name : REPORT_NAMES)
        put(name, "old\n");
    ReportFiles reports;
    ASSERT_EQ(open_report_files(paths, &reports), REPORT_COUNT);
    rewrite_report_files(&reports);
    write_text(&reports.streams[COMMON], "half a report\n", 14);
    EXPECT_EQ(finish_report_files(&reports, false), FinishStatus::written);
    for (const char* name : REPORT_NAMES)
        EXPECT_EQ(report(name), "") << name;
}

// The first report that cannot be opened is told by its index; those
// opened before it are held, and emptied when the run is not kept.
TEST_F(ReportFilesTest, FirstReportThatCannotBeOpened)
{
    for (int blocked = 0; blocked < REPORT_COUNT; blocked++) {
        for (int i = 0; i < REPORT_COUNT; i++) {
            unlink(paths[i]);
            rmdir(paths[i]);
            if (i == blocked) {
                ASSERT_EQ(mkdir(paths[i], 0700), 0);
            } else {
                put(REPORT_NAMES[i], "old\n");
            }
        }
        ReportFiles reports;
        EXPECT_EQ(open_report_files(paths, &reports), blocked);
        EXPECT_EQ(reports.open_count, blocked);
        finish_report_files(&reports, false);
        for (int i = 0; i < REPORT_COUNT; i++) {
            if (i != blocked) {
                EXPECT_EQ(report(REPORT_NAMES[i]), i < blocked ? "" : "old\n") << blocked << " " << i;
            }
        }
        rmdir(paths[blocked]);
    }
}

// A report on a full device fails the finish, and the others are emptied.
TEST_F(ReportFilesTest, FailedWriteEmptiesEveryReport)
{
    if (!file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    put("unique1", "old\n");
    put("unique2", "old\n");
    ASSERT_EQ(symlink("/dev/full", paths[COMMON]), 0);
    ReportFiles reports;
    ASSERT_EQ(open_report_files(paths, &reports), REPORT_COUNT);
    rewrite_report_files(&reports);
    for (int i = 0; i < REPORT_COUNT; i++)
        write_text(&reports.streams[i], "new\n", 4);
    EXPECT_EQ(finish_report_files(&reports, true), FinishStatus::failed);
    EXPECT_EQ(report("unique1"), "");
    EXPECT_EQ(report("unique2"), "");
}
