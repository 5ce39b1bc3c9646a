/*
 * Runs a built program as a child process in a scratch directory and supplies the expected texts
 * and file checks the tests compare it with. A command is put together from environment variables
 * or built-in defaults, then forked; the child sets up its descriptors and limits in exec_child
 * and becomes the program. run_command collects standard output and reaps the child itself, while
 * start_command returns a process id that the caller must still wait for. Helpers that cannot
 * prepare a test abort the whole test program, whereas a child that cannot be set up exits with
 * 127.
 */
#include "test_support.h"

#include <algorithm>

#include <dirent.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

// Must stay above the expected output strings built from it: dynamic initialization within a file
// follows the order of definition.
const std::string BANNER =
    "\r\nPAIRSIFT for WinNT, Win95 & WFW DOS Windows, and MS-DOS\r\n"
    "By the pairsift authors\r\n"
    "07 Dec. 1996 - V1R0\r\n";

std::string unique_header(const std::string& name)
{
    return "Lines unique to " + name + "\r\n\r\n";
}

std::string common_header(const std::string& file1, const std::string& file2)
{
    std::string header = "Lines common to both ";
    header.append(file1).append(" and ").append(file2).append("\r\n");
    header.append("1st line in set is from ").append(file1).append("\r\n");
    header.append("2nd lines on in set are matching lines from ").append(file2).append("\r\n");
    header.append("Sets are delineated by blank lines\r\n");
    return header;
}

const std::string WORKED_EXAMPLE_FILE1 = "apple\nBanana\n\ncherry\n";
const std::string WORKED_EXAMPLE_FILE2 = "banana\ndate\napple\nAPPLE\n";
const std::string WORKED_EXAMPLE_UNIQUE1 = "Lines unique to a.txt\r\n\r\n3\tcherry\r\n";
const std::string WORKED_EXAMPLE_UNIQUE2 = "Lines unique to b.txt\r\n\r\n1\tdate\r\n";
const std::string WORKED_EXAMPLE_COMMON =
    "Lines common to both a.txt and b.txt\r\n"
    "1st line in set is from a.txt\r\n"
    "2nd lines on in set are matching lines from b.txt\r\n"
    "Sets are delineated by blank lines\r\n"
    "\r\n0\tapple\r\n2\tapple\r\n3\tAPPLE\r\n"
    "\r\n1\tBanana\r\n0\tbanana\r\n";
// The totals depend on the record size. They agree with (lines + 1) * size + text bytes + 2 per
// line: for a.txt 5 * 16 + 17 + 8 = 105, and with a size of 14, 70 + 17 + 8 = 95.
const std::string WORKED_EXAMPLE_STDOUT_16 =
    "105 bytes used to handle 4 lines in a.txt\r\n"
    "108 bytes used to handle 4 lines in b.txt\r\n"
    + BANNER;
const std::string WORKED_EXAMPLE_STDOUT_14 =
    "95 bytes used to handle 4 lines in a.txt\r\n"
    "98 bytes used to handle 4 lines in b.txt\r\n"
    + BANNER;

const std::string& worked_example_stdout()
{
    return PAIRSIFT_RECORD_SIZE == 14 ? WORKED_EXAMPLE_STDOUT_14 : WORKED_EXAMPLE_STDOUT_16;
}

// An empty TMPDIR counts as unset. mkdtemp overwrites the X characters in place, hence the
// writable, NUL-terminated copy of the pattern.
std::string make_scratch_dir()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pairsift-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return name.data();
}

// FTW_DEPTH visits a directory after its contents, so it is empty when removed; FTW_PHYS keeps the
// walk from following symbolic links, so a link goes and its target stays. A removal that fails
// ends the walk.
void remove_scratch_dir(const std::string& dir)
{
    nftw(
        dir.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); },
        16, FTW_DEPTH | FTW_PHYS);
}

// Returns the previous directory, so that a second call with it goes back, or an empty string on
// failure. The change applies to the whole process.
std::string change_to_dir(const std::string& dir)
{
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr || chdir(dir.c_str()) != 0)
        return "";
    return here;
}

void write_file(const std::string& path, const std::string& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    // fclose is checked too, because buffered bytes may reach the file only there and a full disk
    // would show up no earlier.
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

std::string read_file(const std::string& path)
{
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    // A text no report holds, so a missing file does not compare equal to an empty one.
    if (file == nullptr)
        return "<missing>";
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, got);
    std::fclose(file);
    return bytes;
}

bool file_exists(const std::string& path)
{
    // lstat looks at the link itself: a symbolic link counts as existing even if its target does
    // not.
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> names_in_dir(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr)
        return names;
    while (struct dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(listing);
    // readdir promises no order; sorting lets callers compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

LineRecord record_of(const std::string& text)
{
    // Passes a pointer into text, so text has to outlive the use of the record. The explicit
    // length keeps NUL bytes part of the line.
    return LineRecord {text.data(), text.size()};
}

namespace {

// Splits at spaces only, without quoting, and runs of spaces yield no empty words. A path
// containing a space therefore cannot be one word.
std::vector<std::string> split_words(const char* text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char* p = text; *p != '\0'; p++) {
        if (*p == ' ') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += *p;
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

[[noreturn]] void exec_child(const std::string& dir, const std::vector<std::string>& command, const RunOptions& options,
    int out_fd)
{
    const char* input = options.stdin_path.empty() ? "/dev/null" : options.stdin_path.c_str();
    // Opened before chdir, so a relative stdin_path is resolved from the caller's directory, while
    // a relative stderr_path below is resolved in dir.
    int in_fd = open(input, O_RDONLY);
    // Standard output becomes a pipe with no reader, so writes to it fail, while descriptor 1
    // stays taken and no file the program opens can land on it.
    if (options.stdout_closed) {
        int unread[2];
        if (pipe(unread) != 0)
            _exit(127);
        close(unread[0]);
        out_fd = unread[1];
    }
    if (chdir(dir.c_str()) != 0 || in_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0)
        _exit(127);
    if (options.address_space_limit != 0) {
        struct rlimit limit = {options.address_space_limit, options.address_space_limit};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(127);
    }
    // An ignored signal stays ignored across exec, so a write beyond the limit fails with an error
    // the program can handle instead of SIGXFSZ ending it.
    if (options.file_size_limit != 0) {
        struct rlimit limit = {options.file_size_limit, options.file_size_limit};
        if ((!options.file_size_signal_default && std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
            || setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(127);
    }
    if (options.open_file_limit != 0) {
        rlim_t most = static_cast<rlim_t>(options.open_file_limit);
        struct rlimit limit = {most, most};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(127);
    }
    if (!options.stderr_path.empty()) {
        int err_fd = open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err_fd < 0 || dup2(err_fd, 2) < 0)
            _exit(127);
        close(err_fd);
    }
    // A run ended by SIGQUIT or the like leaves no core in the directory.
    struct rlimit no_core = {0, 0};
    (void)setrlimit(RLIMIT_CORE, &no_core);
    // Pins the child to the processor it is on, or to processor 0 if that is unknown. The affinity
    // survives exec, so the program inherits it.
    if (options.one_processor) {
        int here = sched_getcpu();
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(here >= 0 ? here : 0, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            _exit(127);
    }
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, which would otherwise run or be flushed twice.
    _exit(127);
}

} // namespace

bool partitioned_path_forced()
{
    const char* forced = std::getenv("PAIRSIFT_PARTITIONED");
    return forced != nullptr && std::strcmp(forced, "1") == 0;
}

std::vector<std::string> program_command()
{
    const char* launcher = std::getenv("PAIRSIFT_LAUNCHER");
    std::vector<std::string> command = split_words(launcher != nullptr ? launcher : "");
    bool partitioned = partitioned_path_forced();
    const char* program = std::getenv(partitioned ? "PAIRSIFT_PARTITIONED_PROGRAM" : "PAIRSIFT_PROGRAM");
    const char* built = partitioned ? PAIRSIFT_DEFAULT_PARTITIONED_PROGRAM : PAIRSIFT_DEFAULT_PROGRAM;
    // The program goes last, after any launcher words; short_wait_program_command relies on this
    // when it replaces the last word.
    command.push_back(program != nullptr && *program != '\0' ? program : built);
    return command;
}

bool running_directly()
{
    const char* launcher = std::getenv("PAIRSIFT_LAUNCHER");
    return launcher == nullptr || *launcher == '\0';
}

bool running_native()
{
    const char* native = std::getenv("PAIRSIFT_LAUNCHER_IS_NATIVE");
    return running_directly() || (native != nullptr && std::strcmp(native, "1") == 0);
}

int start_program(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options)
{
    return start_command(dir, program_command(), args, options);
}

int start_command(const std::string& dir, std::vector<std::string> command, const std::vector<std::string>& args,
    const RunOptions& options)
{
    command.insert(command.end(), args.begin(), args.end());
    pid_t child = fork();
    if (child < 0)
        std::abort();
    if (child == 0) {
        int out_fd = open("/dev/null", O_WRONLY);
        exec_child(dir, command, options, out_fd);
    }
    return child;
}

// Polls about once a millisecond, and at least once even for 0 milliseconds. True means the child
// is reaped and must not be waited for again; after a timeout it is still running and still the
// caller's to reap.
bool wait_program_for(int process, int milliseconds, int* wait_status)
{
    for (int waited = 0;; waited++) {
        pid_t ended = waitpid(process, wait_status, WNOHANG);
        if (ended == process)
            return true;
        if (ended < 0 && errno != EINTR)
            return false;
        if (waited >= milliseconds)
            return false;
        usleep(1000);
    }
}

const int SHORT_LOCK_WAIT_MS = PAIRSIFT_SHORT_LOCK_WAIT_MS;

std::vector<std::string> short_wait_program_command()
{
    std::vector<std::string> command = program_command();
    bool partitioned = partitioned_path_forced();
    const char* program
        = std::getenv(partitioned ? "PAIRSIFT_PARTITIONED_SHORT_WAIT_PROGRAM" : "PAIRSIFT_SHORT_WAIT_PROGRAM");
    const char* built = partitioned ? PAIRSIFT_DEFAULT_PARTITIONED_SHORT_WAIT_PROGRAM : PAIRSIFT_DEFAULT_SHORT_WAIT_PROGRAM;
    command.back() = program != nullptr && *program != '\0' ? program : built;
    return command;
}

// Returns the raw wait status, to be decoded with WIFEXITED and its relatives, and resumes when a
// signal interrupts the wait.
int wait_program(int process)
{
    int wait_status = 0;
    while (waitpid(process, &wait_status, 0) < 0 && errno == EINTR) {
    }
    return wait_status;
}

// Draws 0 to most_pieces - 1 pieces, so both numeric arguments must be at least 1. Line feed is
// listed three times among 22 entries to make lines short and repeats likely; @ and [ are the
// ASCII neighbours of A and Z, the edges of case folding.
std::string random_nasty_file(std::mt19937& rng, size_t most_pieces, unsigned ctrl_z_one_in)
{
    const std::string pieces[] = {"a", "A", "b", "B", "z", "Z", "\r", "\n", "\n", "\n", std::string(1, '\0'), "\x1a",
        "\x7f", "\xa0", "\xc4", "\xe4", "\t", " ", "ab", "AB", "@", "["};
    std::string text;
    size_t count = rng() % most_pieces;
    for (size_t i = 0; i < count; i++) {
        const std::string& piece = pieces[rng() % std::size(pieces)];
        // Ctrl-Z ends an input, so only one in ctrl_z_one_in of those drawn is kept; otherwise
        // much of the text would often go unread. A dropped piece still counts as a draw.
        if (piece == "\x1a" && rng() % ctrl_z_one_in != 0)
            continue;
        text += piece;
    }
    return text;
}

int start_fifo_writer(const std::string& fifo, const std::vector<std::string>& pieces, int pause_us, bool killed)
{
    pid_t writer = fork();
    if (writer != 0)
        return writer;
    // Blocks until a reader opens the FIFO, which is why the writer needs a process of its own.
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0)
        _exit(1);
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0 && pause_us > 0)
            usleep(static_cast<useconds_t>(pause_us));
        size_t done = 0;
        while (done < pieces[i].size()) {
            // A pipe may take only part of a piece, so the loop continues from the bytes already
            // written.
            ssize_t written = write(fd, pieces[i].data() + done, pieces[i].size() - done);
            if (written <= 0)
                _exit(1);
            done += static_cast<size_t>(written);
        }
    }
    if (killed)
        raise(SIGKILL);
    _exit(0);
}

void stop_fifo_writer(int writer)
{
    // A writer whose FIFO was never opened for reading would still be blocked, and the wait would
    // hang without the kill. One that has already ended keeps its process id until it is reaped
    // here.
    kill(writer, SIGKILL);
    (void)wait_program(writer);
}

RunResult run_program(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options)
{
    return run_command(dir, program_command(), args, options);
}

RunResult run_command(const std::string& dir, std::vector<std::string> command, const std::vector<std::string>& args,
    const RunOptions& options)
{
    command.insert(command.end(), args.begin(), args.end());
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        std::abort();
    pid_t child = fork();
    if (child < 0)
        std::abort();
    if (child == 0) {
        close(pipe_fds[0]);
        exec_child(dir, command, options, pipe_fds[1]);
    }
    // While the parent held this write end, the read loop below would never see the end of the
    // output.
    close(pipe_fds[1]);
    RunResult result {-1, ""};
    char chunk[4096];
    ssize_t got;
    // Read to the end before waiting: a child that fills the pipe blocks until someone reads, and
    // would never exit.
    while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0)
        result.out.append(chunk, static_cast<size_t>(got));
    close(pipe_fds[0]);
    int wait_status = wait_program(child);
    // A child ended by a signal leaves status at -1, which no exit status can equal.
    if (WIFEXITED(wait_status))
        result.status = WEXITSTATUS(wait_status);
    return result;
}

void ProgramTest::put_worked_example() const
{
    put("a.txt", WORKED_EXAMPLE_FILE1);
    put("b.txt", WORKED_EXAMPLE_FILE2);
}

void ProgramTest::expect_worked_example_reports(const std::string& context) const
{
    EXPECT_EQ(report("unique1"), WORKED_EXAMPLE_UNIQUE1) << context;
    EXPECT_EQ(report("unique2"), WORKED_EXAMPLE_UNIQUE2) << context;
    EXPECT_EQ(report("common"), WORKED_EXAMPLE_COMMON) << context;
}

void ProgramTest::expect_reports_empty(const std::string& context) const
{
    for (const char* name : REPORT_NAMES)
        EXPECT_EQ(report(name).size(), 0u) << context << ": " << name;
}

void ProgramTest::expect_no_reports() const
{
    for (const char* name : REPORT_NAMES)
        EXPECT_FALSE(file_exists(path(name))) << name;
}

void ProgramTest::expect_reports_as_model(const std::string& raw1, const std::string& raw2, const std::string& file1,
    const std::string& file2, const std::string& context) const
{
    ModelReports want = model_reports(raw1, raw2, file1, file2);
    // Same order as REPORT_NAMES, since both are indexed together.
    const std::string* wanted[3] = {&want.unique1, &want.unique2, &want.common};
    for (int i = 0; i < 3; i++) {
        std::string got = report(REPORT_NAMES[i]);
        // Reports of megabytes: a differing size is better told than printed.
        if (got.size() != wanted[i]->size() || got.size() > 4096) {
            EXPECT_EQ(got.size(), wanted[i]->size()) << context << ": " << REPORT_NAMES[i];
            EXPECT_TRUE(got == *wanted[i]) << context << ": " << REPORT_NAMES[i];
        } else {
            EXPECT_EQ(got, *wanted[i]) << context << ": " << REPORT_NAMES[i];
        }
    }
}
