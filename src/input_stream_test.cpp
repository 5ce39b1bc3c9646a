#include "input_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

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

TEST_F(InputStreamTest, DirectoryAndMissingFileAreUnreadable)
{
    InputStream stream;
    EXPECT_EQ(open_input_stream(dir.c_str(), &stream), InputStatus::unreadable);
    EXPECT_EQ(open_input_stream(path("missing").c_str(), &stream), InputStatus::unreadable);
}

} // namespace
