/*
 * Spreads work over threads through RunConcurrently and decides how many threads a pass may use.
 * The processor count is one override shared by the whole process, while the budget is
 * thread-local, so a budget set on one thread is unseen by the others. Loop workers share nothing
 * but an atomic counter and a stop flag. The in-turn run instead keeps its progress under one
 * mutex, with the caller as reporter, and checks results only after its workers have returned.
 */
#include "platform/os/Parallel.h"

#include "platform/os/Threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform
{

namespace
{

std::atomic<int32_t> gProcessorOverride{0};

// The budget of TThreadBudget on this thread; 0 = none.
thread_local int32_t tlThreadBudget = 0;

} // namespace

int32_t ProcessorCount()
{
    const int32_t forced = gProcessorOverride.load(std::memory_order_relaxed);
    if (forced > 0)
        return forced;
    // hardware_concurrency may give 0 when the count is unknown, hence the floor of 1.
    return int32_t(std::max(1u, std::thread::hardware_concurrency()));
}

int32_t ProcessorCountIn(int32_t lo, int32_t hi)
{
    lo = std::max(lo, 1);
    // std::clamp needs lo <= hi, so a crossed pair resolves to lo: 4 and 2 give 4.
    return std::clamp(ProcessorCount(), lo, std::max(lo, hi));
}

void SetProcessorCount(int32_t count)
{
    gProcessorOverride.store(std::max(count, 0), std::memory_order_relaxed);
}

TThreadBudget::TThreadBudget(int32_t threads) : previous_(tlThreadBudget)
{
    // A budget of 0 inside an outer budget of 4 hides the outer one until this object ends, when
    // the saved 4 comes back. Nested objects must therefore end in reverse order, on the thread
    // that made them.
    tlThreadBudget = std::max(threads, 0);
}

TThreadBudget::~TThreadBudget()
{
    tlThreadBudget = previous_;
}

int32_t ThreadBudget(int32_t otherwise)
{
    return tlThreadBudget > 0 ? tlThreadBudget : otherwise;
}

void ParallelChunks(int64_t first, int64_t last, int64_t chunk, int32_t threads,
                    const std::function<void(int64_t lo, int64_t hi)>& body,
                    const std::function<void(int32_t worker)>& onWorker)
{
    if (last < first)
        return;
    chunk = std::max<int64_t>(chunk, 1);
    // The counter's head room: taking chunks past a `last` near the top of the range never wraps
    // round and hands out indices again.
    std::atomic<int64_t> next{first};
    std::atomic<bool> stop{false};
    const auto work = [&](int worker)
    {
        if (onWorker)
            onWorker(int32_t(worker));
        while (!stop.load(std::memory_order_relaxed))
        {
            // With 0..9 and chunks of 4, the workers draw 0, 4 and 8 and run 0..3, 4..7 and 8..9;
            // the next draw, 12, lies past the end and sends its worker home.
            const int64_t lo = next.fetch_add(chunk);
            if (lo > last)
                return;
            try
            {
                body(lo, std::min(lo + chunk - 1, last));
            }
            catch (...)
            {
                // Set before the exception leaves, so the other workers stop at their next look;
                // chunks already running finish.
                stop = true;
                throw;
            }
        }
    };
    RunConcurrently(std::max(threads, 1), work);
}

void RunTeam(int32_t workers, const std::function<void(int32_t, std::barrier<>&)>& body)
{
    workers = std::max(workers, 1);
    // The barrier's count must equal the number of threads that arrive, so it is built from the
    // clamped value.
    std::barrier<> sync(workers);
    RunConcurrently(workers, [&](int id) { body(int32_t(id), sync); });
}

void RunSideBySide(const std::function<void()>& a, const std::function<void()>& b, int32_t budget)
{
    if (budget <= 1)
    {
        a();
        b();
        return;
    }
    std::exception_ptr failures[2];
    try
    {
        RunConcurrently(2,
                        [&](int i)
                        {
                            // Set inside the worker because the budget is thread-local; both
                            // stages run under it.
                            const TThreadBudget share(budget);
                            try
                            {
                                i == 0 ? a() : b();
                            }
                            catch (...)
                            {
                                // Caught here so that a std::system_error thrown by a stage isn't
                                // taken below for a thread that could not start, which would run
                                // both stages again.
                                failures[i] = std::current_exception();
                            }
                        });
    }
    catch (const std::system_error&)
    {
        // No second thread: one after the other.
        a();
        b();
        return;
    }
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

bool ForEachInTurn(size_t count, size_t threads, const std::function<void(size_t)>& report,
                   const std::function<bool(size_t, size_t)>& step, const std::function<bool(size_t)>& check)
{
    if (threads <= 1 || count <= 1)
    {
        for (size_t j = 0; j < count; ++j)
        {
            report(j);
            const bool goOn = step(j, 0);
            if (!check(j))
                return false;
            if (!goOn)
                break;
        }
        return true;
    }
    const size_t workers = std::min(threads, count);
    // Guards the counters, the halt flag and the kept exception while the workers run.
    std::mutex m;
    std::condition_variable cv;
    size_t reported = 0, started = 0;
    bool halt = false;
    std::exception_ptr failure;
    // With the lock held: the first exception is kept, and nothing further starts.
    const auto fail = [&]
    {
        if (!failure)
            failure = std::current_exception();
        halt = true;
        cv.notify_all();
    };
    // Reports in list order, at most one round of workers ahead of the steps started.
    const auto reportInTurn = [&](std::unique_lock<std::mutex>& lock)
    {
        while (true)
        {
            // With 4 workers, reports 0 to 3 may go out before any step starts; report 4 waits
            // until step 0 has started (4 < 1 + 4).
            cv.wait(lock, [&] { return halt || reported == count || reported < started + workers; });
            if (halt || reported == count)
                return;
            const size_t j = reported;
            // Released during the report, so a slow one doesn't keep workers from taking steps.
            lock.unlock();
            try
            {
                report(j);
            }
            catch (...)
            {
                lock.lock();
                return fail();
            }
            lock.lock();
            reported = j + 1;
        }
    };
    // Takes the next step until none is left or the run halts.
    const auto runSteps = [&](std::unique_lock<std::mutex>& lock, size_t slot)
    {
        while (!halt && started < count)
        {
            // Taken under the lock, so the started indices are always 0 .. started - 1 without
            // gaps.
            const size_t j = started++;
            cv.notify_all();
            lock.unlock();
            bool goOn = false;
            try
            {
                goOn = step(j, slot);
            }
            catch (...)
            {
                lock.lock();
                return fail();
            }
            lock.lock();
            if (!goOn)
            {
                halt = true;
                cv.notify_all();
            }
        }
    };
    // Worker 0, the calling thread, reports; workers 1 .. workers run the steps.
    RunConcurrently(int(workers) + 1,
                    [&](int worker)
                    {
                        std::unique_lock<std::mutex> lock(m);
                        if (worker == 0)
                            reportInTurn(lock);
                        else
                            runSteps(lock, size_t(worker - 1));
                    });
    if (failure)
        std::rethrow_exception(failure);
    // If step 2 returned false while step 3 was running, 0 to 3 are all checked, and the lowest
    // index that fails its check ends the run.
    for (size_t j = 0; j < started; ++j)
        if (!check(j))
            return false;
    return true;
}

} // namespace platform
