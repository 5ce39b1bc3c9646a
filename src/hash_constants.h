// Constants of the hashes and mixes that the program and its platforms
// both use, written once. A leaf: it includes nothing of either.
#pragma once

#include <cstdint>

// 2^64 divided by the golden ratio: a multiply by it spreads a value's
// bits over the whole word (Fibonacci hashing).
constexpr uint64_t GOLDEN_RATIO_64 = 0x9E3779B97F4A7C15ull;

// FNV-1a, 64 bits.
constexpr uint64_t FNV_OFFSET = 0xCBF29CE484222325ull;
constexpr uint64_t FNV_PRIME = 0x100000001B3ull;
