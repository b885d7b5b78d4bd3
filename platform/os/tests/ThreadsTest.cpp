/*
 * Checks what a started thread is given and how concurrent bodies share kept threads. Bodies note
 * what they see in the test's locals, which are read once the join or the concurrent run has
 * returned. Where a failure could kill or hang the process, the work runs in a forked child that
 * answers through its exit code. The fork cases leave the child with _exit, so that it never goes
 * on to run the parent's remaining tests.
 */
#include "platform/os/Threads.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;

TEST(Threads, StackSizeAndAltStackArePerThread)
{
    size_t stackSize = 0;
    bool hasAltStack = false;
    TThread t = StartThread(
        [&]
        {
            pthread_attr_t attr;
            pthread_getattr_np(pthread_self(), &attr);
            pthread_attr_getstacksize(&attr, &stackSize);
            pthread_attr_destroy(&attr);
            stack_t current{};
            // With a null first argument sigaltstack changes nothing and only reports the calling
            // thread's setting, so it has to be asked on the thread itself.
            sigaltstack(nullptr, &current);
            hasAltStack = !(current.ss_flags & SS_DISABLE);
        },
        4 * 1024 * 1024);
    t.Join();
    EXPECT_EQ(stackSize, 4u * 1024 * 1024);
    EXPECT_TRUE(hasAltStack);
}

TEST(Threads, JoinedWhenTheObjectGoesAndMovable)
{
    std::atomic<int> done{0};
    {
        // The sleep keeps the thread running when the scope ends, so `done` can be 1 afterwards
        // only if the destructor of `b` waited for it.
        TThread a = StartThread([&] { usleep(20000), ++done; });
        TThread b = std::move(a);
        EXPECT_FALSE(a.Joinable());
        EXPECT_TRUE(b.Joinable());
    }
    EXPECT_EQ(done.load(), 1);
}

namespace
{

void OnSegv(int)
{
    // _exit may be called from a signal handler, unlike exit. The 42 tells this way out from the 0
    // of a recursion that came back.
    _exit(42);
}

int Recurse(int depth)
{
    // The volatile array, read again after the call returns, keeps a real frame of over 4 KiB for
    // each level: a stack of 256 KiB is used up within 64 calls, long before the depth limit.
    volatile char pad[4096];
    pad[0] = char(depth);
    return depth > 1000000000 ? pad[0] : Recurse(depth + 1) + pad[0];
}

} // namespace

TEST(Threads, StackOverflowOnAWorkerReachesTheHandler)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        struct sigaction action
        {
        };
        action.sa_handler = OnSegv;
        // The overflowed stack has no room for the handler's frame. SA_ONSTACK moves the handler
        // to the thread's alternate stack; without it the signal would kill the child and
        // WIFEXITED would be false.
        action.sa_flags = SA_ONSTACK;
        sigaction(SIGSEGV, &action, nullptr);
        TThread t = StartThread([] { Recurse(0); }, 256 * 1024);
        t.Join();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

namespace
{

// Waits until `arrived` reaches `count`, for at most five seconds; false on the timeout.
bool AllArrive(std::atomic<int>& arrived, int count)
{
    ++arrived;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (arrived.load() < count)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

TEST(Threads, RunConcurrentlyRunsEveryBodyAtOnceOnKeptThreads)
{
    constexpr int kCount = 6;
    std::set<pthread_t> rounds[2];
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        std::atomic<int> arrived{0}, together{0};
        std::mutex lock;
        std::set<pthread_t> threads;
        std::vector<int> runs(kCount, 0);
        pthread_t zeroThread{};
        RunConcurrently(kCount,
                        [&](int i)
                        {
                            // The wait comes before the lock: a body that waited while holding it
                            // would be safe only if the others had arrived already. Each body that
                            // saw all six adds 1.
                            together += AllArrive(arrived, kCount);
                            std::lock_guard hold(lock);
                            threads.insert(pthread_self());
                            ++runs[size_t(i)];
                            if (i == 0)
                                zeroThread = pthread_self();
                        });
        EXPECT_EQ(together.load(), kCount); // all bodies were running at the same time
        EXPECT_EQ(threads.size(), size_t(kCount));
        EXPECT_EQ(runs, std::vector<int>(kCount, 1));
        EXPECT_TRUE(pthread_equal(zeroThread, pthread_self()));
        rounds[round] = threads;
    }
    // The threads of one round are the threads of the next: kept, not started again.
    EXPECT_EQ(rounds[0], rounds[1]);
    // A body may itself run bodies concurrently.
    std::atomic<int> inner{0};
    // The outer bodies may occupy kept threads while they wait for inner ones, so the inner runs
    // must still progress: 3 times 3 bodies give 9.
    RunConcurrently(3, [&](int) { RunConcurrently(3, [&](int) { ++inner; }); });
    EXPECT_EQ(inner.load(), 9);
}

TEST(Threads, RunConcurrentlyRaisesAFailureAfterAllEnded)
{
    std::atomic<int> ended{0};
    const auto run = [&](int failing)
    {
        RunConcurrently(4,
                        [&, failing](int i)
                        {
                            if (i == failing)
                                throw std::runtime_error("body " + std::to_string(i));
                            // The three other bodies are still asleep when the failing one throws,
                            // so a count of 3 shows that the exception was held back until they
                            // ended.
                            usleep(20000);
                            ++ended;
                        });
    };
    for (const int failing : {0, 2})
    {
        ended = 0;
        try
        {
            run(failing);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), "body " + std::to_string(failing));
        }
        EXPECT_EQ(ended.load(), 3) << failing;
    }
}

// A child made by fork() has none of its parent's kept threads: its passes start their own.
TEST(Threads, RunConcurrentlyInAForkedChild)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer cannot start threads in the child of a multi-threaded fork";
#endif
    std::atomic<int> ran{0};
    // fork() copies only the calling thread, but also the memory in which the parent's idle
    // threads are recorded, so they must exist before the fork for the case to mean anything.
    RunConcurrently(4, [&](int) { ++ran; }); // the parent now keeps idle threads
    ASSERT_EQ(ran.load(), 4);
    const pid_t pid = fork();
    if (pid == 0)
    {
        std::atomic<int> inChild{0};
        RunConcurrently(4, [&](int) { ++inChild; });
        _exit(inChild.load() == 4 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pid_t done = 0;
    // WNOHANG makes waitpid return 0 while the child runs, so a child that hangs fails the test
    // after 20 seconds instead of blocking it; it is then killed and reaped.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the child's pass never ended";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
