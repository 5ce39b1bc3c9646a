#include "byte_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The search must give memchr's answer wherever the byte lies, before,
// on and after the edges of the words it tests together, among bytes that
// differ from it in the high bit alone, or by one.
TEST(FindByte, SameAsMemchrAroundBlockEdges)
{
    for (unsigned char wanted : {0x00, 0x0A, 0x0D, 0x1A, 0x7F, 0x80, 0xFF}) {
        for (unsigned char filler : {0x00, 0x01, 0x0B, 0x7F, 0x80, 0x8A, 0xFF}) {
            if (filler == wanted)
                continue;
            for (size_t size : {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 200}) {
                std::string bytes(size, static_cast<char>(filler));
                bytes += '\x55'; // past the end: never found
                for (size_t at = 0; at <= size; at++) {
                    std::string text = bytes;
                    if (at < size)
                        text[at] = static_cast<char>(wanted);
                    const char* want = static_cast<const char*>(std::memchr(text.data(), wanted, size));
                    EXPECT_EQ(find_byte(text.data(), size, static_cast<char>(wanted)), want)
                        << int(wanted) << " in " << int(filler) << ", " << size << " bytes, at " << at;
                }
            }
        }
    }
}

} // namespace
