/*
 * Finds the first byte equal to either of two values, or gives nullptr. Both fast searches pass
 * over blocks without a match and stop at the first block that has one, then look closer from
 * there. They share a plain byte loop for what is too short for a block, and the one-byte searches
 * pass their byte twice.
 */
#include "byte_search.h"

#if defined(PAIRSIFT_VECTOR_CODE)
#include <emmintrin.h>
#endif

namespace {

using SearchWord = uintptr_t;
// A 01 in every byte, so multiplying by a byte value repeats it: 0x0D gives 0D0D0D0D in 32 bits.
constexpr SearchWord SEARCH_ONES = ~SearchWord(0) / 0xFF;
constexpr SearchWord SEARCH_HIGH_BITS = SEARCH_ONES * 0x80;
constexpr size_t SEARCH_WORDS = 4; // words tested together per step

// Nonzero when some byte of `word` is 0 (it may also flag a 0x01 byte
// right above a 0 byte, so the bytes are checked one by one after).
SearchWord has_zero_byte(SearchWord word)
{
    // Subtracting 1 sets the high bit of a 00 byte; ~word drops bytes such as 0x90 that had it
    // already.
    return (word - SEARCH_ONES) & ~word & SEARCH_HIGH_BITS;
}

const char* find_either_byte_one_by_one(const char* p, const char* end, char a, char b)
{
    for (; p < end; p++) {
        if (*p == a || *p == b)
            return p;
    }
    return nullptr;
}

} // namespace

const char* find_either_byte_by_words(const char* p, size_t size, char a, char b)
{
    const char* end = p + size;
    // Without the cast a negative char would be sign-extended and spoil the pattern.
    SearchWord pattern_a = SEARCH_ONES * static_cast<unsigned char>(a);
    SearchWord pattern_b = SEARCH_ONES * static_cast<unsigned char>(b);
    constexpr size_t STEP = SEARCH_WORDS * sizeof(SearchWord);
    for (; static_cast<size_t>(end - p) >= STEP; p += STEP) {
        SearchWord words[SEARCH_WORDS];
        // Copying allows any alignment of p.
        std::memcpy(words, p, STEP);
        SearchWord any = 0;
        // XOR turns a matching byte into 0.
        for (SearchWord word : words)
            any |= has_zero_byte(word ^ pattern_a) | has_zero_byte(word ^ pattern_b);
        // p stays at this block, so the byte loop finds the first match whatever the machine's
        // byte order.
        if (any != 0)
            break;
    }
    return find_either_byte_one_by_one(p, end, a, b);
}

const char* find_byte_by_words(const char* p, size_t size, char byte)
{
    return find_either_byte_by_words(p, size, byte, byte);
}

#if defined(PAIRSIFT_VECTOR_CODE)
namespace {

constexpr size_t VECTOR = 16;
constexpr size_t VECTORS_PER_STEP = 4;

// Bit k is set when p[k] matches; 16 bytes must be readable.
VECTOR_FUNCTION int either_byte_mask(const char* p, __m128i pattern_a, __m128i pattern_b)
{
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, pattern_a), _mm_cmpeq_epi8(bytes, pattern_b)));
}

} // namespace

VECTOR_FUNCTION const char* find_either_byte_by_vectors(const char* p, size_t size, char a, char b)
{
    const char* end = p + size;
    const __m128i pattern_a = _mm_set1_epi8(a);
    const __m128i pattern_b = _mm_set1_epi8(b);
    for (; static_cast<size_t>(end - p) >= VECTORS_PER_STEP * VECTOR; p += VECTORS_PER_STEP * VECTOR) {
        int any = 0;
        for (size_t k = 0; k < VECTORS_PER_STEP; k++)
            any |= either_byte_mask(p + k * VECTOR, pattern_a, pattern_b);
        if (any != 0)
            break;
    }
    for (; static_cast<size_t>(end - p) >= VECTOR; p += VECTOR) {
        int mask = either_byte_mask(p, pattern_a, pattern_b);
        // The lowest set bit is the earliest byte: mask 0x48 gives p + 3. The count is undefined
        // for 0, hence the test.
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
    return find_either_byte_one_by_one(p, end, a, b);
}

VECTOR_FUNCTION const char* find_byte_by_vectors(const char* p, size_t size, char byte)
{
    return find_either_byte_by_vectors(p, size, byte, byte);
}
#endif
