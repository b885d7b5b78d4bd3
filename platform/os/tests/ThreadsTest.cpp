#include "platform/os/Threads.h"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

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
    _exit(42);
}

int Recurse(int depth)
{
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
