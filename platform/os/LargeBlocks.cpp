#include "platform/os/LargeBlocks.h"

#include "platform/os/Parallel.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <sys/mman.h>
#include <system_error>
#include <utility>
#include <vector>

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

constexpr std::size_t kTouchLimit = std::size_t(1) << 30;
constexpr int32_t kTouchThreads = 8;

// The kernel clears each page of a fresh mapping on its first touch, one page after another on
// the touching thread: filling a fresh 64 MB plane took 46-65 ms on one thread, 8-11 ms when its
// pages were first touched on eight. Every caller fills the whole block at once, so its pages are
// touched here side by side, a byte per small page; the caller's fill then finds them mapped.
// Beyond a gigabyte the block is left to the caller, so that an allocation the system grants
// without the memory behind it fails where it is used, as it would have.
void TouchPagesSideBySide(void* block, std::size_t size)
{
    if (size > kTouchLimit)
        return;
    constexpr std::size_t kSmallPage = 4096;
    auto* bytes = static_cast<volatile unsigned char*>(block);
    const int64_t chunks = int64_t(size / kHugePage);
    const int32_t threads = std::min(platform::ThreadBudget(platform::ProcessorCount()), kTouchThreads);
    try
    {
        platform::ParallelChunks(0, chunks - 1, 1, threads,
                                 [&](int64_t lo, int64_t hi)
                                 {
                                     for (std::size_t at = std::size_t(lo) * kHugePage;
                                          at < std::size_t(hi + 1) * kHugePage; at += kSmallPage)
                                         bytes[at] = 0;
                                 });
    }
    catch (const std::system_error&)
    {
        // No thread to spare: the caller's fill touches the pages as before.
    }
}

void* MapLargeBlock(std::size_t size)
{
    void* block = std::aligned_alloc(kHugePage, size);
    if (!block)
        throw std::bad_alloc();
    // Only a hint: without transparent huge pages the block simply stays on small pages.
    madvise(block, size, MADV_HUGEPAGE);
    TouchPagesSideBySide(block, size);
    return block;
}

// Freed blocks kept for the next allocation of the same size. A large block comes from its own
// mapping, and the kernel clears every page of a fresh mapping on first touch: an evaluation
// that makes and drops planes of the same few sizes hundreds of times spent a fifth of its time
// there. The blocks kept are bounded in total, the oldest going back to the system first.
class TBlockCache
{
public:
    void* Take(std::size_t size)
    {
        std::lock_guard lock(Lock);
        for (auto it = Blocks.rbegin(); it != Blocks.rend(); ++it)
            if (it->first == size)
            {
                void* block = it->second;
                Blocks.erase(std::next(it).base());
                Bytes -= size;
                return block;
            }
        return nullptr;
    }

    void Keep(void* block, std::size_t size) noexcept
    {
        std::vector<void*> dropped;
        {
            std::lock_guard lock(Lock);
            if (size > kCacheBytes / 4)
                dropped.push_back(block);
            else
            {
                size_t oldest = 0;
                while (Bytes + size > kCacheBytes)
                {
                    dropped.push_back(Blocks[oldest].second);
                    Bytes -= Blocks[oldest].first;
                    ++oldest;
                }
                Blocks.erase(Blocks.begin(), Blocks.begin() + std::ptrdiff_t(oldest));
                try
                {
                    Blocks.emplace_back(size, block);
                    Bytes += size;
                }
                catch (...)
                {
                    dropped.push_back(block);
                }
            }
        }
        for (void* b : dropped)
            std::free(b);
    }

    // The kept blocks stay mapped, but their pages are the system's to take back whenever it
    // needs memory; a block that still has its pages when it is taken again costs no fault.
    void Offer() noexcept
    {
        std::lock_guard lock(Lock);
        for (const auto& b : Blocks)
            madvise(b.second, b.first, MADV_FREE);
    }

private:
    static constexpr std::size_t kCacheBytes = std::size_t(1024) << 20;

    std::mutex Lock;
    std::vector<std::pair<std::size_t, void*>> Blocks; // oldest first
    std::size_t Bytes = 0;
};

// Never destroyed: blocks of static containers may still be freed after the exit handlers ran.
TBlockCache& Cache()
{
    static TBlockCache* cache = new TBlockCache;
    return *cache;
}

} // namespace

void* AllocateLargeBlock(std::size_t bytes, std::size_t alignment)
{
    if (bytes < kLargeBlock)
        return ::operator new(bytes, std::align_val_t(alignment));
    const std::size_t size = RoundUpToHugePages(bytes);
    if (void* block = Cache().Take(size))
        return block;
    return MapLargeBlock(size);
}

void FreeLargeBlock(void* block, std::size_t bytes, std::size_t alignment) noexcept
{
    if (bytes < kLargeBlock)
        ::operator delete(block, std::align_val_t(alignment));
    else
        Cache().Keep(block, RoundUpToHugePages(bytes));
}

void OfferCachedLargeBlocks() noexcept
{
    Cache().Offer();
}

void KeepFreedHeapMemory()
{
    // The threshold fixed also stops glibc from raising it as blocks are freed, which would
    // move the bound between heap and mappings with the history of the process. Up to 32 MB
    // free at the top of a heap stay, a few dozen image blocks: more kept memory would only make
    // the end of the process slower, when the system takes every page back on one thread.
    constexpr int kKeptTop = 32 << 20;
    mallopt(M_MMAP_THRESHOLD, int(kLargeBlock));
    mallopt(M_TRIM_THRESHOLD, kKeptTop);
}

} // namespace platform
