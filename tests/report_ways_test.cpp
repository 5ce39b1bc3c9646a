// Each way a report can be written, through the program: over its old file
// (a report with one name), beside it with no name (a report with a second
// name), beside it under a name (the same where an unnamed file cannot be
// given a name: /proc hidden in a mount namespace of the run's own, or a
// FAT file system) and in place (a symbolic link). A run that succeeds
// leaves the new reports and nothing of its own; a run that fails, before
// it starts the reports or while it writes them, leaves every report empty
// and every other name of an old report as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "model.h"
#include "run.h"
#include "test_support.h"

namespace {

// What stands under a report's name before the run.
enum class Stands { alone, with_second_name, as_symlink };

struct WayCase {
    const char* label;
    Stands stands;
};

enum class Ending { succeeds, fails_before_start, fails_while_writing };

const Ending ENDINGS[] = {Ending::succeeds, Ending::fails_before_start, Ending::fails_while_writing};

const char* label_of(Ending ending)
{
    switch (ending) {
    case Ending::succeeds:
        return "succeeds";
    case Ending::fails_before_start:
        return "fails before the reports start";
    case Ending::fails_while_writing:
        return "fails while writing";
    }
    return "";
}

const std::string OLD_REPORT = "the old report\n";

// Many equal lines on both sides: `common` grows to a hundred times the
// inputs, past a file-size limit that the inputs and their partitions stay
// within.
std::string repeated(const std::string& line, int times, const std::string& last)
{
    std::string text;
    for (int i = 0; i < times; i++)
        text += line;
    return text + last;
}

const std::string FILE1 = repeated("same line\n", 100, "only in file1\n");
const std::string FILE2 = repeated("SAME LINE\n", 100, "only in file2\n");
const unsigned long long REPORT_SIZE_LIMIT = 32 * 1024;

// The run in a mount namespace of its own with an empty /proc, through
// which alone a file without a name can be given one. A program built
// with the address sanitizer cannot run so: its leak check reads /proc.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool RUNS_WITHOUT_PROC = false;
#else
constexpr bool RUNS_WITHOUT_PROC = true;
#endif
const char WITHOUT_PROC[] = "mount -t tmpfs tmpfs /proc && exec \"$@\"";

// The run on a FAT file system mounted from `fat.img` at `disk`, with the
// inputs and the old reports copied there; what it leaves is copied to
// `after` before the mount goes with the namespace.
const char ON_FAT[] = "mount -o loop -t vfat fat.img disk || exit 99; cp a.txt b.txt disk/ || exit 99; "
                      "for f in unique1 unique2 common; do printf 'the old report\\n' >disk/$f; done; "
                      "cd disk; \"$@\" >/dev/null; status=$?; cd ..; cp -r disk/. after/; umount disk; exit $status";

class PairsiftReportWays : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        put("a.txt", FILE1);
        put("b.txt", FILE2);
        ModelReports model = model_reports(FILE1, FILE2, "a.txt", "b.txt");
        wanted[UNIQUE1] = model.unique1;
        wanted[UNIQUE2] = model.unique2;
        wanted[COMMON] = model.common;
        ASSERT_GT(model.common.size(), REPORT_SIZE_LIMIT);
    }

    // Where the report's old bytes are: its own name, or its link's target.
    std::string old_file(const WayCase& c, const char* name) const
    {
        return path(std::string(c.stands == Stands::as_symlink ? "target-" : "") + name);
    }

    void put_old_reports(const WayCase& c) const
    {
        for (const char* name : REPORT_NAMES) {
            write_file(old_file(c, name), OLD_REPORT);
            if (c.stands == Stands::as_symlink) {
                ASSERT_EQ(symlink((std::string("target-") + name).c_str(), path(name).c_str()), 0);
            }
            if (c.stands == Stands::with_second_name) {
                ASSERT_EQ(link(path(name).c_str(), path(std::string("other-") + name).c_str()), 0);
            }
        }
    }

    // The program, run directly or through `sh -c script` inside a mount
    // namespace of its own (as root where the script mounts a disk).
    int run_ending(Ending ending, const char* script = nullptr, bool as_root = false) const
    {
        std::vector<std::string> args = {"a.txt", ending == Ending::fails_before_start ? "missing.txt" : "b.txt"};
        RunOptions options;
        if (ending == Ending::fails_while_writing)
            options.file_size_limit = REPORT_SIZE_LIMIT;
        if (script == nullptr)
            return run(args, options).status;
        std::vector<std::string> command = {"unshare", as_root ? "-m" : "-rm", "sh", "-c", script, "sh"};
        for (const std::string& word : program_command())
            command.push_back(word);
        return run_command(dir, command, args, options).status;
    }

    // Names in `where` that are neither the inputs nor the reports and
    // their links.
    std::set<std::string> stray_files(const std::string& where) const
    {
        std::set<std::string> stray;
        for (const std::string& name : names_in_dir(where))
            stray.insert(name);
        for (const char* known : {"a.txt", "b.txt"})
            stray.erase(known);
        for (const char* name : REPORT_NAMES) {
            stray.erase(name);
            stray.erase(std::string("other-") + name);
            stray.erase(std::string("target-") + name);
        }
        return stray;
    }

    // The reports the run left in `where`: new ones after a success, else
    // empty, other names and link targets as the case says, nothing else.
    void expect_left(const WayCase& c, Ending ending, int status, const std::string& where) const
    {
        std::string context = std::string(c.label) + ", " + label_of(ending);
        int wanted_status = ending == Ending::succeeds ? STATUS_OK
            : ending == Ending::fails_before_start     ? STATUS_FILE2_FAILED
                                                       : STATUS_REPORTS_NOT_WRITTEN;
        EXPECT_EQ(status, wanted_status) << context;
        for (int i = 0; i < REPORT_COUNT; i++) {
            const char* name = REPORT_NAMES[i];
            std::string at = where + "/" + name;
            std::string bytes_at = c.stands == Stands::as_symlink ? where + "/target-" + name : at;
            EXPECT_EQ(read_file(bytes_at), ending == Ending::succeeds ? wanted[i] : "") << context << ": " << name;
            if (c.stands == Stands::with_second_name) {
                EXPECT_EQ(read_file(where + "/other-" + name), OLD_REPORT) << context << ": " << name;
            }
            struct stat status_of_name;
            ASSERT_EQ(lstat(at.c_str(), &status_of_name), 0) << context << ": " << name;
            EXPECT_EQ(S_ISLNK(status_of_name.st_mode), c.stands == Stands::as_symlink) << context;
        }
        EXPECT_EQ(stray_files(where), std::set<std::string> {}) << context;
    }

    void remove_reports(const std::string& where) const
    {
        for (const char* name : REPORT_NAMES) {
            for (const char* prefix : {"", "other-", "target-"})
                unlink((where + "/" + prefix + name).c_str());
        }
    }

    // A file-size limit binds a launcher too, and the launcher's own files.
    static bool ending_applies(Ending ending)
    {
        return ending != Ending::fails_while_writing || running_directly();
    }

    std::string wanted[REPORT_COUNT];
};

} // namespace

// Over the old file where names can be swapped and the report has one
// name; beside it where it has another; in place through a link.
TEST_F(PairsiftReportWays, EachWayLeavesNewOrEmptyReportsAndNothingElse)
{
    if (!running_native())
        GTEST_SKIP() << "links between reports need this machine's files";
    const WayCase cases[] = {
        {"over the old file", Stands::alone},
        {"beside, with no name", Stands::with_second_name},
        {"in place, through a symbolic link", Stands::as_symlink},
    };
    for (const WayCase& c : cases) {
        for (Ending ending : ENDINGS) {
            if (!ending_applies(ending))
                continue;
            put_old_reports(c);
            expect_left(c, ending, run_ending(ending), dir);
            remove_reports(dir);
        }
    }
}

// Beside, under a name: a report with a second name where the new file
// cannot be given one later, /proc hidden from the run.
TEST_F(PairsiftReportWays, BesideUnderANameWithoutProc)
{
    if (!running_directly())
        GTEST_SKIP() << "the mount namespace needs a direct run";
    if (!RUNS_WITHOUT_PROC)
        GTEST_SKIP() << "the sanitizers' leak check needs /proc";
    if (std::system("unshare -rm sh -c 'mount -t tmpfs tmpfs /proc' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no /proc can be hidden in a mount namespace of its own here";
    const WayCase c = {"beside, under a name", Stands::with_second_name};
    for (Ending ending : ENDINGS) {
        put_old_reports(c);
        expect_left(c, ending, run_ending(ending, WITHOUT_PROC), dir);
        remove_reports(dir);
    }
}

// On FAT, where no file is made without a name: beside under a name where
// the kernel cannot swap two names there, else over the old file.
TEST_F(PairsiftReportWays, OnAFatFileSystem)
{
    if (!running_directly() || geteuid() != 0)
        GTEST_SKIP() << "mounting a FAT image needs a direct run as root";
    ASSERT_EQ(mkdir(path("disk").c_str(), 0700), 0);
    std::string make = "cd '" + dir
        + "' && truncate -s 4M fat.img && PATH=\"$PATH:/usr/sbin:/sbin\" mkfs.vfat fat.img >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP() << "no mkfs.vfat here (dosfstools)";
    std::string probe
        = "cd '" + dir + "' && unshare -m sh -c 'mount -o loop -t vfat fat.img disk && umount disk' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0)
        GTEST_SKIP() << "no FAT file system can be mounted in a namespace of its own here";
    const WayCase c = {"on FAT", Stands::alone};
    std::string after = path("after");
    for (Ending ending : ENDINGS) {
        if (!ending_applies(ending))
            continue;
        ASSERT_EQ(mkdir(after.c_str(), 0700), 0);
        int status = run_ending(ending, ON_FAT, true);
        ASSERT_NE(status, 99) << "the FAT image could not be mounted";
        expect_left(c, ending, status, after);
        remove_reports(after);
        unlink((after + "/a.txt").c_str());
        unlink((after + "/b.txt").c_str());
        ASSERT_EQ(rmdir(after.c_str()), 0) << "something else was left on the FAT disk";
    }
}
