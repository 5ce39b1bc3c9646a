// Inputs that will not hold still, end to end: a regular file that another
// process cuts or extends while the run reads it, pipes larger than the
// memory the run may use, and a device that never ends. A run either
// reads an input whole, as it was when it was opened, or fails its load;
// it never succeeds on part of one, and never leaves a scratch file.
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "line_list.h"
#include "model.h"
#include "test_support.h"

namespace {

std::string statistics_of(const std::string& raw, const std::string& name)
{
    return model_statistics_line(raw, name, static_cast<int>(RECORD_SIZE));
}

// Numbered lines of about `size` bytes, in mixed case and with CR LF now
// and then, every third number shared with the other word's lines.
std::string numbered_lines(size_t size, int step, const char* word)
{
    std::string text;
    for (int i = 0; text.size() < size; i++) {
        text += word;
        text += std::to_string(i * step);
        text += i % 5 == 0 ? "\r\n" : "\n";
    }
    return text;
}

// How another process changes a regular input once the run has it open.
enum class Change { cut_to_half, emptied, grown };

// What the input holds once changed.
std::string changed(const std::string& raw, Change change, const std::string& added)
{
    switch (change) {
    case Change::cut_to_half:
        return raw.substr(0, raw.size() / 2);
    case Change::emptied:
        return "";
    case Change::grown:
        break;
    }
    return raw + added;
}

bool apply_change(const std::string& file, const std::string& raw, Change change, const std::string& added)
{
    if (change != Change::grown)
        return truncate(file.c_str(), static_cast<off_t>(changed(raw, change, added).size())) == 0;
    int fd = open(file.c_str(), O_WRONLY | O_APPEND);
    bool written = fd >= 0 && write(fd, added.data(), added.size()) == static_cast<ssize_t>(added.size());
    return fd >= 0 && close(fd) == 0 && written;
}

bool write_whole(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

// Feeds file1 through `fifo`: `first`, far more than a pipe holds, so
// that once it is written the run is reading file1 and has opened file2
// (a regular file is opened with file1, before either is read); then
// changes `file` and sends `rest`. Exits 0 when all of it happened.
pid_t start_feeder_that_changes(const std::string& fifo, const std::string& first, const std::string& rest,
    const std::string& file, const std::string& raw, Change change, const std::string& added)
{
    pid_t feeder = fork();
    if (feeder != 0)
        return feeder;
    std::signal(SIGPIPE, SIG_IGN);
    int fd = open(fifo.c_str(), O_WRONLY);
    bool done = fd >= 0 && write_whole(fd, first) && apply_change(file, raw, change, added) && write_whole(fd, rest);
    _exit(done && close(fd) == 0 ? 0 : 1);
}

// Changes `file` as soon as the run first reads `watched`: past the
// opens of both inputs, and before the run has read all of `file`.
pid_t start_changer_on_first_read(const std::string& watched, const std::string& file, const std::string& raw,
    Change change, const std::string& added)
{
    int watch_fd = inotify_init1(IN_CLOEXEC);
    if (watch_fd < 0 || inotify_add_watch(watch_fd, watched.c_str(), IN_ACCESS) < 0)
        return -1;
    pid_t changer = fork();
    if (changer != 0) {
        close(watch_fd);
        return changer;
    }
    // A run that never reads the file fails the case, not hangs it.
    struct pollfd watch = {watch_fd, POLLIN, 0};
    char event[sizeof(struct inotify_event) + 256];
    if (poll(&watch, 1, 60000) != 1 || read(watch_fd, event, sizeof event) <= 0)
        _exit(1);
    _exit(apply_change(file, raw, change, added) ? 0 : 1);
}

// Wine reads the first bytes of the files it is given at moments of its
// own (23 bytes at offset 0, under strace), so a first read does not tell
// when the program reads an input.
const char* const WINE_READS_FIRST = "a change on the first read needs a native run: Wine reads the files first";

bool exited_cleanly(pid_t process)
{
    int status = 0;
    while (waitpid(process, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class PairsiftUnsteadyInput : public ProgramTest {
protected:
    // Only these names and the reports are in the directory: no scratch
    // file is left.
    void expect_only(std::vector<std::string> names, const std::string& context) const
    {
        names.insert(names.end(), {"common", "unique1", "unique2"});
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names_in_dir(dir), names) << context;
    }

    // A failed load: the banner alone, and each report empty but for
    // those that are inputs, left as they stand (`inputs`: name, bytes).
    void expect_failed_load(const RunResult& result, int status,
        const std::vector<std::pair<std::string, std::string>>& inputs, const std::string& context) const
    {
        EXPECT_EQ(result.status, status) << context;
        EXPECT_EQ(result.out, BANNER) << context;
        for (const char* name : REPORT_NAMES) {
            std::string got = report(name);
            std::string expected;
            for (const auto& input : inputs) {
                if (input.first == name)
                    expected = input.second;
            }
            EXPECT_TRUE(got == expected) << context << ": " << name << " holds " << got.size() << " bytes";
        }
    }
};

struct ChangedFile2Case {
    const char* name;
    const char* file2; // a plain input, or a report, which is copied rather than mapped
    Change change;
};

// File2 is opened with file1 and read only once file1, fed through a
// FIFO, is read; another process changes file2 in between, surely after
// the run has learnt its size. A file2 cut or emptied fails its load
// with 247; one that grew is read as it was at the open, no further.
TEST_F(PairsiftUnsteadyInput, File2ChangedAfterItWasOpened)
{
    if (!running_native())
        GTEST_SKIP() << "FIFOs need a native run";
    const std::string first = numbered_lines(4u << 20, 3, "Line ");
    const std::string rest = "LINE 6\nlast line of file1\n";
    const std::string raw1 = first + rest;
    const std::string raw2 = numbered_lines(3u << 20, 2, "line ");
    const std::string added = "last line of file1\nLINE 3\n";
    const ChangedFile2Case cases[] = {
        {"cut to half", "b.txt", Change::cut_to_half},
        {"emptied", "b.txt", Change::emptied},
        {"grown", "b.txt", Change::grown},
        {"a report, cut to half", "common", Change::cut_to_half},
        {"a report, grown", "common", Change::grown},
    };
    for (const ChangedFile2Case& c : cases) {
        for (const char* name : REPORT_NAMES)
            put(name, "an earlier run's report\r\n");
        unlink(path("b.txt").c_str());
        put(c.file2, raw2);
        unlink(path("feed").c_str());
        ASSERT_EQ(mkfifo(path("feed").c_str(), 0600), 0);
        pid_t feeder = start_feeder_that_changes(path("feed"), first, rest, path(c.file2), raw2, c.change, added);
        ASSERT_GE(feeder, 0);
        RunResult result = run({"feed", c.file2});
        // A run that never opened the FIFO would leave the feeder blocked.
        int release = open(path("feed").c_str(), O_RDONLY | O_NONBLOCK);
        bool fed = exited_cleanly(feeder);
        if (release >= 0)
            close(release);
        ASSERT_TRUE(fed) << c.name << ": file2 was not changed while file1 was fed";
        std::vector<std::string> inputs = {"feed"};
        if (std::string(c.file2) != "common")
            inputs.push_back(c.file2);
        if (c.change == Change::grown) {
            EXPECT_EQ(result.status, STATUS_OK) << c.name;
            EXPECT_EQ(result.out, statistics_of(raw1, "feed") + statistics_of(raw2, c.file2) + BANNER) << c.name;
            expect_reports_as_model(raw1, raw2, "feed", c.file2, c.name);
        } else {
            expect_failed_load(result, STATUS_FILE2_FAILED, {{c.file2, changed(raw2, c.change, added)}}, c.name);
        }
        expect_only(inputs, c.name);
    }
}

struct ChangedFile1Case {
    const char* name;
    Change change;
};

// A partitioned run (the test build held to partitions, or the inputs far
// larger than the address space left) reads file1 through a fixed
// buffer; another process changes it on the run's first read of it, with
// nearly all of its 64 MB still to come. Cut or emptied, file1 fails its
// load with 248; grown, it is read as it was at the open, and the reports
// are those of a run on the file unchanged.
TEST_F(PairsiftUnsteadyInput, File1ChangedWhilePartitionsReadIt)
{
    if (!running_native())
        GTEST_SKIP() << WINE_READS_FIRST;
    RunOptions limited;
    if (!partitioned_path_forced()) {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
        if (!running_directly())
            GTEST_SKIP() << "address space limits need the program run without a launcher; "
                            "the partitioned pass makes the case under valgrind";
        limited.address_space_limit = 60ull << 20;
    }
    const std::string raw1 = numbered_lines(64u << 20, 1, "Line ");
    const std::string raw2 = numbered_lines(1u << 20, 7, "LINE ");
    const std::string added = "a line added while file1 was read\nLine 14\n";
    put("a.txt", raw1);
    put("b.txt", raw2);
    RunResult unchanged = run({"a.txt", "b.txt"}, limited);
    ASSERT_EQ(unchanged.status, STATUS_OK);
    std::string reports[REPORT_COUNT];
    for (int i = 0; i < REPORT_COUNT; i++)
        reports[i] = report(REPORT_NAMES[i]);
    const ChangedFile1Case cases[] = {
        {"emptied", Change::emptied},
        {"cut to half", Change::cut_to_half},
        {"grown", Change::grown},
    };
    for (const ChangedFile1Case& c : cases) {
        put("a.txt", raw1);
        pid_t changer = start_changer_on_first_read(path("a.txt"), path("a.txt"), raw1, c.change, added);
        ASSERT_GE(changer, 0) << c.name;
        RunResult result = run({"a.txt", "b.txt"}, limited);
        ASSERT_TRUE(exited_cleanly(changer)) << c.name << ": file1 was not changed";
        if (c.change == Change::grown) {
            EXPECT_EQ(result.status, STATUS_OK) << c.name;
            EXPECT_EQ(result.out, unchanged.out) << c.name;
            for (int i = 0; i < REPORT_COUNT; i++)
                EXPECT_TRUE(report(REPORT_NAMES[i]) == reports[i]) << c.name << ": " << REPORT_NAMES[i];
        } else {
            expect_failed_load(result, STATUS_FILE1_FAILED, {}, c.name);
        }
        expect_only({"a.txt", "b.txt"}, c.name);
    }
}

struct ChangedWhileFile1IsReadCase {
    const char* name;
    const char* file2; // a plain input, mapped, or a report, copied
    Change change;
};

// In memory, file2 is opened with file1 and read once file1 is loaded.
// File1 is a report of 48 MB, so copied rather than mapped, and another
// process changes file2 on the run's first read of file1 (no FIFO needed). A file2 cut or
// emptied fails its load with 247, each input report left as it stands;
// one that grew is read as it was at the open, no further.
TEST_F(PairsiftUnsteadyInput, File2ChangedWhileFile1IsRead)
{
    if (partitioned_path_forced())
        GTEST_SKIP() << "the partitions read both inputs at once; File1ChangedWhilePartitionsReadIt changes one there";
    if (!running_native())
        GTEST_SKIP() << WINE_READS_FIRST;
    const std::string raw1 = numbered_lines(48u << 20, 3, "Line ");
    const std::string raw2 = numbered_lines(3u << 20, 2, "line ");
    const std::string added = "a line added while file1 was read\nLINE 3\n";
    const ChangedWhileFile1IsReadCase cases[] = {
        {"cut to half", "b.txt", Change::cut_to_half},
        {"emptied", "b.txt", Change::emptied},
        {"grown", "b.txt", Change::grown},
        {"a report, cut to half", "common", Change::cut_to_half},
        {"a report, emptied", "common", Change::emptied},
        {"a report, grown", "common", Change::grown},
    };
    for (const ChangedWhileFile1IsReadCase& c : cases) {
        for (const char* name : REPORT_NAMES)
            put(name, "an earlier run's report\r\n");
        unlink(path("b.txt").c_str());
        put("unique1", raw1);
        put(c.file2, raw2);
        pid_t changer = start_changer_on_first_read(path("unique1"), path(c.file2), raw2, c.change, added);
        ASSERT_GE(changer, 0) << c.name;
        RunResult result = run({"unique1", c.file2});
        ASSERT_TRUE(exited_cleanly(changer)) << c.name << ": file2 was not changed";
        std::vector<std::string> inputs;
        if (std::string(c.file2) == "b.txt")
            inputs.push_back("b.txt");
        if (c.change == Change::grown) {
            EXPECT_EQ(result.status, STATUS_OK) << c.name;
            EXPECT_EQ(result.out, statistics_of(raw1, "unique1") + statistics_of(raw2, c.file2) + BANNER) << c.name;
            expect_reports_as_model(raw1, raw2, "unique1", c.file2, c.name);
        } else {
            expect_failed_load(result, STATUS_FILE2_FAILED,
                {{"unique1", raw1}, {c.file2, changed(raw2, c.change, added)}}, c.name);
        }
        expect_only(inputs, c.name);
    }
}

struct PipeCase {
    const char* name;
    std::string raw1, raw2;
    bool fifo1, fifo2; // given through a FIFO, else as a file
};

std::string utf16le(const std::string& ascii)
{
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// Pipes far larger than the memory left under the address space limit:
// one that outgrows its room while it is read is spilled to scratch and
// compared in partitions. Status, statistics and reports are byte for
// byte those of the same bytes given as regular files, byte-order marks
// included, and nothing is left behind.
TEST_F(PairsiftUnsteadyInput, PipesLargerThanTheBudget)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    if (!running_directly())
        GTEST_SKIP() << "FIFOs and address space limits need the program run without a launcher";
    const std::string big1 = numbered_lines(47u << 20, 3, "Line ");
    const std::string big2 = numbered_lines(47u << 20, 2, "LINE ");
    const std::string small = numbered_lines(200000, 6, "line ");
    const PipeCase cases[] = {
        {"both inputs through pipes", big1, big2, true, true},
        {"file1 through a pipe, file2 a file", big1, small, true, false},
        {"file2 through a pipe, file1 held in memory", small, big2, false, true},
        {"file1 through a pipe with a UTF-8 mark", "\xEF\xBB\xBF" + big1, small, true, false},
        {"file2 through a pipe in UTF-16", small, utf16le(numbered_lines(24u << 20, 2, "LINE ")), false, true},
    };
    RunOptions limited;
    limited.address_space_limit = 100ull << 20;
    for (const PipeCase& c : cases) {
        for (const char* name : {"a.txt", "b.txt"})
            unlink(path(name).c_str());
        put("a.txt", c.raw1);
        put("b.txt", c.raw2);
        RunResult as_files = run({"a.txt", "b.txt"}, limited);
        ASSERT_EQ(as_files.status, STATUS_OK) << c.name;
        std::string reports[REPORT_COUNT];
        for (int i = 0; i < REPORT_COUNT; i++) {
            reports[i] = report(REPORT_NAMES[i]);
            unlink(path(REPORT_NAMES[i]).c_str());
        }
        std::vector<int> writers;
        const bool fifos[] = {c.fifo1, c.fifo2};
        const std::string* raws[] = {&c.raw1, &c.raw2};
        const char* names[] = {"a.txt", "b.txt"};
        for (int i = 0; i < 2; i++) {
            if (!fifos[i])
                continue;
            unlink(path(names[i]).c_str());
            ASSERT_EQ(mkfifo(path(names[i]).c_str(), 0600), 0);
            writers.push_back(start_fifo_writer(path(names[i]), {*raws[i]}, 0, false));
            ASSERT_GE(writers.back(), 0);
        }
        RunResult through_pipes = run({"a.txt", "b.txt"}, limited);
        for (int writer : writers)
            stop_fifo_writer(writer);
        EXPECT_EQ(through_pipes.status, STATUS_OK) << c.name;
        EXPECT_EQ(through_pipes.out, as_files.out) << c.name;
        for (int i = 0; i < REPORT_COUNT; i++) {
            std::string got = report(REPORT_NAMES[i]);
            EXPECT_EQ(got.size(), reports[i].size()) << c.name << ": " << REPORT_NAMES[i];
            EXPECT_TRUE(got == reports[i]) << c.name << ": " << REPORT_NAMES[i];
        }
        expect_only({"a.txt", "b.txt"}, c.name);
    }
}

} // namespace
