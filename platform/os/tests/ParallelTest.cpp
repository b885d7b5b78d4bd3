// The parallel passes on the kept threads: the chunked loop hands out every index once in
// ascending chunks and raises the first failure after all workers ended; the team meets at its
// barrier; side by side runs both stages with the caller's budget; one processor-count rule;
// the steps in turn report in order on the caller without waiting for the reports.

#include "platform/os/Parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace
{

// Calls come from several threads in no fixed order, so they are recorded under a lock, sorted and
// then walked: a gap, an overlap or a chunk of the wrong size breaks the chain of `next`.
TEST(Parallel, ChunksCoverTheRangeOnceInAscendingChunks)
{
    struct Case
    {
        // Both ends are inclusive: {5, 4} is an empty range and {INT32_MAX - 99, INT32_MAX} holds
        // 100 indices. In 64 bits `last + 1` does not overflow there.
        int64_t first, last, chunk;
        int32_t threads;
    } const cases[] = {
        {0, 999, 31, 8}, {5, 4, 1, 4},  {0, 9, 100, 4}, {-500, 499, 7, 3}, {INT32_MAX - 99, INT32_MAX, 8, 8},
        {0, 99, 0, 1},   {0, 99, 10, 0}};
    for (const auto& c : cases)
    {
        std::mutex lock;
        std::vector<std::pair<int64_t, int64_t>> calls;
        std::atomic<int32_t> workers{0};
        ParallelChunks(
            c.first, c.last, c.chunk, c.threads,
            [&](int64_t lo, int64_t hi)
            {
                std::lock_guard hold(lock);
                calls.emplace_back(lo, hi);
            },
            [&](int32_t) { ++workers; });
        std::sort(calls.begin(), calls.end());
        const int64_t chunk = std::max<int64_t>(c.chunk, 1);
        int64_t next = c.first;
        for (const auto& [lo, hi] : calls)
        {
            ASSERT_EQ(lo, next) << c.first << ".." << c.last;
            // The last chunk is cut at the range's end: for 0..999 in chunks of 31 it starts at
            // 992 and stops at 999, not at 1022.
            ASSERT_EQ(hi, std::min(lo + chunk - 1, c.last)) << c.first << ".." << c.last;
            next = hi + 1;
        }
        EXPECT_EQ(next, std::max(c.first, c.last + 1)) << c.first << ".." << c.last;
        // The per-worker callback counts the workers asked for, not the chunks: 0..9 in chunks of
        // 100 is one call, yet four workers. A thread count of 0 becomes 1, and an empty range has
        // no workers.
        EXPECT_EQ(workers.load(), c.last < c.first ? 0 : std::max(c.threads, 1));
    }
}

TEST(Parallel, FirstFailureRaisedAfterAllEndedAndNoChunkStartsAfterIt)
{
    std::atomic<int32_t> running{0}, after{0};
    std::atomic<bool> failed{false};
    try
    {
        ParallelChunks(0, 9999, 1, 4,
                       [&](int64_t lo, int64_t)
                       {
                           ++running;
                           if (failed)
                               ++after;
                           if (lo == 100)
                           {
                               failed = true;
                               // The throw skips the decrement at the end of the body, so this
                               // chunk takes itself off the count first; otherwise `running` would
                               // stay at 1.
                               --running;
                               throw std::runtime_error("chunk 100");
                           }
                           // The pause keeps other workers inside a chunk while chunk 100 throws,
                           // so a return that did not wait for them would be likely to show in
                           // `running`.
                           std::this_thread::sleep_for(std::chrono::microseconds(50));
                           --running;
                       });
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "chunk 100");
    }
    EXPECT_EQ(running.load(), 0);
    EXPECT_LT(after.load(), 100); // of the 9899 chunks left: handing out stopped
}

TEST(Parallel, TeamMeetsAtItsBarrier)
{
    constexpr int32_t kWorkers = 4;
    std::atomic<int32_t> phaseOne{0};
    std::atomic<bool> sawAll{true};
    RunTeam(kWorkers,
            [&](int32_t, std::barrier<>& sync)
            {
                ++phaseOne;
                // Each worker counts itself before it waits, so anyone past the barrier must read
                // 4. Bodies run one after another would never get past it.
                sync.arrive_and_wait();
                if (phaseOne.load() != kWorkers)
                    sawAll = false;
            });
    EXPECT_TRUE(sawAll.load());
}

TEST(Parallel, SideBySideGivesTheBudgetAndRaisesTheFirstStagesFailure)
{
    std::atomic<int32_t> budgetA{0}, budgetB{0};
    // The argument of ThreadBudget is its answer where no budget is set, so a 3 shows that the
    // budget was in force inside the stage.
    RunSideBySide([&] { budgetA = ThreadBudget(-1); }, [&] { budgetB = ThreadBudget(-1); }, 3);
    EXPECT_EQ(budgetA.load(), 3);
    EXPECT_EQ(budgetB.load(), 3);
    EXPECT_EQ(ThreadBudget(-1), -1); // the caller's own budget is back

    int32_t order = 0, a = 0, b = 0;
    RunSideBySide([&] { a = ++order; }, [&] { b = ++order; }, 1); // one thread: a then b
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);

    // The two exception types are unrelated, so the expected one tells whose failure came through,
    // whichever stage threw earlier.
    EXPECT_THROW(RunSideBySide([] { throw std::runtime_error("a"); }, [] { throw std::logic_error("b"); }, 2),
                 std::runtime_error);
}

TEST(Parallel, OneProcessorCountRuleAndNestedBudgets)
{
    SetProcessorCount(40);
    EXPECT_EQ(ProcessorCount(), 40);
    // The count is clamped to the given range: 40 becomes 32 in 1..32 and stays 40 in 1..64, while
    // a count of 1 is raised to 2 in 2..16.
    EXPECT_EQ(ProcessorCountIn(1, 32), 32);
    EXPECT_EQ(ProcessorCountIn(1, 64), 40);
    SetProcessorCount(1);
    EXPECT_EQ(ProcessorCountIn(2, 16), 2);
    SetProcessorCount(0);
    EXPECT_EQ(ProcessorCount(), int32_t(std::max(1u, std::thread::hardware_concurrency())));
    {
        const TThreadBudget outer(6);
        EXPECT_EQ(ThreadBudget(2), 6);
        {
            // A budget of 0 hides the outer 6 for this scope, so the fallback 2 is returned; when
            // `none` goes, the 6 holds again.
            const TThreadBudget none(0);
            EXPECT_EQ(ThreadBudget(2), 2);
        }
        EXPECT_EQ(ThreadBudget(2), 6);
    }
    EXPECT_EQ(ThreadBudget(2), 2);
}

TEST(Parallel, InTurnReportsInOrderOnTheCallerAndChecksTheStartedOnesInOrder)
{
    constexpr size_t kCount = 40, kThreads = 4;
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<size_t> reports, checks;
    std::atomic<bool> reportsOnCaller{true}, slotShared{false};
    std::vector<std::atomic<int32_t>> stepRuns(kCount), slotBusy(kThreads);
    const auto report = [&](size_t j)
    {
        reportsOnCaller = reportsOnCaller && std::this_thread::get_id() == caller;
        reports.push_back(j);
    };
    const auto step = [&](size_t j, size_t slot)
    {
        // The post-increment gives the old count, so anything but 0 means another step still holds
        // the slot. The sleep below lengthens the steps to make such an overlap show.
        if (slot >= kThreads || slotBusy[slot]++ != 0)
            slotShared = true;
        ++stepRuns[j];
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --slotBusy[slot];
        return true;
    };
    const auto check = [&](size_t j)
    {
        checks.push_back(j);
        return true;
    };
    EXPECT_TRUE(ForEachInTurn(kCount, kThreads, report, step, check));
    std::vector<size_t> all(kCount);
    for (size_t j = 0; j < kCount; ++j)
    {
        all[j] = j;
        EXPECT_EQ(stepRuns[j].load(), 1) << j;
    }
    EXPECT_EQ(reports, all);
    EXPECT_EQ(checks, all);
    EXPECT_TRUE(reportsOnCaller.load());
    EXPECT_FALSE(slotShared.load());

    // A check that fails ends the run there; one thread runs report, step and check in turn.
    for (const size_t threads : {size_t(1), kThreads})
    {
        checks.clear();
        EXPECT_FALSE(ForEachInTurn(
            kCount, threads, [](size_t) {}, [](size_t, size_t) { return true; },
            [&](size_t j)
            {
                checks.push_back(j);
                // Check 5 records itself before it fails, so the list must end with 5. How many
                // steps ran is left open.
                return j != 5;
            }));
        EXPECT_EQ(checks, (std::vector<size_t>{0, 1, 2, 3, 4, 5})) << threads;
    }
    EXPECT_THROW(ForEachInTurn(
                     kCount, kThreads, [](size_t j) { if (j == 3) throw std::runtime_error("stop"); },
                     [](size_t, size_t) { return true; }, [](size_t) { return true; }),
                 std::runtime_error);
}

// A report that waits (for a window that is busy drawing) holds back no step: the first report
// waits until the next two steps have ended, which they cannot if each waited for its report.
TEST(Parallel, InTurnStepsDoNotWaitForASlowReport)
{
    std::mutex m;
    std::condition_variable cv;
    std::set<size_t> ended;
    bool sawThem = false;
    const auto report = [&](size_t j)
    {
        if (j != 0)
            return;
        std::unique_lock lock(m);
        // wait_for releases the lock while it sleeps, so steps can record themselves, and it tests
        // the predicate first, so steps that ended earlier count too. After ten seconds it returns
        // false instead of hanging.
        sawThem = cv.wait_for(lock, std::chrono::seconds(10), [&] { return ended.count(1) && ended.count(2); });
    };
    const auto step = [&](size_t j, size_t)
    {
        const std::lock_guard lock(m);
        ended.insert(j);
        cv.notify_all();
        return true;
    };
    EXPECT_TRUE(ForEachInTurn(6, 3, report, step, [](size_t) { return true; }));
    EXPECT_TRUE(sawThem);
}

} // namespace
