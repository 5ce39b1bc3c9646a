// The DOS build's atomic helpers, tried on the host.
#include <gtest/gtest.h>

#include <cstdint>

// Calls both helpers directly on plain local words, checking what they return as well as what they
// leave in memory. The assembler names must match those in the definitions, or the calls would not
// link.
extern "C" bool dos_compare_exchange_4(volatile void* object, void* expected, uint32_t desired, int, int) asm(
    "__atomic_compare_exchange_4");
extern "C" uint32_t dos_fetch_add_4(volatile void* object, uint32_t value, int) asm("__atomic_fetch_add_4");

namespace {

TEST(DosAtomic, CompareExchangeStoresOnlyOverTheExpectedValue)
{
    uint32_t slot = 0;
    uint32_t expected = 0;
    EXPECT_TRUE(dos_compare_exchange_4(&slot, &expected, 7, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    EXPECT_EQ(slot, 7u);
    EXPECT_EQ(expected, 0u);

    // The slot now holds 7, so expecting 0 must fail and leave it alone.
    expected = 0;
    EXPECT_FALSE(dos_compare_exchange_4(&slot, &expected, 9, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    EXPECT_EQ(slot, 7u);
    EXPECT_EQ(expected, 7u) << "a failed exchange hands back the value found";
}

TEST(DosAtomic, FetchAddHandsBackTheValueBeforeAndWraps)
{
    // Two short of wrapping: adding 1 gives 0xFFFFFFFF, then adding 3 gives 2.
    uint32_t counter = 0xFFFFFFFEu;
    EXPECT_EQ(dos_fetch_add_4(&counter, 1, __ATOMIC_SEQ_CST), 0xFFFFFFFEu);
    EXPECT_EQ(dos_fetch_add_4(&counter, 3, __ATOMIC_SEQ_CST), 0xFFFFFFFFu);
    EXPECT_EQ(counter, 2u);
}

} // namespace
