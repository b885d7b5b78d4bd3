#include "ronchi/shared/RonchiParallel.h"

#include "framework/image/shared/OrvoTypes.h"
#include "platform/classlib/Exception.h"
#include "platform/os/Threads.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

namespace ronchi
{

namespace
{

constexpr int32_t kMaxThreads = 64;
constexpr size_t kWorkerStack = 4 * 1024 * 1024;
constexpr const char* kUnknownError = "Unknown error in a parallel loop.";

// 0 until first computed.
std::atomic<int32_t> gThreadCount{0};
std::atomic<int32_t> gReservedWorkers{0};

std::mutex gProcessorsLock;
std::function<int32_t()> gProcessors;

std::mutex gSharedLock;
framework::TOrvoRandom gRandom;

int32_t MachineProcessors()
{
    return int32_t(std::thread::hardware_concurrency());
}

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

// The shared state of one threaded loop.
class TLoopState
{
public:
    TLoopState(const TRonchiLoopBody& body, void* context, int32_t count)
        : body_(body), context_(context), count_(count)
    {
    }

    // Claims indices until none is left; an error is recorded (the first one wins) and the
    // next index is taken, so one failing index does not keep the others from running.
    void Run()
    {
        for (;;)
        {
            const int32_t i = next_.fetch_add(1);
            if (i >= count_)
                return;
            try
            {
                body_(i, context_);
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

    const TRonchiLoopBody& body_;
    void* context_;
    const int32_t count_;
    // On a cache line of its own: every claim writes it, and the fields above are read for every
    // index by every thread.
    alignas(64) std::atomic<int32_t> next_{0};
    char pad_[64 - sizeof(std::atomic<int32_t>)] = {};
    std::string error_; // under lock_
    std::mutex lock_;
};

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
        processors = gProcessors ? gProcessors() : MachineProcessors();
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
    int32_t reserved = count > 1 ? ReserveWorkers(count - 1) : 0;
    if (reserved == 0)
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
        return;
    }

    TLoopState state(body, context, count);
    std::vector<platform::TThread> workers;
    workers.reserve(size_t(reserved));
    for (int32_t w = 0; w < reserved; ++w)
    {
        try
        {
            workers.push_back(platform::StartThread([&state] { state.Run(); }, kWorkerStack));
        }
        catch (const std::system_error&)
        {
            // The system refused a thread: the loop goes on with the workers it has (at worst
            // the calling thread alone), and the unused reservations go back at once.
            ReleaseWorkers(reserved - w);
            reserved = w;
            break;
        }
    }
    state.Run();
    for (platform::TThread& worker : workers)
        worker.Join();
    workers.clear();
    ReleaseWorkers(reserved);
    const std::string error = state.Error();
    if (!error.empty())
        throw platform::Exception(error);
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
