#pragma once
// Three services shared by the Ronchigram analysis:
//   - TRonchiProgress: stage, work counters and stop request of one analysis, written by the
//     analysis code on any thread and read by the main window's progress timer;
//   - RonchiParallelFor: a loop over an index range run on the calling thread plus worker
//     threads, with one process-wide limit on workers so that nested loops (the side-of-focus
//     search runs fits whose pixel blocks are parallel again) never oversubscribe the processors;
//   - one process-wide shared lock with a seeded random generator, for code that is not
//     thread-safe (the generator itself, the annular Zernike fit with its cached basis).
//
// Threads: RonchiParallelFor runs on the kept threads of platform::ParallelChunks, within the
// process-wide RONCHI_THREADS limit it passes in, and returns when every worker has left the
// loop. Workers touch only the loop's index counter, its error slot (under the loop's lock) and
// whatever the body touches.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ronchi
{

class TRonchiProgress
{
public:
    TRonchiProgress() = default;
    TRonchiProgress(const TRonchiProgress&) = delete;
    TRonchiProgress& operator=(const TRonchiProgress&) = delete;

    // Starts a stage: Done, Total and JobsDone back to 0. A stop request stays.
    void BeginStage(const std::string& text, int32_t jobs);
    void AddTotal(int32_t n);
    void AddDone(int32_t n);
    void JobDone();
    // There is no way back: a new analysis uses a new object.
    void RequestStop();
    bool StopRequested() const;
    // The stage text and job count are consistent with each other; Done and Total may be a
    // moment apart.
    void GetState(std::string& text, int32_t& done, int32_t& total, int32_t& jobsDone, int32_t& jobsTotal) const;

private:
    std::atomic<int32_t> Done{0};
    std::atomic<int32_t> Total{0};
    std::atomic<int32_t> JobsDone{0};
    int32_t JobsTotal = 0; // under Lock; 0 = the stage has no job count
    std::atomic<int32_t> StopFlag{0};
    std::string Stage; // under Lock
    mutable std::mutex Lock;
};

// True when p exists and its stop was requested. Every analysis routine accepts no progress
// object and tests it only through this.
bool IsStopped(const TRonchiProgress* p);

// The thread limit of the process: RONCHI_THREADS as a plain decimal integer (missing, not a
// number or beyond 32 bits counts as 0), a value below 1 replaced by the processor count, then
// clamped to 1 .. 64. Computed on the first call and kept.
int32_t RonchiThreadCount();
// The rule of RonchiThreadCount for one text (nullptr = variable not set).
int32_t RonchiThreadCountFor(const char* text, int32_t processors);
// Forgets the kept thread count, so that the next call reads RONCHI_THREADS again, with the
// processor count taken from `processors` (the machine's when empty). For tests; no loop may
// run meanwhile.
void ResetRonchiThreadCount(std::function<int32_t()> processors = {});

using TRonchiLoopBody = std::function<void(int32_t index, void* context)>;

// Runs body(i, context) once for every i in 0 .. count - 1, in no defined order, on the calling
// thread and up to RonchiThreadCount() - 1 workers in the process (a loop that gets no worker
// runs serially). A worker that finds no index left gives its place back at once, so that the
// loops inside the last bodies still running (the re-fits' pixel blocks) use the freed cores. Threaded, every index
// runs and then the first recorded error is raised as platform::Exception; serially, an error ends the loop at once. An
// exception that is not a std::exception comes back as platform::Exception with a fixed text.
void RonchiParallelFor(int32_t count, const TRonchiLoopBody& body, void* context = nullptr);

// Up to `want` workers taken from the process limit for the scope, for work that starts threads
// of its own (FFTW's), so that they count against RONCHI_THREADS like the loops' workers.
// Count() is 0 when the limit leaves none. Thread-safe.
class TRonchiWorkerReservation
{
public:
    explicit TRonchiWorkerReservation(int32_t want);
    ~TRonchiWorkerReservation();
    TRonchiWorkerReservation(const TRonchiWorkerReservation&) = delete;
    TRonchiWorkerReservation& operator=(const TRonchiWorkerReservation&) = delete;
    int32_t Count() const { return count_.load(); }
    // Gives one worker back before the end of the scope (nothing when none is left): a loop's
    // worker that finds no index left, so that loops in the bodies still running can take it.
    void GiveBackOne();

private:
    std::atomic<int32_t> count_;
};

// The process-wide shared lock (not re-entrant: RandomVector takes it itself).
void EnterSharedLock();
void LeaveSharedLock();
// Holds the shared lock for a scope.
class TRonchiSharedLock
{
public:
    TRonchiSharedLock() { EnterSharedLock(); }
    ~TRonchiSharedLock() { LeaveSharedLock(); }
    TRonchiSharedLock(const TRonchiSharedLock&) = delete;
    TRonchiSharedLock& operator=(const TRonchiSharedLock&) = delete;
};

// Under the shared lock: seeds the program's generator with `seed` and draws n uniform numbers
// in [0, 1). Equal seeds give equal vectors; n <= 0 gives an empty one.
void RandomVector(std::vector<double>& values, int32_t seed, int32_t n);

} // namespace ronchi
