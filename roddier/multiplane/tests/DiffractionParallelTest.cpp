// The pool of the multi-plane loops: the thread-count rule, every index run once, the serial
// paths (count 1, nested and concurrent loops), the error rules, the worker stack and the
// shutdown. The program runs with RODDIER_MP_THREADS=8.

#include "roddier/multiplane/DiffractionParallel.h"

#include "platform/classlib/Exception.h"
#include "platform/os/Threads.h"

#include <atomic>
#include <barrier>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{

using namespace roddier;

// The expected values fix the rule. Without a setting the processor count applies, kept between 1
// and 6, so 16 processors give 6 and 0 give 1. A valid setting overrides the processors and is
// capped at 64, so "200" on 4 processors gives 64.
TEST(DiffractionParallel, ThreadCountRule)
{
    struct TCase
    {
        std::optional<std::string> Env;
        int32_t Processors;
        int32_t Expected;
    };
    // Rejected text falls back to the processor rule and is not clamped: "0", "-5", "4x" and the
    // overflowing "99999999999" are treated as if unset. A leading blank is accepted, so " 4"
    // gives 4.
    const TCase cases[] = {
        {std::nullopt, 4, 4}, {std::nullopt, 16, 6}, {"1", 16, 1}, {"200", 4, 64},       {"8", 4, 8},
        {"64", 2, 64},        {"abc", 4, 4},         {"0", 16, 6}, {"-5", 3, 3},         {" 4", 16, 4},
        {"4x", 16, 6},        {"99999999999", 2, 2}, {"", 1, 1},   {std::nullopt, 0, 1},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ThreadCountFor(c.Env, c.Processors), c.Expected) << (c.Env ? *c.Env : "<unset>");
    // Holds only under the environment setting of 8 threads; the literal 8 and 7 in the later
    // tests depend on the same setting.
    EXPECT_EQ(ThreadCount(), 8);
}

TEST(DiffractionParallel, CountOneNeverTouchesThePool)
{
    // The threadsafe style runs the statement in a freshly started process, where no earlier test
    // has created workers. In the shared process the check for 0 workers would depend on test
    // order.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::thread::id caller = std::this_thread::get_id();
            bool same = false;
            ParallelFor(1, [&](int32_t i) { same = i == 0 && std::this_thread::get_id() == caller; });
            ParallelFor(0, [](int32_t) { std::abort(); });
            std::exit(same && PoolWorkerCount() == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(DiffractionParallel, EveryIndexRunsExactlyOnce)
{
    // The counts surround the thread count of 8 (7, 8, 9) and include the empty loop and counts
    // far above the number of threads.
    for (int32_t count : {0, 1, 2, 3, 7, 8, 9, 64, 1000, 10000})
    {
        std::vector<std::atomic<int32_t>> hits(static_cast<size_t>(count));
        std::mutex lock;
        std::set<std::thread::id> threads;
        ParallelFor(count,
                    [&](int32_t i)
                    {
                        hits[static_cast<size_t>(i)].fetch_add(1);
                        // The set is not atomic, so the insert needs the mutex; the hit counters
                        // are atomic and stay outside it.
                        std::lock_guard<std::mutex> hold(lock);
                        threads.insert(std::this_thread::get_id());
                    });
        for (int32_t i = 0; i < count; ++i)
            ASSERT_EQ(hits[static_cast<size_t>(i)].load(), 1) << "count " << count << " index " << i;
        EXPECT_LE(threads.size(), 8u);
    }
    // The calling thread takes part in its own loop, so 8 threads mean 7 workers.
    EXPECT_EQ(PoolWorkerCount(), 7);
}

TEST(DiffractionParallel, NestedAndConcurrentLoopsRunSeriallyInTheirOwnThread)
{
    std::atomic<int32_t> wrongThread{0};
    std::vector<std::atomic<int32_t>> inner(16 * 10);
    ParallelFor(16,
                [&](int32_t i)
                {
                    const std::thread::id self = std::this_thread::get_id();
                    // A plain integer is enough because the inner loop must run serially on this
                    // thread; it also checks that the inner indices arrive in ascending order.
                    int32_t expected = 0;
                    ParallelFor(10,
                                [&](int32_t j)
                                {
                                    if (std::this_thread::get_id() != self || j != expected++)
                                        wrongThread.fetch_add(1);
                                    // Each pair of indices has its own slot, for example i = 3 and
                                    // j = 7 use slot 37, so a lost or repeated inner call shows up
                                    // as a count other than 1.
                                    inner[static_cast<size_t>(i * 10 + j)].fetch_add(1);
                                });
                });
    EXPECT_EQ(wrongThread.load(), 0);
    for (auto& v : inner)
        EXPECT_EQ(v.load(), 1);

    // A second thread starts a loop while the first one runs.
    std::atomic<bool> inLoop{false}, otherDone{false};
    std::atomic<int32_t> otherWrong{0}, otherRan{0};
    // Declared outside the loop so that the thread started by index 0 can be joined after the loop
    // has returned.
    platform::TThread other;
    ParallelFor(8,
                [&](int32_t i)
                {
                    if (i != 0)
                        return;
                    other = platform::StartThread(
                        [&]
                        {
                            const std::thread::id self = std::this_thread::get_id();
                            ParallelFor(50,
                                        [&](int32_t)
                                        {
                                            otherRan.fetch_add(1);
                                            if (std::this_thread::get_id() != self)
                                                otherWrong.fetch_add(1);
                                        });
                            otherDone = true;
                        });
                    // Index 0 does not return until the second loop is finished, which guarantees
                    // that the two loops overlap. If the second loop waited for the pool to become
                    // free, neither could end and the test would hang.
                    while (!otherDone)
                        std::this_thread::yield();
                });
    other.Join();
    EXPECT_EQ(otherRan.load(), 50);
    EXPECT_EQ(otherWrong.load(), 0);
}

// A class of the test's own, so the handlers can tell whether the body's exception arrived
// unchanged or was turned into a platform::Exception.
struct EOwn : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Pooled and serial loops treat errors differently. A pooled loop still runs the remaining indices
// and then raises a platform::Exception with the first message; a serial loop stops at once and
// lets the original exception through.
TEST(DiffractionParallel, FirstErrorIsRaisedOnceAfterTheOtherIndices)
{
    std::vector<std::atomic<int32_t>> ran(10);
    try
    {
        ParallelFor(10,
                    [&](int32_t i)
                    {
                        ran[static_cast<size_t>(i)].fetch_add(1);
                        if (i == 3)
                            throw EOwn("index 3 failed");
                    });
        FAIL() << "no exception";
    }
    catch (const EOwn&)
    {
        FAIL() << "the body's class passed the pool";
    }
    catch (const platform::Exception& e)
    {
        EXPECT_STREQ(e.what(), "index 3 failed");
    }
    for (auto& v : ran)
        EXPECT_EQ(v.load(), 1);

    // Serial path (nested): the loop stops at index 3 with the body's own exception.
    ParallelFor(2,
                [&](int32_t i)
                {
                    if (i != 0)
                        return;
                    // Starts at -1 so that a loop that never ran cannot be mistaken for one that
                    // stopped at an index; ending at 3 proves that indices 4 to 9 were skipped.
                    int32_t last = -1;
                    EXPECT_THROW(ParallelFor(10,
                                             [&](int32_t j)
                                             {
                                                 last = j;
                                                 if (j == 3)
                                                     throw EOwn("nested");
                                             }),
                                 EOwn);
                    EXPECT_EQ(last, 3);
                });
    // The pool is usable again afterwards.
    std::atomic<int32_t> sum{0};
    ParallelFor(100, [&](int32_t i) { sum.fetch_add(i); });
    // The sum of 0 to 99 is 100 * 99 / 2 = 4950, so an index lost after the earlier failure would
    // change it.
    EXPECT_EQ(sum.load(), 4950);
}

// A pooled loop starts and ends no threads of its own: its workers are the process's kept
// threads, the ones a team of platform::RunConcurrently of the same size runs on.
TEST(DiffractionParallel, LoopsRunOnTheKeptThreads)
{
    const int32_t threads = ThreadCount();
    // Collects the ids of the threads that a runner uses besides the caller. The barrier holds
    // each body until all have arrived, so no thread can take a second index and the set has one
    // id per team member. A runner with fewer threads would block here for good.
    const auto teamThreads = [threads](const std::function<void(const std::function<void(int)>&)>& run)
    {
        std::mutex lock;
        std::set<std::thread::id> ids;
        std::barrier<> all(threads);
        run(
            [&](int)
            {
                {
                    // The inner scope releases the mutex before the barrier wait; holding it there
                    // would keep the others from inserting their ids and from ever arriving.
                    std::lock_guard<std::mutex> hold(lock);
                    ids.insert(std::this_thread::get_id());
                }
                all.arrive_and_wait();
            });
        // The caller works in both kinds of team, so its id is removed and only the workers are
        // compared.
        ids.erase(std::this_thread::get_id());
        return ids;
    };
    const auto kept = teamThreads([&](const std::function<void(int)>& body) { platform::RunConcurrently(threads, body); });
    // With 8 threads this asks for 7 workers; it is checked first so that the comparison below
    // cannot succeed on two sets that are too small.
    ASSERT_EQ(int32_t(kept.size()), threads - 1);
    const auto pooled = teamThreads([&](const std::function<void(int)>& body)
                                    { ParallelFor(threads, [&](int32_t i) { body(i); }); });
    EXPECT_EQ(pooled, kept);
}

TEST(DiffractionParallel, WorkersHaveFourMegabyteStacks)
{
    std::atomic<int32_t> done{0};
    ParallelFor(64,
                [&](int32_t i)
                {
                    // The block takes 2 MiB of stack, which a 1 MiB stack could not hold. It is
                    // filled completely and its last byte read back, so the memory is really
                    // touched.
                    volatile char block[2 << 20];
                    std::memset(const_cast<char*>(block), i & 0x7f, sizeof block);
                    if (block[sizeof block - 1] == static_cast<char>(i & 0x7f))
                        done.fetch_add(1);
                });
    EXPECT_EQ(done.load(), 64);
}

// Runs in a child process because the shutdown is lasting: in the shared process every later test
// would find a pool without workers.
TEST(DiffractionParallel, ShutdownJoinsTheWorkersAndLaterLoopsRunSerially)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ParallelFor(20, [](int32_t) {});
            const bool had = PoolWorkerCount() == 7;
            ShutdownPool();
            const std::thread::id caller = std::this_thread::get_id();
            bool serial = true;
            ParallelFor(20, [&](int32_t) { serial = serial && std::this_thread::get_id() == caller; });
            std::exit(had && serial && PoolWorkerCount() == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
