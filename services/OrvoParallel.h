#pragma once
// A parallel loop over an integer range: the range is handed out in chunks from one shared
// counter, the calling thread works as one of the workers, and the first exception of any chunk
// is raised again in the caller once every worker has stopped. The workers are the kept threads
// of platform/os (ParallelChunks).

#include <cstddef>
#include <cstdint>
#include <functional>

namespace suite
{

// Handles the inclusive sub-range Lo..Hi. It must be safe to run on different sub-ranges at once.
using TOrvoRangeProc = std::function<void(int32_t Lo, int32_t Hi)>;

// Runs Body over every index of First..Last exactly once, in sub-ranges of at least MinChunk
// indices, and returns when all are done; nothing happens when Last < First.
void OrvoParallelFor(int32_t First, int32_t Last, const TOrvoRangeProc& Body, int32_t MinChunk);

// The number of threads a loop may use: the processor count, clamped to 1..32.
int32_t ParallelThreadCount();

// Replaces the system's processor count in every later loop and pass of the process
// (platform::SetProcessorCount; 0 or less: the system's again), so that tests and benchmarks can
// compare thread counts on any machine.
void SetParallelProcessorCount(int32_t Count);

// What a loop takes from the machine. The default is the real one; tests inject a processor
// count and watch the workers start.
struct TOrvoLoopEnv
{
    int32_t Processors = 0;                       // 0 or less: ParallelThreadCount()
    std::function<void(int32_t Worker)> OnWorker; // at each worker's start, 0 for the caller
};

// OrvoParallelFor on a given environment.
void OrvoParallelForIn(const TOrvoLoopEnv& Env, int32_t First, int32_t Last, const TOrvoRangeProc& Body,
                       int32_t MinChunk);

} // namespace suite
