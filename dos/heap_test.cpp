#include "heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr size_t REGION = 64 * 1024;

// Two regions of a fresh heap, as DOS has conventional memory and XMS.
struct HeapFixture : testing::Test {
    alignas(16) static char first[REGION];
    alignas(16) static char second[REGION];

    void SetUp() override
    {
        heap_reset();
        heap_add_region(first, REGION);
        heap_add_region(second, REGION);
    }
    void TearDown() override { heap_reset(); }

    static bool inside(const void* p, const char* region)
    {
        return static_cast<const char*>(p) >= region && static_cast<const char*>(p) < region + REGION;
    }
};

alignas(16) char HeapFixture::first[REGION];
alignas(16) char HeapFixture::second[REGION];

using Heap = HeapFixture;

TEST_F(Heap, BlocksAreAlignedDistinctAndKeepTheirBytes)
{
    std::vector<unsigned char*> blocks;
    for (size_t size : {0u, 1u, 15u, 16u, 17u, 100u, 4000u}) {
        unsigned char* p = static_cast<unsigned char*>(heap_allocate(size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        std::memset(p, static_cast<int>(blocks.size() + 1), size);
        blocks.push_back(p);
    }
    const size_t sizes[] = {0, 1, 15, 16, 17, 100, 4000};
    for (size_t i = 0; i < blocks.size(); i++) {
        for (size_t k = 0; k < sizes[i]; k++)
            ASSERT_EQ(blocks[i][k], i + 1) << "block " << i << " byte " << k;
    }
    // A block of 0 bytes is in use too: the next one is elsewhere.
    EXPECT_NE(blocks[0], blocks[1]);
}

TEST_F(Heap, FirstRegionFirstThenTheNextAndNullWhenNothingFits)
{
    void* small = heap_allocate(100);
    EXPECT_TRUE(inside(small, first));
    void* big = heap_allocate(REGION - 64); // no longer fits in the first
    EXPECT_TRUE(inside(big, second));
    EXPECT_EQ(heap_allocate(REGION), nullptr);
    EXPECT_EQ(heap_allocate(SIZE_MAX), nullptr);
    EXPECT_EQ(heap_allocate(SIZE_MAX - 8), nullptr);
}

// Freed neighbours merge: after any order of frees the whole region is one
// block again.
TEST_F(Heap, FreedBlocksMergeWhateverTheOrder)
{
    size_t whole = heap_largest_free_block();
    std::mt19937 random(7);
    for (int round = 0; round < 20; round++) {
        std::vector<void*> blocks;
        while (void* p = heap_allocate(random() % 3000))
            blocks.push_back(p);
        std::shuffle(blocks.begin(), blocks.end(), random);
        for (void* p : blocks)
            heap_release(p);
        ASSERT_EQ(heap_largest_free_block(), whole) << "round " << round;
    }
    heap_release(nullptr);
}

// A random mix of allocations, frees and resizes, each block filled with
// its own byte: no block ever shows another's bytes or the heap's own.
TEST_F(Heap, BlocksNeverShareBytesThroughAllocationsFreesAndResizes)
{
    struct Live {
        unsigned char* bytes;
        size_t size;
        unsigned char fill;
    };
    auto intact = [](const Live& block) {
        for (size_t k = 0; k < block.size; k++) {
            if (block.bytes[k] != block.fill)
                return false;
        }
        return true;
    };
    std::mt19937 random(11);
    std::vector<Live> live;
    for (int step = 0; step < 20000; step++) {
        size_t size = random() % 4 == 0 ? random() % 9000 : random() % 200;
        int action = live.empty() ? 0 : static_cast<int>(random() % 3);
        if (action == 0) {
            unsigned char* p = static_cast<unsigned char*>(heap_allocate(size));
            if (p == nullptr)
                continue;
            Live block = {p, size, static_cast<unsigned char>(random())};
            std::memset(p, block.fill, size);
            live.push_back(block);
            continue;
        }
        size_t i = random() % live.size();
        ASSERT_TRUE(intact(live[i])) << "step " << step;
        if (action == 1) {
            heap_release(live[i].bytes);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        unsigned char* p = static_cast<unsigned char*>(heap_resize(live[i].bytes, size));
        if (p == nullptr)
            continue;
        live[i].bytes = p;
        live[i].size = live[i].size < size ? live[i].size : size;
        ASSERT_TRUE(intact(live[i])) << "step " << step << ": resize lost bytes";
        live[i].size = size;
        std::memset(p, live[i].fill, size);
    }
    for (const Live& block : live)
        ASSERT_TRUE(intact(block));
}

TEST_F(Heap, ResizeGrowsInPlaceMovesWhenItMustAndKeepsTheBytes)
{
    char* p = static_cast<char*>(heap_allocate(1000));
    std::memset(p, 'a', 1000);
    // Nothing after it: it grows where it is.
    char* grown = static_cast<char*>(heap_resize(p, 20000));
    EXPECT_EQ(grown, p);
    char* blocker = static_cast<char*>(heap_allocate(10));
    std::memset(grown + 1000, 'b', 19000);
    // Something after it now: growing past the first region moves it.
    char* moved = static_cast<char*>(heap_resize(grown, REGION - 2048));
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(inside(moved, second));
    for (size_t i = 0; i < 20000; i++)
        ASSERT_EQ(moved[i], i < 1000 ? 'a' : 'b') << i;
    // Shrinking keeps the block and frees the rest.
    size_t free_before = heap_free_bytes();
    EXPECT_EQ(heap_resize(moved, 100), moved);
    EXPECT_GT(heap_free_bytes(), free_before);
    EXPECT_EQ(moved[99], 'a');
    // No room anywhere: null, and the old block stays as it was.
    EXPECT_EQ(heap_resize(moved, 2 * REGION), nullptr);
    EXPECT_EQ(moved[0], 'a');
    heap_release(moved);
    heap_release(blocker);
    EXPECT_EQ(heap_resize(nullptr, 10) != nullptr, true);
}

} // namespace
