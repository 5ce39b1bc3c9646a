// The search for one byte in a long run of bytes. Where the processor has
// vectors the C library's memchr uses them; the runtime the 32-bit
// Windows build links against loops over single bytes, and there a word
// at a time is several times faster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
// The first `byte` in the `size` bytes from p, or nullptr.
inline const char* find_byte(const char* p, size_t size, char byte)
{
    return static_cast<const char*>(std::memchr(p, byte, size));
}
#else
using SearchWord = uintptr_t;
constexpr SearchWord SEARCH_ONES = ~SearchWord(0) / 0xFF;
constexpr SearchWord SEARCH_HIGH_BITS = SEARCH_ONES * 0x80;
constexpr size_t SEARCH_WORDS = 4; // words tested together per step

// Nonzero when some byte of `word` is 0 (it may also flag a 0x01 byte
// right above a 0 byte, so the bytes are checked one by one after).
inline SearchWord has_zero_byte(SearchWord word)
{
    return (word - SEARCH_ONES) & ~word & SEARCH_HIGH_BITS;
}

inline const char* find_byte(const char* p, size_t size, char byte)
{
    const char* end = p + size;
    SearchWord pattern = SEARCH_ONES * static_cast<unsigned char>(byte);
    constexpr size_t STEP = SEARCH_WORDS * sizeof(SearchWord);
    for (; static_cast<size_t>(end - p) >= STEP; p += STEP) {
        SearchWord words[SEARCH_WORDS];
        std::memcpy(words, p, STEP);
        SearchWord any = 0;
        for (SearchWord word : words)
            any |= has_zero_byte(word ^ pattern);
        if (any != 0)
            break;
    }
    for (; p < end; p++) {
        if (*p == byte)
            return p;
    }
    return nullptr;
}
#endif
