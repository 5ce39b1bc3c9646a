#include "report_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "leftover_names.h"
#include "test_support.h"

namespace {

// A process id no system gives out: the run that made it has ended.
const std::string ENDED_RUN_TAG = ".2147483646";

std::string temporary_of(const char* name, const std::string& tag = ENDED_RUN_TAG)
{
    return std::string(TEMPORARY_PREFIX) + name + tag + TEMPORARY_SUFFIX;
}

// This test's parent stands for a run still alive: its id, with no start
// to tell it by.
std::string live_run_tag()
{
    return "." + std::to_string(getppid());
}

// A run that has ended, whose id is now the parent's: that process did not
// start a tick after the system did.
std::string reused_id_tag()
{
    return "." + std::to_string(getppid()) + "-1";
}

// This run's identity as its names carry it, `.1234-5678.`, which every
// temporary name of this run's holds.
std::string own_identity()
{
    char identity[RUN_TAG_SIZE_MAX];
    RunIdentity run;
    if (!this_run(&run))
        return "";
    size_t size = write_run_identity(run, identity);
    return "." + std::string(identity, size) + ".";
}

// The files in `dir` that carry this run's identity.
std::vector<std::string> files_of_this_run(const std::string& dir)
{
    std::vector<std::string> own;
    std::string identity = own_identity();
    std::string link_identity = "-" + identity.substr(1, identity.size() - 2) + "-";
    for (const std::string& name : names_in_dir(dir)) {
        if (name.find(identity) != std::string::npos || name.find(".pairsift" + link_identity) == 0)
            own.push_back(name);
    }
    return own;
}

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
    ASSERT_EQ(open_report_files(paths, DIRECTORY_LOCK_WAIT_MS, &reports), REPORT_COUNT);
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
    ASSERT_EQ(open_report_files(paths, DIRECTORY_LOCK_WAIT_MS, &reports), REPORT_COUNT);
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
        EXPECT_EQ(open_report_files(paths, DIRECTORY_LOCK_WAIT_MS, &reports), blocked);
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
    ASSERT_EQ(open_report_files(paths, DIRECTORY_LOCK_WAIT_MS, &reports), REPORT_COUNT);
    rewrite_report_files(&reports);
    for (int i = 0; i < REPORT_COUNT; i++)
        write_text(&reports.streams[i], "new\n", 4);
    EXPECT_EQ(finish_report_files(&reports, true), FinishStatus::failed);
    EXPECT_EQ(report("unique1"), "");
    EXPECT_EQ(report("unique2"), "");
    EXPECT_EQ(files_of_this_run(dir), std::vector<std::string> {});
}

namespace {

// What stands under a report's name before the run.
enum class OldReport {
    regular,
    missing,
    symlink,
    hard_link,
    leftover_temporary,
    leftover_untagged,
    leftover_of_reused_id,
    live_run,
    fifo
};

struct ReportCase {
    const char* label;
    OldReport old_report;
    // While the new report is being written, its name may read as the
    // old bytes or empty; a report written through in place shows what
    // has been written so far.
    bool written_in_place;
};

const ReportCase REPORT_CASES[] = {
    {"regular file", OldReport::regular, false},
    {"missing file", OldReport::missing, false},
    {"symlink to a file", OldReport::symlink, true},
    {"file with a second name", OldReport::hard_link, false},
    {"temporary file left by a killed run", OldReport::leftover_temporary, false},
    {"temporary file without a run's tag", OldReport::leftover_untagged, false},
    {"temporary file of a killed run whose id is given again", OldReport::leftover_of_reused_id, false},
    {"temporary file of a run still alive", OldReport::live_run, false},
    {"FIFO", OldReport::fifo, true},
};

const std::string OLD_BYTES = std::string(3000, 'o') + "\n";
const std::string NEW_BYTES = "new report\n";

class ReportWaysTest : public ReportFilesTest {
protected:
    void put_old_report(const ReportCase& c, const char* name)
    {
        std::string at = path(name);
        switch (c.old_report) {
        case OldReport::regular:
            put(name, OLD_BYTES);
            ASSERT_EQ(chmod(at.c_str(), 0640), 0);
            break;
        case OldReport::missing:
            break;
        case OldReport::symlink:
            put(std::string("target-") + name, OLD_BYTES);
            ASSERT_EQ(symlink((std::string("target-") + name).c_str(), at.c_str()), 0);
            break;
        case OldReport::hard_link:
            put(name, OLD_BYTES);
            ASSERT_EQ(link(at.c_str(), path(std::string("other-") + name).c_str()), 0);
            break;
        case OldReport::leftover_temporary:
            put(name, OLD_BYTES);
            put(temporary_of(name), "new bytes of a killed run" + OLD_BYTES);
            // A file of the run without a name of its own to keep.
            put(".pairsift-2147483646-1.tmp", "a killed run's link");
            break;
        case OldReport::leftover_untagged:
            put(name, OLD_BYTES);
            put(temporary_of(name, ""), "new bytes of a killed run" + OLD_BYTES);
            break;
        case OldReport::leftover_of_reused_id:
            put(name, OLD_BYTES);
            put(temporary_of(name, reused_id_tag()), "new bytes of a killed run" + OLD_BYTES);
            put(".pairsift" + reused_id_tag().replace(0, 1, "-") + "-1.tmp", "a killed run's link");
            break;
        case OldReport::live_run:
            put(name, OLD_BYTES);
            put(temporary_of(name, live_run_tag()), "another run's new report");
            put(".pairsift" + live_run_tag().replace(0, 1, "-") + "-1.tmp", "another run's link");
            break;
        case OldReport::fifo:
            ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
            break;
        }
    }

    // What the report's own name (or its target) holds now.
    std::string report_bytes(const ReportCase& c, const char* name) const
    {
        return c.old_report == OldReport::symlink ? report(std::string("target-") + name) : report(name);
    }

    // Nothing of this run's or of an ended run's; a live run's file is its
    // own, untouched.
    void expect_no_temporary_files(const ReportCase& c, const std::string& context) const
    {
        EXPECT_EQ(files_of_this_run(dir), std::vector<std::string> {}) << context;
        for (const char* name : REPORT_NAMES) {
            EXPECT_FALSE(file_exists(path(temporary_of(name)))) << context << ": " << name;
            // A name without a run's identity is nobody's that can be told,
            // maybe a user's: it stays.
            if (c.old_report == OldReport::leftover_untagged) {
                EXPECT_EQ(report(temporary_of(name, "")), "new bytes of a killed run" + OLD_BYTES) << context;
                unlink(path(temporary_of(name, "")).c_str());
            }
            if (c.old_report == OldReport::live_run) {
                EXPECT_EQ(report(temporary_of(name, live_run_tag())), "another run's new report") << context;
                unlink(path(temporary_of(name, live_run_tag())).c_str());
            }
        }
        EXPECT_FALSE(file_exists(path(".pairsift-2147483646-1.tmp"))) << context;
        for (const char* name : REPORT_NAMES)
            EXPECT_FALSE(file_exists(path(temporary_of(name, reused_id_tag())))) << context << ": " << name;
        EXPECT_FALSE(file_exists(path(".pairsift" + reused_id_tag().replace(0, 1, "-") + "-1.tmp"))) << context;
        std::string live_link = ".pairsift" + live_run_tag().replace(0, 1, "-") + "-1.tmp";
        if (c.old_report == OldReport::live_run) {
            EXPECT_EQ(report(live_link), "another run's link") << context;
            unlink(path(live_link).c_str());
        }
    }
};

// A FIFO report needs a reader while it is opened and written: opened
// here, before the run opens its reports, then read to the end apart.
struct FifoReader {
    std::string path;
    std::string bytes;
    std::thread thread;
};

void start_reader(FifoReader* reader)
{
    int fd = open(reader->path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << reader->path;
    ASSERT_EQ(fcntl(fd, F_SETFL, 0), 0);
    reader->thread = std::thread([reader, fd] {
        char buffer[4096];
        ssize_t got;
        // Until the run has opened it: before that a read finds no writer.
        while ((got = read(fd, buffer, sizeof buffer)) != 0 || reader->bytes.empty()) {
            if (got > 0)
                reader->bytes.append(buffer, static_cast<size_t>(got));
            else if (got == 0)
                usleep(1000);
        }
        close(fd);
    });
}

} // namespace

// Every way a report can stand: the new report ends up under its name
// (through a link, into a FIFO), a stop while it is written finds the
// name old or empty unless it is written through in place, and no
// temporary file is left, whether the run is kept or not.
TEST_F(ReportWaysTest, EachKindOfReportIsReplacedWholeOrWrittenThrough)
{
    for (const ReportCase& c : REPORT_CASES) {
        for (bool keep : {true, false}) {
            std::string context = std::string(c.label) + (keep ? ", kept" : ", not kept");
            if (c.old_report == OldReport::fifo && !keep)
                continue; // a FIFO holds nothing to empty
            for (const char* name : REPORT_NAMES)
                put_old_report(c, name);
            FifoReader readers[REPORT_COUNT];
            if (c.old_report == OldReport::fifo) {
                for (int i = 0; i < REPORT_COUNT; i++) {
                    readers[i].path = names[i];
                    start_reader(&readers[i]);
                }
            }
            ReportFiles reports;
            ASSERT_EQ(open_report_files(paths, DIRECTORY_LOCK_WAIT_MS, &reports), REPORT_COUNT) << context;
            rewrite_report_files(&reports);
            for (int i = 0; i < REPORT_COUNT; i++) {
                write_bytes(&reports.streams[i], NEW_BYTES.data(), NEW_BYTES.size());
                ASSERT_TRUE(flush_output(&reports.streams[i])) << context;
                if (c.old_report == OldReport::fifo)
                    continue;
                std::string during = report_bytes(c, REPORT_NAMES[i]);
                if (c.written_in_place) {
                    EXPECT_EQ(during, NEW_BYTES) << context;
                } else {
                    EXPECT_TRUE(during.empty() || during == OLD_BYTES)
                        << context << ": " << during.size() << " bytes while written";
                }
            }
            EXPECT_EQ(finish_report_files(&reports, keep), FinishStatus::written) << context;
            expect_no_temporary_files(c, context);
            for (int i = 0; i < REPORT_COUNT; i++) {
                const char* name = REPORT_NAMES[i];
                if (c.old_report == OldReport::fifo) {
                    readers[i].thread.join();
                    EXPECT_EQ(readers[i].bytes, NEW_BYTES) << context;
                    unlink(paths[i]);
                    continue;
                }
                EXPECT_EQ(report_bytes(c, name), keep ? NEW_BYTES : "") << context << ": " << name;
                struct stat status;
                ASSERT_EQ(lstat(paths[i], &status), 0) << context;
                if (c.old_report == OldReport::symlink) {
                    EXPECT_TRUE(S_ISLNK(status.st_mode)) << context;
                }
                if (c.old_report == OldReport::regular) {
                    EXPECT_EQ(status.st_mode & 07777, 0640u) << context;
                }
                if (c.old_report == OldReport::hard_link && keep) {
                    EXPECT_EQ(report(std::string("other-") + name), OLD_BYTES) << context;
                }
                unlink(paths[i]);
                unlink(path(std::string("target-") + name).c_str());
                unlink(path(std::string("other-") + name).c_str());
            }
        }
    }
}
