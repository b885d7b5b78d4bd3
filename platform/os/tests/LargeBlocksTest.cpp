#include "platform/os/LargeBlocks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr std::size_t kMiB = std::size_t(1) << 20;

TEST(LargeBlocks, FreedBlockServesTheNextOfItsSize)
{
    void* a = platform::AllocateLargeBlock(9 * kMiB, alignof(double));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % (2 * kMiB), 0u);
    std::memset(a, 0x5a, 9 * kMiB);
    platform::FreeLargeBlock(a, 9 * kMiB, alignof(double));

    // The same rounded size (10 MiB) takes the kept block; another size gets a block of its own.
    void* b = platform::AllocateLargeBlock(10 * kMiB - 8, alignof(double));
    EXPECT_EQ(b, a);
    void* c = platform::AllocateLargeBlock(9 * kMiB, alignof(double));
    EXPECT_NE(c, b);
    std::memset(c, 0, 9 * kMiB);
    platform::FreeLargeBlock(b, 10 * kMiB - 8, alignof(double));
    platform::FreeLargeBlock(c, 9 * kMiB, alignof(double));
}

TEST(LargeBlocks, KeptBlocksAreBounded)
{
    // Far more than is ever kept: the oldest go back to the system, the newest stay for reuse.
    constexpr int kCount = 40;
    void* blocks[kCount];
    for (auto& block : blocks)
        block = platform::AllocateLargeBlock(32 * kMiB, 16);
    for (auto& block : blocks)
        platform::FreeLargeBlock(block, 32 * kMiB, 16);
    void* again = platform::AllocateLargeBlock(32 * kMiB, 16);
    EXPECT_EQ(again, blocks[kCount - 1]);
    platform::FreeLargeBlock(again, 32 * kMiB, 16);
}

TEST(LargeBlocks, OfferedBlockIsReusedAndWritable)
{
    constexpr std::size_t kSize = 6 * kMiB;
    auto* a = static_cast<unsigned char*>(platform::AllocateLargeBlock(kSize, 64));
    std::memset(a, 0x33, kSize);
    platform::FreeLargeBlock(a, kSize, 64);
    platform::OfferCachedLargeBlocks();
    // Its old contents may or may not have gone, but it is the same block and takes new ones.
    auto* b = static_cast<unsigned char*>(platform::AllocateLargeBlock(kSize, 64));
    EXPECT_EQ(b, a);
    std::memset(b, 0x44, kSize);
    EXPECT_EQ(b[0], 0x44);
    EXPECT_EQ(b[kSize - 1], 0x44);
    platform::FreeLargeBlock(b, kSize, 64);
}

// The pages of a fresh large block are in memory before the caller's first write: they were
// touched side by side, not one after another by the caller's fill.
TEST(LargeBlocks, AFreshLargeBlockHasItsPagesInMemory)
{
    constexpr std::size_t kSize = 48 * kMiB; // a size no other case keeps
    auto* block = static_cast<unsigned char*>(platform::AllocateLargeBlock(kSize, 64));
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident(kSize / page);
    ASSERT_EQ(mincore(block, kSize, resident.data()), 0);
    std::size_t missing = 0;
    for (const unsigned char r : resident)
        missing += (r & 1) == 0;
    EXPECT_EQ(missing, 0u) << "of " << resident.size() << " pages";
    platform::FreeLargeBlock(block, kSize, 64);
}

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Image-sized blocks made, filled and dropped, as a job does for each of its images: the faults
// taken.
long FaultsOfImageBlocks()
{
    constexpr std::size_t kImage = 400 * 400 * sizeof(double), kImages = 33;
    const long before = MinorFaults();
    std::vector<std::vector<unsigned char>> blocks;
    for (std::size_t i = 0; i < kImages; ++i)
        blocks.emplace_back(kImage, static_cast<unsigned char>(i));
    blocks.clear();
    return MinorFaults() - before;
}

// Once the freed heap memory is kept, the second round of blocks finds its pages in memory. In a
// process of its own: the setting holds for the whole process.
TEST(LargeBlocksDeathTest, KeptHeapMemoryServesTheNextBlocksWithoutFaults)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator replaces the heap whose setting this is";
#endif
    const auto twoRounds = []
    {
        platform::KeepFreedHeapMemory();
        const long first = FaultsOfImageBlocks();
        const long second = FaultsOfImageBlocks();
        std::fprintf(stderr, "faults: %ld, then %ld\n", first, second);
        std::exit(first > 1000 && second < first / 20 ? 0 : 1);
    };
    EXPECT_EXIT(twoRounds(), testing::ExitedWithCode(0), "");
}

TEST(LargeBlocks, SmallBlocksComeFromTheHeap)
{
    void* small = platform::AllocateLargeBlock(1000, 64);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small) % 64, 0u);
    platform::FreeLargeBlock(small, 1000, 64);
}

} // namespace
