#include "roddier/multiplane/DiffractionParallel.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/os/Parallel.h"
#include "platform/os/System.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace roddier
{
namespace
{

constexpr int32_t kDefaultCap = 6;
constexpr int32_t kMaxThreads = 64;
// How long ShutdownPool waits for a running loop to end.
constexpr auto kShutdownWait = std::chrono::seconds(5);

enum class TPoolState
{
    psNotCreated,
    psUsable,
    psSerialOnly
};

// One pooled loop at a time in the whole process; the state says whether loops may still take
// kept threads (changed only while the busy flag is held).
std::atomic<int32_t> Busy{0};
std::atomic<TPoolState> State{TPoolState::psNotCreated};

struct TBusyRelease
{
    ~TBusyRelease() { Busy.store(0, std::memory_order_release); }
};

void RunSerially(int32_t count, const TDiffractionIndexProc& body)
{
    for (int32_t i = 0; i < count; ++i)
        body(i);
}

// The first message of a pooled loop's failing bodies; the other indices still run.
class TFirstError
{
public:
    void Record(const char* message)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!failed_)
        {
            failed_ = true;
            message_ = message;
        }
    }
    void RaiseIfAny()
    {
        if (failed_)
            throw platform::Exception(message_);
    }

private:
    std::mutex lock_;
    bool failed_ = false;
    std::string message_;
};

void RunOneItem(const TDiffractionIndexProc& body, int32_t i, TFirstError& error)
{
    try
    {
        body(i);
    }
    catch (const std::exception& e)
    {
        error.Record(e.what());
    }
    catch (...)
    {
        error.Record("Unknown exception in a parallel loop.");
    }
}

// Runs the items on ThreadCount kept threads; false when the system gave no thread (no item ran).
bool RunPooled(int32_t count, const TDiffractionIndexProc& body)
{
    TFirstError error;
    try
    {
        platform::ParallelChunks(0, count - 1, 1, std::min(ThreadCount(), count),
                                 [&](int64_t lo, int64_t) { RunOneItem(body, int32_t(lo), error); });
    }
    catch (const std::system_error&)
    {
        return false;
    }
    error.RaiseIfAny();
    return true;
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
    if (State.load() == TPoolState::psNotCreated)
        State.store(ThreadCount() > 1 ? TPoolState::psUsable : TPoolState::psSerialOnly);
    if (State.load() == TPoolState::psUsable && RunPooled(count, body))
        return;
    State.store(TPoolState::psSerialOnly);
    RunSerially(count, body);
}

void ShutdownPool()
{
    // Wait (bounded) for a running loop to end, then keep the flag so that no loop starts meanwhile.
    const auto until = std::chrono::steady_clock::now() + kShutdownWait;
    int32_t expected = 0;
    while (!Busy.compare_exchange_weak(expected, 1, std::memory_order_acq_rel))
    {
        expected = 0;
        if (std::chrono::steady_clock::now() > until)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    TBusyRelease release;
    if (State.load() != TPoolState::psNotCreated)
        State.store(TPoolState::psSerialOnly);
}

int32_t PoolWorkerCount()
{
    return State.load() == TPoolState::psUsable ? ThreadCount() - 1 : 0;
}

} // namespace roddier
