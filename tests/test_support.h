// Helpers shared by the tests: scratch directories, whole-file I/O and
// running the built program.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_list.h"
#include "report_files.h"

// A fresh directory under the system's temporary directory, removed with
// everything in it by remove_scratch_dir.
std::string make_scratch_dir();
void remove_scratch_dir(const std::string& dir);

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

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

struct RunOptions {
    std::string stdin_path;        // empty: /dev/null
    unsigned long long address_space_limit = 0; // bytes; 0: unlimited
    // Bytes a file may grow to; writes past it fail as on a full disk
    // (EFBIG, with SIGXFSZ ignored). 0: unlimited.
    unsigned long long file_size_limit = 0;
    bool stdout_closed = false;    // standard output is a pipe nobody reads
};

struct RunResult {
    int status;     // exit status, or -1 when the program did not exit normally
    std::string out;
};

RunResult run_program(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options = {});

// REPORT_NAMES: the program's own list of report names.

// The closing banner, as standard output carries it.
extern const std::string BANNER;

// A scratch directory per test, with the program run inside it.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override { dir = make_scratch_dir(); }
    void TearDown() override { remove_scratch_dir(dir); }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    void put(const std::string& name, const std::string& bytes) const { write_file(path(name), bytes); }
    std::string report(const char* name) const { return read_file(path(name)); }
    RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) const
    {
        return run_program(dir, args, options);
    }

    std::string dir;
};
