#include "input_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include <unistd.h>

#include "model.h"
#include "test_support.h"

namespace {

class InputStreamTest : public ProgramTest {
protected:
    // Every line the stream gives, each checked to end at its first
    // line-feed, joined back together.
    std::string stream_all(const std::string& raw, LineStatus* last)
    {
        put("in", raw);
        InputStream stream;
        EXPECT_EQ(open_input_stream(path("in").c_str(), &stream), InputStatus::ok);
        std::string text;
        LineRecord line;
        while ((*last = next_input_line(&stream, &line)) == LineStatus::line) {
            std::string got(line.text, line.length);
            EXPECT_EQ(got.find('\n'), got.back() == '\n' ? got.size() - 1 : std::string::npos);
            text += got;
        }
        close_input_stream(&stream);
        return text;
    }
};

// Lines are cut and the conventions applied the same wherever a read
// ends: a CR LF split over two reads, a Ctrl-Z just past one, a line
// that outgrows the buffer, a last line without its line-feed.
TEST_F(InputStreamTest, ReadsAsTheWholeFileWouldBeRead)
{
    const size_t edge = INPUT_STREAM_BUFFER_SIZE;
    const std::string cases[] = {
        "",
        "one\r\ntwo\rthree\n\nlast",
        std::string(edge - 1, 'a') + "\r\nnext\n",
        std::string(edge - 2, 'b') + "\r\r\n\r",
        std::string(edge, 'c') + "\x1a" + "after\n",
        "x\n" + std::string(3 * edge + 5, 'd') + "\r\nshort\r\n" + std::string(edge, 'e'),
        std::string(edge - 1, '\n') + "\r",
        "\xEF\xBB\xBF" "marked\r\n",
        "\xEF\xBB",
        std::string("\xFF\xFE" "a\0\r\0\r\0\n\0\x1a\0" "b\0", 14),
        std::string("\xFE\xFF\0x\0\r\0\n", 8),
    };
    for (const std::string& raw : cases) {
        LineStatus last;
        std::string text = stream_all(raw, &last);
        EXPECT_EQ(last, LineStatus::end);
        EXPECT_TRUE(text == model_read_text(raw)) << raw.size() << " bytes";
    }
}

TEST_F(InputStreamTest, RandomBytesAsModel)
{
    std::mt19937 rng(7);
    const char alphabet[] = {'a', 'A', '\r', '\n', '\n', '\0', '\x1a', ' ', '\xe4'};
    for (int round = 0; round < 20; round++) {
        std::string raw;
        size_t size = rng() % (2 * INPUT_STREAM_BUFFER_SIZE);
        for (size_t i = 0; i < size; i++) {
            char c = alphabet[rng() % sizeof alphabet];
            if (c == '\x1a' && rng() % 100000 != 0)
                c = 'z';
            raw += c;
        }
        LineStatus last;
        EXPECT_TRUE(stream_all(raw, &last) == model_read_text(raw)) << round;
    }
}

// UTF-16 is decoded in pieces: units, surrogate pairs and CR LF pairs
// split between reads read as the whole file decoded at once.
TEST_F(InputStreamTest, Utf16AsModelAcrossReads)
{
    std::mt19937 rng(11);
    const char* units[] = {"a\0", "A\0", "\r\0", "\n\0", "\x3d\xd8", "\x00\xde", "\xe4\0", "\x1a\0", "\0\0"};
    for (int round = 0; round < 12; round++) {
        std::string raw = round % 2 ? "\xFF\xFE" : "\xFE\xFF";
        size_t count = rng() % INPUT_STREAM_BUFFER_SIZE;
        for (size_t i = 0; i < count; i++) {
            size_t pick = rng() % std::size(units);
            if (pick == 7 && rng() % 50000 != 0)
                pick = 0;
            std::string unit(units[pick], 2);
            if (round % 2 == 0)
                std::swap(unit[0], unit[1]);
            raw += unit;
        }
        if (rng() % 2)
            raw += 'z'; // an odd last byte
        LineStatus last;
        EXPECT_TRUE(stream_all(raw, &last) == model_read_text(raw)) << round;
        EXPECT_EQ(last, LineStatus::end);
    }
}

struct ChangedCase {
    const char* name;
    std::string raw;
    std::string added; // appended after the open
    long cut_to;       // or the size it is cut to after the open; -1: not cut
    LineStatus last;
    std::string text;  // the lines given
};

// A regular file is read to its size at open: what it gains after the
// open is not read, and one cut after the open ends as unreadable, never
// as a shorter input. A Ctrl-Z before the cut still ends the data.
TEST_F(InputStreamTest, RegularFileIsReadToItsSizeAtOpen)
{
    const size_t edge = INPUT_STREAM_BUFFER_SIZE;
    const std::string whole = std::string(3 * edge, 'a') + "\nlast\n";
    const std::string unended = whole.substr(0, whole.size() - 1);
    const std::string stopped = std::string(2 * edge, 'b') + "\x1a" + whole;
    const ChangedCase cases[] = {
        {"grown", whole, "more\n", -1, LineStatus::end, whole},
        {"grown by its last line-feed", unended, "\n", -1, LineStatus::end, unended},
        {"cut short", whole, "", static_cast<long>(edge), LineStatus::unreadable, ""},
        {"emptied", whole, "", 0, LineStatus::unreadable, ""},
        {"cut past a Ctrl-Z", stopped, "", static_cast<long>(2 * edge + 10), LineStatus::end, std::string(2 * edge, 'b')},
    };
    for (const ChangedCase& c : cases) {
        put("in", c.raw);
        InputFile file;
        ASSERT_EQ(open_input_file(path("in").c_str(), &file), InputStatus::ok) << c.name;
        if (c.cut_to >= 0)
            ASSERT_EQ(truncate(path("in").c_str(), c.cut_to), 0) << c.name;
        else
            put("in", c.raw + c.added);
        InputStream stream;
        ASSERT_EQ(open_input_stream_on(&file, &stream), InputStatus::ok) << c.name;
        std::string text;
        LineRecord line;
        LineStatus last;
        while ((last = next_input_line(&stream, &line)) == LineStatus::line)
            text += std::string(line.text, line.length);
        close_input_stream(&stream);
        close_input_file(&file);
        EXPECT_EQ(last, c.last) << c.name;
        if (c.last == LineStatus::end) {
            EXPECT_TRUE(text == c.text) << c.name << ": " << text.size() << " bytes";
        }
    }
}

// A line longer than the most the buffer may take fails as no storage,
// whatever the input, instead of taking all the memory there is.
TEST_F(InputStreamTest, LineLongerThanTheMostFailsAsNoStorage)
{
    const size_t most = 4 * INPUT_STREAM_BUFFER_SMALLEST;
    const std::string fits = std::string(most - 1, 'x') + "\n";
    const std::string cases[] = {fits, fits + "y" + fits};
    const LineStatus ends[] = {LineStatus::end, LineStatus::no_storage};
    for (int i = 0; i < 2; i++) {
        put("in", cases[i]);
        InputFile file;
        ASSERT_EQ(open_input_file(path("in").c_str(), &file), InputStatus::ok);
        InputStream stream;
        ASSERT_EQ(open_input_stream_on(&file, &stream, INPUT_STREAM_BUFFER_SMALLEST, most), InputStatus::ok);
        LineRecord line;
        LineStatus last;
        size_t lines = 0;
        while ((last = next_input_line(&stream, &line)) == LineStatus::line)
            lines++;
        EXPECT_EQ(last, ends[i]) << i;
        EXPECT_EQ(lines, 1u) << i;
        EXPECT_LE(stream.capacity, most) << i;
        close_input_stream(&stream);
        close_input_file(&file);
    }
}

TEST_F(InputStreamTest, DirectoryAndMissingFileAreUnreadable)
{
    InputStream stream;
    EXPECT_EQ(open_input_stream(dir.c_str(), &stream), InputStatus::unreadable);
    EXPECT_EQ(open_input_stream(path("missing").c_str(), &stream), InputStatus::unreadable);
}

} // namespace
