#include "seed_mix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <set>

namespace {

int bits_apart(uint64_t a, uint64_t b)
{
    return static_cast<int>(std::bitset<64>(a ^ b).count());
}

} // namespace

// Runs a moment apart, or with ids one apart, must not share a key: a
// change of any one bit of any value changes the seed, in many of its bits.
TEST(SeedMix, EveryBitOfEveryValueCounts)
{
    const uint64_t base[] = {1767225600, 4242, 0x7ffd1234abc0ull, 123456};
    constexpr size_t COUNT = sizeof base / sizeof base[0];
    uint64_t base_seed = mix_seed(base, COUNT);
    std::set<uint64_t> seeds = {base_seed};
    for (size_t i = 0; i < COUNT; i++) {
        for (int bit = 0; bit < 64; bit++) {
            uint64_t values[COUNT];
            std::copy(base, base + COUNT, values);
            values[i] ^= uint64_t(1) << bit;
            uint64_t seed = mix_seed(values, COUNT);
            EXPECT_GE(bits_apart(seed, base_seed), 12) << "value " << i << " bit " << bit;
            seeds.insert(seed);
        }
    }
    EXPECT_EQ(seeds.size(), 1 + COUNT * 64);
}

// The clocks of two runs may each move by the same step: values that would
// cancel out when xored, or that trade places, still give new seeds.
TEST(SeedMix, ValuesDoNotCancelOrTradePlaces)
{
    const uint64_t first[] = {100, 200};
    const uint64_t both_moved[] = {100 ^ 0xff00, 200 ^ 0xff00};
    const uint64_t traded[] = {200, 100};
    const uint64_t zeros[] = {0, 0};
    const uint64_t one_zero[] = {0};
    uint64_t seed = mix_seed(first, 2);
    EXPECT_NE(mix_seed(both_moved, 2), seed);
    EXPECT_NE(mix_seed(traded, 2), seed);
    // Nothing to mix is still a seed, and a zero value still counts.
    EXPECT_NE(mix_seed(zeros, 2), 0u);
    EXPECT_NE(mix_seed(zeros, 2), mix_seed(one_zero, 1));
    EXPECT_NE(mix_seed(one_zero, 1), mix_seed(nullptr, 0));
}
