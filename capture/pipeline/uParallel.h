#pragma once
// Band-parallel row loop: a range split into contiguous bands, one thread per band, the calling
// thread working on the first band itself. Nested calls share the processor budget (each level
// divides it by the number of calls in progress) instead of multiplying threads. The bands run
// on the kept threads of platform/os.

#include <cstdint>
#include <functional>

namespace capture
{

// The loop body: the inclusive range of one band and its number (0 for the caller's band).
// Bands run concurrently: a body writes only its own rows or its own per-band accumulators.
using TParallelProc = std::function<void(int32_t from, int32_t to, int32_t index)>;

// Processor budget: logical processors minus 1, at most 16; 1 with fewer than 2 processors.
int32_t MaxBandThreads();

// Returns when every band has ended. When a band raised, raises platform::Exception with the
// first failure (the caller's band first, then band 1, 2, ...) as "Class: message".
void ParallelForBands(int32_t first, int32_t last, const TParallelProc& body, int32_t minBand);

// For tests: the calls in progress now.
int32_t ActiveParallelCalls();

} // namespace capture
