#include "line_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"
#include "worker_pool.h"

namespace {

struct LoadCase {
    const char* name;
    std::string raw;
    std::vector<std::string> lines;
    int64_t bytes_used_win32;
    int64_t bytes_used_msdos;
};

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
    for (int64_t i = 0; i < list.line_count; i++)
        texts.emplace_back(list.records[i].text, list.records[i].length);
    return texts;
}

// A block of bytes holding a copy of `raw`, as the loader hands over.
InputBytes input_of(const std::string& raw)
{
    InputBytes input = {};
    input.bytes = static_cast<char*>(std::malloc(raw.size() + 1));
    if (input.bytes != nullptr) {
        std::memcpy(input.bytes, raw.data(), raw.size());
        input.size = raw.size();
    }
    return input;
}

// The lines from `first` on, read through a cursor `most` at a time.
std::vector<std::string> texts_through_cursor(const LineList& list, uint64_t first, size_t most)
{
    std::vector<std::string> texts;
    std::vector<LineRecord> room(most);
    LineCursor cursor = line_cursor(list, first);
    const LineRecord* lines;
    for (size_t count; (count = next_lines(&cursor, room.data(), most, &lines)) > 0;) {
        for (size_t k = 0; k < count; k++)
            texts.emplace_back(lines[k].text, lines[k].length);
    }
    return texts;
}

const FilesBeingWritten NO_REPORTS = {nullptr, 0};

using LoadLineList = ScratchTest;

} // namespace

TEST_F(LoadLineList, TableOfFiles)
{
    for (const LoadCase& c : LOAD_CASES) {
        std::string path = dir + "/input";
        write_file(path, c.raw);
        LineList list;
        ASSERT_EQ(load_line_list(path.c_str(), NO_REPORTS, LineRecords::kept, &list), InputStatus::ok)
            << c.name;
        EXPECT_EQ(texts_of(list), c.lines) << c.name;
        EXPECT_EQ(list.line_count, static_cast<int64_t>(c.lines.size())) << c.name;
        EXPECT_EQ(line_list_bytes_used(list), expected_bytes_used(c)) << c.name;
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
    ASSERT_EQ(load_line_list(path.c_str(), NO_REPORTS, LineRecords::kept, &list), InputStatus::ok);
    ASSERT_EQ(list.line_count, 2);
    EXPECT_EQ(texts_of(list), (std::vector<std::string> {long_line, "next\n"}));
    EXPECT_EQ(line_list_bytes_used(list), RECORD_SIZE * 3 + 5001 + 1 + 5 + 1);
    release_line_list(&list);
}

TEST_F(LoadLineList, UnreadableInputsFailAndHoldNothing)
{
    const std::string paths[] = {dir + "/missing", dir};
    for (const std::string& path : paths) {
        LineList list;
        EXPECT_EQ(load_line_list(path.c_str(), NO_REPORTS, LineRecords::kept, &list), InputStatus::unreadable)
            << path;
        EXPECT_EQ(list.records, nullptr) << path;
        EXPECT_EQ(list.input.bytes, nullptr) << path;
        EXPECT_EQ(list.line_count, 0) << path;
    }
}

// The figures users see must not wrap past 2 GiB or 2^31 lines.
TEST(LineListBytesUsed, CountsPastThirtyTwoBits)
{
    LineList list = {};
    list.line_count = 3000000000LL;
    list.input.size = static_cast<size_t>(SIZE_MAX > 0xFFFFFFFFu ? 5000000000ULL : 0xFFFFFFFFu);
    int64_t text_bytes = static_cast<int64_t>(list.input.size) + list.line_count;
    EXPECT_EQ(line_list_bytes_used(list), RECORD_SIZE * 3000000001LL + text_bytes);
    EXPECT_GT(line_list_bytes_used(list), int64_t {1} << 35);
}

// Lines are searched for in blocks of bytes, and large inputs in chunks
// among threads; a line-feed on either side of a block's or a chunk's
// edge, lines spanning several blocks or chunks, empty chunks and a last
// line without a line-feed, and long runs of line-feeds, must split as a
// plain byte-by-byte search does, into any count of chunks.
TEST(MakeLineList, SplitsLikeAPlainSearchAcrossBlockAndChunkEdges)
{
    std::vector<std::string> raws;
    for (size_t size : {31, 32, 33, 63, 64, 65, 127, 128, 129, 200}) {
        for (size_t lf : {size_t(0), size_t(30), size_t(31), size_t(32), size_t(62), size_t(63), size_t(64), size - 1}) {
            std::string raw(size, 'x');
            if (lf < size)
                raw[lf] = '\n';
            raws.push_back(raw);
            raw[size - 1] = '\n';
            raws.push_back(raw);
        }
    }
    std::string dense;
    for (int i = 0; i < 300; i++)
        dense += i % 7 == 0 ? "\n" : std::string(static_cast<size_t>(i % 5), 'y') + "\n";
    raws.push_back(dense);
    raws.push_back("");
    raws.push_back("\n");
    raws.push_back("\n\n\n\n\n\n\n\n\n");
    // Nothing but line-feeds for many blocks: counts kept per byte lane
    // must not wrap.
    raws.push_back(std::string(20000, '\n'));
    raws.push_back(std::string(20000, '\n') + "z");
    std::string varied;
    for (int i = 0; i < 400; i++)
        varied += std::string(static_cast<size_t>((i * 37) % 151), static_cast<char>('a' + i % 26)) + "\n";
    raws.push_back(varied + "no line-feed at the end");
    for (const std::string& raw : raws) {
        std::vector<std::string> expected;
        size_t start = 0;
        for (size_t i = 0; i < raw.size(); i++) {
            if (raw[i] == '\n') {
                expected.push_back(raw.substr(start, i + 1 - start));
                start = i + 1;
            }
        }
        if (start < raw.size())
            expected.push_back(raw.substr(start));
        for (int shares = 1; shares <= MAX_WORKERS; shares++) {
            // Segments of one byte, of a few, and of the size lists take.
            size_t segment_bytes = shares % 3 == 0 ? 1 : shares % 3 == 1 ? 7 : SEGMENT_BYTES;
            InputBytes input = input_of(raw);
            ASSERT_NE(input.bytes, nullptr);
            LineList list;
            ASSERT_EQ(make_line_list_cut(input, &list, LineRecords::kept, shares, segment_bytes), InputStatus::ok);
            EXPECT_EQ(texts_of(list), expected)
                << raw.size() << " bytes in " << shares << " shares, segments of " << segment_bytes;
            release_line_list(&list);
        }
        // A list without records finds the same lines as they are read,
        // however many at a time and from whichever line on, whatever the
        // segment its cursor starts in.
        for (size_t segment_bytes : {size_t(1), size_t(7), SEGMENT_BYTES}) {
            InputBytes input = input_of(raw);
            ASSERT_NE(input.bytes, nullptr);
            LineList list;
            ASSERT_EQ(make_line_list_cut(input, &list, LineRecords::found_as_read, 2, segment_bytes), InputStatus::ok);
            EXPECT_EQ(list.records, nullptr);
            EXPECT_EQ(list.line_count, static_cast<int64_t>(expected.size())) << raw.size() << " bytes";
            for (size_t most : {1, 3, 64, 1000}) {
                for (size_t first : {size_t(0), size_t(1), expected.size() / 2, expected.size()}) {
                    size_t skipped = std::min(first, expected.size());
                    std::vector<std::string> rest(expected.begin() + static_cast<ptrdiff_t>(skipped), expected.end());
                    EXPECT_EQ(texts_through_cursor(list, first, most), rest) << raw.size() << " bytes, segments of "
                        << segment_bytes << ", " << most << " at a time from line " << first;
                }
            }
            release_line_list(&list);
        }
    }
}

// A list with records gives its own records through a cursor, in the
// same runs as a list without.
TEST(LineCursor, ListWithRecordsGivesItsOwn)
{
    std::string raw = "one\ntwo\n\nfour";
    InputBytes input = input_of(raw);
    ASSERT_NE(input.bytes, nullptr);
    LineList list;
    ASSERT_EQ(make_line_list(input, &list), InputStatus::ok);
    LineRecord room[3];
    const LineRecord* lines;
    LineCursor cursor = line_cursor(list, 1);
    ASSERT_EQ(next_lines(&cursor, room, 2, &lines), 2u);
    EXPECT_EQ(lines, list.records + 1);
    ASSERT_EQ(next_lines(&cursor, room, 3, &lines), 1u);
    EXPECT_EQ(std::string(lines[0].text, lines[0].length), "four");
    EXPECT_EQ(next_lines(&cursor, room, 3, &lines), 0u);
    release_line_list(&list);
}
