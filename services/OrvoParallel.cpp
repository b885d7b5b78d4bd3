/*
 * Splits an index range into chunks for the workers of platform::ParallelChunks, or runs it
 * directly on the caller when it is too small to share. OrvoParallelFor is the same loop with a
 * default environment.
 */
#include "services/OrvoParallel.h"

#include "platform/classlib/Exception.h"
#include "platform/os/Parallel.h"

#include <algorithm>
#include <exception>

namespace suite
{

namespace
{

constexpr int32_t kMaxThreads = 32;
constexpr int32_t kChunksPerThread = 4;

} // namespace

int32_t ParallelThreadCount()
{
    return platform::ProcessorCountIn(1, kMaxThreads);
}

void SetParallelProcessorCount(int32_t Count)
{
    platform::SetProcessorCount(Count);
}

void OrvoParallelForIn(const TOrvoLoopEnv& Env, int32_t First, int32_t Last, const TOrvoRangeProc& Body,
                       int32_t MinChunk)
{
    if (Last < First)
        return;
    // Counted in 64 bits, since a full int32_t range would overflow.
    const int64_t count = int64_t(Last) - First + 1;
    MinChunk = std::max(MinChunk, 1);

    int64_t threads = Env.Processors > 0 ? std::clamp<int64_t>(Env.Processors, 1, kMaxThreads) : ParallelThreadCount();
    // Every thread should have at least MinChunk indices: 20 rows with MinChunk 8 allow 20 / 8 = 2
    // threads.
    threads = std::min(threads, count / MinChunk);
    if (threads <= 1)
    {
        // Outside the try block, so an exception without text passes unchanged.
        Body(First, Last);
        return;
    }

    // Several chunks per thread even out uneven work: 1000 indices on 4 threads give 1000 / 16 =
    // 62.
    const int64_t chunk = std::max<int64_t>({count / (threads * kChunksPerThread), MinChunk, 1});
    try
    {
        platform::ParallelChunks(
            First, Last, std::min<int64_t>(chunk, INT32_MAX), int32_t(threads),
            [&Body](int64_t lo, int64_t hi) { Body(static_cast<int32_t>(lo), static_cast<int32_t>(hi)); },
            Env.OnWorker);
    }
    catch (const std::exception& e)
    {
        // The very object when it carries a message, so the caller sees its class; a plain
        // exception with the loop's own text when it has none.
        if (*e.what() == '\0')
            throw platform::Exception("error in a parallel loop");
        throw;
    }
    catch (...)
    {
        throw platform::Exception("error in a parallel loop");
    }
}

void OrvoParallelFor(int32_t First, int32_t Last, const TOrvoRangeProc& Body, int32_t MinChunk)
{
    OrvoParallelForIn(TOrvoLoopEnv{}, First, Last, Body, MinChunk);
}

} // namespace suite
