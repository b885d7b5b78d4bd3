#include "platform/os/LargeBlocks.h"

#include <cstdlib>
#include <sys/mman.h>

namespace platform
{

namespace
{

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kLargeBlock = std::size_t(4) << 20;

std::size_t RoundUpToHugePages(std::size_t bytes)
{
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

} // namespace

void* AllocateLargeBlock(std::size_t bytes, std::size_t alignment)
{
    if (bytes < kLargeBlock)
        return ::operator new(bytes, std::align_val_t(alignment));
    const std::size_t size = RoundUpToHugePages(bytes);
    void* block = std::aligned_alloc(kHugePage, size);
    if (!block)
        throw std::bad_alloc();
    // Only a hint: without transparent huge pages the block simply stays on small pages.
    madvise(block, size, MADV_HUGEPAGE);
    return block;
}

void FreeLargeBlock(void* block, std::size_t bytes, std::size_t alignment) noexcept
{
    if (bytes < kLargeBlock)
        ::operator delete(block, std::align_val_t(alignment));
    else
        std::free(block);
}

} // namespace platform
