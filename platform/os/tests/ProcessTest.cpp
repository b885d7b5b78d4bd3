// Child processes: how their end is reported.

#include "platform/os/Process.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

using namespace platform;

namespace
{

// Waits until the child has ended without reaping it, so that its status is still to be read.
void WaitUntilEndedUnreaped(int32_t pid)
{
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT), 0);
}

} // namespace

// A child that the kernel had killed already is not reported as killed by us: Kill() fails and
// the exit code tells the signal (it used to answer 1, the exit code of our own kill).
TEST(ChildProcess, KillOfAChildThatHadEndedKeepsItsOwnStatus)
{
    std::string error;
    auto selfKilled = TChildProcess::Spawn("/bin/sh", {"-c", "kill -KILL $$"}, "", error);
    ASSERT_TRUE(selfKilled) << error;
    WaitUntilEndedUnreaped(selfKilled->Pid());
    EXPECT_FALSE(selfKilled->Kill());
    ASSERT_TRUE(selfKilled->Ended());
    EXPECT_EQ(selfKilled->ExitCode(), 128 + SIGKILL);

    auto running = TChildProcess::Spawn("/bin/sleep", {"10"}, "", error);
    ASSERT_TRUE(running) << error;
    EXPECT_TRUE(running->Kill());
    ASSERT_TRUE(running->WaitForEnd(5000));
    EXPECT_EQ(running->ExitCode(), 1);
}

// Captured output: both streams arrive through one pipe, a child that writes far more than a
// pipe holds is never blocked while its owner drains, and the end of the output is seen.
TEST(ChildProcess, CapturedOutputIsDrainedWithoutBlockingTheChild)
{
    std::string error;
    TSpawnOptions options;
    options.captureOutput = true;
    auto child = TChildProcess::Spawn(
        "/bin/sh", {"-c", "echo out; echo err >&2; head -c 3000000 /dev/zero | tr '\\0' x; echo; echo last"}, "",
        options, error);
    ASSERT_TRUE(child) << error;
    std::string text;
    for (int i = 0; i < 2000 && !child->WaitForEndOrOutput(100); ++i)
        while (child->ReadOutput(text, 4096) > 0)
        {
        }
    while (child->ReadOutput(text, 4096) > 0)
    {
    }
    ASSERT_TRUE(child->Ended());
    EXPECT_EQ(child->ExitCode(), 0);
    EXPECT_EQ(text.substr(0, 8), "out\nerr\n");
    EXPECT_EQ(text.size(), 8 + 3000000 + 1 + 5u);
    EXPECT_EQ(text.substr(text.size() - 5), "last\n");
}

// Kill() of a group leader also ends the helpers it started, and the leader's end reads as our
// kill.
TEST(ChildProcess, KillOfAGroupLeaderEndsItsHelpers)
{
    std::string error;
    TSpawnOptions options;
    options.captureOutput = true;
    options.ownProcessGroup = true;
    auto child = TChildProcess::Spawn("/bin/sh", {"-c", "sleep 30 & echo $!; wait"}, "", options, error);
    ASSERT_TRUE(child) << error;
    std::string text;
    for (int i = 0; i < 500 && text.find('\n') == std::string::npos; ++i)
    {
        child->WaitForEndOrOutput(10);
        child->ReadOutput(text, 100);
    }
    const int32_t helper = std::stoi(text);
    ASSERT_TRUE(ProcessExists(helper));
    TProcessWatch watch(helper);
    EXPECT_TRUE(child->Kill());
    ASSERT_TRUE(child->WaitForEnd(5000));
    EXPECT_EQ(child->ExitCode(), 1);
    for (int i = 0; i < 500 && watch.Alive(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(watch.Alive());
}
