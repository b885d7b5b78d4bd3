#include "roddier/multiplane/DiffractionParallel.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/os/Parallel.h"
#include "platform/os/System.h"
#include "platform/os/Threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace roddier
{
namespace
{

constexpr size_t kWorkerStack = 4u << 20;
constexpr int32_t kDefaultCap = 6;
constexpr int32_t kMaxThreads = 64;
// How long ShutdownPool waits for the workers to end (a worker still inside a body is left).
constexpr auto kJoinWait = std::chrono::seconds(5);

enum class TPoolState
{
    psNotCreated,
    psUsable,
    psSerialOnly
};

struct TPool
{
    std::mutex Lock; // guards everything below but the job's counter and the error
    std::condition_variable StartCv;
    std::condition_variable DoneCv;
    std::vector<platform::TThread> Workers;
    TPoolState State = TPoolState::psNotCreated;
    uint64_t Generation = 0;
    bool Stop = false;
    int32_t Pending = 0;
    int32_t Exited = 0;

    // The current job, published under Lock before the workers are woken.
    const TDiffractionIndexProc* Body = nullptr;
    int64_t Count = 0;
    std::atomic<int64_t> Next{0};

    std::mutex ErrorLock;
    bool HasError = false;
    std::string FirstError;

    ~TPool() { Shutdown(); }
    void Shutdown();
};

std::atomic<int32_t> Busy{0};

TPool& Pool()
{
    static TPool pool;
    return pool;
}

void RunParallelItems(TPool& pool)
{
    for (;;)
    {
        const int64_t i = pool.Next.fetch_add(1, std::memory_order_relaxed);
        if (i >= pool.Count)
            return;
        try
        {
            (*pool.Body)(static_cast<int32_t>(i));
        }
        catch (const std::exception& e)
        {
            std::lock_guard<std::mutex> hold(pool.ErrorLock);
            if (!pool.HasError)
            {
                pool.HasError = true;
                pool.FirstError = e.what();
            }
        }
        catch (...)
        {
            std::lock_guard<std::mutex> hold(pool.ErrorLock);
            if (!pool.HasError)
            {
                pool.HasError = true;
                pool.FirstError = "Unknown exception in a parallel loop.";
            }
        }
    }
}

void WorkerExecute(TPool& pool)
{
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(pool.Lock);
    for (;;)
    {
        pool.StartCv.wait(lock, [&] { return pool.Stop || pool.Generation != seen; });
        if (pool.Stop)
            break;
        seen = pool.Generation;
        lock.unlock();
        RunParallelItems(pool);
        lock.lock();
        if (--pool.Pending == 0)
            pool.DoneCv.notify_all();
    }
    ++pool.Exited;
    pool.DoneCv.notify_all();
}

// Called with the busy flag held.
void CreatePool(TPool& pool)
{
    pool.State = TPoolState::psSerialOnly;
    const int32_t n = ThreadCount() - 1;
    for (int32_t k = 0; k < n; ++k)
    {
        try
        {
            pool.Workers.push_back(platform::StartThread([&pool] { WorkerExecute(pool); }, kWorkerStack));
        }
        catch (...)
        {
            break; // keep the workers made so far
        }
    }
    if (!pool.Workers.empty())
    {
        pool.State = TPoolState::psUsable;
        // Before the statics made earlier go, so that the workers never outlive what they use.
        static bool registered = false;
        if (!registered)
        {
            registered = true;
            std::atexit([] { ShutdownPool(); });
        }
    }
}

void TPool::Shutdown()
{
    std::unique_lock<std::mutex> lock(Lock);
    if (Workers.empty())
    {
        if (State != TPoolState::psNotCreated)
            State = TPoolState::psSerialOnly;
        return;
    }
    Stop = true;
    StartCv.notify_all();
    const int32_t total = static_cast<int32_t>(Workers.size());
    const bool allEnded = DoneCv.wait_for(lock, kJoinWait, [&] { return Exited == total; });
    std::vector<platform::TThread> workers = std::move(Workers);
    Workers.clear();
    State = TPoolState::psSerialOnly;
    lock.unlock();
    for (platform::TThread& w : workers)
    {
        if (allEnded)
            w.Join();
        else
            w.Detach();
    }
}

struct TBusyRelease
{
    ~TBusyRelease() { Busy.store(0, std::memory_order_release); }
};

void RunSerially(int32_t count, const TDiffractionIndexProc& body)
{
    for (int32_t i = 0; i < count; ++i)
        body(i);
}

} // namespace

int32_t ThreadCountFor(const std::optional<std::string>& envValue, int32_t processors)
{
    int32_t n = 0;
    if (envValue && !platform::TryIniStrToInt(*envValue, n))
        n = 0;
    if (n < 1)
        n = std::min(std::max(processors, 1), kDefaultCap);
    return std::clamp(n, 1, kMaxThreads);
}

int32_t ThreadCount()
{
    static const int32_t count = ThreadCountFor(platform::GetEnv("RODDIER_MP_THREADS"), platform::ProcessorCount());
    return count;
}

void ParallelFor(int32_t count, const TDiffractionIndexProc& body)
{
    if (count <= 0)
        return;
    if (count == 1)
    {
        body(0);
        return;
    }
    int32_t expected = 0;
    if (!Busy.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
    {
        RunSerially(count, body);
        return;
    }
    TBusyRelease release;
    TPool& pool = Pool();
    std::unique_lock<std::mutex> lock(pool.Lock);
    if (pool.State == TPoolState::psNotCreated)
        CreatePool(pool);
    if (pool.State != TPoolState::psUsable)
    {
        lock.unlock();
        RunSerially(count, body);
        return;
    }
    pool.Body = &body;
    pool.Count = count;
    pool.Next.store(0, std::memory_order_relaxed);
    pool.HasError = false;
    pool.FirstError.clear();
    pool.Pending = static_cast<int32_t>(pool.Workers.size());
    ++pool.Generation;
    pool.StartCv.notify_all();
    lock.unlock();

    RunParallelItems(pool);

    lock.lock();
    pool.DoneCv.wait(lock, [&] { return pool.Pending == 0; });
    pool.Body = nullptr;
    pool.Count = 0;
    lock.unlock();

    std::string message;
    bool failed = false;
    {
        std::lock_guard<std::mutex> hold(pool.ErrorLock);
        failed = pool.HasError;
        message = std::move(pool.FirstError);
        pool.HasError = false;
    }
    if (failed)
        throw platform::Exception(message);
}

void ShutdownPool()
{
    // Wait (bounded) for a running loop to end, then keep the flag so that no loop starts meanwhile.
    const auto until = std::chrono::steady_clock::now() + kJoinWait;
    int32_t expected = 0;
    while (!Busy.compare_exchange_weak(expected, 1, std::memory_order_acq_rel))
    {
        expected = 0;
        if (std::chrono::steady_clock::now() > until)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    TBusyRelease release;
    Pool().Shutdown();
}

int32_t PoolWorkerCount()
{
    TPool& pool = Pool();
    std::lock_guard<std::mutex> hold(pool.Lock);
    return static_cast<int32_t>(pool.Workers.size());
}

} // namespace roddier
