// Helpers shared by the tests: scratch directories, whole-file I/O and
// running the built program.
#pragma once

#include <gtest/gtest.h>

#include <random>

#include <string>
#include <vector>

#include "line_list.h"
#include "model.h"
#include "report_files.h"

// A fresh directory under the system's temporary directory, removed with
// everything in it by remove_scratch_dir.
std::string make_scratch_dir();
void remove_scratch_dir(const std::string& dir);

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// Every name in `dir` but . and .., sorted.
std::vector<std::string> names_in_dir(const std::string& dir);

// Forks a writer that opens `fifo` and writes `pieces` in turn, pausing
// `pause_us` microseconds between them, then exits, or kills itself when
// `killed` (a writer gone before its reader saw the end). -1 when no child
// can be made.
int start_fifo_writer(const std::string& fifo, const std::vector<std::string>& pieces, int pause_us, bool killed);
// Once the program has ended the writer has nothing left to give: stops it
// (even one still blocked in its open) and reaps it.
void stop_fifo_writer(int writer);

// A file of up to `most_pieces` pieces of the bytes the line rules treat
// apart: case pairs, the letters' neighbours, CR, NUL, Ctrl-Z, DEL, high
// bytes, white space. Ctrl-Z is kept one time in `ctrl_z_one_in`, or most
// files would end almost at once.
std::string random_nasty_file(std::mt19937& rng, size_t most_pieces, unsigned ctrl_z_one_in);

// A record over a test string (the string must outlive it).
LineRecord record_of(const std::string& text);

// The program under test: PAIRSIFT_PROGRAM or the freshly built binary,
// run through PAIRSIFT_LAUNCHER (e.g. "wine") when that is set.
// Native: the program sees this machine's files and devices, either run
// directly or through a launcher that runs this machine's binary
// (valgrind), which PAIRSIFT_LAUNCHER_IS_NATIVE=1 declares.
bool running_native();
// Directly: no launcher at all, so resource limits bind the program alone.
bool running_directly();
// The suite's second pass, PAIRSIFT_PARTITIONED=1: the program is the test
// build held to the partitioned path, PAIRSIFT_PARTITIONED_PROGRAM or the
// freshly built one.
bool partitioned_path_forced();
// The launcher's words, if any, then the program.
std::vector<std::string> program_command();

struct RunOptions {
    std::string stdin_path;        // empty: /dev/null
    unsigned long long address_space_limit = 0; // bytes; 0: unlimited
    // Bytes a file may grow to; writes past it fail as on a full disk
    // (EFBIG, with SIGXFSZ ignored). 0: unlimited.
    unsigned long long file_size_limit = 0;
    // With file_size_limit: SIGXFSZ left as the shell leaves it (ending
    // the process), as under `ulimit -f`.
    bool file_size_signal_default = false;
    bool stdout_closed = false;    // standard output is a pipe nobody reads
    bool one_processor = false;    // held to one processor, as under taskset
    int open_file_limit = 0;       // RLIMIT_NOFILE, soft and hard; 0: as it is
    std::string stderr_path;       // where the error stream goes; empty: inherited
};

struct RunResult {
    int status;     // exit status, or -1 when the program did not exit normally
    std::string out;
};

RunResult run_program(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options = {});
// The same with another command than program_command().
RunResult run_command(const std::string& dir, std::vector<std::string> command, const std::vector<std::string>& args,
    const RunOptions& options = {});

// The program started in `dir` without waiting for it, its standard
// output discarded: for tests that stop it part way. The process id.
int start_program(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options = {});
int start_command(const std::string& dir, std::vector<std::string> command, const std::vector<std::string>& args,
    const RunOptions& options = {});
// Waits for a started program: the raw wait status (WIFSIGNALED and the
// like tell how it ended).
int wait_program(int process);
// The same for at most `milliseconds`: false when it is still running.
bool wait_program_for(int process, int milliseconds, int* wait_status);

// The test build that waits only a moment for another run's lock:
// PAIRSIFT_SHORT_WAIT_PROGRAM, or in the partitioned pass
// PAIRSIFT_PARTITIONED_SHORT_WAIT_PROGRAM, else the freshly built one,
// through the launcher as ever.
std::vector<std::string> short_wait_program_command();
// How long it waits, in milliseconds.
extern const int SHORT_LOCK_WAIT_MS;

// REPORT_NAMES: the program's own list of report names.

// The closing banner, as standard output carries it.
extern const std::string BANNER;

// Report headers, with their CR LF line ends.
std::string unique_header(const std::string& name);
std::string common_header(const std::string& file1, const std::string& file2);

// The worked example of examples/ and the manual: the inputs a.txt and
// b.txt, the three reports and standard output, byte for byte.
extern const std::string WORKED_EXAMPLE_FILE1;
extern const std::string WORKED_EXAMPLE_FILE2;
extern const std::string WORKED_EXAMPLE_UNIQUE1;
extern const std::string WORKED_EXAMPLE_UNIQUE2;
extern const std::string WORKED_EXAMPLE_COMMON;
// Statistics and banner with 16-byte records (Win32) and 14-byte (MS-DOS).
extern const std::string WORKED_EXAMPLE_STDOUT_16;
extern const std::string WORKED_EXAMPLE_STDOUT_14;
// The one of the two that this build prints.
const std::string& worked_example_stdout();

// A fresh scratch directory per test, removed with all in it afterwards:
// the one fixture of every suite that touches files.
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override { dir = make_scratch_dir(); }
    void TearDown() override { remove_scratch_dir(dir); }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    void put(const std::string& name, const std::string& bytes) const { write_file(path(name), bytes); }
    // A report, or any other file of the directory, by name.
    std::string report(const std::string& name) const { return read_file(path(name)); }

    std::string dir;
};

// Makes `dir` the current directory: the one before it, or "" when either
// cannot be had.
std::string change_to_dir(const std::string& dir);

// A fixture whose cases run inside their scratch directory, for code that
// makes its files in the current one.
template <typename Fixture>
class InsideScratchDir : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        previous = change_to_dir(this->dir);
        ASSERT_NE(previous, "");
    }
    void TearDown() override
    {
        EXPECT_NE(change_to_dir(previous), "");
        Fixture::TearDown();
    }

    std::string previous;
};

// The built program run inside the scratch directory.
class ProgramTest : public ScratchTest {
protected:
    RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) const
    {
        return run_program(dir, args, options);
    }

    // a.txt and b.txt of the worked example, and its reports.
    void put_worked_example() const;
    void expect_worked_example_reports(const std::string& context = "") const;

    void expect_reports_empty(const std::string& context = "") const;
    void expect_no_reports() const;
    // The reports must be what the plain model makes of the inputs' bytes.
    void expect_reports_as_model(const std::string& raw1, const std::string& raw2, const std::string& file1,
        const std::string& file2, const std::string& context = "") const;
};
