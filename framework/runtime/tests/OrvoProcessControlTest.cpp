// Process control across real processes: the test child (ProcessTestChild.cpp) is started,
// asked to close, killed and watched. Every wait is bounded, and every child is stopped.

#include "framework/runtime/OrvoProcess.h"
#include "platform/os/Process.h"
#include "testing/OrvoTesting.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace framework;
using orvo::testing::TTempDir;

namespace
{

const std::string kChild = ORVO_TEST_CHILD;

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool Exists(const std::string& name)
{
    return std::filesystem::exists(name);
}

// /proc/<pid> is there until the process is reaped, zombie or not.
bool ProcEntryExists(int32_t pid)
{
    return Exists("/proc/" + std::to_string(pid));
}

// A child started behind the back of TOrvoProcess, with a plain posix_spawn that keeps every
// inheritable descriptor open; the test reaps it.
pid_t SpawnRaw(const std::vector<std::string>& args)
{
    std::vector<std::string> text{kChild};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, kChild.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return 0;
    return pid;
}

void KillAndReap(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Stops a TOrvoProcess that a failing test left running.
struct TStopAtEnd
{
    TOrvoProcess& Process;
    ~TStopAtEnd() { Process.Kill(); }
};

class OrvoProcessControl : public ::testing::Test
{
protected:
    TTempDir tmp;
    TOrvoProcess process;
    TStopAtEnd stop{process};

    void StartAndWaitReady(const std::string& mode)
    {
        ASSERT_TRUE(process.Start(kChild, {mode, tmp / "ready"}, "")) << process.ErrorText();
        ASSERT_TRUE(WaitUntil([&] { return Exists(tmp / "ready"); }));
    }

    // Polls as the controller's timer does, until the state changes.
    bool PollUntilChange(int timeoutMs)
    {
        return WaitUntil([&] { return process.Poll(); }, timeoutMs);
    }
};

} // namespace

TEST_F(OrvoProcessControl, ArgumentsReachTheChildExactly)
{
    // A program path with blanks, and arguments that a shell or a quoting step would change.
    std::filesystem::create_directory(tmp / "dir with blanks");
    const std::string program = tmp / "dir with blanks/test child";
    std::filesystem::copy_file(kChild, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const std::vector<std::string> args{"a b",   "",  "\"quoted\"", "it's", "back\\slash\\",      "tab\there",
                                        "$HOME", "*", "; echo x",   "\"\"", "--job=/a b/set.ini", "line\nbreak"};
    std::vector<std::string> all{"args", tmp / "args.out"};
    all.insert(all.end(), args.begin(), args.end());
    ASSERT_TRUE(process.Start(program, all, "")) << process.ErrorText();
    EXPECT_EQ(process.State(), TOrvoProcState::psRunning);
    EXPECT_GT(process.Pid(), 0);
    EXPECT_EQ(process.Args(), all);
    ASSERT_TRUE(WaitUntil([&] { return !process.Running(); }));
    EXPECT_EQ(process.State(), TOrvoProcState::psExited);
    EXPECT_EQ(process.ExitCode(), 0);

    std::string expected;
    for (const auto& a : args)
        expected += a + '\0';
    EXPECT_EQ(orvo::testing::ReadTextFile(tmp / "args.out"), expected);
}

TEST_F(OrvoProcessControl, WorkingFolder)
{
    ASSERT_TRUE(process.Start(kChild, {"cwd", tmp / "default.out"}, ""));
    ASSERT_TRUE(WaitUntil([&] { return !process.Running(); }));
    EXPECT_EQ(orvo::testing::ReadTextFile(tmp / "default.out"), std::filesystem::path(kChild).parent_path().string());

    ASSERT_TRUE(process.Start(kChild, {"cwd", tmp / "given.out"}, tmp.Path()));
    ASSERT_TRUE(WaitUntil([&] { return !process.Running(); }));
    EXPECT_EQ(orvo::testing::ReadTextFile(tmp / "given.out") + "/", tmp.Path());
}

TEST_F(OrvoProcessControl, FailedStartsAreFailuresNotProcesses)
{
    std::ofstream(tmp / "not-executable") << "#!/bin/sh\nexit 0\n";
    std::ofstream(tmp / "garbage") << "this is no program";
    chmod((tmp / "garbage").c_str(), 0755);
    std::filesystem::create_directory(tmp / "folder");
    struct Case
    {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {tmp / "missing", "not an executable file: " + tmp / "missing"},
        {tmp / "folder", "not an executable file: " + tmp / "folder"},
        {tmp / "not-executable", "cannot start " + tmp / "not-executable" + ": Permission denied"},
        {tmp / "garbage", "cannot start " + tmp / "garbage" + ": Exec format error"},
    };
    for (const Case& c : cases)
    {
        EXPECT_FALSE(process.Start(c.path, {"x"}, "")) << c.path;
        EXPECT_EQ(process.ErrorText(), c.error);
        EXPECT_EQ(process.State(), TOrvoProcState::psFailed);
        EXPECT_EQ(process.Pid(), 0);
        EXPECT_FALSE(process.Running());
        EXPECT_EQ(process.Path(), c.path);
    }
    // A working folder that does not exist fails the start as well.
    EXPECT_FALSE(process.Start(kChild, {"exit", "0"}, tmp / "no such folder"));
    EXPECT_EQ(process.State(), TOrvoProcState::psFailed);
    EXPECT_NE(process.ErrorText().find("No such file or directory"), std::string::npos) << process.ErrorText();
}

TEST_F(OrvoProcessControl, SecondStartWhileRunningIsRefused)
{
    StartAndWaitReady("honour");
    const int32_t pid = process.Pid();
    EXPECT_FALSE(process.Start(kChild, {"exit", "0"}, ""));
    EXPECT_EQ(process.ErrorText(), "the process is already running");
    EXPECT_EQ(process.State(), TOrvoProcState::psRunning);
    EXPECT_EQ(process.Pid(), pid);
}

TEST_F(OrvoProcessControl, OwnEndGivesExitCodeAndIsReaped)
{
    ASSERT_TRUE(process.Start(kChild, {"exit", "7"}, ""));
    const int32_t pid = process.Pid();
    ASSERT_TRUE(PollUntilChange(5000));
    EXPECT_EQ(process.State(), TOrvoProcState::psExited);
    EXPECT_EQ(process.ExitCode(), 7);
    EXPECT_FALSE(ProcEntryExists(pid)) << "zombie left";
    // A new start is allowed after the end.
    ASSERT_TRUE(process.Start(kChild, {"exit", "0"}, ""));
    ASSERT_TRUE(WaitUntil([&] { return !process.Running(); }));
    EXPECT_EQ(process.ExitCode(), 0);
}

TEST_F(OrvoProcessControl, CloseWithoutDeadlineWaitsForTheProgram)
{
    StartAndWaitReady("honour");
    EXPECT_EQ(process.RequestClose(0), 1);
    EXPECT_EQ(process.WindowsAsked(), 1);
    EXPECT_EQ(process.CloseDeadline(), kNoCloseDeadline);
    ASSERT_TRUE(WaitUntil([&] { return !process.Running(); }));
    EXPECT_EQ(process.State(), TOrvoProcState::psExited);
    EXPECT_EQ(process.ExitCode(), 0);
    EXPECT_FALSE(ProcEntryExists(process.Pid()));
}

TEST_F(OrvoProcessControl, ProgramIgnoringTheCloseRequestIsKilledAfterTheDeadline)
{
    StartAndWaitReady("ignore");
    const uint64_t before = ProcessTickMs();
    EXPECT_EQ(process.RequestClose(300), 1);
    EXPECT_EQ(process.State(), TOrvoProcState::psClosing);
    EXPECT_GE(process.CloseDeadline(), before + 300);
    EXPECT_LE(process.CloseDeadline(), ProcessTickMs() + 300);
    // A second request keeps the first deadline.
    const uint64_t deadline = process.CloseDeadline();
    process.RequestClose(100000);
    EXPECT_EQ(process.CloseDeadline(), deadline);

    ASSERT_TRUE(PollUntilChange(5000));
    EXPECT_GE(ProcessTickMs(), deadline);
    EXPECT_EQ(process.State(), TOrvoProcState::psKilled);
    EXPECT_EQ(process.ExitCode(), 1);
    EXPECT_EQ(process.CloseDeadline(), 0u);
    EXPECT_FALSE(ProcEntryExists(process.Pid()));
}

TEST_F(OrvoProcessControl, KillOfARunningProgram)
{
    StartAndWaitReady("ignore");
    process.Kill();
    EXPECT_EQ(process.State(), TOrvoProcState::psKilled);
    EXPECT_EQ(process.ExitCode(), 1);
    EXPECT_FALSE(process.Running());
    EXPECT_FALSE(ProcEntryExists(process.Pid()));
}

TEST_F(OrvoProcessControl, DestroyLeavesTheProgramRunningAndStillReapsIt)
{
    int32_t pid = 0;
    {
        TOrvoProcess left;
        ASSERT_TRUE(left.Start(kChild, {"honour", tmp / "ready"}, ""));
        pid = left.Pid();
        ASSERT_TRUE(WaitUntil([&] { return Exists(tmp / "ready"); }));
    }
    EXPECT_TRUE(ProcessAlive(pid));
    kill(pid, SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return !ProcEntryExists(pid); })) << "zombie left";
}

TEST_F(OrvoProcessControl, ParentWatchIsNotFooledByAnEndedProcess)
{
    const pid_t pid = SpawnRaw({"honour", tmp / "ready"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return Exists(tmp / "ready"); }));
    EXPECT_TRUE(ParentProcessAlive(pid));
    EXPECT_TRUE(ProcessAlive(pid));
    kill(pid, SIGKILL);
    // Not reaped yet: the id still exists (a zombie), but the watched process has ended.
    ASSERT_TRUE(WaitUntil([&] { return !ParentProcessAlive(pid); }));
    EXPECT_TRUE(ProcEntryExists(pid));
    EXPECT_FALSE(ProcessAlive(pid));
    // After reaping, the id is free for reuse; the watch keeps answering for the old process.
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(ParentProcessAlive(pid));

    // A watch opened on a live process stays bound to it.
    const pid_t other = SpawnRaw({"exit", "0"});
    platform::TProcessWatch watch(other);
    EXPECT_TRUE(watch.Valid());
    waitpid(other, nullptr, 0);
    EXPECT_FALSE(watch.Alive());
}

TEST_F(OrvoProcessControl, OtherInstanceRunning)
{
    StartAndWaitReady("honour");
    std::ofstream(tmp / "child.instance") << process.Pid() << "\r\n";
    int32_t pid = 0;
    EXPECT_TRUE(OtherInstanceRunning(tmp / "child.instance", "ORVO_PROCESS_TEST_CHILD", pid));
    EXPECT_EQ(pid, process.Pid());
    EXPECT_FALSE(OtherInstanceRunning(tmp / "child.instance", "OrvoSkySim", pid));
    EXPECT_EQ(ProcessImagePath(process.Pid()), std::filesystem::canonical(kChild).string());

    process.Kill();
    EXPECT_FALSE(OtherInstanceRunning(tmp / "child.instance", "orvo_process_test_child", pid)); // a dead id
    EXPECT_EQ(pid, process.Pid());
}

TEST_F(OrvoProcessControl, InstanceWhoseProgramFileWasReplacedStillCounts)
{
    // A running program whose file was deleted or replaced (an update while it runs) is still
    // the same program.
    const std::string program = tmp / "OrvoSkySim";
    std::filesystem::copy_file(kChild, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    ASSERT_TRUE(process.Start(program, {"honour", tmp / "ready"}, "")) << process.ErrorText();
    ASSERT_TRUE(WaitUntil([&] { return Exists(tmp / "ready"); }));
    std::filesystem::remove(program);
    EXPECT_EQ(ProcessImagePath(process.Pid()), program);
    std::ofstream(tmp / "sim.instance") << process.Pid() << "\r\n";
    int32_t pid = 0;
    EXPECT_TRUE(OtherInstanceRunning(tmp / "sim.instance", "OrvoSkySim", pid));
}

TEST_F(OrvoProcessControl, LockHoldsAcrossProcesses)
{
    const std::string lock = tmp / "locks/orvocapture.lock";
    ASSERT_TRUE(process.Start(kChild, {"lock", lock, tmp / "ready"}, ""));
    ASSERT_TRUE(WaitUntil([&] { return Exists(tmp / "ready") || !process.Running(); }));
    ASSERT_TRUE(process.Running()) << "child could not take the lock";
    EXPECT_EQ(OpenLockFile(lock), -1);
    process.RequestClose(3000);
    ASSERT_TRUE(WaitUntil([&] { return !process.Running(); }));
    EXPECT_EQ(process.ExitCode(), 0);
    const int handle = OpenLockFile(lock);
    EXPECT_GE(handle, 0);

    // While we hold it, a second program cannot take it.
    TOrvoProcess second;
    std::filesystem::remove(tmp / "ready");
    ASSERT_TRUE(second.Start(kChild, {"lock", lock, tmp / "ready"}, ""));
    ASSERT_TRUE(WaitUntil([&] { return !second.Running(); }));
    EXPECT_EQ(second.ExitCode(), 4);
    CloseLockFile(handle);
}

TEST_F(OrvoProcessControl, LockIsNotInheritedByChildren)
{
    const std::string lock = tmp / "single.lock";
    const int handle = OpenLockFile(lock);
    ASSERT_GE(handle, 0);
    // A child started with a plain spawn inherits every descriptor not marked close-on-exec.
    const pid_t child = SpawnRaw({"honour", tmp / "ready"});
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitUntil([&] { return Exists(tmp / "ready"); }));
    CloseLockFile(handle);
    // The child still runs; had it inherited the descriptor, it would still hold the lock.
    const int again = OpenLockFile(lock);
    EXPECT_GE(again, 0);
    CloseLockFile(again);
    KillAndReap(child);
}
