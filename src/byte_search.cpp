#include "byte_search.h"

#if defined(PAIRSIFT_VECTOR_CODE)
#include <emmintrin.h>
#endif

namespace {

using SearchWord = uintptr_t;
constexpr SearchWord SEARCH_ONES = ~SearchWord(0) / 0xFF;
constexpr SearchWord SEARCH_HIGH_BITS = SEARCH_ONES * 0x80;
constexpr size_t SEARCH_WORDS = 4; // words tested together per step

// Nonzero when some byte of `word` is 0 (it may also flag a 0x01 byte
// right above a 0 byte, so the bytes are checked one by one after).
SearchWord has_zero_byte(SearchWord word)
{
    return (word - SEARCH_ONES) & ~word & SEARCH_HIGH_BITS;
}

const char* find_byte_one_by_one(const char* p, const char* end, char byte)
{
    for (; p < end; p++) {
        if (*p == byte)
            return p;
    }
    return nullptr;
}

} // namespace

const char* find_byte_by_words(const char* p, size_t size, char byte)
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
    return find_byte_one_by_one(p, end, byte);
}

#if defined(PAIRSIFT_VECTOR_CODE)
namespace {

constexpr size_t VECTOR = 16;
constexpr size_t VECTORS_PER_STEP = 4;

VECTOR_FUNCTION int byte_mask(const char* p, __m128i pattern)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), pattern));
}

} // namespace

VECTOR_FUNCTION const char* find_byte_by_vectors(const char* p, size_t size, char byte)
{
    const char* end = p + size;
    const __m128i pattern = _mm_set1_epi8(byte);
    for (; static_cast<size_t>(end - p) >= VECTORS_PER_STEP * VECTOR; p += VECTORS_PER_STEP * VECTOR) {
        if ((byte_mask(p, pattern) | byte_mask(p + VECTOR, pattern) | byte_mask(p + 2 * VECTOR, pattern)
                | byte_mask(p + 3 * VECTOR, pattern))
            != 0)
            break;
    }
    for (; static_cast<size_t>(end - p) >= VECTOR; p += VECTOR) {
        int mask = byte_mask(p, pattern);
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
    return find_byte_one_by_one(p, end, byte);
}
#endif
