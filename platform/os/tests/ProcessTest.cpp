// Child processes: how their end is reported.

#include "platform/os/Process.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>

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
