#include "output_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

using OutputStreams = ScratchTest;

TEST_F(OutputStreams, TextGetsCrLfAndRawBytesStayAsGiven)
{
    FileHandle file = open_for_writing(path("out").c_str());
    ASSERT_NE(file, NO_FILE);
    OutputStream stream = output_stream_on(file);
    write_text(&stream, "a\nb\n\nc", 6);
    write_bytes(&stream, "\n\0\r", 3);
    // Larger than the buffer, so it goes out directly after what is queued.
    std::string big(REPORT_BUFFER_SIZE + 10, 'x');
    write_bytes(&stream, big.data(), big.size());
    write_text(&stream, "end\n", 4);
    write_line_end(&stream);
    EXPECT_TRUE(flush_output(&stream));
    release_output(&stream);
    close_file(file);
    EXPECT_EQ(report("out"), std::string("a\r\nb\r\n\r\nc\n\0\r", 12) + big + "end\r\n\r\n");
}

// Reserved room is filled in place; a request larger than the buffer gets
// none, and the caller writes piecewise.
TEST_F(OutputStreams, ReservedRoomFlushesWhatCameBefore)
{
    FileHandle file = open_for_writing(path("out").c_str());
    ASSERT_NE(file, NO_FILE);
    char small[8];
    OutputStream stream = output_stream_over(file, small, sizeof small);
    write_bytes(&stream, "abcde", 5);
    char* room = reserve_bytes(&stream, 6);
    ASSERT_NE(room, nullptr);
    std::memcpy(room, "fghijk", 6);
    commit_bytes(&stream, 6);
    EXPECT_EQ(reserve_bytes(&stream, sizeof small + 1), nullptr);
    EXPECT_TRUE(flush_output(&stream));
    close_file(file);
    EXPECT_EQ(report("out"), "abcdefghijk");
}

// Blocks of every size around the ones that go out directly, written
// between small pieces, into a large buffer and into a small one: the
// bytes come out whole and in order.
TEST_F(OutputStreams, BlocksOfAnySizeKeepTheirOrder)
{
    const size_t sizes[] = {1, 3, (64 << 10) - 1, 64 << 10, (128 << 10) - 1, 128 << 10, (128 << 10) + 1, 200000,
        REPORT_BUFFER_SIZE - 1, REPORT_BUFFER_SIZE, REPORT_BUFFER_SIZE + 1, 7};
    for (bool small_buffer : {false, true}) {
        std::string name = small_buffer ? "small" : "large";
        FileHandle file = open_for_writing(path(name).c_str());
        ASSERT_NE(file, NO_FILE);
        std::vector<char> buffer(100000);
        OutputStream stream
            = small_buffer ? output_stream_over(file, buffer.data(), buffer.size()) : output_stream_on(file);
        std::string want;
        char fill = 'a';
        for (size_t size : sizes) {
            std::string block(size, fill++);
            write_bytes(&stream, block.data(), block.size());
            write_bytes(&stream, "|", 1);
            want += block + "|";
        }
        EXPECT_TRUE(flush_output(&stream));
        release_output(&stream);
        close_file(file);
        EXPECT_TRUE(report(name) == want) << name << " buffer";
    }
}

TEST_F(OutputStreams, FirstWriteFailureSticks)
{
    if (!file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    FileHandle file = open_for_writing("/dev/full");
    ASSERT_NE(file, NO_FILE);
    OutputStream stream = output_stream_on(file);
    write_text(&stream, "lost\n", 5);
    EXPECT_FALSE(flush_output(&stream));
    write_text(&stream, "more\n", 5);
    EXPECT_TRUE(stream.failed);
    EXPECT_FALSE(flush_output(&stream));
    release_output(&stream);
    close_file(file);
}
