#include "line_rules.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "hash_constants.h"

namespace {

constexpr size_t WORD = sizeof(uint64_t);

uint64_t load_word(const char* p)
{
    uint64_t word;
    std::memcpy(&word, p, WORD);
    return word;
}

uint64_t load_partial_word(const char* p, size_t size)
{
    uint64_t word = 0;
    std::memcpy(&word, p, size);
    return word;
}

// Folds A-Z to a-z in all bytes of a word at once. Bytes with the high bit
// set are left alone; no sum carries into the next byte.
template <typename Word>
Word fold_bytes(Word word)
{
    constexpr Word ones = static_cast<Word>(~Word(0) / 0xFF);
    constexpr Word high_bits = ones * 0x80;
    Word low = word & ~high_bits;
    Word at_least_a = low + (0x80 - 'A') * ones;
    Word beyond_z = low + (0x80 - 'Z' - 1) * ones;
    Word upper = at_least_a & ~beyond_z & ~word & high_bits;
    return word | (upper >> 2);
}

// Where registers hold 32 bits, the halves are folded apart: as no sum
// carries between bytes, the same value without the carries and shifts
// across halves that a 64-bit sum costs there.
uint64_t fold_word(uint64_t word)
{
    if constexpr (sizeof(uintptr_t) < sizeof(uint64_t)) {
        uint64_t low = fold_bytes(static_cast<uint32_t>(word));
        uint64_t high = fold_bytes(static_cast<uint32_t>(word >> 32));
        return low | (high << 32);
    } else {
        return fold_bytes(word);
    }
}

// The last `size` bytes (0 to 8) before `end` as load_partial_word gives
// them, where at least a word's bytes lie before `end`: one load and a
// shift instead of a loop of byte copies.
uint64_t load_word_ending_at(const char* end, size_t size)
{
    if constexpr (std::endian::native == std::endian::little)
        return size == 0 ? 0 : load_word(end - WORD) >> (8 * (WORD - size));
    else
        return load_partial_word(end - size, size);
}

bool folded_equal(const char* a, const char* b, size_t size)
{
    if (size < WORD)
        return fold_word(load_partial_word(a, size)) == fold_word(load_partial_word(b, size));
    // The last word is compared whole, overlapping bytes already compared.
    const char* a_last = a + size - WORD;
    const char* b_last = b + size - WORD;
    while (a < a_last) {
        if (fold_word(load_word(a)) != fold_word(load_word(b)))
            return false;
        a += WORD;
        b += WORD;
    }
    return fold_word(load_word(a_last)) == fold_word(load_word(b_last));
}

// The high and low halves of a full 64 by 64 bit product, folded together.
#if defined(__SIZEOF_INT128__)
uint64_t multiply_fold(uint64_t a, uint64_t b)
{
    __extension__ typedef unsigned __int128 Product;
    Product product = static_cast<Product>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}
#else
// Where the compiler has no 128-bit product (the 32-bit and DOS builds),
// the full product by halves takes four multiplies and a chain of carries.
// Two products of opposite halves, which those processors each do in one
// instruction, mix every input bit into the result as well; the hash
// differs from the 64-bit builds', which no report depends on.
uint64_t multiply_fold(uint64_t a, uint64_t b)
{
    uint64_t low_by_high = static_cast<uint64_t>(static_cast<uint32_t>(a)) * static_cast<uint32_t>(b >> 32);
    uint64_t high_by_low = static_cast<uint64_t>(static_cast<uint32_t>(a >> 32)) * static_cast<uint32_t>(b);
    return low_by_high ^ std::rotl(high_by_low, 32);
}
#endif

} // namespace

bool line_has_content_after_first(const LineRecord& line)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(line.text);
    for (uint64_t i = 1; i < line.length; i++) {
        if (is_content_byte(bytes[i]))
            return true;
    }
    return false;
}

bool lines_match(const LineRecord& a, const LineRecord& b)
{
    uint64_t size = match_length(a);
    return size == match_length(b) && folded_equal(a.text, b.text, static_cast<size_t>(size));
}

// A hand-made hash in the manner of wyhash: the standard library has no
// keyed hash, and this one folds case a word at a time as it goes.
uint64_t line_hash(const LineRecord& line, uint64_t key)
{
    const char* p = line.text;
    size_t size = static_cast<size_t>(match_length(line));
    uint64_t secret = key * GOLDEN_RATIO_64 | 1;
    uint64_t hash = key ^ multiply_fold(size ^ GOLDEN_RATIO_64, secret);
    while (size > 2 * WORD) {
        hash = multiply_fold(fold_word(load_word(p)) ^ secret, fold_word(load_word(p + WORD)) ^ hash);
        p += 2 * WORD;
        size -= 2 * WORD;
    }
    uint64_t first = 0;
    uint64_t second = 0;
    bool word_before_end = p + size - line.text >= static_cast<ptrdiff_t>(WORD);
    if (size > WORD) {
        first = load_word(p);
        second = load_word_ending_at(p + size, size - WORD);
    } else if (word_before_end) {
        first = load_word_ending_at(p + size, size);
    } else {
        first = load_partial_word(p, size);
    }
    hash = multiply_fold(fold_word(first) ^ secret, fold_word(second) ^ hash);
    return multiply_fold(hash ^ GOLDEN_RATIO_64, secret);
}
