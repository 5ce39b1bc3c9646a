/*
 * Tests the platform layer directly, without starting the program: the input conventions on plain
 * buffers, whole-file and FIFO reads, and report writing down to the bytes on disk. A successful
 * read fills an InputBytes that the test releases again, while a report stream goes through open,
 * optional emptying, writes and close, and its result is judged from the file or from what close
 * returns. Tests that need files share one fixture, aliased under two names to give each group its
 * own suite, and each test gets a fresh directory.
 */
#include "platform.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

namespace {

struct ConventionCase {
    const char* name;
    std::string raw;
    std::string read;
};

// Entries with a NUL or Ctrl-Z give their length explicitly, since a NUL would end a plain literal
// early. The literals are split after \x1a because a hex escape takes in all hex digits that
// follow, here the c and d of "cd".
const ConventionCase CONVENTION_CASES[] = {
    {"empty", "", ""},
    {"plain line-feeds untouched", "a\nb\n", "a\nb\n"},
    {"CR LF becomes LF", "a\r\nb\r\n", "a\nb\n"},
    {"lone CR kept", "a\rb\n", "a\rb\n"},
    {"CR at the very end kept", "a\r", "a\r"},
    {"CR CR LF keeps the first CR", "a\r\r\n", "a\r\n"},
    {"LF CR is not a pair", "a\n\rb", "a\n\rb"},
    {"Ctrl-Z ends the data", std::string("ab\x1a" "cd\n", 6), "ab"},
    {"Ctrl-Z first gives nothing", std::string("\x1a" "abc", 4), ""},
    {"CR before Ctrl-Z stays lone", std::string("a\r\x1a\n", 4), "a\r"},
    {"NUL bytes are data", std::string("a\0\r\nb", 5), std::string("a\0\nb", 4)},
    {"blank CR LF lines", "\r\n\r\n", "\n\n"},
};

class Scratch : public ::testing::Test {
protected:
    void SetUp() override { dir = make_scratch_dir(); }
    void TearDown() override { remove_scratch_dir(dir); }
    std::string path(const char* name) const { return dir + "/" + name; }
    std::string dir;
};

} // namespace

TEST(InputConventions, TableOfCases)
{
    for (const ConventionCase& c : CONVENTION_CASES) {
        std::string bytes = c.raw;
        // The conversion works in place and returns how many bytes remain; "a\r\nb\r\n" shrinks
        // from 6 bytes to 4, and what lies beyond the returned size is not compared.
        size_t size = apply_input_conventions(bytes.data(), bytes.size());
        EXPECT_EQ(bytes.substr(0, size), c.read) << c.name;
    }
}

using ReadInputFile = Scratch;

TEST_F(ReadInputFile, RegularFileGetsConventionsAndTerminator)
{
    write_file(path("in"), "one\r\ntwo\r\n");
    InputBytes input;
    ASSERT_TRUE(read_input_file(path("in").c_str(), &input));
    EXPECT_EQ(std::string(input.bytes, input.size), "one\ntwo\n");
    // The terminator sits one past the data and is not counted in size.
    EXPECT_EQ(input.bytes[input.size], '\0');
    release_input_bytes(&input);
}

TEST_F(ReadInputFile, MissingFileAndDirectoryFail)
{
    InputBytes input;
    EXPECT_FALSE(read_input_file(path("none").c_str(), &input));
    EXPECT_FALSE(read_input_file(dir.c_str(), &input));
    // Both failures must leave a null pointer, as nothing is released here.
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
    // The writer needs its own process: opening a FIFO for writing blocks until a reader opens it,
    // and the body exceeds what a pipe usually holds.
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Once the reader stops at the Ctrl-Z and closes, writing the remaining z's raises
        // SIGPIPE, whose default action ends the child.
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
    bool ok = read_input_file(path("fifo").c_str(), &input);
    int status;
    // Reaped before the assertion, which would return from the test and leave the child behind.
    waitpid(writer, &status, 0);
    ASSERT_TRUE(ok);
    std::string expected;
    // Every CR in the body belongs to a CR LF, so dropping all of them gives the converted text.
    for (char c : body)
        if (c != '\r')
            expected += c;
    EXPECT_EQ(std::string(input.bytes, input.size), expected);
    release_input_bytes(&input);
}

using Reports = Scratch;

TEST_F(Reports, OpeningKeepsContentUntilEmptied)
{
    write_file(path("report"), "old contents\n");
    ReportStream stream;
    ASSERT_TRUE(open_report(path("report").c_str(), &stream));
    // Opening alone must not truncate; the old bytes go only with empty_report.
    EXPECT_EQ(read_file(path("report")), "old contents\n");
    empty_report(&stream);
    write_report_text(&stream, "new\n", 4);
    ASSERT_TRUE(close_report(&stream));
    EXPECT_EQ(read_file(path("report")), "new\r\n");
}

TEST_F(Reports, TextGetsCrLfAndRawBytesStayAsGiven)
{
    ReportStream stream;
    ASSERT_TRUE(open_report(path("report").c_str(), &stream));
    write_report_text(&stream, "a\nb\n\nc", 6);
    write_report_bytes(&stream, "\n\0\r", 3);
    // Larger than the buffer, so it goes out directly after what is queued.
    std::string big(REPORT_BUFFER_SIZE + 10, 'x');
    write_report_bytes(&stream, big.data(), big.size());
    write_report_text(&stream, "end\n", 4);
    ASSERT_TRUE(close_report(&stream));
    // The first 12 bytes are 9 of converted text, "a\r\nb\r\n\r\nc", and the 3 raw ones, whose
    // line-feed gains no CR.
    EXPECT_EQ(read_file(path("report")), std::string("a\r\nb\r\n\r\nc\n\0\r", 12) + big + "end\r\n");
}

TEST_F(Reports, WriteFailureIsReportedAtClose)
{
    if (!file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    // The device accepts the open but fails each write for lack of space, so the error has to be
    // remembered until the close.
    ASSERT_EQ(symlink("/dev/full", path("full").c_str()), 0);
    ReportStream stream;
    ASSERT_TRUE(open_report(path("full").c_str(), &stream));
    empty_report(&stream);
    write_report_text(&stream, "lost\n", 5);
    EXPECT_FALSE(close_report(&stream));
}

TEST_F(Reports, DirectoryCannotBeOpened)
{
    ReportStream stream;
    EXPECT_FALSE(open_report(dir.c_str(), &stream));
}

TEST(RandomSeed, DiffersBetweenCalls)
{
    EXPECT_NE(random_seed(), random_seed());
}
