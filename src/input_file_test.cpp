#include "input_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "report_files.h"
#include "test_support.h"

namespace {

const FilesBeingWritten NO_REPORTS = {nullptr, 0};

} // namespace

using ReadInputFile = ProgramTest;

TEST_F(ReadInputFile, RegularFileGetsConventionsAndTerminator)
{
    write_file(path("in"), "one\r\ntwo\r\n");
    InputBytes input;
    ASSERT_EQ(InputStatus::ok, read_input_file(path("in").c_str(), NO_REPORTS, &input));
    EXPECT_EQ(std::string(input.bytes, input.size), "one\ntwo\n");
    EXPECT_EQ(input.bytes[input.size], '\0');
    release_input_bytes(&input);
}

TEST_F(ReadInputFile, MissingFileAndDirectoryFail)
{
    InputBytes input;
    EXPECT_EQ(read_input_file(path("none").c_str(), NO_REPORTS, &input), InputStatus::unreadable);
    EXPECT_EQ(read_input_file(dir.c_str(), NO_REPORTS, &input), InputStatus::unreadable);
    EXPECT_EQ(input.bytes, nullptr);
}

// A FIFO has no size up front and arrives in pieces; the read must grow
// past its first block and stop at a Ctrl-Z without draining the writer.
TEST_F(ReadInputFile, FifoReadAcrossManyBlocksUpToCtrlZ)
{
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    std::string body;
    for (int i = 0; body.size() < 300000; i++)
        body += "line " + std::to_string(i) + "\r\n";
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        std::string data = body + "\x1a" + std::string(100000, 'z');
        FILE* fifo = std::fopen(path("fifo").c_str(), "wb");
        if (fifo != nullptr) {
            std::fwrite(data.data(), 1, data.size(), fifo);
            std::fclose(fifo);
        }
        _exit(0);
    }
    InputBytes input;
    bool ok = read_input_file(path("fifo").c_str(), NO_REPORTS, &input) == InputStatus::ok;
    int status;
    waitpid(writer, &status, 0);
    ASSERT_TRUE(ok);
    std::string expected;
    for (char c : body)
        if (c != '\r')
            expected += c;
    EXPECT_EQ(std::string(input.bytes, input.size), expected);
    release_input_bytes(&input);
}

// Regular files may be mapped rather than copied; what the reader sees
// must not depend on it, and the file on disk must never change.
TEST_F(ReadInputFile, FileStaysUnchangedAndTerminatorFollowsTheData)
{
    const long page = sysconf(_SC_PAGESIZE);
    const std::string cases[] = {
        std::string(static_cast<size_t>(page), 'p'),                    // ends exactly on a page
        std::string(static_cast<size_t>(page) - 1, 'q') + "\r\n",       // CR LF across the page end
        "head\r\n" + std::string(3 * static_cast<size_t>(page), 'r') + "\x1a" "tail",
    };
    for (const std::string& raw : cases) {
        write_file(path("in"), raw);
        InputBytes input;
        ASSERT_EQ(InputStatus::ok, read_input_file(path("in").c_str(), NO_REPORTS, &input));
        std::string expected = raw.substr(0, raw.find('\x1a'));
        for (size_t at; (at = expected.find("\r\n")) != std::string::npos;)
            expected.erase(at, 1);
        EXPECT_EQ(std::string(input.bytes, input.size), expected);
        EXPECT_EQ(input.bytes[input.size], '\0');
        EXPECT_FALSE(input_was_cut(input));
        release_input_bytes(&input);
        EXPECT_EQ(read_file(path("in")), raw);
    }
}

// Another process may shrink an input while it is held: reading what is
// gone must not crash, and the input must say that it was cut.
TEST_F(ReadInputFile, ShrunkFileReadsAsZerosAndIsMarkedCut)
{
    const size_t size = 5 * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + 100;
    write_file(path("in"), std::string(size, 'x'));
    InputBytes input;
    ASSERT_EQ(InputStatus::ok, read_input_file(path("in").c_str(), NO_REPORTS, &input));
    ASSERT_EQ(input.size, size);
    ASSERT_EQ(truncate(path("in").c_str(), 10), 0);
    size_t kept = 0;
    size_t zeros = 0;
    for (size_t i = 0; i < input.size; i++) {
        char c = static_cast<const volatile char*>(input.bytes)[i];
        kept += c == 'x';
        zeros += c == '\0';
    }
    EXPECT_EQ(kept, 10u);
    EXPECT_EQ(zeros, size - 10);
    EXPECT_TRUE(input_was_cut(input));
    release_input_bytes(&input);
}

// An input that is also an open report is emptied once both inputs are
// in memory; what was read must survive that.
TEST_F(ReadInputFile, InputThatIsAnOpenReportSurvivesRewriting)
{
    std::string old_report = "old report\n" + std::string(20000, 'o') + "\n";
    for (const char* name : REPORT_NAMES)
        put(name, old_report);
    const std::string names[REPORT_COUNT] = {path("unique1"), path("unique2"), path("common")};
    const char* paths[REPORT_COUNT] = {names[0].c_str(), names[1].c_str(), names[2].c_str()};
    ReportFiles reports;
    ASSERT_EQ(open_report_files(paths, &reports), REPORT_COUNT);
    InputBytes input;
    ASSERT_EQ(InputStatus::ok, read_input_file(names[UNIQUE2].c_str(), reports_being_written(reports), &input));
    rewrite_report_files(&reports);
    write_text(&reports.streams[UNIQUE2], "new\n", 4);
    ASSERT_EQ(finish_report_files(&reports, true), FinishStatus::written);
    EXPECT_EQ(report("unique2"), "new\r\n");
    EXPECT_EQ(std::string(input.bytes, input.size), old_report);
    EXPECT_FALSE(input_was_cut(input));
    release_input_bytes(&input);
}
