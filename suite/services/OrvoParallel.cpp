/*
 * Splits an index range into chunks and runs a body over them on several threads, the calling
 * thread included. OrvoParallelForIn picks the thread count and chunk size, then starts helpers
 * that share one loop object on its stack, so it joins them before it returns or throws. Chunks
 * come from an atomic counter, so their order and their thread are not fixed. A body that throws
 * stops further chunks, and the first recorded failure is raised in the caller after the join.
 */
#include "suite/services/OrvoParallel.h"

#include "platform/classlib/Exception.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace suite
{

namespace
{

constexpr int32_t kMaxThreads = 32;
constexpr int32_t kChunksPerThread = 4;

// The lower bound matters because hardware_concurrency may return 0 when the count is unknown;
// that becomes one thread.
int32_t ClampThreads(int64_t processors)
{
    return static_cast<int32_t>(std::clamp<int64_t>(processors, 1, kMaxThreads));
}

// The shared state of one loop run. The counter is 64 bits wide so that taking chunks past a
// Last near the top of the 32-bit range can never wrap round and hand out indices again.
class TOrvoLoop
{
public:
    TOrvoLoop(int32_t first, int32_t last, int32_t chunk, const TOrvoRangeProc& body)
        : First(first), Last(last), Chunk(chunk), Next(first), Body(body)
    {
    }

    void WorkChunks()
    {
        for (;;)
        {
            // The atomic step gives each chunk to exactly one thread. With First 0, Last 9 and
            // Chunk 4 the ranges are 0-3, 4-7 and 8-9, the last one cut by the min below.
            const int64_t start = Next.fetch_add(Chunk);
            if (start > Last)
                return;
            const int64_t hi = std::min<int64_t>(start + Chunk - 1, Last);
            try
            {
                Body(static_cast<int32_t>(start), static_cast<int32_t>(hi));
            }
            catch (...)
            {
                // The exception is kept instead of passed on, because in the calling thread it
                // would skip the joins while helpers still use the loop object.
                RecordFailure(std::current_exception());
                return;
            }
        }
    }

    // Chunks already taken still run to their end; only later requests see a start past Last.
    void StopHandingOut() { Next.exchange(int64_t(Last) + 1); }

    // Raises the first recorded exception again: the very object when it carries a message, so
    // the caller sees its class; a plain exception with the loop's own text when it has none.
    void RaiseIfFailed()
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (!Failed)
            return;
        if (ErrorMessage.empty())
            throw platform::Exception("error in a parallel loop");
        std::rethrow_exception(Error);
    }

    const int32_t First;
    const int32_t Last;
    const int32_t Chunk;

private:
    void RecordFailure(std::exception_ptr error)
    {
        {
            std::lock_guard<std::mutex> guard(Lock);
            if (!Failed)
            {
                Failed = true;
                Error = error;
                try
                {
                    // An exception_ptr gives no direct access to its object, so it is thrown again
                    // here just to read the message.
                    std::rethrow_exception(error);
                }
                catch (const std::exception& e)
                {
                    ErrorMessage = e.what();
                }
                catch (...)
                {
                    ErrorMessage.clear();
                }
            }
        }
        StopHandingOut();
    }

    std::atomic<int64_t> Next;
    const TOrvoRangeProc& Body;
    std::mutex Lock; // guards Failed, Error and ErrorMessage
    bool Failed = false;
    std::exception_ptr Error;
    std::string ErrorMessage;
};

// Zero or a negative value means no override, and the machine's own count is used.
std::atomic<int32_t> processorOverride{0};

} // namespace

int32_t ParallelThreadCount()
{
    const int32_t forced = processorOverride.load();
    return ClampThreads(forced > 0 ? forced : int64_t(std::thread::hardware_concurrency()));
}

void SetParallelProcessorCount(int32_t Count)
{
    processorOverride.store(Count);
}

void OrvoParallelForIn(const TOrvoLoopEnv& Env, int32_t First, int32_t Last, const TOrvoRangeProc& Body,
                       int32_t MinChunk)
{
    if (Last < First)
        return;
    const int64_t count = int64_t(Last) - First + 1;
    MinChunk = std::max(MinChunk, 1);

    int64_t threads = Env.Processors > 0 ? ClampThreads(Env.Processors) : ParallelThreadCount();
    // Each thread must have at least MinChunk items: 20 items with MinChunk 8 give two threads,
    // and 15 run in the caller alone.
    threads = std::min(threads, count / MinChunk);
    if (threads <= 1)
    {
        Body(First, Last);
        return;
    }

    // Several chunks per thread even out uneven work. For 1000 items, 4 threads and MinChunk 8 the
    // chunk is 1000 / 16 = 62, which gives 17 chunks.
    const int64_t chunk = std::max<int64_t>({count / (threads * kChunksPerThread), MinChunk, 1});
    TOrvoLoop loop(First, Last, static_cast<int32_t>(std::min<int64_t>(chunk, INT32_MAX)), Body);

    std::vector<platform::TThread> workers;
    // Reserved up front so that push_back need not allocate, and so cannot fail for lack of
    // memory, once a thread is running.
    workers.reserve(size_t(threads - 1));
    try
    {
        for (int64_t i = 1; i < threads; ++i)
        {
            auto work = [&loop] { loop.WorkChunks(); };
            workers.push_back(Env.StartThread ? Env.StartThread(work, kOrvoLoopStackSize)
                                              : platform::StartThread(work, kOrvoLoopStackSize));
        }
    }
    catch (...)
    {
        // If a start fails, the threads already running still refer to the loop, so they must end
        // before it is destroyed.
        loop.StopHandingOut();
        for (auto& w : workers)
            w.Join();
        throw;
    }

    loop.WorkChunks();
    for (auto& w : workers)
        w.Join();
    loop.RaiseIfFailed();
}

void OrvoParallelFor(int32_t First, int32_t Last, const TOrvoRangeProc& Body, int32_t MinChunk)
{
    OrvoParallelForIn(TOrvoLoopEnv{}, First, Last, Body, MinChunk);
}

} // namespace suite
