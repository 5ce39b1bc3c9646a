#include "input_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "input_stream.h"
#include "report_files.h"
#include "test_support.h"

namespace {

const FilesBeingWritten NO_REPORTS = {nullptr, 0};

} // namespace

using ReadInputFile = ScratchTest;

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
    ASSERT_EQ(open_report_files(paths, DIRECTORY_LOCK_WAIT_MS, &reports), REPORT_COUNT);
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

namespace {

std::string utf16le(const std::u16string& text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

struct MarkedCase {
    const char* name;
    std::string raw;
    std::string text;
    ByteOrderMark mark;
};

std::string long_utf16_case()
{
    std::u16string text;
    for (int i = 0; i < 40000; i++)
        text += u"\u00C4b\r\n";
    return "\xFF\xFE" + utf16le(text) + utf16le(u"\u001A") + "tail";
}

std::string long_utf16_text()
{
    std::string text;
    for (int i = 0; i < 40000; i++)
        text += "\xC3\x84" "b\n";
    return text;
}

} // namespace

// Mapped and copied inputs alike: a mark is taken off, UTF-16 is held as
// UTF-8 with the conventions applied, and the file itself never changes.
TEST_F(ReadInputFile, ByteOrderMarksMappedOrCopied)
{
    const MarkedCase cases[] = {
        {"UTF-8 mark", "\xEF\xBB\xBF" "a\r\nb", "a\nb", ByteOrderMark::UTF8},
        {"only a UTF-8 mark", "\xEF\xBB\xBF", "", ByteOrderMark::UTF8},
        {"UTF-8 mark before Ctrl-Z", "\xEF\xBB\xBF" "a\x1a" "b", "a", ByteOrderMark::UTF8},
        {"UTF-16LE up to U+001A", "\xFF\xFE" + utf16le(u"a\r\nb\u001A") + "x", "a\nb", ByteOrderMark::UTF16LE},
        {"UTF-16BE with a 1A byte in a unit", "\xFE\xFF" "\x04\x1A", "\xD0\x9A", ByteOrderMark::UTF16BE},
        {"only a UTF-16 mark", "\xFF\xFE", "", ByteOrderMark::UTF16LE},
        {"UTF-16 past a 64 KiB block", long_utf16_case(), long_utf16_text(), ByteOrderMark::UTF16LE},
        {"half a UTF-8 mark", "\xEF\xBB", "\xEF\xBB", ByteOrderMark::NONE},
        {"a mark later on", "x\xFF\xFE\xEF\xBB\xBF", "x\xFF\xFE\xEF\xBB\xBF", ByteOrderMark::NONE},
    };
    for (const MarkedCase& c : cases) {
        write_file(path("in"), c.raw);
        FileHandle self = open_for_reading(path("in").c_str());
        FileInfo info;
        ASSERT_TRUE(query_file(self, &info));
        close_file(self);
        // Named as being written, the file is copied rather than mapped.
        const FilesBeingWritten ways[] = {NO_REPORTS, {&info, 1}};
        for (const FilesBeingWritten& written : ways) {
            SCOPED_TRACE(std::string(c.name) + (written.count == 0 ? ", mapped" : ", copied"));
            InputBytes input;
            ASSERT_EQ(InputStatus::ok, read_input_file(path("in").c_str(), written, &input));
            EXPECT_EQ(std::string(input.bytes, input.size), c.text);
            EXPECT_EQ(input.bytes[input.size], '\0');
            EXPECT_EQ(input.mark, c.mark);
            release_input_bytes(&input);
            EXPECT_EQ(read_file(path("in")), c.raw);
        }
    }
}

struct ChangedFileCase {
    const char* name;
    bool grown; // else cut to half
    InputStatus status;
};

// A regular file, mapped or copied, is read to its size at open: bytes it
// gains after the open are not read, and a copy that ends before that
// size fails as unreadable (a mapping says so through input_was_cut).
TEST_F(ReadInputFile, RegularFileIsReadToItsSizeAtOpen)
{
    const std::string raw = "first\n" + std::string(200000, 'x') + "\nlast\n";
    const ChangedFileCase cases[] = {
        {"grown", true, InputStatus::ok},
        {"cut to half", false, InputStatus::unreadable},
    };
    for (const ChangedFileCase& c : cases) {
        for (bool copied : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (copied ? ", copied" : ", mapped"));
            write_file(path("in"), raw);
            InputFile file;
            ASSERT_EQ(open_input_file(path("in").c_str(), &file), InputStatus::ok);
            const FilesBeingWritten written = copied ? FilesBeingWritten {&file.info, 1} : NO_REPORTS;
            if (c.grown)
                write_file(path("in"), raw + "more\n");
            else
                ASSERT_EQ(truncate(path("in").c_str(), static_cast<off_t>(raw.size() / 2)), 0);
            InputBytes input;
            InputStatus status = read_open_input_file(&file, written, SIZE_MAX, &input);
            close_input_file(&file);
            if (!copied && !c.grown) {
                // A mapping learns of the cut only from the pages it reads.
                ASSERT_EQ(status, InputStatus::ok);
                for (size_t i = 0; i < input.size; i++)
                    (void)static_cast<const volatile char*>(input.bytes)[i];
                EXPECT_TRUE(input_was_cut(input));
            } else {
                EXPECT_EQ(status, c.status);
                if (status == InputStatus::ok)
                    EXPECT_TRUE(std::string(input.bytes, input.size) == raw);
                else
                    EXPECT_EQ(input.bytes, nullptr);
            }
            release_input_bytes(&input);
        }
    }
}

struct OutgrownCase {
    const char* name;
    std::string mark;
    size_t most;
    ByteOrderMark found;
};

// A pipe held to `most` bytes (never fewer than a whole mark) stops there
// as outgrown and keeps exactly what it read, but for a UTF-8 mark, which
// it says it dropped; a pipe that fits is read whole.
TEST_F(ReadInputFile, PipeHeldToItsMostKeepsWhatItRead)
{
    std::string body;
    for (int i = 0; body.size() < 300000; i++)
        body += "line " + std::to_string(i) + "\r\n";
    const OutgrownCase cases[] = {
        {"no mark", "", 100001, ByteOrderMark::NONE},
        {"UTF-8 mark", "\xEF\xBB\xBF", 70000, ByteOrderMark::UTF8},
        {"UTF-16 mark", "\xFF\xFE", 3, ByteOrderMark::UTF16LE},
        {"fits", "", 400000, ByteOrderMark::NONE},
    };
    for (const OutgrownCase& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(path("fifo").c_str());
        ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
        const std::string sent = c.mark + body;
        int writer = start_fifo_writer(path("fifo"), {sent}, 0, false);
        ASSERT_GE(writer, 0);
        InputFile file;
        ASSERT_EQ(open_input_file(path("fifo").c_str(), &file), InputStatus::ok);
        InputBytes input;
        InputStatus status = read_open_input_file(&file, NO_REPORTS, c.most, &input);
        close_input_file(&file);
        stop_fifo_writer(writer);
        if (c.most >= sent.size()) {
            EXPECT_EQ(status, InputStatus::ok);
        } else {
            ASSERT_EQ(status, InputStatus::outgrown);
            size_t dropped = c.found == ByteOrderMark::UTF8 ? c.mark.size() : 0;
            EXPECT_EQ(input.mark, c.found);
            EXPECT_EQ(input.size, std::max<size_t>(c.most, BYTE_ORDER_MARK_MAX));
            EXPECT_TRUE(std::string(input.bytes, input.size) == sent.substr(dropped, input.size));
        }
        release_input_bytes(&input);
    }
}

// A regular file that shows no size at its open, as those of /proc do, is
// read to its end, copied and streamed alike.
TEST_F(ReadInputFile, FileWithoutASizeIsReadToItsEnd)
{
    if (!file_exists("/proc/self/status"))
        GTEST_SKIP() << "needs /proc";
    InputBytes input;
    ASSERT_EQ(read_input_file("/proc/self/status", NO_REPORTS, &input), InputStatus::ok);
    std::string copied(input.bytes, input.size);
    release_input_bytes(&input);
    EXPECT_EQ(copied.rfind("Name:", 0), 0u) << copied.substr(0, 40);
    InputStream stream;
    ASSERT_EQ(open_input_stream("/proc/self/status", &stream), InputStatus::ok);
    LineRecord line;
    ASSERT_EQ(next_input_line(&stream, &line), LineStatus::line);
    EXPECT_EQ(std::string(line.text, line.length).rfind("Name:", 0), 0u);
    close_input_stream(&stream);
}
