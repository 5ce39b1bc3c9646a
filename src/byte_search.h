// The search for one byte, or the first of two, in a long run of bytes.
// Where the build has vectors the C library's memchr uses them; the
// runtime the 32-bit Windows build links against loops over single bytes,
// and there 16 bytes at a time, where the processor has SSE2, or else a
// word at a time, are several times faster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "processor.h"

// The first `byte` in the `size` bytes from p, or nullptr: a word at a
// time, and 16 bytes at a time where the build has vector code.
const char* find_byte_by_words(const char* p, size_t size, char byte);
// The first byte that is `a` or `b`, or nullptr.
const char* find_either_byte_by_words(const char* p, size_t size, char a, char b);
#if defined(PAIRSIFT_VECTOR_CODE)
const char* find_byte_by_vectors(const char* p, size_t size, char byte);
const char* find_either_byte_by_vectors(const char* p, size_t size, char a, char b);
#endif

#if defined(__SSE2__)
inline const char* find_byte(const char* p, size_t size, char byte)
{
    return static_cast<const char*>(std::memchr(p, byte, size));
}

inline const char* find_either_byte(const char* p, size_t size, char a, char b)
{
    return find_either_byte_by_vectors(p, size, a, b);
}
#elif defined(PAIRSIFT_VECTORS_CHECKED)
inline const char* find_byte(const char* p, size_t size, char byte)
{
    return processor_has_vectors ? find_byte_by_vectors(p, size, byte) : find_byte_by_words(p, size, byte);
}

inline const char* find_either_byte(const char* p, size_t size, char a, char b)
{
    return processor_has_vectors ? find_either_byte_by_vectors(p, size, a, b)
                                 : find_either_byte_by_words(p, size, a, b);
}
#else
inline const char* find_byte(const char* p, size_t size, char byte)
{
    return find_byte_by_words(p, size, byte);
}

inline const char* find_either_byte(const char* p, size_t size, char a, char b)
{
    return find_either_byte_by_words(p, size, a, b);
}
#endif
