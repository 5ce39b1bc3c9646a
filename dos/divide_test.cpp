// The 64-bit division helpers of the DOS build, checked on the host against
// the processor's own 64-bit division.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

extern "C" {
// Compares each helper with the host compiler's own operators and built-ins over one shared set of
// values. The division tests try every ordered pair from that set, the bit tests each value alone.
uint64_t __udivmoddi4(uint64_t dividend, uint64_t divisor, uint64_t* remainder);
uint64_t __udivdi3(uint64_t dividend, uint64_t divisor);
uint64_t __umoddi3(uint64_t dividend, uint64_t divisor);
int64_t __divdi3(int64_t dividend, int64_t divisor);
int64_t __moddi3(int64_t dividend, int64_t divisor);
int __popcountdi2(uint64_t value);
int __ctzdi2(uint64_t value);
}

namespace {

std::vector<uint64_t> interesting_values()
{
    // Edges of the 32-bit split: a divisor of 0xFFFFFFFF still takes the divl path, while
    // 0x100000000 takes the bit-by-bit loop.
    std::vector<uint64_t> values = {1, 2, 3, 7, 10, 0xFFFFFFFFu, 0x100000000ull, 0x100000001ull,
        0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFF00000000ull};
    // The fixed seed gives the same values on each run, so a failing pair comes back.
    std::mt19937_64 random(12);
    for (int i = 0; i < 300; i++) {
        // Shifting by 0 to 63 bits spreads the magnitudes, so small divisors turn up as well as
        // wide ones.
        uint64_t value = random() >> (random() % 64);
        // No zero may enter the set: the tests divide by these values, and __builtin_ctzll is
        // undefined for 0.
        values.push_back(value == 0 ? 1 : value);
    }
    return values;
}

TEST(DosDivision, UnsignedMatchesTheProcessor)
{
    std::vector<uint64_t> values = interesting_values();
    for (uint64_t a : values) {
        for (uint64_t b : values) {
            uint64_t remainder = 0;
            ASSERT_EQ(__udivmoddi4(a, b, &remainder), a / b) << a << " / " << b;
            ASSERT_EQ(remainder, a % b) << a << " % " << b;
            ASSERT_EQ(__udivdi3(a, b), a / b) << a << " / " << b;
            ASSERT_EQ(__umoddi3(a, b), a % b) << a << " % " << b;
        }
    }
}

TEST(DosDivision, SignedTruncatesTowardZero)
{
    std::vector<uint64_t> values = interesting_values();
    for (uint64_t x : values) {
        for (uint64_t y : values) {
            // Bit 0 negates the dividend and bit 1 the divisor, so 2 means x / -y.
            for (int signs = 0; signs < 4; signs++) {
                // Negated as unsigned: the negative of INT64_MIN would overflow.
                int64_t a = static_cast<int64_t>((signs & 1) ? 0 - x : x);
                int64_t b = static_cast<int64_t>((signs & 2) ? 0 - y : y);
                // INT64_MIN / -1 overflows in the expected value itself and can trap on the host.
                if (b == 0 || (a == INT64_MIN && b == -1))
                    continue;
                ASSERT_EQ(__divdi3(a, b), a / b) << a << " / " << b;
                ASSERT_EQ(__moddi3(a, b), a % b) << a << " % " << b;
            }
        }
    }
}

TEST(DosBits, PopcountAndTrailingZeros)
{
    for (uint64_t value : interesting_values()) {
        EXPECT_EQ(__popcountdi2(value), __builtin_popcountll(value)) << value;
        // 0x100000000 has an empty low half, so the count comes from the high one: 32 + 0.
        EXPECT_EQ(__ctzdi2(value), __builtin_ctzll(value)) << value;
    }
}

} // namespace
