// One copy per user with real processes: orvocapture started offscreen in a temporary
// configuration folder, a second start made in this process (its box answered here), a killed
// copy's stale file, a lock held by another program, and the close by SIGTERM. Every process
// started here is ended with a bounded wait.

#include "capture/app/OrvoCapture.h"
#include "capture/app/core/uCaptureStart.h"
#include "capture/core/uIniFiles.h"
#include "platform/gui/Dialogs.h"
#include "platform/os/Process.h"
#include "platform/os/System.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace capture
{
namespace
{

using orvo::testing::ReadTextFile;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

std::string Program()
{
    return orvo::testing::BinaryDir() + "/bin/orvocapture";
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

std::string FirstLine(const std::string& file)
{
    if (!std::filesystem::is_regular_file(file))
        return {};
    const std::string text = ReadTextFile(file);
    return text.substr(0, text.find_first_of("\r\n"));
}

// Ends a child that a failing test left running.
struct TChild
{
    explicit TChild(std::unique_ptr<platform::TChildProcess> process) : Process(std::move(process)) {}
    TChild(TChild&&) = default;
    std::unique_ptr<platform::TChildProcess> Process;
    ~TChild()
    {
        if (Process && !Process->Ended())
        {
            Process->Kill();
            Process->WaitForEnd(10000);
        }
    }
};

class SingleInstance : public ::testing::Test
{
protected:
    TChild Start()
    {
        std::string error;
        TChild child{platform::TChildProcess::Spawn(Program(), {}, {}, error)};
        EXPECT_TRUE(child.Process) << error;
        return child;
    }
    // The second start in this process: the box is answered and recorded.
    std::string SecondStart(int& code)
    {
        std::string text;
        platform::TScopedDialogAnswers answers{platform::TDialogAnswers{
            .Choose = [&](QWidget*, const std::string& title, const std::string& t, const std::vector<int32_t>& r)
            {
                text = title + ": " + t;
                return r.front();
            }}};
        code = RunCaptureProgram();
        EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
                    std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                                 [](QWidget* w) { return w->objectName() == "frmMain"; }));
        return text;
    }
    std::string Instance() const { return Dir.File("OrvoCapture/instance.pid"); }

    TTempDir Dir;
    TScopedEnv Config{"ORVO_CONFIG_DIR", Dir.Path().c_str()};
    TScopedEnv Platform{"QT_QPA_PLATFORM", "offscreen"};
};

TEST_F(SingleInstance, SecondStartSaysWhichCopyRunsAndTermClosesTheFirst)
{
    TChild first = Start();
    ASSERT_TRUE(first.Process);
    const std::string pid = std::to_string(first.Process->Pid());
    ASSERT_TRUE(WaitFor([&] { return FirstLine(Instance()) == pid; }, 30000)) << FirstLine(Instance());
    int code = -1;
    EXPECT_EQ(SecondStart(code), "OrvoCapture: OrvoCapture is already running (process " + pid +
                                     "). The camera can be used by one OrvoCapture only - use the running one.");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(FirstLine(Instance()), pid); // the running copy's files are left as they are

    ASSERT_TRUE(first.Process->RequestTerminate());
    ASSERT_TRUE(first.Process->WaitForEnd(30000));
    EXPECT_EQ(first.Process->ExitCode(), 0);
    EXPECT_FALSE(std::filesystem::exists(Instance()));
    const TQvMemIniFile ini(Dir.File("OrvoCapture.cfg"));
    EXPECT_TRUE(ini.ValueExists("Window", "Maximized")); // saved by the close
    EXPECT_EQ(ini.ReadInteger("Toolbar", "Version", 0), 6);
}

TEST_F(SingleInstance, StaleFileOfAKilledCopyDoesNotBlock)
{
    TChild killed = Start();
    ASSERT_TRUE(killed.Process);
    const std::string oldPid = std::to_string(killed.Process->Pid());
    ASSERT_TRUE(WaitFor([&] { return FirstLine(Instance()) == oldPid; }, 30000));
    killed.Process->Kill();
    ASSERT_TRUE(killed.Process->WaitForEnd(10000));
    EXPECT_EQ(FirstLine(Instance()), oldPid); // left behind

    TChild next = Start();
    ASSERT_TRUE(next.Process);
    const std::string pid = std::to_string(next.Process->Pid());
    ASSERT_TRUE(WaitFor([&] { return FirstLine(Instance()) == pid; }, 30000)) << FirstLine(Instance());
    ASSERT_TRUE(next.Process->RequestTerminate());
    ASSERT_TRUE(next.Process->WaitForEnd(30000));
    EXPECT_EQ(next.Process->ExitCode(), 0);
}

TEST_F(SingleInstance, LockHeldByAnotherProgramGivesProcessZero)
{
    const std::string flock = platform::FindOnSearchPath("flock");
    if (flock.empty())
        GTEST_SKIP() << "flock(1) is not installed";
    std::filesystem::create_directories(Dir.File("OrvoCapture"));
    const std::string lock = Instance() + ".lock";
    std::string error;
    platform::TSpawnOptions group;
    group.ownProcessGroup = true; // the kill ends flock and its sleep, which holds the lock too
    TChild holder{platform::TChildProcess::Spawn(flock, {"-x", lock, "sleep", "60"}, {}, group, error)};
    ASSERT_TRUE(holder.Process) << error;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            const int fd = platform::OpenExclusiveLock(lock);
            platform::CloseExclusiveLock(fd);
            return fd == -1;
        },
        10000));
    // The instance file names the holder, a live process that is no copy of the program.
    WriteTextFile(Instance(), std::to_string(holder.Process->Pid()) + "\r\n");
    int code = -1;
    const std::string text = SecondStart(code);
    EXPECT_NE(text.find("already running (process 0)."), std::string::npos) << text;
    std::filesystem::remove(Instance());
    EXPECT_NE(SecondStart(code).find("(process 0)"), std::string::npos);
    holder.Process->Kill();
    EXPECT_TRUE(holder.Process->WaitForEnd(10000));
}

} // namespace
} // namespace capture
