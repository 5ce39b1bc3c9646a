/*
 * Writes raw bytes to a scratch file, loads it with load_line_list, and compares the resulting
 * records, line count and byte figure with values worked out by hand. LoadCase rows drive the
 * table test, where texts_of copies the records into strings before release_line_list is called.
 * The last test reads no file: it fills in a LineList's counts alone and checks the arithmetic on
 * them.
 */
#include "line_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

struct LoadCase {
    const char* name;
    std::string raw;
    std::vector<std::string> lines;
    // One record more than there are lines, plus each line's length with its line-feed and one
    // byte more: "a\nb" gives 16 * 3 + (2 + 1) + (1 + 1) = 53, or 47 with 14-byte records.
    int64_t bytes_used_win32;
    int64_t bytes_used_msdos;
};

// Texts holding a NUL need an explicit length, or the string would end there. The Ctrl-Z literal
// is split because "\x1abc" would read as one long hex escape.
const LoadCase LOAD_CASES[] = {
    {"empty file", "", {}, 16, 14},
    {"no final line-feed", "a\nb", {"a\n", "b"}, 53, 47},
    {"Ctrl-Z first", std::string("\x1a" "abc\n", 5), {}, 16, 14},
    {"CR LF read as LF", "a\r\nb\r\n", {"a\n", "b\n"}, 16 * 3 + 3 + 3, 14 * 3 + 3 + 3},
    {"lone CR stays in the line", "a\rb\n", {"a\rb\n"}, 16 * 2 + 5, 14 * 2 + 5},
    {"blank lines are stored", "\n \t\n", {"\n", " \t\n"}, 16 * 3 + 2 + 4, 14 * 3 + 2 + 4},
    {"NUL bytes kept whole", std::string("a\0b\n\0\n", 6), {std::string("a\0b\n", 4), std::string("\0\n", 2)},
        16 * 3 + 5 + 3, 14 * 3 + 5 + 3},
    {"worked example a.txt", "apple\nBanana\n\ncherry\n", {"apple\n", "Banana\n", "\n", "cherry\n"}, 105, 95},
    {"worked example b.txt", "banana\ndate\napple\nAPPLE\n", {"banana\n", "date\n", "apple\n", "APPLE\n"}, 108, 98},
};

int64_t expected_bytes_used(const LoadCase& c)
{
    return RECORD_SIZE == 14 ? c.bytes_used_msdos : c.bytes_used_win32;
}

std::vector<std::string> texts_of(const LineList& list)
{
    std::vector<std::string> texts;
    // Built from pointer and length, so a NUL inside a line does not shorten the copy.
    for (int64_t i = 0; i < list.line_count; i++)
        texts.emplace_back(list.records[i].text, list.records[i].length);
    return texts;
}

class LoadLineList : public ::testing::Test {
protected:
    void SetUp() override { dir = make_scratch_dir(); }
    void TearDown() override { remove_scratch_dir(dir); }
    std::string dir;
};

} // namespace

TEST_F(LoadLineList, TableOfFiles)
{
    for (const LoadCase& c : LOAD_CASES) {
        std::string path = dir + "/input";
        write_file(path, c.raw);
        LineList list;
        // Starting at -1 shows that the load itself wrote the figures, even where the right count
        // is 0.
        int64_t bytes_used = -1, line_count = -1;
        ASSERT_TRUE(load_line_list(path.c_str(), &list, &bytes_used, &line_count)) << c.name;
        EXPECT_EQ(texts_of(list), c.lines) << c.name;
        EXPECT_EQ(line_count, static_cast<int64_t>(c.lines.size())) << c.name;
        EXPECT_EQ(bytes_used, expected_bytes_used(c)) << c.name;
        release_line_list(&list);
    }
}

// Lines of 2047 bytes and more once became several numbered pieces.
TEST_F(LoadLineList, LongLineIsOneRecord)
{
    std::string long_line = std::string(2047, 'a') + std::string(2047, 'b') + std::string(906, 'c') + "\n";
    std::string path = dir + "/input";
    write_file(path, long_line + "next\n");
    LineList list;
    int64_t bytes_used, line_count;
    ASSERT_TRUE(load_line_list(path.c_str(), &list, &bytes_used, &line_count));
    ASSERT_EQ(line_count, 2);
    EXPECT_EQ(texts_of(list), (std::vector<std::string> {long_line, "next\n"}));
    EXPECT_EQ(bytes_used, RECORD_SIZE * 3 + 5001 + 1 + 5 + 1);
    release_line_list(&list);
}

TEST_F(LoadLineList, UnreadableInputsFailWithCountersCleared)
{
    // A path that does not exist, and a directory in place of a file.
    const std::string paths[] = {dir + "/missing", dir};
    for (const std::string& path : paths) {
        LineList list;
        int64_t bytes_used = -1, line_count = -1;
        EXPECT_FALSE(load_line_list(path.c_str(), &list, &bytes_used, &line_count)) << path;
        EXPECT_EQ(bytes_used, 0) << path;
        EXPECT_EQ(line_count, 0) << path;
    }
}

// The figures users see must not wrap past 2 GiB or 2^31 lines.
TEST(LineListBytesUsed, CountsPastThirtyTwoBits)
{
    LineList list = {};
    list.line_count = 3000000000LL;
    // Where size_t has 32 bits, its largest value stands in for 5000000000; the line count alone
    // still takes the total past 2^35.
    list.input.size = static_cast<size_t>(SIZE_MAX > 0xFFFFFFFFu ? 5000000000ULL : 0xFFFFFFFFu);
    int64_t text_bytes = static_cast<int64_t>(list.input.size) + list.line_count;
    EXPECT_EQ(line_list_bytes_used(list), RECORD_SIZE * 3000000001LL + text_bytes);
    EXPECT_GT(line_list_bytes_used(list), int64_t {1} << 35);
}
