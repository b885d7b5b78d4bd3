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

// The picture passes' row loop: rows 0 .. rows - 1 in chunks of whole rows, taken in ascending
// order by the kept threads of platform/os (ParallelChunks), so that a worker slowed by a busy
// machine holds up no fixed band. `slot` (0 .. ParallelRowWorkers - 1) is held by one chunk at a
// time: a body may keep per-slot accumulators in it. A body writes only its own rows.
using TRowProc = std::function<void(int32_t first, int32_t last, int32_t slot)>;

// The workers ParallelRows uses for rows x samplesPerRow samples: the calling thread's budget
// (else the logical processors, at most 16), fewer so that each has 64 Ki samples or more.
int32_t ParallelRowWorkers(int32_t rows, int64_t samplesPerRow);

// Returns when every row is done; one worker runs all rows in the caller as (0, rows - 1, 0).
void ParallelRows(int32_t rows, int64_t samplesPerRow, const TRowProc& body);

} // namespace capture
