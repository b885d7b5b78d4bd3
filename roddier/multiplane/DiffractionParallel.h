#pragma once
// ParallelFor, which runs a body for the indices 0 .. count - 1 on the calling thread and the kept
// threads of platform::ParallelChunks together, ThreadCount threads in all (the limit that
// RODDIER_MP_THREADS fixes). One pooled loop runs at a time in the whole process: a loop started
// meanwhile (nested in a body, or from another thread) runs serially in its own thread. After
// ShutdownPool (run at program end) every loop runs serially.
//
// Thread safety: every call may be made from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace roddier
{

// The body of a loop: called with one item index.
using TDiffractionIndexProc = std::function<void(int32_t)>;

// The threads that work on one loop, the calling thread included (1 .. 64), computed on the first
// call and kept: RODDIER_MP_THREADS as an integer (anything else counts as 0); below 1 the number
// of logical processors capped at 6; then clamped to 1 .. 64.
int32_t ThreadCount();
// The rule of ThreadCount for a given environment value (none: unset) and processor count.
int32_t ThreadCountFor(const std::optional<std::string>& envValue, int32_t processors);

// Returns when body ran for every index 0 .. count - 1. On the pool, an exception of a body is
// caught, the other indices still run, and afterwards one platform::Exception with the first
// message is raised. On the serial path (count 1, nested or concurrent loops, a pool of one
// thread) the body's own exception passes unchanged and stops the loop.
void ParallelFor(int32_t count, const TDiffractionIndexProc& body);

// Waits (bounded) for a running pooled loop to end; afterwards loops run serially.
void ShutdownPool();

// The kept threads a pooled loop takes besides the caller (0 before the first pooled loop and
// after ShutdownPool): for tests.
int32_t PoolWorkerCount();

} // namespace roddier
