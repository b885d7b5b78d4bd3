#include "ronchi/shared/RonchiParallel.h"

#include "framework/image/shared/OrvoTypes.h"
#include "platform/classlib/Exception.h"
#include "platform/os/Threads.h"
#include "testing/OrvoTesting.h"

#include <barrier>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <set>
#include <thread>

namespace ronchi
{
namespace
{

using namespace std::chrono_literals;

constexpr int32_t kProcessors = 6;

// Sets RONCHI_THREADS (nullptr: removes it) and the processor count for one test, and forgets
// the kept thread count before and after.
class TThreadSetting
{
public:
    explicit TThreadSetting(const char* value) : env_("RONCHI_THREADS", value)
    {
        ResetRonchiThreadCount([] { return kProcessors; });
    }
    ~TThreadSetting() { ResetRonchiThreadCount(); }

private:
    orvo::testing::TScopedEnv env_;
};

TEST(RonchiParallel, ThreadCountRule)
{
    struct Case
    {
        const char* text;
        int32_t processors;
        int32_t expected;
    };
    const Case cases[] = {
        {nullptr, 6, 6},       {"1", 6, 1},           {"100", 6, 64},       {"abc", 6, 6},
        {"0", 6, 6},           {"-3", 6, 6},          {"7", 6, 7},          {"+3", 6, 3},
        {"64", 6, 64},         {"65", 6, 64},         {"", 6, 6},           {" 4", 6, 6},
        {"4 ", 6, 6},          {"12abc", 6, 6},       {"0x10", 6, 6},       {"$10", 6, 6},
        {"1.5", 6, 6},         {"2147483647", 6, 64}, {"2147483648", 6, 6}, {"4294967297", 6, 6},
        {"-2147483649", 6, 6}, {nullptr, 0, 1},       {nullptr, -4, 1},     {nullptr, 200, 64},
        {"abc", 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RonchiThreadCountFor(c.text, c.processors), c.expected)
            << (c.text ? c.text : "(unset)") << " with " << c.processors << " processors";
}

// A barrier for the bodies of one loop: `parties` bodies must be inside at once, which needs
// that many threads (a thread in a body claims no further index).
class TBodyBarrier
{
public:
    explicit TBodyBarrier(int32_t parties) : parties_(parties) {}
    bool Arrive()
    {
        std::unique_lock lock(lock_);
        if (++arrived_ >= parties_)
            cv_.notify_all();
        return cv_.wait_for(lock, 10s, [&] { return arrived_ >= parties_; });
    }

private:
    const int32_t parties_;
    int32_t arrived_ = 0;
    std::mutex lock_;
    std::condition_variable cv_;
};

size_t StackSizeOfThisThread()
{
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0)
    {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

struct TSettingCase
{
    const char* value;
    int32_t threads;
};
// RONCHI_THREADS values with 6 processors.
const TSettingCase kSettings[] = {
    {"1", 1}, {"100", 64}, {"abc", kProcessors}, {"0", kProcessors}, {nullptr, kProcessors}};

std::string Name(const TSettingCase& s)
{
    return s.value ? s.value : "(unset)";
}

TEST(RonchiParallel, LoopsOverTheThreadSettings)
{
    for (const TSettingCase& s : kSettings)
    {
        SCOPED_TRACE(Name(s));
        TThreadSetting setting(s.value);
        ASSERT_EQ(RonchiThreadCount(), s.threads);
        const std::thread::id caller = std::this_thread::get_id();

        // Count 0 and below run nothing; Count 1 runs on the calling thread.
        int runs = 0;
        RonchiParallelFor(0, [&](int32_t, void*) { ++runs; });
        RonchiParallelFor(-5, [&](int32_t, void*) { ++runs; });
        EXPECT_EQ(runs, 0);
        std::thread::id one;
        int marker = 0;
        void* seen = nullptr;
        RonchiParallelFor(
            1,
            [&](int32_t i, void* context)
            {
                one = std::this_thread::get_id();
                seen = context;
                runs += i + 1;
            },
            &marker);
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(one, caller);
        EXPECT_EQ(seen, &marker);

        // Every index exactly once, on at most the limit's threads, in parallel when allowed:
        // `parties` bodies meet inside the loop, so that many threads run at once.
        const int32_t count = 40;
        const int32_t parties = std::min(s.threads, 4);
        std::vector<std::atomic<int>> hits(count);
        std::mutex idsLock;
        std::set<std::thread::id> ids;
        std::atomic<bool> allMet{true};
        std::atomic<size_t> smallestStack{SIZE_MAX};
        TBodyBarrier barrier(parties);
        RonchiParallelFor(count,
                          [&](int32_t i, void*)
                          {
                              hits[size_t(i)].fetch_add(1);
                              if (i < parties && !barrier.Arrive())
                                  allMet = false;
                              if (std::this_thread::get_id() != caller)
                              {
                                  size_t stack = StackSizeOfThisThread();
                                  size_t old = smallestStack.load();
                                  while (stack < old && !smallestStack.compare_exchange_weak(old, stack))
                                  {
                                  }
                              }
                              std::lock_guard lock(idsLock);
                              ids.insert(std::this_thread::get_id());
                          });
        for (int32_t i = 0; i < count; ++i)
            EXPECT_EQ(hits[size_t(i)].load(), 1) << i;
        EXPECT_TRUE(allMet.load());
        EXPECT_LE(int32_t(ids.size()), s.threads);
        if (s.threads == 1)
        {
            EXPECT_EQ(ids.size(), 1u);
            EXPECT_EQ(*ids.begin(), caller);
        }
        else
        {
            EXPECT_GE(int32_t(ids.size()), parties);
            // Workers have at least the 4 MiB stack the fit's recursion needs (the kept
            // threads have 8 MiB).
            EXPECT_GE(smallestStack.load(), size_t(4 << 20));
        }
    }
}

TEST(RonchiParallel, FailingIndicesOverTheThreadSettings)
{
    for (const TSettingCase& s : kSettings)
    {
        SCOPED_TRACE(Name(s));
        TThreadSetting setting(s.value);
        const bool threaded = s.threads > 1;

        // Index 3 of 10 fails: threaded, every index runs and then its message comes back;
        // serially the loop ends there.
        std::atomic<int> ran{0};
        try
        {
            RonchiParallelFor(10,
                              [&](int32_t i, void*)
                              {
                                  ran.fetch_add(1);
                                  if (i == 3)
                                      throw std::runtime_error("index 3 failed");
                              });
            ADD_FAILURE() << "no error raised";
        }
        catch (const platform::Exception& e)
        {
            EXPECT_TRUE(threaded);
            EXPECT_STREQ(e.what(), "index 3 failed");
        }
        catch (const std::runtime_error& e)
        {
            // The serial loop lets the body's own error through.
            EXPECT_FALSE(threaded);
            EXPECT_STREQ(e.what(), "index 3 failed");
        }
        EXPECT_EQ(ran.load(), threaded ? 10 : 4);

        // Two failing indices: the first recorded message wins (index 7 fails well after 3).
        ran = 0;
        try
        {
            RonchiParallelFor(10,
                              [&](int32_t i, void*)
                              {
                                  ran.fetch_add(1);
                                  if (i == 3)
                                      throw std::runtime_error("first");
                                  if (i == 7)
                                  {
                                      std::this_thread::sleep_for(50ms);
                                      throw std::runtime_error("second");
                                  }
                              });
            ADD_FAILURE() << "no error raised";
        }
        catch (const std::exception& e)
        {
            EXPECT_STREQ(e.what(), "first");
        }
        EXPECT_EQ(ran.load(), threaded ? 10 : 4);

        // An exception that is not a std::exception comes back with a fixed text.
        for (int32_t count : {1, 10})
        {
            try
            {
                RonchiParallelFor(count,
                                  [](int32_t i, void*)
                                  {
                                      if (i == 0)
                                          throw 42;
                                  });
                ADD_FAILURE() << "no error raised";
            }
            catch (const platform::Exception& e)
            {
                EXPECT_STREQ(e.what(), "Unknown error in a parallel loop.") << count;
            }
        }
    }
}

// Nested loops, as the side search runs them: the threads running a body at once never pass
// the limit (the calling thread plus RonchiThreadCount - 1 workers), and inner loops whose outer
// loop took every worker run serially on their body's thread. An outer body waiting for its
// inner loop's workers runs nothing, and the member of a loop that runs out of indices first
// may be that waiting caller, whose place goes to another loop: the mark counts only the threads
// inside a body, and the outer bodies do their own work outside the inner loop.
TEST(RonchiParallel, NestedLoopsStayWithinTheLimit)
{
    for (const char* value : {"4", "3", "1"})
    {
        SCOPED_TRACE(value);
        TThreadSetting setting(value);
        const int32_t limit = RonchiThreadCount();
        std::atomic<int> busyThreads{0};
        std::atomic<int> highWater{0};
        std::atomic<int> innerElsewhere{0};
        std::atomic<int> innerRuns{0};
        auto work = [&]
        {
            const int now = busyThreads.fetch_add(1) + 1;
            int old = highWater.load();
            while (now > old && !highWater.compare_exchange_weak(old, now))
            {
            }
            std::this_thread::sleep_for(200us);
            busyThreads.fetch_sub(1);
        };
        for (int32_t outerCount : {8, 2})
        {
            // The first `limit` outer bodies, one on every member, end only when all their inner
            // loops are done: until then no member runs out of outer indices and gives a worker
            // back, so those inner loops find every worker taken. (The wait is bounded, so that a
            // fault shows as a failure, not a hang.)
            const int32_t firstWave = outerCount >= limit ? limit : 0;
            std::atomic<int> firstWaveDone{0};
            RonchiParallelFor(outerCount,
                              [&](int32_t outerIndex, void*)
                              {
                                  work();
                                  const std::thread::id outer = std::this_thread::get_id();
                                  RonchiParallelFor(16,
                                                    [&](int32_t, void*)
                                                    {
                                                        if (outerIndex < firstWave &&
                                                            std::this_thread::get_id() != outer)
                                                            innerElsewhere.fetch_add(1);
                                                        innerRuns.fetch_add(1);
                                                        work();
                                                    });
                                  if (outerIndex >= firstWave)
                                      return;
                                  firstWaveDone.fetch_add(1);
                                  const auto until = std::chrono::steady_clock::now() + 20s;
                                  while (firstWaveDone.load() < firstWave && std::chrono::steady_clock::now() < until)
                                      std::this_thread::sleep_for(100us);
                              });
            EXPECT_EQ(firstWaveDone.load(), firstWave) << outerCount;
        }
        EXPECT_EQ(innerElsewhere.load(), 0);
        EXPECT_EQ(innerRuns.load(), (8 + 2) * 16);
        EXPECT_LE(highWater.load(), limit);
        EXPECT_GE(highWater.load(), 1);
    }
}

// Workers taken for threads of another library count against the same limit as the loops'
// workers: a loop meanwhile runs on what is left, and they come back at the end of the scope.
TEST(RonchiParallel, ReservedWorkersCountAgainstTheLimit)
{
    TThreadSetting setting("4");
    std::mutex lock;
    std::set<std::thread::id> seen;
    auto threadsOfALoop = [&]
    {
        seen.clear();
        RonchiParallelFor(8,
                          [&](int32_t, void*)
                          {
                              std::lock_guard hold(lock);
                              seen.insert(std::this_thread::get_id());
                          });
        return seen.size();
    };
    {
        const TRonchiWorkerReservation all(10);
        EXPECT_EQ(all.Count(), 3);
        const TRonchiWorkerReservation none(1);
        EXPECT_EQ(none.Count(), 0);
        EXPECT_EQ(threadsOfALoop(), 1u);
    }
    {
        const TRonchiWorkerReservation two(2);
        EXPECT_EQ(two.Count(), 2);
        const TRonchiWorkerReservation rest(5);
        EXPECT_EQ(rest.Count(), 1);
        const TRonchiWorkerReservation nothing(0);
        EXPECT_EQ(nothing.Count(), 0);
    }
    const TRonchiWorkerReservation again(3);
    EXPECT_EQ(again.Count(), 3);
}

// The workers of a loop whose other bodies have ended come back while its last body still runs:
// that body's own loop gets them (the validation's last re-fits use the freed cores).
TEST(RonchiParallel, WorkersWithoutIndicesGiveTheirPlaceBack)
{
    TThreadSetting setting("4");
    // Bounded waits: a failure ends the test after a few seconds instead of hanging it.
    auto waitFor = [](const std::function<bool()>& done)
    {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100us);
        return done();
    };
    std::atomic<int32_t> ended{0};
    bool freed = false;
    size_t innerThreads = 0;
    RonchiParallelFor(4,
                      [&](int32_t i, void*)
                      {
                          if (i < 3)
                          {
                              ended.fetch_add(1);
                              return;
                          }
                          // The three other indices are done and their workers back.
                          freed = waitFor([&] { return ended == 3 && TRonchiWorkerReservation(3).Count() == 3; });
                          // Four inner indices that wait for each other run on four threads.
                          std::mutex lock;
                          std::set<std::thread::id> seen;
                          std::atomic<int32_t> arrived{0};
                          RonchiParallelFor(4,
                                            [&](int32_t, void*)
                                            {
                                                {
                                                    std::lock_guard hold(lock);
                                                    seen.insert(std::this_thread::get_id());
                                                }
                                                arrived.fetch_add(1);
                                                waitFor([&] { return arrived == 4; });
                                            });
                          innerThreads = seen.size();
                      });
    EXPECT_TRUE(freed);
    EXPECT_EQ(innerThreads, 4u);
    // After the loop every worker is back.
    EXPECT_EQ(TRonchiWorkerReservation(10).Count(), 3);
}

// The threads of one team of platform::RunConcurrently whose members all wait for each other,
// so that each member runs on a thread of its own: the caller and count - 1 kept threads.
std::set<std::thread::id> KeptThreadsOfATeam(int32_t count)
{
    std::mutex lock;
    std::set<std::thread::id> ids;
    std::barrier<> all(count);
    platform::RunConcurrently(count,
                              [&](int)
                              {
                                  {
                                      std::lock_guard hold(lock);
                                      ids.insert(std::this_thread::get_id());
                                  }
                                  all.arrive_and_wait();
                              });
    ids.erase(std::this_thread::get_id());
    return ids;
}

// A loop starts and ends no threads of its own: its workers are the process's kept threads.
TEST(RonchiParallel, LoopsRunOnTheKeptThreads)
{
    TThreadSetting setting("4");
    const std::set<std::thread::id> kept = KeptThreadsOfATeam(4);
    ASSERT_EQ(kept.size(), 3u);
    for (int round = 0; round < 2; ++round)
    {
        std::mutex lock;
        std::set<std::thread::id> seen;
        std::barrier<> all(4);
        RonchiParallelFor(4,
                          [&](int32_t, void*)
                          {
                              {
                                  std::lock_guard hold(lock);
                                  seen.insert(std::this_thread::get_id());
                              }
                              all.arrive_and_wait();
                          });
        seen.erase(std::this_thread::get_id());
        EXPECT_EQ(seen, kept) << round;
    }
}

TEST(RonchiParallel, ProgressStagesCountersAndStop)
{
    EXPECT_FALSE(IsStopped(nullptr));
    TRonchiProgress p;
    std::string text = "x";
    int32_t done = -1, total = -1, jobsDone = -1, jobsTotal = -1;
    p.GetState(text, done, total, jobsDone, jobsTotal);
    EXPECT_EQ(text, "");
    EXPECT_EQ(done, 0);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(jobsDone, 0);
    EXPECT_EQ(jobsTotal, 0);
    EXPECT_FALSE(p.StopRequested());
    EXPECT_FALSE(IsStopped(&p));

    p.BeginStage("Fitting", 4);
    p.AddTotal(10);
    p.AddDone(3);
    p.AddDone(2);
    p.JobDone();
    p.GetState(text, done, total, jobsDone, jobsTotal);
    EXPECT_EQ(text, "Fitting");
    EXPECT_EQ(done, 5);
    EXPECT_EQ(total, 10);
    EXPECT_EQ(jobsDone, 1);
    EXPECT_EQ(jobsTotal, 4);

    p.RequestStop();
    p.RequestStop();
    EXPECT_TRUE(IsStopped(&p));
    // A new stage resets the counters but keeps the stop request.
    p.BeginStage("Side search", 0);
    p.GetState(text, done, total, jobsDone, jobsTotal);
    EXPECT_EQ(text, "Side search");
    EXPECT_EQ(done, 0);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(jobsDone, 0);
    EXPECT_EQ(jobsTotal, 0);
    EXPECT_TRUE(p.StopRequested());
}

TEST(RonchiParallel, ProgressStaysConsistentUnderConcurrentUse)
{
    TRonchiProgress p;
    p.BeginStage("stage 0", 0);
    std::atomic<bool> consistent{true};
    std::atomic<bool> stopSeen{false};
    std::atomic<bool> staging{true};
    // One thread keeps changing the stage; the text and the job count must always agree.
    platform::TThread stager = platform::StartThread(
        [&]
        {
            for (int32_t k = 1; k <= 300; ++k)
                p.BeginStage("stage " + std::to_string(k), k);
            staging = false;
        });
    platform::TThread reader = platform::StartThread(
        [&]
        {
            std::string text;
            int32_t done, total, jobsDone, jobsTotal;
            while (staging.load())
            {
                p.GetState(text, done, total, jobsDone, jobsTotal);
                if (text != "stage " + std::to_string(jobsTotal))
                    consistent = false;
                if (IsStopped(&p))
                    stopSeen = true;
            }
        });
    stager.Join();
    reader.Join();
    EXPECT_TRUE(consistent.load());
    EXPECT_FALSE(stopSeen.load());

    // Adds from many threads at once all arrive.
    p.BeginStage("adds", 0);
    std::vector<platform::TThread> adders;
    for (int t = 0; t < 4; ++t)
        adders.push_back(platform::StartThread(
            [&]
            {
                for (int i = 0; i < 2000; ++i)
                {
                    p.AddTotal(2);
                    p.AddDone(1);
                    p.JobDone();
                }
                p.RequestStop();
            }));
    for (platform::TThread& a : adders)
        a.Join();
    std::string text;
    int32_t done, total, jobsDone, jobsTotal;
    p.GetState(text, done, total, jobsDone, jobsTotal);
    EXPECT_EQ(total, 16000);
    EXPECT_EQ(done, 8000);
    EXPECT_EQ(jobsDone, 8000);
    EXPECT_TRUE(IsStopped(&p));
}

TEST(RonchiParallel, RandomVectorIsTheSeededGenerator)
{
    std::vector<double> a, b;
    RandomVector(a, 12345, 50);
    RandomVector(b, 12345, 50);
    ASSERT_EQ(a.size(), 50u);
    EXPECT_EQ(a, b);
    // The suite's xorshift* generator, seeded with the sign-extended seed.
    for (int32_t seed : {12345, 0, -1, -2147483647 - 1, 2147483647})
    {
        framework::TOrvoRandom r;
        framework::RandomSeed(r, uint64_t(int64_t(seed)));
        RandomVector(a, seed, 20);
        for (size_t i = 0; i < a.size(); ++i)
        {
            const double v = framework::RandomNext(r);
            EXPECT_EQ(a[i], v) << seed << " " << i;
            EXPECT_GE(a[i], 0.0);
            EXPECT_LT(a[i], 1.0);
        }
    }
    RandomVector(b, 12346, 50);
    RandomVector(a, 12345, 50);
    EXPECT_NE(a, b);
    RandomVector(a, 1, 0);
    EXPECT_TRUE(a.empty());
    RandomVector(a, 1, -3);
    EXPECT_TRUE(a.empty());
}

TEST(RonchiParallel, RandomVectorFromParallelBodies)
{
    TThreadSetting setting("4");
    std::vector<std::vector<double>> serial(16), parallel(16);
    for (int32_t i = 0; i < 16; ++i)
        RandomVector(serial[size_t(i)], 1000 + i, 200);
    RonchiParallelFor(16, [&](int32_t i, void*) { RandomVector(parallel[size_t(i)], 1000 + i, 200); });
    EXPECT_EQ(serial, parallel);
    // The shared lock is free again and can be held by a caller.
    {
        TRonchiSharedLock lock;
    }
    EnterSharedLock();
    LeaveSharedLock();
}

} // namespace
} // namespace ronchi
