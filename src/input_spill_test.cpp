#include "input_spill.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "input_conventions.h"
#include "partition_files.h"
#include "test_support.h"

namespace {

const FilesBeingWritten NO_REPORTS = {nullptr, 0};

using SpillInput = InsideScratchDir<ScratchTest>;

std::string utf16(const std::string& ascii, bool big_endian)
{
    std::string bytes;
    for (char c : ascii) {
        bytes += big_endian ? '\0' : c;
        bytes += big_endian ? c : '\0';
    }
    return bytes;
}

// Everything `file` holds from its first byte.
std::string spilled_bytes(FileHandle file)
{
    std::string bytes;
    char piece[65536];
    int64_t got;
    if (!seek_to(file, 0))
        return "<no seek>";
    while ((got = read_some(file, piece, sizeof piece)) > 0)
        bytes.append(piece, static_cast<size_t>(got));
    return bytes;
}

struct SpillCase {
    const char* name;
    std::vector<std::string> pieces; // as the writer sends them
    size_t most;                     // what the copy may hold
    std::string spilled;             // the bytes the scratch file must hold
};

std::string lines(size_t size, const char* word)
{
    std::string text;
    for (int i = 0; text.size() < size; i++)
        text += word + std::to_string(i) + "\r\n";
    return text;
}

} // namespace

// What was held and the rest of the pipe go to the scratch file exactly
// as read (a UTF-8 mark put back in front), up to and with the byte or
// UTF-16 unit that ends the data, however the reads cut it; nothing
// after it is waited for or kept. The input is then that file, regular
// and of its size, and nothing is left once it is closed.
TEST_F(SpillInput, ScratchFileHoldsTheBytesAsRead)
{
    if (!running_native())
        GTEST_SKIP() << "FIFOs need a native run";
    const std::string text = lines(400000, "line ");
    const std::string le = "\xFF\xFE" + utf16(text, false);
    const std::string be = "\xFE\xFF" + utf16(text, true);
    const std::string stop_le = utf16("\x1a", false);
    const std::string stop_be = utf16("\x1a", true);
    // U+041A, U+1A00 and a line-feed.
    const std::string other_units("\x1a\x04\x00\x1a\n\x00", 6);
    const SpillCase cases[] = {
        {"no mark, to the end", {text.substr(0, 5000), text.substr(5000)}, 1000, text},
        {"UTF-8 mark", {"\xEF\xBB", "\xBF" + text}, 70001, "\xEF\xBB\xBF" + text},
        {"Ctrl-Z after the held bytes", {text, "\x1a" "after\n", text}, 4096, text + "\x1a"},
        {"UTF-16LE, held to an odd byte", {le, stop_le, utf16("after", false)}, 10001, le + stop_le},
        {"UTF-16BE, the end unit split between writes", {be, stop_be.substr(0, 1), stop_be.substr(1) + "zz"}, 9999,
            be + stop_be},
        {"UTF-16LE, a 1A byte inside other units", {le, other_units.substr(0, 3), other_units.substr(3)}, 2000,
            le + other_units},
    };
    for (const SpillCase& c : cases) {
        SCOPED_TRACE(c.name);
        unlink("fifo");
        ASSERT_EQ(mkfifo("fifo", 0600), 0);
        int writer = start_fifo_writer(path("fifo"), c.pieces, 20000, false);
        ASSERT_GE(writer, 0);
        InputFile file;
        ASSERT_EQ(open_input_file("fifo", &file), InputStatus::ok);
        InputBytes held;
        ASSERT_EQ(read_open_input_file(&file, NO_REPORTS, c.most, &held), InputStatus::outgrown);
        bool spilled = spill_input(&file, &held, SCRATCH_FILE1_PARTITION);
        stop_fifo_writer(writer);
        ASSERT_TRUE(spilled);
        EXPECT_EQ(held.bytes, nullptr);
        EXPECT_EQ(file.info.kind, FileKind::regular);
        EXPECT_EQ(file.info.size, c.spilled.size());
        std::string got = spilled_bytes(file.file);
        EXPECT_EQ(got.size(), c.spilled.size());
        EXPECT_TRUE(got == c.spilled);
        close_input_file(&file);
        EXPECT_EQ(names_in_dir(dir), std::vector<std::string> {"fifo"});
    }
}

// A scratch file that cannot take the input (a device that gives bytes
// without end, and a file size limit for a full disk) fails the spill:
// the scratch file is removed and the input closed.
TEST_F(SpillInput, EndlessInputFailsWhenTheScratchFileIsFull)
{
    if (!running_native() || !file_exists("/dev/zero"))
        GTEST_SKIP() << "needs /dev/zero and a native run";
    InputFile file;
    ASSERT_EQ(open_input_file("/dev/zero", &file), InputStatus::ok);
    InputBytes held;
    ASSERT_EQ(read_open_input_file(&file, NO_REPORTS, 100000, &held), InputStatus::outgrown);
    EXPECT_EQ(held.size, 100000u);
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit limited = {8u << 20, before.rlim_max};
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    bool spilled = spill_input(&file, &held, SCRATCH_FILE2_PARTITION);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(spilled);
    EXPECT_EQ(file.file, NO_FILE);
    EXPECT_EQ(held.bytes, nullptr);
    EXPECT_TRUE(names_in_dir(dir).empty());
}
