#include "seed_mix.h"

#include "hash_constants.h"

namespace {

// SplitMix64's finalizer: each step undoes nothing of another, so two
// words that differ give seeds that differ, in about half their bits.
constexpr uint64_t SPREAD_MULTIPLIER_1 = 0xBF58476D1CE4E5B9ull;
constexpr uint64_t SPREAD_MULTIPLIER_2 = 0x94D049BB133111EBull;

uint64_t spread(uint64_t value)
{
    value = (value ^ (value >> 30)) * SPREAD_MULTIPLIER_1;
    value = (value ^ (value >> 27)) * SPREAD_MULTIPLIER_2;
    return value ^ (value >> 31);
}

} // namespace

// One value at a time into the running seed, so that the order counts too
// and no two values cancel each other out, as they would xored together.
uint64_t mix_seed(const uint64_t* values, size_t count)
{
    uint64_t seed = GOLDEN_RATIO_64;
    for (size_t i = 0; i < count; i++)
        seed = spread(seed ^ values[i]);
    return seed;
}
