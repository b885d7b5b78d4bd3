#include "ronchi/shared/RonchiParallel.h"

#include "framework/image/shared/OrvoTypes.h"
#include "platform/classlib/Exception.h"
#include "platform/os/Parallel.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

namespace ronchi
{

namespace
{

constexpr int32_t kMaxThreads = 64;
constexpr const char* kUnknownError = "Unknown error in a parallel loop.";

// 0 until first computed.
std::atomic<int32_t> gThreadCount{0};
std::atomic<int32_t> gReservedWorkers{0};

std::mutex gProcessorsLock;
std::function<int32_t()> gProcessors;

std::mutex gSharedLock;
framework::TOrvoRandom gRandom;

// Takes up to `want` workers from what the process limit leaves; 0 when none is left.
int32_t ReserveWorkers(int32_t want)
{
    const int32_t limit = RonchiThreadCount();
    int32_t c = gReservedWorkers.load();
    for (;;)
    {
        const int32_t n = std::min(want, limit - c - 1);
        if (n <= 0)
            return 0;
        if (gReservedWorkers.compare_exchange_weak(c, c + n))
            return n;
    }
}

void ReleaseWorkers(int32_t n)
{
    gReservedWorkers.fetch_sub(n);
}

// The first recorded error of one threaded loop: one failing index does not keep the others
// from running.
class TLoopErrors
{
public:
    void Run(const TRonchiLoopBody& body, int32_t i, void* context)
    {
        try
        {
            body(i, context);
        }
        catch (const std::exception& e)
        {
            Record(e.what());
        }
        catch (...)
        {
            Record(kUnknownError);
        }
    }

    std::string Error()
    {
        std::lock_guard lock(lock_);
        return error_;
    }

private:
    void Record(const char* message)
    {
        std::lock_guard lock(lock_);
        if (error_.empty())
            error_ = message;
    }

    std::string error_; // under lock_
    std::mutex lock_;
};

void RunSerially(int32_t count, const TRonchiLoopBody& body, void* context)
{
    for (int32_t i = 0; i < count; ++i)
    {
        try
        {
            body(i, context);
        }
        catch (const std::exception&)
        {
            throw;
        }
        catch (...)
        {
            throw platform::Exception(kUnknownError);
        }
    }
}

// Runs the indices on the calling thread and the reserved kept threads, each taking the next
// index from one counter; every member but the last to run out of indices gives its worker back
// as it does. False when the system gave no thread (then no index ran).
bool RunThreaded(int32_t count, const TRonchiLoopBody& body, void* context, TRonchiWorkerReservation& workers)
{
    TLoopErrors errors;
    const int32_t members = workers.Count() + 1;
    std::atomic<int32_t> next{0};
    std::atomic<int32_t> done{0};
    try
    {
        platform::ParallelChunks(0, members - 1, 1, members,
                                 [&](int64_t, int64_t)
                                 {
                                     for (int32_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
                                         errors.Run(body, i, context);
                                     if (done.fetch_add(1) < members - 1)
                                         workers.GiveBackOne();
                                 });
    }
    catch (const std::system_error&)
    {
        return false;
    }
    const std::string error = errors.Error();
    if (!error.empty())
        throw platform::Exception(error);
    return true;
}

} // namespace

// ---- Progress ---------------------------------------------------------------------------------

void TRonchiProgress::BeginStage(const std::string& text, int32_t jobs)
{
    std::lock_guard lock(Lock);
    Stage = text;
    Done.store(0);
    Total.store(0);
    JobsDone.store(0);
    JobsTotal = jobs;
}

void TRonchiProgress::AddTotal(int32_t n)
{
    Total.fetch_add(n);
}

void TRonchiProgress::AddDone(int32_t n)
{
    Done.fetch_add(n);
}

void TRonchiProgress::JobDone()
{
    JobsDone.fetch_add(1);
}

void TRonchiProgress::RequestStop()
{
    StopFlag.exchange(1);
}

bool TRonchiProgress::StopRequested() const
{
    return StopFlag.load() != 0;
}

void TRonchiProgress::GetState(std::string& text, int32_t& done, int32_t& total, int32_t& jobsDone,
                               int32_t& jobsTotal) const
{
    std::lock_guard lock(Lock);
    text = Stage;
    done = Done.load();
    total = Total.load();
    jobsDone = JobsDone.load();
    jobsTotal = JobsTotal;
}

bool IsStopped(const TRonchiProgress* p)
{
    return p != nullptr && p->StopRequested();
}

// ---- Thread count -----------------------------------------------------------------------------

int32_t RonchiThreadCountFor(const char* text, int32_t processors)
{
    int32_t value = 0;
    if (text != nullptr)
    {
        const char* first = text;
        const char* last = text + std::strlen(text);
        if (first != last && *first == '+')
            ++first;
        int32_t parsed = 0;
        const auto [end, ec] = std::from_chars(first, last, parsed, 10);
        // Only a whole plain decimal number within 32 bits counts.
        if (ec == std::errc() && end == last && first != last)
            value = parsed;
    }
    if (value < 1)
        value = processors;
    return std::clamp(value, 1, kMaxThreads);
}

int32_t RonchiThreadCount()
{
    int32_t n = gThreadCount.load();
    if (n > 0)
        return n;
    int32_t processors = 0;
    {
        std::lock_guard lock(gProcessorsLock);
        processors = gProcessors ? gProcessors() : platform::ProcessorCount();
    }
    n = RonchiThreadCountFor(std::getenv("RONCHI_THREADS"), processors);
    // Two first callers compute the same value; either store is right.
    gThreadCount.store(n);
    return n;
}

void ResetRonchiThreadCount(std::function<int32_t()> processors)
{
    std::lock_guard lock(gProcessorsLock);
    gProcessors = std::move(processors);
    gThreadCount.store(0);
}

// ---- Parallel loop ----------------------------------------------------------------------------

void RonchiParallelFor(int32_t count, const TRonchiLoopBody& body, void* context)
{
    if (count <= 0)
        return;
    {
        // Given back also when the loop raises.
        TRonchiWorkerReservation workers(count - 1);
        if (workers.Count() > 0 && RunThreaded(count, body, context, workers))
            return;
    }
    // No worker left in the process, or the system refused the threads.
    RunSerially(count, body, context);
}

TRonchiWorkerReservation::TRonchiWorkerReservation(int32_t want) : count_(want > 0 ? ReserveWorkers(want) : 0) {}

TRonchiWorkerReservation::~TRonchiWorkerReservation()
{
    ReleaseWorkers(count_.exchange(0));
}

void TRonchiWorkerReservation::GiveBackOne()
{
    int32_t c = count_.load();
    while (c > 0 && !count_.compare_exchange_weak(c, c - 1))
    {
    }
    if (c > 0)
        ReleaseWorkers(1);
}

// ---- Shared lock and random numbers -----------------------------------------------------------

void EnterSharedLock()
{
    gSharedLock.lock();
}

void LeaveSharedLock()
{
    gSharedLock.unlock();
}

void RandomVector(std::vector<double>& values, int32_t seed, int32_t n)
{
    values.assign(size_t(std::max(n, 0)), 0.0);
    TRonchiSharedLock lock;
    // A negative seed is sign-extended to 64 bits, as the Integer argument widens.
    framework::RandomSeed(gRandom, uint64_t(int64_t(seed)));
    for (double& v : values)
        v = framework::RandomNext(gRandom);
}

} // namespace ronchi
