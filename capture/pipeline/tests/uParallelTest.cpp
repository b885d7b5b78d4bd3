// Band-parallel row loop: band boundaries, the nested budget, failures and the call counter; the
// picture passes' row loop: every row once, slots held by one chunk at a time, the worker count.

#include "capture/pipeline/uParallel.h"

#include "platform/classlib/Exception.h"
#include "platform/os/Parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

namespace
{

using namespace capture;

using TBands = std::vector<std::tuple<int32_t, int32_t, int32_t>>; // from, to, index

// Returns the bands of one call as (from, to, index), sorted by first row. Both ends are
// inclusive: 10..9 is an empty range and 0..99 holds 100 rows.
TBands RunBands(int32_t first, int32_t last, int32_t minBand)
{
    TBands bands;
    std::mutex lock;
    const std::thread::id caller = std::this_thread::get_id();
    ParallelForBands(
        first, last,
        [&](int32_t from, int32_t to, int32_t index)
        {
            // Checks both directions: band 0 runs on the calling thread, and a band with another
            // index does not.
            EXPECT_EQ(index == 0, std::this_thread::get_id() == caller);
            const std::lock_guard<std::mutex> hold(lock);
            bands.emplace_back(from, to, index);
        },
        minBand);
    // Bands arrive in the order they finish; sorting by first row lets the tests walk the range
    // from its start.
    std::sort(bands.begin(), bands.end());
    return bands;
}

TEST(Parallel, BandsCoverTheRangeInOrder)
{
    EXPECT_TRUE(RunBands(10, 9, 1).empty());
    // 100 rows hold one full band of 64 rows, not two, so the range stays in one piece.
    EXPECT_EQ(RunBands(0, 99, 64), (TBands{{0, 99, 0}}));

    const int32_t budget = MaxBandThreads();
    // With a smallest band of one row, the thread budget sets the number of bands, not the row
    // count.
    const TBands bands = RunBands(0, 999, 1);
    ASSERT_EQ(int32_t(bands.size()), budget);
    int32_t next = 0;
    for (size_t k = 0; k < bands.size(); ++k)
    {
        const auto [from, to, index] = bands[k];
        EXPECT_EQ(index, int32_t(k));
        EXPECT_EQ(from, next);
        // Band k starts at 1000 * k / budget, rounded down: a budget of 3 gives the starts 0, 333
        // and 666, and the last band takes 334 rows.
        EXPECT_EQ(from, int32_t(1000 * int64_t(k) / budget));
        next = to + 1;
    }
    EXPECT_EQ(next, 1000);
}

TEST(Parallel, NestedCallsShareTheBudget)
{
    std::mutex lock;
    std::vector<int32_t> innerBands;
    ParallelForBands(
        0, 1,
        [&](int32_t, int32_t, int32_t index)
        {
            // Two rows may give two outer bands. Just band 0 makes the inner call, so one size is
            // recorded however many bands ran.
            if (index != 0)
                return;
            const TBands inner = RunBands(0, 999, 1);
            const std::lock_guard<std::mutex> hold(lock);
            innerBands.push_back(int32_t(inner.size()));
        },
        1);
    ASSERT_EQ(innerBands.size(), 1u);
    // Inside a running outer call the budget is divided by 2 (8 processors: 7 div 2 = 3 bands).
    EXPECT_EQ(innerBands[0], std::max(1, MaxBandThreads() / 2));
    EXPECT_EQ(ActiveParallelCalls(), 0);
}

TEST(Parallel, AFailedBandRaisesAfterAllBandsEnded)
{
    if (MaxBandThreads() < 4)
        GTEST_SKIP() << "needs 4 bands";
    std::atomic<int32_t> ended{0};
    try
    {
        ParallelForBands(
            0, 399,
            [&](int32_t, int32_t, int32_t index)
            {
                // Band 3 throws at once while the other three still sleep. Finding all three
                // counted in the handler shows that the call waited for them before it raised.
                if (index == 3)
                    throw std::out_of_range("row 3 is gone");
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++ended;
            },
            100);
        FAIL() << "no exception";
    }
    catch (const platform::Exception& e)
    {
        // The standard exception reaches the caller as a platform::Exception, with its type name
        // put before its text.
        EXPECT_EQ(e.Message(), "out_of_range: row 3 is gone");
        EXPECT_EQ(ended.load(), 3);
    }
    EXPECT_EQ(ActiveParallelCalls(), 0);

    // The caller's own band fails inline as well, with the counter restored.
    EXPECT_THROW(ParallelForBands(
                     0, 0, [](int32_t, int32_t, int32_t) { throw platform::EInOutError("x"); }, 1),
                 platform::EInOutError);
    EXPECT_EQ(ActiveParallelCalls(), 0);
}

TEST(Parallel, RowChunksCoverEveryRowOnceWithSlotsOfTheirOwn)
{
    const struct TProcessors
    {
        // Runs on every way out of the test, so the forced count of 6 does not carry over to later
        // tests.
        ~TProcessors() { platform::SetProcessorCount(0); }
    } restore;
    platform::SetProcessorCount(6);
    // 64 Ki samples or more per worker, at most the budget, the caller alone for small work.
    EXPECT_EQ(ParallelRowWorkers(1000, 1000), 6);
    // 200,000 samples / 65,536 = 3.05, so three workers.
    EXPECT_EQ(ParallelRowWorkers(200, 1000), 3);
    // The samples would keep all 6 busy, but there are just three rows to hand out.
    EXPECT_EQ(ParallelRowWorkers(3, 1 << 20), 3);
    EXPECT_EQ(ParallelRowWorkers(100, 100), 1);
    EXPECT_EQ(ParallelRowWorkers(0, 1000), 1);
    {
        const platform::TThreadBudget budget(2);
        EXPECT_EQ(ParallelRowWorkers(1000, 1000), 2);
    }

    const int32_t rows = 997;
    std::vector<std::atomic<int32_t>> seen(static_cast<size_t>(rows));
    std::vector<std::atomic<int32_t>> holders(6);
    std::atomic<bool> shared{false}, outside{false};
    ParallelRows(rows, 1000,
                 [&](int32_t first, int32_t last, int32_t slot)
                 {
                     if (slot < 0 || slot >= 6)
                     {
                         outside = true;
                         return;
                     }
                     // A count other than 1 on entry means that two chunks hold the same slot at
                     // the same time.
                     if (++holders[size_t(slot)] != 1)
                         shared = true;
                     for (int32_t r = first; r <= last; ++r)
                         ++seen[size_t(r)];
                     // Keeps the slot held for a while, so that an overlap has time to show.
                     std::this_thread::sleep_for(std::chrono::microseconds(200));
                     --holders[size_t(slot)];
                 });
    EXPECT_FALSE(outside);
    EXPECT_FALSE(shared);
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const std::atomic<int32_t>& n) { return n == 1; }));

    // One worker: the whole range in the caller as one call.
    TBands calls;
    const std::thread::id caller = std::this_thread::get_id();
    ParallelRows(10, 10,
                 [&](int32_t first, int32_t last, int32_t slot)
                 {
                     EXPECT_EQ(std::this_thread::get_id(), caller);
                     calls.emplace_back(first, last, slot);
                 });
    EXPECT_EQ(calls, (TBands{{0, 9, 0}}));
    // No rows means no callback, although the worker count for zero rows is 1.
    ParallelRows(0, 10, [&](int32_t, int32_t, int32_t) { FAIL() << "no rows, no call"; });
}

} // namespace
