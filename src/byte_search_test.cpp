#include "byte_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using Search = const char* (*)(const char* p, size_t size, char byte);

struct SearchCase {
    const char* name;
    Search search;
};

const SearchCase SEARCHES[] = {
    {"find_byte", find_byte},
    {"by words", find_byte_by_words},
#if defined(PAIRSIFT_VECTOR_CODE)
    {"by vectors", find_byte_by_vectors},
#endif
};

// Each search must give memchr's answer wherever the byte lies, before,
// on and after the edges of the words and vectors it tests together,
// among bytes that differ from it in the high bit alone, or by one.
TEST(FindByte, SameAsMemchrAroundBlockEdges)
{
    for (const SearchCase& search : SEARCHES) {
        for (unsigned char wanted : {0x00, 0x0A, 0x0D, 0x1A, 0x7F, 0x80, 0xFF}) {
            for (unsigned char filler : {0x00, 0x01, 0x0B, 0x7F, 0x80, 0x8A, 0xFF}) {
                if (filler == wanted)
                    continue;
                for (size_t size : {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200}) {
                    std::string bytes(size, static_cast<char>(filler));
                    bytes += static_cast<char>(wanted); // past the end: never found
                    for (size_t at = 0; at <= size; at++) {
                        std::string text = bytes;
                        if (at < size)
                            text[at] = static_cast<char>(wanted);
                        const char* want = static_cast<const char*>(std::memchr(text.data(), wanted, size));
                        EXPECT_EQ(search.search(text.data(), size, static_cast<char>(wanted)), want)
                            << search.name << ": " << int(wanted) << " in " << int(filler) << ", " << size
                            << " bytes, at " << at;
                    }
                }
            }
        }
    }
}

// A second occurrence in the same block must not hide the first.
TEST(FindByte, FirstOfSeveralInOneBlock)
{
    for (const SearchCase& search : SEARCHES) {
        for (size_t first = 0; first < 70; first++) {
            std::string text(140, 'x');
            text[first] = '\n';
            text[first + 1 + first % 5] = '\n';
            EXPECT_EQ(search.search(text.data(), text.size(), '\n'), text.data() + first)
                << search.name << ", first at " << first;
        }
    }
}

using EitherSearch = const char* (*)(const char* p, size_t size, char a, char b);

struct EitherSearchCase {
    const char* name;
    EitherSearch search;
};

const EitherSearchCase EITHER_SEARCHES[] = {
    {"find_either_byte", find_either_byte},
    {"by words", find_either_byte_by_words},
#if defined(PAIRSIFT_VECTOR_CODE)
    {"by vectors", find_either_byte_by_vectors},
#endif
};

// The first of two bytes, whichever comes first, and neither past the
// end; the two may be one byte.
TEST(FindEitherByte, FirstOfTheTwoWhereverTheyLie)
{
    const char a = 0x1A, b = '\r';
    for (const EitherSearchCase& search : EITHER_SEARCHES) {
        for (size_t size : {0, 1, 7, 8, 15, 16, 17, 63, 64, 65, 129, 200}) {
            for (size_t at_a = 0; at_a <= size; at_a += 3) {
                for (size_t at_b : {size_t(0), at_a / 2, at_a + 1, size}) {
                    std::string text(size, '\x9A');
                    text += std::string(1, a) + std::string(1, b); // past the end: never found
                    if (at_a < size)
                        text[at_a] = a;
                    if (at_b < size && at_b != at_a)
                        text[at_b] = b;
                    size_t want = std::min(at_a < size ? at_a : size, at_b < size && at_b != at_a ? at_b : size);
                    const char* found = search.search(text.data(), size, a, b);
                    EXPECT_EQ(found, want < size ? text.data() + want : nullptr)
                        << search.name << ": " << size << " bytes, a at " << at_a << ", b at " << at_b;
                }
            }
            std::string same(size, 'x');
            same += '\n';
            if (size > 0)
                same[size / 2] = '\n';
            EXPECT_EQ(search.search(same.data(), size, '\n', '\n'), size > 0 ? same.data() + size / 2 : nullptr)
                << search.name << ": one byte twice, " << size << " bytes";
        }
    }
}

} // namespace
