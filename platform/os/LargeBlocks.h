#pragma once
// Memory for the large sample planes. A 60-megapixel plane of doubles is 480 MB: with ordinary
// 4 KiB pages its first touch costs over 100 000 page faults, which dominated reading a FITS
// frame. Blocks from 4 MiB up are therefore aligned to 2 MiB and marked for transparent huge
// pages; smaller ones come from the ordinary heap. Freed large blocks are kept, up to a bound, for
// the next block of the same size.

#include <cstddef>
#include <new>

namespace platform
{

void* AllocateLargeBlock(std::size_t bytes, std::size_t alignment);
void FreeLargeBlock(void* block, std::size_t bytes, std::size_t alignment) noexcept;
// At the end of a long piece of work: the memory of the kept blocks may go back to the system,
// which takes it only when it runs short (until then the blocks are reused as they are).
void OfferCachedLargeBlocks() noexcept;

// For a program that makes and drops image-sized blocks all the time (an analyser job): freed
// heap memory stays with the process for the next block instead of going back to the system at
// each free, and blocks below the large-block size come from the heap, not from mappings of their
// own. A block the system hands out afresh costs a fault and a clearing for each of its pages on
// the first touch; a series of 33 Foucaultgrams took 61 000 of those faults, 35 000 with the
// freed memory kept. Call once, at the start of the program.
void KeepFreedHeapMemory();

// A standard allocator over AllocateLargeBlock, for the containers of sample planes.
template <class T> class TLargeBlockAllocator
{
public:
    using value_type = T;

    TLargeBlockAllocator() noexcept = default;
    template <class U> TLargeBlockAllocator(const TLargeBlockAllocator<U>&) noexcept {}

    T* allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(AllocateLargeBlock(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { FreeLargeBlock(p, n * sizeof(T), alignof(T)); }

    template <class U> friend bool operator==(const TLargeBlockAllocator&, const TLargeBlockAllocator<U>&) noexcept
    {
        return true;
    }
};

} // namespace platform
