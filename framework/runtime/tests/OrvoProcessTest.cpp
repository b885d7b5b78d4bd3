// Process-control routines that need no second process: command-line quoting and splitting,
// instance files and locks within this process. The behaviour across processes is tested in
// OrvoProcessControlTest.cpp.

#include "framework/runtime/OrvoProcess.h"

#include "platform/os/Process.h"
#include "platform/os/tests/WriteFaults.h"
#include "testing/OrvoTesting.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace framework;
using orvo::testing::TTempDir;

namespace
{

// Starts a process that sleeps under the given id (clone3 with set_tid), standing in for a new
// program that got a reused id. -1 when the system does not allow choosing the id.
pid_t StartProcessWithId(pid_t pid)
{
    clone_args args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<uint64_t>(&pid);
    args.set_tid_size = 1;
    const long rc = syscall(SYS_clone3, &args, sizeof args);
    if (rc == 0)
    {
        pause();
        _exit(0);
    }
    return rc > 0 ? pid_t(rc) : -1;
}

} // namespace

TEST(OrvoProcessQuoting, QuoteArgument)
{
    struct Case
    {
        const char* arg;
        const char* quoted;
        const char* noQuotes;
    };
    const Case cases[] = {
        {"", "\"\"", "\"\""},
        {"a\"b", "\"a\"\"b\"", "\"ab\""},
        {"plain", "plain", "plain"},
        {"two words", "\"two words\"", "\"two words\""},
        {"tab\there", "\"tab\there\"", "\"tab\there\""},
        {"--job=/a b/set.ini", "\"--job=/a b/set.ini\"", "\"--job=/a b/set.ini\""},
        {"back\\slash", "back\\slash", "back\\slash"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(QuoteArgument(c.arg), c.quoted) << c.arg;
        EXPECT_EQ(QuoteArgumentNoQuotes(c.arg), c.noQuotes) << c.arg;
    }
}

TEST(OrvoProcessQuoting, SplitCommandLine)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"a  \"b c\" \"\" d", {"a", "b c", "", "d"}},
        {"", {}},
        {"  \t ", {}},
        {"\"\"", {""}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"x\"y z\"w", {"xy zw"}},
        {"\"open", {"open"}},
        {"a\tb", {"a", "b"}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> list{"stale"};
        SplitCommandLine(c.text, list);
        EXPECT_EQ(list, c.args) << c.text;
    }
    // Quoting and splitting are inverse for every argument.
    const std::vector<std::string> args{"", "a b", "q\"uote", "\"\"", "plain", "\t"};
    std::string line;
    for (const auto& a : args)
        line += QuoteArgument(a) + " ";
    std::vector<std::string> back;
    SplitCommandLine(line, back);
    EXPECT_EQ(back, args);
}

TEST(OrvoProcessPaths, ExecutableFileRules)
{
    TTempDir tmp;
    orvo::testing::WriteTextFile(tmp / "prog", "");
    std::filesystem::create_directory(tmp / "Tool.app");
    EXPECT_EQ(ExecutablePath(tmp / "Tool.app/"), tmp / "Tool.app/"); // bundles exist on macOS only
    EXPECT_TRUE(IsExecutableFile(tmp / "prog"));
    EXPECT_FALSE(IsExecutableFile(tmp / "Tool.app"));
    EXPECT_FALSE(IsExecutableFile(tmp / "missing"));
    EXPECT_FALSE(IsExecutableFile(""));
}

TEST(OrvoProcessInstance, WriteAndRemoveInstanceFile)
{
    TTempDir tmp;
    const std::string file = tmp / "deep/er/OrvoSkySim.instance";
    ASSERT_TRUE(WriteInstanceFile(file));
    EXPECT_EQ(orvo::testing::ReadTextFile(file), std::to_string(getpid()) + "\r\n");
    int32_t pid = -5;
    EXPECT_FALSE(OtherInstanceRunning(file, "anything", pid)); // our own id
    EXPECT_EQ(pid, getpid());

    // Another owner's file is not removed; ours is.
    orvo::testing::WriteTextFile(file, "1\r\n");
    RemoveInstanceFile(file);
    EXPECT_TRUE(std::filesystem::exists(file));
    ASSERT_TRUE(WriteInstanceFile(file));
    RemoveInstanceFile(file);
    EXPECT_FALSE(std::filesystem::exists(file));
    RemoveInstanceFile(file); // missing: nothing happens

    // A file where the folder should be.
    orvo::testing::WriteTextFile(tmp / "blocker", "");
    EXPECT_FALSE(WriteInstanceFile(tmp / "blocker/x.instance"));
}

TEST(OrvoProcessInstance, UnusableInstanceFilesNameNoProcess)
{
    TTempDir tmp;
    struct Case
    {
        const char* content;
        int32_t pid;
    };
    const Case cases[] = {{"", 0}, {"abc\r\n", 0}, {"12x\r\n", 0}, {"-4\r\n", -4}, {" 0 \r\n", 0}};
    for (const Case& c : cases)
    {
        orvo::testing::WriteTextFile(tmp / "f.instance", c.content);
        int32_t pid = 99;
        EXPECT_FALSE(OtherInstanceRunning(tmp / "f.instance", "x", pid)) << c.content;
        EXPECT_EQ(pid, c.pid) << c.content;
    }
    int32_t pid = 99;
    EXPECT_FALSE(OtherInstanceRunning(tmp / "missing.instance", "x", pid));
    EXPECT_EQ(pid, 0);
}

TEST(OrvoProcessInstance, LockIsExclusiveAndCloseOnExec)
{
    TTempDir tmp;
    const std::string file = tmp / "sub/orvocapture.lock";
    const int first = OpenLockFile(file);
    ASSERT_GE(first, 0);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_NE(fcntl(first, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(OpenLockFile(file), -1); // a second open, even in the same process
    CloseLockFile(first);
    const int again = OpenLockFile(file);
    EXPECT_GE(again, 0);
    CloseLockFile(again);
    CloseLockFile(-1);
}

TEST(OrvoProcessState, IdleProcessAnswersNothing)
{
    TOrvoProcess p;
    EXPECT_EQ(p.State(), TOrvoProcState::psIdle);
    EXPECT_FALSE(p.Running());
    EXPECT_EQ(p.RequestClose(1000), 0);
    EXPECT_FALSE(p.Poll());
    p.Kill();
    EXPECT_EQ(p.State(), TOrvoProcState::psIdle);
    EXPECT_EQ(p.Pid(), 0);
    EXPECT_EQ(p.CloseDeadline(), 0u);
}

TEST(OrvoProcessAlive, OwnAndImpossibleIds)
{
    EXPECT_TRUE(ProcessAlive(getpid()));
    EXPECT_FALSE(ProcessAlive(0));
    EXPECT_FALSE(ProcessAlive(-1));
    EXPECT_FALSE(ParentProcessAlive(0));
    EXPECT_EQ(ProcessImagePath(0), "");
    EXPECT_EQ(ProcessImagePath(getpid()), std::filesystem::read_symlink("/proc/self/exe").string());
    // A path longer than the limit is no path at all, not a truncated one.
    const std::string own = platform::ProcessExecutable(getpid());
    EXPECT_EQ(platform::ProcessExecutable(getpid(), own.size()), own);
    EXPECT_EQ(platform::ProcessExecutable(getpid(), own.size() - 1), "");
}

// A parent that was already gone at the first question stays gone, also when a new process
// gets its id (the watch used to ask the id again and took the newcomer for the parent).
TEST(OrvoProcessAlive, ParentSeenDeadStaysDeadWhenItsIdIsReused)
{
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    EXPECT_FALSE(ParentProcessAlive(gone));
    const pid_t reused = StartProcessWithId(gone);
    if (reused < 0)
        GTEST_SKIP() << "the system does not let a test choose a process id";
    ASSERT_EQ(reused, gone);
    EXPECT_TRUE(ProcessAlive(reused));
    EXPECT_FALSE(ParentProcessAlive(gone));
    kill(reused, SIGKILL);
    waitpid(reused, nullptr, 0);
}

// The instance file is replaced in one move: a killed writer leaves the previous id or the new
// one and no temporary file; a full disk leaves the previous id.
TEST(OrvoProcessInstance, KilledOrFullDiskWriterLeavesACompleteId)
{
    TTempDir tmp;
    const std::string file = tmp / "orvocapture.instance";
    orvo::testing::WriteTextFile(file, "1\r\n");
    EXPECT_EQ(platform::testing::RunWithFileSizeLimit(1, [&] { return WriteInstanceFile(file); }), 1);
    EXPECT_EQ(orvo::testing::ReadTextFile(file), "1\r\n");
    platform::testing::KillWriterInLoop(
        20, [&] { WriteInstanceFile(file); },
        [&](int run)
        {
            const std::string id = orvo::testing::ReadTextFile(file);
            ASSERT_TRUE(id == "1\r\n" || (id.ends_with("\r\n") && std::stoi(id) > 1)) << "run " << run << ": " << id;
        },
        100, 50);
    ASSERT_TRUE(WriteInstanceFile(file));
    EXPECT_EQ(platform::testing::FolderEntries(tmp.Path()), std::vector<std::string>{"orvocapture.instance"});
}
