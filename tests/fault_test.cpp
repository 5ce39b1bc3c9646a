// Hostile inputs and faults, end to end: inputs that end early, shrink
// while read or are huge, random bytes, and a disk that fills up part way
// through the reports. Every case must end in a documented status with the
// reports either complete or empty.
#include "run.h"

#include "input_conventions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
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

const std::string COMMON_HEADER = common_header("a.txt", "b.txt");

std::string statistics_of(const std::string& raw, const std::string& name)
{
    return model_statistics_line(raw, name, static_cast<int>(RECORD_SIZE));
}

class Faults : public ProgramTest {};

// Bytes taken from a seeded generator, every value but the ones in `banned`.
std::string random_bytes(std::mt19937_64* random, size_t size, const std::string& banned)
{
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        char byte = static_cast<char>((*random)() & 0xFF);
        if (banned.find(byte) == std::string::npos)
            bytes += byte;
    }
    return bytes;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t stop = lf == std::string::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(start, stop - start));
        start = stop;
    }
    return lines;
}

// The lines of `text` in a shuffled order, each with its letters' case
// changed at random and its line-feed now and then written as CR LF.
std::string reshuffled(std::mt19937_64* random, const std::string& text)
{
    std::vector<std::string> lines = lines_of(text);
    std::shuffle(lines.begin(), lines.end(), *random);
    std::string out;
    for (std::string& line : lines) {
        for (char& c : line) {
            if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && (*random)() % 2 == 0)
                c = static_cast<char>(c ^ 0x20);
        }
        if (line.empty() || line.back() != '\n')
            line += '\n';
        if (line.size() >= 2 && line[line.size() - 2] != '\r' && (*random)() % 4 == 0) {
            line.back() = '\r';
            line += '\n';
        }
        out += line;
    }
    return out;
}

// From the statistics line for `name`: how many bytes of text the program
// held for it (the figure is a record per line, one more record, and each
// line's text with one terminating byte). -1 when there is no such line.
long long text_size_from_statistics(const std::string& out, const std::string& name)
{
    long long bytes_used = 0;
    long long lines = 0;
    std::string tail = " lines in " + name + "\r\n";
    size_t end = out.find(tail);
    if (end == std::string::npos)
        return -1;
    size_t start = out.rfind("\r\n", end);
    start = start == std::string::npos ? 0 : start + 2;
    if (std::sscanf(out.c_str() + start, "%lld bytes used to handle %lld", &bytes_used, &lines) != 2)
        return -1;
    return bytes_used - RECORD_SIZE * (lines + 1) - lines;
}

} // namespace

struct EarlyCloseCase {
    const char* name;
    std::string sent;
    bool killed;
    bool fifo_is_file1;
};

// A FIFO whose writer goes away early ends the input there: whatever
// arrived is compared, nothing hangs and nothing fails.
TEST_F(Faults, FifoWhoseWriterStopsEarly)
{
    if (!running_native())
        GTEST_SKIP() << "FIFOs need a native run";
    std::string big;
    for (int i = 0; big.size() < 300000; i++)
        big += "fifo line " + std::to_string(i % 5000) + (i % 7 == 0 ? " Apple\n" : "\n");
    big += "cut in the mid";
    const std::string other = "apple\nfifo line 17\nFIFO LINE 4999\ncut in the mid\n";
    const EarlyCloseCase cases[] = {
        {"writer opens and writes nothing", "", false, true},
        {"writer opens and writes nothing, file2", "", false, false},
        {"writer exits mid-line", "apple\nBan", false, true},
        {"writer killed mid-line", "apple\nfifo line 17\nBan", true, false},
        {"writer exits after several pipe buffers, mid-line", big, false, true},
        {"writer killed after several pipe buffers, mid-line", big, true, false},
    };
    for (const EarlyCloseCase& c : cases) {
        unlink(path("fifo").c_str());
        ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
        put("other.txt", other);
        pid_t writer = start_fifo_writer(path("fifo"), {c.sent}, 0, c.killed);
        ASSERT_GE(writer, 0);
        std::vector<std::string> args = c.fifo_is_file1 ? std::vector<std::string> {"fifo", "other.txt"}
                                                         : std::vector<std::string> {"other.txt", "fifo"};
        RunResult result = run(args);
        stop_fifo_writer(writer);
        EXPECT_EQ(result.status, STATUS_OK) << c.name;
        if (c.fifo_is_file1) {
            EXPECT_EQ(result.out, statistics_of(c.sent, "fifo") + statistics_of(other, "other.txt") + BANNER) << c.name;
            expect_reports_as_model(c.sent, other, "fifo", "other.txt", c.name);
        } else {
            EXPECT_EQ(result.out, statistics_of(other, "other.txt") + statistics_of(c.sent, "fifo") + BANNER) << c.name;
            expect_reports_as_model(other, c.sent, "other.txt", "fifo", c.name);
        }
    }
}

TEST_F(Faults, DevNullIsAnEmptyInput)
{
    if (!running_native() || !file_exists("/dev/null"))
        GTEST_SKIP() << "needs /dev/null and a native run";
    const std::string text = "apple\n\nBanana\n";
    put("b.txt", text);
    const std::vector<std::string> arg_lists[] = {
        {"/dev/null", "b.txt"}, {"b.txt", "/dev/null"}, {"/dev/null", "/dev/null"}};
    for (const std::vector<std::string>& args : arg_lists) {
        std::string context = args[0] + " " + args[1];
        RunResult result = run(args);
        EXPECT_EQ(result.status, STATUS_OK) << context;
        const std::string raw1 = args[0] == "b.txt" ? text : "";
        const std::string raw2 = args[1] == "b.txt" ? text : "";
        // An empty input still takes its one extra record.
        const std::string empty_statistics = std::to_string(RECORD_SIZE) + " bytes used to handle 0 lines in /dev/null\r\n";
        EXPECT_EQ(result.out,
            (raw1.empty() ? empty_statistics : statistics_of(raw1, args[0]))
                + (raw2.empty() ? empty_statistics : statistics_of(raw2, args[1])) + BANNER)
            << context;
        expect_reports_as_model(raw1, raw2, args[0], args[1], context);
    }
}

struct RandomCase {
    const char* name;
    std::string banned;  // byte values left out of file1
    bool reshuffle;      // file2 from file1's lines, or random bytes of its own
};

// 10 MB of random bytes per input. With every byte value the first Ctrl-Z
// ends each file early; without Ctrl-Z all of it takes part, and file2 then
// holds file1's lines in another order and case so that sets form.
TEST_F(Faults, TenMegabytesOfRandomBytesAsModel)
{
    const size_t SIZE = 10u << 20;
    const RandomCase cases[] = {
        {"every byte value, independent files", "", false},
        {"no Ctrl-Z, file2 reshuffles file1", std::string(1, CTRL_Z), true},
    };
    std::mt19937_64 random(20261222);
    for (const RandomCase& c : cases) {
        std::string raw1 = random_bytes(&random, SIZE, c.banned);
        std::string raw2 = c.reshuffle ? reshuffled(&random, raw1) : random_bytes(&random, SIZE, c.banned);
        put("a.txt", raw1);
        put("b.txt", raw2);
        // On one processor file1's lines are found as the reports are
        // written rather than as it is loaded.
        for (bool one_processor : {false, true}) {
            std::string name = std::string(c.name) + (one_processor ? ", one processor" : "");
            RunOptions options;
            options.one_processor = one_processor;
            RunResult result = run({"a.txt", "b.txt"}, options);
            EXPECT_EQ(result.status, STATUS_OK) << name;
            expect_reports_as_model(raw1, raw2, "a.txt", "b.txt", name);
            if (c.reshuffle) {
                EXPECT_GT(report("common").size(), SIZE) << name << ": every file1 line should have matched";
            }
        }
    }
}

// One line of 200 MB matched whole against its upper-case copy, which is
// file2's last line and has no line-feed.
TEST_F(Faults, OneLineOfTwoHundredMegabytes)
{
    const size_t SIZE = 200u << 20;
    std::string line;
    line.reserve(SIZE);
    for (int i = 0; line.size() < SIZE; i++)
        line += "a long long line, part " + std::to_string(i) + "; ";
    line.resize(SIZE);
    std::string upper = line;
    for (char& c : upper)
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    put("a.txt", line + "\nshort\n");
    put("b.txt", "short\n" + upper);
    upper.clear();
    upper.shrink_to_fit();

    RunResult result = run({"a.txt", "b.txt"});
    ASSERT_EQ(result.status, STATUS_OK);
    // Three records each; the long line's length counts its line-feed in a.txt.
    const long long records = 3 * RECORD_SIZE;
    EXPECT_EQ(result.out,
        std::to_string(records + (SIZE + 1 + 1) + (6 + 1)) + " bytes used to handle 2 lines in a.txt\r\n"
            + std::to_string(records + (6 + 1) + (SIZE + 1)) + " bytes used to handle 2 lines in b.txt\r\n" + BANNER);
    EXPECT_EQ(report("unique1"), unique_header("a.txt"));
    EXPECT_EQ(report("unique2"), unique_header("b.txt"));
    std::string common = report("common");
    const std::string set_start = COMMON_HEADER + "\r\n0\t";
    const std::string tail = "\r\n\r\n1\tshort\r\n0\tshort\r\n";
    ASSERT_EQ(common.size(), set_start.size() + SIZE + 4 + SIZE + tail.size());
    EXPECT_EQ(common.compare(0, set_start.size(), set_start), 0);
    EXPECT_EQ(common.compare(set_start.size(), SIZE, line), 0);
    EXPECT_EQ(common.compare(set_start.size() + SIZE, 4, "\r\n1\t"), 0);
    size_t second = set_start.size() + SIZE + 4;
    bool upper_copy = true;
    for (size_t i = 0; i < SIZE && upper_copy; i++)
        upper_copy = common[second + i] == (line[i] >= 'a' && line[i] <= 'z' ? line[i] - 32 : line[i]);
    EXPECT_TRUE(upper_copy) << "file2's line is not written as it was read";
    EXPECT_EQ(common.compare(second + SIZE, tail.size(), tail), 0);
}

struct EmptyLinesCase {
    const char* name;
    std::string blank1;
    std::string blank2;
    std::string last1;
    std::string last2;
};

// A million lines with nothing on them take part in no report but keep
// counting, so the one line after them carries number 1,000,000.
TEST_F(Faults, AMillionEmptyLines)
{
    const int COUNT = 1000000;
    const EmptyLinesCase cases[] = {
        {"line-feeds and CR LF pairs", "\n", "\r\n", "x\n", "X"},
        {"white space and control bytes", " \t\n", "\x01\x7f\n", "", ""},
    };
    for (const EmptyLinesCase& c : cases) {
        std::string raw1;
        std::string raw2;
        for (int i = 0; i < COUNT; i++) {
            raw1 += c.blank1;
            raw2 += c.blank2;
        }
        put("a.txt", raw1 + c.last1);
        put("b.txt", raw2 + c.last2);
        RunResult result = run({"a.txt", "b.txt"});
        EXPECT_EQ(result.status, STATUS_OK) << c.name;
        EXPECT_EQ(result.out, statistics_of(raw1 + c.last1, "a.txt") + statistics_of(raw2 + c.last2, "b.txt") + BANNER)
            << c.name;
        EXPECT_EQ(report("unique1"), unique_header("a.txt")) << c.name;
        EXPECT_EQ(report("unique2"), unique_header("b.txt")) << c.name;
        std::string sets = c.last1.empty() ? "" : "\r\n1000000\tx\r\n1000000\tX\r\n";
        EXPECT_EQ(report("common"), COMMON_HEADER + sets) << c.name;
    }
}

enum class CutMoment {
    ON_OPEN,     // as soon as the program has opened file1
    ONCE_LOADED, // once file1 is loaded: the program has opened file2, a FIFO
};

struct TruncationCase {
    const char* name;
    size_t kept; // the size the file is cut to
    CutMoment moment;
    // On one processor file1 keeps no records: its bytes are read again as
    // the reports are written, after a cut once loaded took its pages.
    bool one_processor;
};

// Cuts a.txt to `kept` bytes when the program opens it: waits for the open
// through inotify, so the cut lands before or during the program's read.
pid_t start_cutter_on_open(const std::string& file, size_t kept)
{
    int watch_fd = inotify_init1(IN_CLOEXEC);
    if (watch_fd < 0 || inotify_add_watch(watch_fd, file.c_str(), IN_OPEN) < 0)
        return -1;
    pid_t cutter = fork();
    if (cutter != 0) {
        close(watch_fd);
        return cutter;
    }
    // A program that never opens the file fails the case, not hangs it.
    struct pollfd watch = {watch_fd, POLLIN, 0};
    char event[sizeof(struct inotify_event) + 256];
    if (poll(&watch, 1, 60000) != 1 || read(watch_fd, event, sizeof event) <= 0)
        _exit(1);
    _exit(truncate(file.c_str(), static_cast<off_t>(kept)) == 0 ? 0 : 1);
}

// Cuts `file` to `kept` bytes once the program opens `fifo` for reading,
// which it does only after the file before it is loaded, then sends
// `bytes` through the FIFO.
pid_t start_cutter_once_loaded(const std::string& file, size_t kept, const std::string& fifo, const std::string& bytes)
{
    pid_t cutter = fork();
    if (cutter != 0)
        return cutter;
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0 || truncate(file.c_str(), static_cast<off_t>(kept)) != 0)
        _exit(1);
    bool sent = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    _exit(sent ? 0 : 1);
}

// Another process cuts file1 short as pairsift opens it, so the cut lands
// before or during the program's read, or once file1 is loaded and before
// the reports are written. Whatever it got, the run is clean: either
// status 0, and reports that are the model's for the part it read, whose
// size the statistics tell (all of file1 when the cut came after loading);
// or, when the cut pulled away pages of a mapped input, status 248, empty
// reports and no statistics. The cuts fall on 2 MiB bounds: the kernel may
// hand a read in flight whole cached blocks of that size, and zeroes the
// tail of a block cut inside.
TEST_F(Faults, InputTruncatedWhileRead)
{
    if (!running_native())
        GTEST_SKIP() << "needs a native run to watch the file";
    const size_t BLOCK = 2u << 20;
    std::string original;
    for (int i = 0; original.size() < (64u << 20); i++) {
        std::string number = std::to_string(i);
        original += number + std::string(1000, static_cast<char>('a' + i % 26)) + "\n";
    }
    const std::string raw2 = "5" + std::string(1000, 'F') + "\n" + "60000" + std::string(1000, 'o') + "\n";
    const TruncationCase cases[] = {
        {"emptied on open", 0, CutMoment::ON_OPEN, false},
        {"halved on open", 16 * BLOCK, CutMoment::ON_OPEN, false},
        {"halved once loaded", 16 * BLOCK, CutMoment::ONCE_LOADED, false},
        {"cut to 2 MiB once loaded", BLOCK, CutMoment::ONCE_LOADED, false},
        {"halved on open, one processor", 16 * BLOCK, CutMoment::ON_OPEN, true},
        {"halved once loaded, one processor", 16 * BLOCK, CutMoment::ONCE_LOADED, true},
        {"cut to 2 MiB once loaded, one processor", BLOCK, CutMoment::ONCE_LOADED, true},
    };
    for (const TruncationCase& c : cases) {
        RunOptions options;
        options.one_processor = c.one_processor;
        put("a.txt", original);
        unlink(path("b.txt").c_str());
        pid_t cutter = -1;
        if (c.moment == CutMoment::ON_OPEN) {
            put("b.txt", raw2);
            cutter = start_cutter_on_open(path("a.txt"), c.kept);
        } else {
            ASSERT_EQ(mkfifo(path("b.txt").c_str(), 0600), 0);
            cutter = start_cutter_once_loaded(path("a.txt"), c.kept, path("b.txt"), raw2);
        }
        ASSERT_GE(cutter, 0) << c.name;
        RunResult result = run({"a.txt", "b.txt"}, options);
        // A program that never opened the FIFO would leave the cutter blocked.
        int release = c.moment == CutMoment::ONCE_LOADED ? open(path("b.txt").c_str(), O_RDONLY | O_NONBLOCK) : -1;
        int cut_status = 0;
        while (waitpid(cutter, &cut_status, 0) < 0 && errno == EINTR) {
        }
        if (release >= 0)
            close(release);
        ASSERT_TRUE(WIFEXITED(cut_status) && WEXITSTATUS(cut_status) == 0) << c.name << ": the file was not cut";
        if (result.status == STATUS_FILE1_FAILED) {
            EXPECT_EQ(result.out, BANNER) << c.name;
            expect_reports_empty(c.name);
            continue;
        }
        EXPECT_EQ(result.status, STATUS_OK) << c.name;
        long long size = text_size_from_statistics(result.out, "a.txt");
        if (c.moment == CutMoment::ONCE_LOADED) {
            EXPECT_EQ(size, static_cast<long long>(original.size())) << c.name << ": " << result.out;
        }
        EXPECT_GE(size, static_cast<long long>(c.kept)) << c.name << ": " << result.out;
        EXPECT_LE(size, static_cast<long long>(original.size())) << c.name;
        if (size >= 0 && static_cast<size_t>(size) <= original.size()) {
            std::string read_bytes = original.substr(0, static_cast<size_t>(size));
            EXPECT_EQ(result.out, statistics_of(read_bytes, "a.txt") + statistics_of(raw2, "b.txt") + BANNER) << c.name;
            expect_reports_as_model(read_bytes, raw2, "a.txt", "b.txt", c.name);
        }
    }
}

struct FullDiskCase {
    const char* name;
    int lines1, lines2, shared;     // lines only in file1, only in file2, in both
    unsigned long long limit;       // bytes any one report may take
};

// The disk fills up part way through a report, after earlier blocks were
// written: mid-stream, or in the last flush. The run fails with 246 and
// leaves all three reports empty; with room enough the same run succeeds.
TEST_F(Faults, StorageRunningOutWhileWriting)
{
    if (!running_native())
        GTEST_SKIP() << "file size limits need a native run";
    const FullDiskCase cases[] = {
        {"unique1 of 3.4 MB, room for 1.5 MB", 100000, 10, 10, 1500000},
        {"unique2 of 1.6 MB, fails in its last flush", 10, 40000, 10, 1200000},
        {"common of 3.2 MB, room for 2.5 MB", 10, 10, 50000, 2500000},
        {"unique1 and common, room for one byte", 100, 10, 100, 1},
        {"unique1 of 3.4 MB, room to spare", 100000, 10, 10, 8000000},
        // Enough lines to be written in shares where there are processors.
        {"unique1 of 10 MB, room for 4 MB", 300000, 10, 10, 4000000},
        {"common of 20 MB, room for 6 MB", 10, 10, 300000, 6000000},
        {"common of 20 MB, room to spare", 10, 10, 300000, 40000000},
    };
    for (const FullDiskCase& c : cases) {
        std::string raw1;
        std::string raw2;
        for (int i = 0; i < c.lines1; i++)
            raw1 += "only in file1, line number " + std::to_string(i) + "\n";
        for (int i = 0; i < c.lines2; i++)
            raw2 += "only in file2, line number " + std::to_string(i) + "\n";
        for (int i = 0; i < c.shared; i++) {
            raw1 += "in both files " + std::to_string(i) + "\n";
            raw2 += "IN BOTH FILES " + std::to_string(c.shared - 1 - i) + "\n";
        }
        put("a.txt", raw1);
        put("b.txt", raw2);
        for (const char* name : REPORT_NAMES)
            put(name, "an earlier run's report\r\n");
        RunOptions limited;
        limited.file_size_limit = c.limit;
        RunResult result = run({"a.txt", "b.txt"}, limited);
        bool fits = c.limit >= 8000000;
        if (fits) {
            EXPECT_EQ(result.status, STATUS_OK) << c.name;
            expect_reports_as_model(raw1, raw2, "a.txt", "b.txt", c.name);
        } else {
            EXPECT_EQ(result.status, STATUS_REPORTS_NOT_WRITTEN) << c.name;
            EXPECT_EQ(result.out, BANNER) << c.name;
            expect_reports_empty(c.name);
        }
    }
}

struct EndlessCase {
    std::vector<std::string> args;
    int status;
};

// An input that never ends (and holds no Ctrl-Z) is held to the memory
// the run may use, then spilled to scratch until that is full (a file
// size limit stands for a full disk): a clean load failure with nothing
// left behind, never a crash or a hang. After a file1 too large for
// memory, which takes the partitions at once, it is one endless line.
TEST_F(Faults, EndlessInputRunsOutOfStorage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    if (!running_directly() || !file_exists("/dev/zero"))
        GTEST_SKIP() << "needs /dev/zero and the program run without a launcher";
    put("b.txt", "apple\n");
    std::string big;
    for (int i = 0; big.size() < (60u << 20); i++)
        big += "line " + std::to_string(i) + "\n";
    put("big.txt", big);
    RunOptions limited;
    limited.address_space_limit = 128ull << 20;
    limited.file_size_limit = 64ull << 20;
    const EndlessCase cases[] = {
        {{"/dev/zero", "b.txt"}, STATUS_FILE1_FAILED},
        {{"b.txt", "/dev/zero"}, STATUS_FILE2_FAILED},
        {{"big.txt", "/dev/zero"}, STATUS_FILE2_FAILED},
    };
    for (const EndlessCase& c : cases) {
        std::string context = c.args[0] + " " + c.args[1];
        for (const char* name : REPORT_NAMES)
            put(name, "an earlier run's report\r\n");
        RunResult result = run(c.args, limited);
        EXPECT_EQ(result.status, c.status) << context;
        EXPECT_EQ(result.out, BANNER) << context;
        expect_reports_empty(context);
        EXPECT_EQ(names_in_dir(dir), (std::vector<std::string> {"b.txt", "big.txt", "common", "unique1", "unique2"}))
            << context;
    }
}

// The peak resident memory of a run of the program in `dir`, in KB; its
// exit status in `status`, -1 when it did not exit.
long peak_memory_of_run(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options,
    int* status)
{
    int process = start_program(dir, args, options);
    int wait_status = 0;
    struct rusage usage = {};
    while (wait4(process, &wait_status, 0, &usage) < 0 && errno == EINTR) {
    }
    *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return usage.ru_maxrss;
}

// The test build held to a 4 MB budget, under an address space limit
// far above it: an endless input, an endless line on the partitioned
// path, fails its load long before it could take the address space, the
// run keeping near its budget.
TEST_F(Faults, EndlessInputKeepsNearTheBudget)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    if (!running_directly() || !file_exists("/dev/zero"))
        GTEST_SKIP() << "needs /dev/zero and the program run without a launcher";
    // What the test build takes for a run of small files, with room for
    // its budget and buffers; the address space would allow 16 times it.
    const long NEAR_THE_BUDGET_KB = 64 << 10;
    put("b.txt", "apple\n");
    RunOptions limited;
    limited.address_space_limit = 1ull << 30;
    limited.file_size_limit = 64ull << 20;
    const EndlessCase cases[] = {
        {{"/dev/zero", "b.txt"}, STATUS_FILE1_FAILED},
        {{"b.txt", "/dev/zero"}, STATUS_FILE2_FAILED},
    };
    const char* previous = std::getenv("PAIRSIFT_PARTITIONED");
    std::string restored = previous != nullptr ? previous : "";
    setenv("PAIRSIFT_PARTITIONED", "1", 1);
    for (const EndlessCase& c : cases) {
        std::string context = c.args[0] + " " + c.args[1];
        int status = -1;
        long peak = peak_memory_of_run(dir, c.args, limited, &status);
        EXPECT_EQ(status, c.status) << context;
        EXPECT_LT(peak, NEAR_THE_BUDGET_KB) << context;
        EXPECT_EQ(names_in_dir(dir), (std::vector<std::string> {"b.txt", "common", "unique1", "unique2"})) << context;
    }
    if (previous != nullptr)
        setenv("PAIRSIFT_PARTITIONED", restored.c_str(), 1);
    else
        unsetenv("PAIRSIFT_PARTITIONED");
}
