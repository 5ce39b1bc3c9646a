// The DOS build's compare-and-swap helper, tried on the host.
#include <gtest/gtest.h>

#include <cstdint>

extern "C" bool dos_compare_exchange_4(volatile void* object, void* expected, uint32_t desired, int, int) asm(
    "__atomic_compare_exchange_4");

namespace {

TEST(DosAtomic, CompareExchangeStoresOnlyOverTheExpectedValue)
{
    uint32_t slot = 0;
    uint32_t expected = 0;
    EXPECT_TRUE(dos_compare_exchange_4(&slot, &expected, 7, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    EXPECT_EQ(slot, 7u);
    EXPECT_EQ(expected, 0u);

    expected = 0;
    EXPECT_FALSE(dos_compare_exchange_4(&slot, &expected, 9, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    EXPECT_EQ(slot, 7u);
    EXPECT_EQ(expected, 7u) << "a failed exchange hands back the value found";
}

} // namespace
