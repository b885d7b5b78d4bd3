// The parallel loop: how the range is split for a given processor count, that every index runs
// exactly once, and how exceptions and failed thread starts come back to the caller.

#include "services/OrvoParallel.h"

#include "platform/classlib/Exception.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace suite
{
namespace
{

// A class of its own, so a test can tell whether the caller receives the thrown class or only its
// base.
class ECustomLoopError : public platform::Exception
{
public:
    using platform::Exception::Exception;
};

struct TCall
{
    int32_t Lo, Hi;
    std::thread::id Thread;
};

// Runs a loop on `processors` and records every call and every worker that took part.
struct TRecorder
{
    // Guards Calls, which several threads append to. The counters are atomic and need no lock.
    std::mutex Lock;
    std::vector<TCall> Calls;
    std::atomic<int32_t> Started{0};
    std::atomic<int32_t> Running{0};

    TOrvoLoopEnv Env(int32_t processors)
    {
        TOrvoLoopEnv env;
        env.Processors = processors;
        // Worker 0 is the caller, so Started counts just the additional threads. The lambda keeps
        // `this`; the recorder must outlive the loop.
        env.OnWorker = [this](int32_t worker)
        {
            if (worker > 0)
                ++Started;
        };
        return env;
    }

    TOrvoRangeProc Body()
    {
        return [this](int32_t lo, int32_t hi)
        {
            std::lock_guard<std::mutex> guard(Lock);
            Calls.push_back({lo, hi, std::this_thread::get_id()});
        };
    }
};

struct TSplitCase
{
    const char* Name;
    int32_t First, Last, MinChunk, Processors;
    int32_t Threads; // expected threads, the caller included
    int32_t Chunk;   // expected indices per call (the last call may be cut)
};

class OrvoParallelSplit : public ::testing::TestWithParam<TSplitCase>
{
};

TEST_P(OrvoParallelSplit, RunsEveryIndexOnceInChunksFromAscendingStarts)
{
    const TSplitCase c = GetParam();
    TRecorder rec;
    OrvoParallelForIn(rec.Env(c.Processors), c.First, c.Last, rec.Body(), c.MinChunk);

    // The table counts the caller, hence one less; the empty range expects 0 threads and must not
    // give -1.
    EXPECT_EQ(rec.Started.load(), std::max(0, c.Threads - 1));
    if (c.Last < c.First)
    {
        EXPECT_TRUE(rec.Calls.empty());
        return;
    }
    // Without a split the whole range comes as one call on the calling thread, whatever Chunk
    // would say.
    if (c.Threads <= 1)
    {
        ASSERT_EQ(rec.Calls.size(), 1u);
        EXPECT_EQ(rec.Calls[0].Lo, c.First);
        EXPECT_EQ(rec.Calls[0].Hi, c.Last);
        EXPECT_EQ(rec.Calls[0].Thread, std::this_thread::get_id());
        return;
    }
    // Calls are recorded in the order the threads reached the lock, so they are sorted before
    // looking for gaps and overlaps.
    std::sort(rec.Calls.begin(), rec.Calls.end(), [](const TCall& a, const TCall& b) { return a.Lo < b.Lo; });
    // 64 bits, because in the last case the value after the final chunk is INT32_MAX + 1.
    int64_t expectedLo = c.First;
    for (const TCall& call : rec.Calls)
    {
        ASSERT_EQ(call.Lo, expectedLo);
        const int64_t hi = std::min<int64_t>(expectedLo + c.Chunk - 1, c.Last);
        ASSERT_EQ(call.Hi, hi) << "chunk at " << call.Lo;
        expectedLo = hi + 1;
    }
    EXPECT_EQ(expectedLo, int64_t(c.Last) + 1);
}

// The split rows agree with count / (4 * threads), rounded down: 1000 / 32 = 31, 1000 / 128 = 7,
// 100 / 16 = 6. With chunks of 31 the last call is cut to 8 indices, 992 to 999. Fifteen indices
// are fewer than two chunks of 8, so they stay on one thread.
INSTANTIATE_TEST_SUITE_P(Cases, OrvoParallelSplit,
                         ::testing::Values(TSplitCase{"LastBeforeFirst", 5, 4, 1, 8, 0, 0},
                                           TSplitCase{"FewerThanTwoMinChunks", 0, 14, 8, 8, 1, 15},
                                           TSplitCase{"OneProcessor", 0, 999, 8, 1, 1, 1000},
                                           TSplitCase{"ThousandIndicesEightProcessors", 0, 999, 8, 8, 8, 31},
                                           TSplitCase{"FortyProcessorsGiveThirtyTwoThreads", 0, 999, 1, 40, 32, 7},
                                           TSplitCase{"MinChunkBelowOneIsOne", 10, 109, -5, 4, 4, 6},
                                           TSplitCase{"NegativeIndices", -500, 499, 8, 8, 8, 31},
                                           TSplitCase{"RangeEndingAtTheLargestIndex", INT32_MAX - 999, INT32_MAX, 8, 8,
                                                      8, 31}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(OrvoParallel, ThreadCountFollowsTheInjectedProcessorCount)
{
    SetParallelProcessorCount(40);
    EXPECT_EQ(ParallelThreadCount(), 32);
    SetParallelProcessorCount(3);
    EXPECT_EQ(ParallelThreadCount(), 3);
    // After 0 the count is no longer the injected 3, and only the limits 1 and 32 are checked, as
    // the number may differ between machines.
    SetParallelProcessorCount(0);
    EXPECT_GE(ParallelThreadCount(), 1);
    EXPECT_LE(ParallelThreadCount(), 32);
}

// A body that fails in the chunk holding `failIndex` with the given message.
TEST(OrvoParallel, ExceptionOfOneChunkReachesTheCallerWithItsClassAfterAllWorkersStopped)
{
    TRecorder rec;
    std::vector<std::atomic<int32_t>> runs(1000);
    auto body = [&](int32_t lo, int32_t hi)
    {
        ++rec.Running;
        for (int32_t i = lo; i <= hi; ++i)
            ++runs[size_t(i)];
        // With chunks of 31 this is the call for 496 to 526. It counts its indices before
        // throwing, so runs[500] is 1 even though the chunk fails.
        if (lo <= 500 && 500 <= hi)
        {
            // Every way out must lower Running, or the check for 0 in the handler would fail for
            // the wrong reason.
            --rec.Running;
            throw ECustomLoopError("frame 500 unreadable");
        }
        // Keeps other chunks busy while one throws, so a loop that returned too early would be
        // caught with Running above 0.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --rec.Running;
    };
    try
    {
        OrvoParallelForIn(rec.Env(8), 0, 999, body, 8);
        FAIL() << "no exception";
    }
    catch (const ECustomLoopError& e)
    {
        EXPECT_STREQ(e.what(), "frame 500 unreadable");
        EXPECT_EQ(rec.Running.load(), 0);
    }
    EXPECT_EQ(runs[500].load(), 1);
    // At most once and not exactly once: chunks not yet begun may be left out after the failure.
    for (const auto& r : runs)
        EXPECT_LE(r.load(), 1);
}

TEST(OrvoParallel, ExceptionWithoutMessageReadsErrorInAParallelLoop)
{
    TRecorder rec;
    // Once with an empty message and once with a thrown int, which is no exception class. Both
    // must arrive as platform::Exception with the same text.
    for (const bool plain : {false, true})
    {
        auto body = [plain](int32_t lo, int32_t)
        {
            if (lo == 0)
            {
                if (plain)
                    throw 42;
                throw ECustomLoopError("");
            }
        };
        try
        {
            OrvoParallelForIn(rec.Env(4), 0, 99, body, 1);
            FAIL() << "no exception";
        }
        catch (const platform::Exception& e)
        {
            EXPECT_EQ(e.Message(), "error in a parallel loop");
        }
    }
}

TEST(OrvoParallel, ExceptionInTheCallersOwnSingleCallPassesUnchanged)
{
    // One processor means no worker and no handing over, so the original class comes through
    // directly.
    TRecorder rec;
    EXPECT_THROW(OrvoParallelForIn(
                     rec.Env(1), 0, 9, [](int32_t, int32_t) { throw ECustomLoopError("x"); }, 1),
                 ECustomLoopError);
}

// The workers are the kept threads: a second loop runs on the threads of the first.
TEST(OrvoParallel, WorkersAreKeptFromLoopToLoop)
{
    std::set<std::thread::id> rounds[2];
    for (auto& threads : rounds)
    {
        std::mutex lock;
        std::atomic<int32_t> arrived{0};
        OrvoParallelForIn(
            TOrvoLoopEnv{4, {}}, 0, 3,
            [&](int32_t, int32_t)
            {
                // Every worker holds its chunk until all four are in, so that each runs one.
                ++arrived;
                // A meeting point: no thread can take a second chunk before all four have one.
                // With fewer than four threads this would wait forever.
                while (arrived.load() < 4)
                    std::this_thread::yield();
                std::lock_guard<std::mutex> guard(lock);
                threads.insert(std::this_thread::get_id());
            },
            1);
    }
    EXPECT_EQ(rounds[0].size(), 4u);
    // Equal sets mean the second loop started no new thread; the caller's id is in both.
    EXPECT_EQ(rounds[0], rounds[1]);
}

} // namespace
} // namespace suite
