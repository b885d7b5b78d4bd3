// The program as real processes in a temporary configuration folder. One copy per user: a second
// start made in this process (its box answered here), a killed copy's stale file, a lock held by
// another program, and the close by SIGTERM. The whole program: the start through ./orvo run,
// the window on an X server (Xvfb), the controller's start with a one-step sequence and a capture
// folder, SIGTERM during that run, and the GUI tour with its layout audit. Every process started
// here is ended with a bounded wait.

#include "capture/app/OrvoCapture.h"
#include "capture/app/core/uCaptureStart.h"
#include "capture/core/uIniFiles.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/Dialogs.h"
#include "platform/os/Process.h"
#include "platform/os/System.h"
#include "suite/controller/OrvoMeasureSeq.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace capture
{
namespace
{

using orvo::testing::ReadTextFile;
using orvo::testing::RunTool;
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

// A started program whose standard output and error (the window's log goes there) are read here.
struct TLoggedChild
{
    TChild Child{nullptr};
    std::string Output;
    bool Start(const std::string& program, const std::vector<std::string>& args, bool ownGroup = false)
    {
        std::string error;
        platform::TSpawnOptions options;
        options.captureOutput = true;
        options.ownProcessGroup = ownGroup;
        Child.Process = platform::TChildProcess::Spawn(program, args, {}, options, error);
        EXPECT_TRUE(Child.Process) << error;
        return Child.Process != nullptr;
    }
    void Drain()
    {
        while (Child.Process && Child.Process->ReadOutput(Output, 1 << 16) > 0)
        {
        }
    }
    bool Has(const std::string& text) const { return Output.find(text) != std::string::npos; }
    // Waits for the condition, reading the output meanwhile; false when the time ran out.
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
    {
        return WaitFor(
            [&]
            {
                Drain();
                return done();
            },
            timeoutMs);
    }
    // The close request and the end within the bound; the exit code (-1 when it did not end).
    int32_t Terminate()
    {
        if (!Child.Process->RequestTerminate() && !Child.Process->Ended())
            return -1;
        if (!WaitUntil([&] { return Child.Process->Ended(); }, 30000))
            return -1;
        Drain();
        return Child.Process->ExitCode();
    }
};

std::vector<std::string> FitsFilesBelow(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".fits")
            files.push_back(it->path().string());
    std::sort(files.begin(), files.end());
    return files;
}

class WholeProgram : public ::testing::Test
{
protected:
    std::string Cfg() const { return Dir.File("OrvoCapture.cfg"); }
    std::string Instance() const { return Dir.File("OrvoCapture/instance.pid"); }
    // The controller's one-step light sequence of `count` frames of 0.1 s.
    std::string WriteSequence(const std::string& target, int32_t count)
    {
        const std::string file = Dir.File("job/measure.tkseq");
        std::string error;
        EXPECT_TRUE(suite::WriteMeasureSequence(file, target, count, 0.1, error)) << error;
        return file;
    }

    TTempDir Dir;
    TScopedEnv Config{"ORVO_CONFIG_DIR", Dir.Path().c_str()};
    TScopedEnv Platform{"QT_QPA_PLATFORM", "offscreen"};
    TScopedEnv NoTour{"ORVO_GUI_TOUR", nullptr};
};

// As the controller starts it: the sequence runs without a person, exactly the step's frames land
// in the capture folder under the file's template, the folder is kept in the settings, and the
// log tells the parameter, the start and the end.
TEST_F(WholeProgram, ControllersStartTakesTheStepsFramesIntoTheCaptureFolder)
{
    const std::string sequence = WriteSequence("M 42", 3);
    const std::string folder = Dir.File("frames");
    TLoggedChild p;
    ASSERT_TRUE(p.Start(Program(), {"-connect", "sim", "-sequence", sequence, "-capturedir", folder + "/"}));
    const bool finished = p.WaitUntil([&] { return p.Has("Sequence finished: "); }, 60000);
    EXPECT_TRUE(finished) << p.Output;
    EXPECT_EQ(p.Terminate(), 0) << p.Output;
    EXPECT_FALSE(std::filesystem::exists(Instance()));

    for (const char* line : {"Capture folder (parameter -capturedir): ", "Parameter -sequence: ",
                             "Sequence started: 3 frames",
                             "Sequence finished: 3 frames"})
        EXPECT_TRUE(p.Has(line)) << line << "\n" << p.Output;
    EXPECT_TRUE(p.Has("Capture folder (parameter -capturedir): " + folder + "\n")) << p.Output;
    EXPECT_TRUE(p.Has("Parameter -sequence: " + sequence + "\n")) << p.Output;
    const std::vector<std::string> files = FitsFilesBelow(folder);
    ASSERT_EQ(files.size(), 3u) << p.Output;
    const std::string prefix = suite::MeasureFilePrefix("M 42");
    for (const std::string& f : files)
    {
        EXPECT_TRUE(suite::IsMeasureFrame(f, prefix)) << f;
        const auto v = RunTool({"fitsverify", "-q", f});
        EXPECT_EQ(v.ExitCode, 0) << v.Output;
        const auto h = RunTool({"/usr/bin/python3", "-c",
                                "import sys; from astropy.io import fits; h = fits.getheader(sys.argv[1]); "
                                "print(h['IMAGETYP'] + '|' + h['OBJECT'] + '|' + str(h['EXPTIME']))",
                                f});
        ASSERT_EQ(h.ExitCode, 0) << h.Output;
        EXPECT_EQ(platform::Trim(h.Output), "Light Frame|M 42|0.1") << f;
    }
    const TQvMemIniFile ini(Cfg());
    EXPECT_EQ(ini.ReadString("Capture", "Folder", ""), folder);
}

// Started with "-profile A" and closed by SIGTERM: the file keeps what the profile put on screen,
// the focal length with it (the sky simulator reads that key).
TEST_F(WholeProgram, AProfileFromTheCommandLineIsWhatTheCloseWrites)
{
    WriteTextFile(Cfg(), "[Capture]\r\nTarget=M42\r\nFormat=0\r\nLimitKind=1\r\nLimitValue=100\r\n"
                         "[View]\r\nFocalLength=500\r\nDebayer=1\r\n"
                         "[Profile.A]\r\nTarget=M31\r\nFormat=1\r\nLimitKind=2\r\nLimitValue=30\r\n"
                         "SubfolderTemplate={target}\r\nFileTemplate={target}_A\r\nNameVersion=2\r\n"
                         "FocalLength=1200\r\nDebayerQ=1\r\nDebayer=0\r\n");
    TLoggedChild p;
    ASSERT_TRUE(p.Start(Program(), {"-profile", "A"}));
    ASSERT_TRUE(p.WaitUntil([&] { return !FirstLine(Instance()).empty() && p.Has("OrvoCapture ready."); }, 60000))
        << p.Output;
    EXPECT_EQ(p.Terminate(), 0) << p.Output;
    EXPECT_FALSE(p.Has("Profile does not exist")) << p.Output;
    const TQvMemIniFile ini(Cfg());
    EXPECT_EQ(ini.ReadString("Capture", "Target", ""), "M31");
    EXPECT_EQ(ini.ReadInteger("Capture", "Format", -1), 1);
    EXPECT_EQ(ini.ReadInteger("Capture", "LimitKind", -1), 2);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("Capture", "LimitValue", -1), 30);
    EXPECT_EQ(ini.ReadString("Capture", "SubfolderTemplate", ""), "{target}");
    EXPECT_EQ(ini.ReadString("Capture", "FileTemplate", ""), "{target}_A");
    EXPECT_EQ(ini.ReadInteger("View", "FocalLength", -1), 1200);
    EXPECT_FALSE(ini.ReadBool("View", "Debayer", true));
    // The profile itself is as it was.
    EXPECT_EQ(ini.ReadString("Profile.A", "Target", ""), "M31");
    EXPECT_EQ(ini.ReadInteger("Profile.A", "FocalLength", -1), 1200);
}

// SIGTERM during the controller's run stops the sequence without a question and ends with 0.
TEST_F(WholeProgram, TermDuringTheControllersRunEndsItWithoutAQuestion)
{
    const std::string sequence = WriteSequence("Long run", 1000);
    const std::string folder = Dir.File("frames");
    TLoggedChild p;
    ASSERT_TRUE(p.Start(Program(), {"-connect", "sim", "-sequence", sequence, "-capturedir", folder}));
    ASSERT_TRUE(p.WaitUntil([&] { return FitsFilesBelow(folder).size() >= 2; }, 60000)) << p.Output;
    EXPECT_EQ(p.Terminate(), 0) << p.Output;
    EXPECT_TRUE(p.Has("Sequence: the program was asked to close \u2013 the running sequence is stopped.")) << p.Output;
    EXPECT_FALSE(p.Has("Sequence finished: ")) << p.Output;
    EXPECT_FALSE(std::filesystem::exists(Instance()));
    const TQvMemIniFile ini(Cfg());
    EXPECT_TRUE(ini.ValueExists("Window", "Maximized")); // saved by the close
}

// The program on a real X server: its window is mapped with its title, and SIGTERM closes it.
TEST_F(WholeProgram, WindowShowsOnAnXServer)
{
    const std::string xvfb = platform::FindOnSearchPath("xvfb-run");
    const std::string xwininfo = platform::FindOnSearchPath("xwininfo");
    if (xvfb.empty() || xwininfo.empty())
        GTEST_SKIP() << "xvfb-run or xwininfo is not installed";
    TScopedEnv xcb("QT_QPA_PLATFORM", "xcb");
    // The X keyboard library duplicates counted names without a terminator (strndup), which
    // AddressSanitizer's strict string checks report although only the counted bytes are read.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::optional<TScopedEnv> keyboard;
    if (asan && *asan)
        keyboard.emplace("ASAN_OPTIONS", (std::string(asan) + ":strict_string_checks=0").c_str());
    // The shell runs on the X server's display: it waits for the window, then closes the program.
    const std::string script =
        "\"$1\" & p=$!; i=0; while [ $i -lt 300 ]; do "
        "xwininfo -root -tree 2>/dev/null | grep -q '\"OrvoCapture\"' && break; sleep 0.1; i=$((i+1)); done; "
        "echo \"windows $(xwininfo -root -tree | grep -c '\"OrvoCapture\"')\"; "
        "kill -TERM $p; wait $p; echo \"exit code $?\"";
    TLoggedChild p;
    ASSERT_TRUE(p.Start(xvfb, {"-a", "-s", "-screen 0 1280x1024x24", "/bin/sh", "-c", script, "sh", Program()}, true));
    const bool ended = p.WaitUntil([&] { return p.Child.Process->Ended(); }, 60000);
    ASSERT_TRUE(ended) << p.Output;
    p.Drain();
    EXPECT_EQ(p.Child.Process->ExitCode(), 0) << p.Output;
    EXPECT_FALSE(p.Has("windows 0")) << p.Output;
    EXPECT_TRUE(p.Has("windows ")) << p.Output;
    EXPECT_TRUE(p.Has("exit code 0")) << p.Output;
    EXPECT_FALSE(std::filesystem::exists(Instance()));
}

// ./orvo run builds the program (nothing to do in a built tree) and starts it with the further
// arguments.
TEST_F(WholeProgram, OrvoRunStartsTheProgramWithItsArguments)
{
    const std::string build = orvo::testing::BinaryDir();
    const auto upToDate = RunTool({"cmake", "--build", build, "--", "-n"}, {}, 60000);
    if (upToDate.ExitCode != 0 || upToDate.Output.find("no work to do") == std::string::npos)
        GTEST_SKIP() << "the build tree is not fully built: ./orvo run would build it all";
    TScopedEnv buildDir("ORVO_BUILD_DIR", build.c_str());
    const std::string folder = Dir.File("passed on");
    TLoggedChild p;
    ASSERT_TRUE(
        p.Start("/bin/bash", {orvo::testing::SourcePath("orvo"), "run", "orvocapture", "-capturedir", folder}, true));
    ASSERT_TRUE(p.WaitUntil([&] { return p.Has("Capture folder (parameter -capturedir): " + folder); }, 60000))
        << p.Output;
    ASSERT_TRUE(WaitFor([&] { return !FirstLine(Instance()).empty(); }, 30000));
    EXPECT_EQ(p.Terminate(), 0) << p.Output;
    EXPECT_FALSE(std::filesystem::exists(Instance()));
}

// The GUI tour walks every page of the window and every registered dialog at a short pace; the
// layout audit finds nothing, and the tour closes the program.
TEST_F(WholeProgram, GuiTourWalksEveryPageAndDialogWithoutAFinding)
{
    const std::string tour = Dir.File("tour.log");
    const std::string audit = Dir.File("audit.log");
    TScopedEnv tourEnv("ORVO_GUI_TOUR", tour.c_str());
    TScopedEnv auditEnv("ORVO_LAYOUT_AUDIT", audit.c_str());
    TScopedEnv pace("ORVO_GUI_TOUR_MS", "60");
    TLoggedChild p;
    ASSERT_TRUE(p.Start(Program(), {}));
    ASSERT_TRUE(p.WaitUntil([&] { return p.Child.Process->Ended(); }, 60000)) << ReadTextFile(tour);
    EXPECT_EQ(p.Child.Process->ExitCode(), 0) << p.Output;
    const std::string walked = ReadTextFile(tour);
    for (const char* step : {" /Capture\n", " /Devices/Camera\n", " /Devices/Guiding\n", " /Astrometry\n",
                             " /Sequence\n", " /Stretch\n", " /Enhance\n", " dialog Settings\n", " dialog Sensor\n",
                             " dialog Connect\n", " dialog MultiCam\n", " dialog FileStack\n", " end\n"})
        EXPECT_NE(walked.find(step), std::string::npos) << step << "\n" << walked;
    const std::string findings = ReadTextFile(audit);
    size_t count = 0;
    for (const std::string& line : platform::SplitLines(findings))
    {
        if (line.empty() || line.find(" finding(s)") != std::string::npos)
            continue;
        ++count;
        ADD_FAILURE() << line;
    }
    EXPECT_NE(findings.find(std::to_string(count) + " finding(s)"), std::string::npos) << findings;
    EXPECT_FALSE(std::filesystem::exists(Instance()));
}

} // namespace
} // namespace capture
