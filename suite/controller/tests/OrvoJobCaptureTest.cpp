// The capture folder and the camera measurement of a job: the camera program's settings file read
// and written one key at a time, its running state through the runner or its instance file, its
// start with the page's parameters, and measurements with a scripted camera program (built in
// the tests from the camera program's command line: it reads the sequence, writes instance.pid
// and writes frames slowly, with snapshots and unrelated files beside them). The page is a small
// record of texts here; the time of the measurement's start check is a test clock.

#include "suite/controller/OrvoJobCapture.h"

#include "framework/runtime/OrvoPlatform.h"
#include "framework/runtime/OrvoProcess.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Process.h"
#include "services/OrvoStack.h"
#include "suite/controller/tests/OrvoJobRunsFixture.h"
#include "testing/OrvoTesting.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace suite
{
namespace
{

namespace fs = std::filesystem;

using testing::WaitFor;

class JobCaptureTest : public ::testing::Test
{
protected:
    JobCaptureTest() : config_("ORVO_CONFIG_DIR", (dir_ / "config").c_str()), settings_(dir_ / "config/a.cfg")
    {
        fs::create_directories(dir_ / "config");
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "cap");
        settings_.DataDir = dir_ / "data/";
        runner_.Locator().ProgramDir = dir_ / "bin/";
        runner_.Locator().InstallRoot = dir_ / "root/";
        runner_.Locator().DevRoot = dir_ / "dev/";
        runner_.Locator().UsePath = false;
        runner_.LocateAll(nullptr);
        folder_ = dir_ / "cap";
        ctx_.Job = &job_;
        ctx_.Runner = &runner_;
        ctx_.Settings = &settings_;
        ctx_.Log = [this](const std::string& t) { log_.push_back(t); };
        ctx_.Message = [this](TOrvoRunMessage, const std::string& title, const std::string& text)
        { boxes_.push_back(title + "|" + text); };
        ctx_.SetStateLine = [this](const std::string& t) { state_ = t; };
        ctx_.TickMs = [this] { return tick_; };
        ctx_.FolderText = [this] { return folder_; };
        ctx_.ArgsText = [this] { return args_; };
        ctx_.ShowFolder = [this](const std::string& f) { folder_ = f; };
        ctx_.WatchChecked = [this] { return watch_; };
        ctx_.SetWatchBox = [this](bool checked, bool runHandler)
        {
            watch_ = checked;
            if (runHandler)
                WatchChange(ctx_, st_, checked);
        };
        ctx_.ShowRunning = [this](bool running) { shownRunning_.push_back(running); };
        ctx_.StartEvaluation = [this] { ++evaluations_; };
        job_.Folder = dir_ / "job/";
        job_.Name = "Mirror A";
        fs::create_directories(job_.Folder);
    }
    ~JobCaptureTest() override
    {
        runner_.KillAll();
        for (pid_t pid : children_)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    std::string Cfg() const { return dir_ / "config/OrvoCapture.cfg"; }
    std::string Instance() const { return dir_ / "config/OrvoCapture/instance.pid"; }
    // The scripted camera program as the runner's camera program.
    void InstallFake(const std::string& script)
    {
        fs::copy_file(ORVO_FAKE_CAPTURE, dir_ / "bin/orvocapture", fs::copy_options::overwrite_existing);
        orvo::testing::WriteTextFile(dir_ / "bin/script.ini", script);
        runner_.LocateAll(&settings_.Modules);
    }
    // The camera program started by someone else (not through the runner).
    pid_t StartOutside(const std::string& exe, const std::vector<std::string>& args)
    {
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        children_.push_back(pid);
        return pid;
    }
    std::vector<std::string> Lines(const std::string& file) const
    {
        std::vector<std::string> lines;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool LogHas(const std::string& line) const { return std::find(log_.begin(), log_.end(), line) != log_.end(); }
    // Polls as the page does, the module-run step left out.
    void Poll()
    {
        PollCaptureCamera(ctx_, st_);
        PollCaptureWatch(ctx_, st_);
    }
    // A job image whose file tells an exposure.
    void AddExposedImage(const std::string& name, double exposure, std::vector<std::string> extras)
    {
        const std::string file = dir_ / ("img/" + name);
        fs::create_directories(dir_ / "img");
        char card[81];
        std::snprintf(card, sizeof card, "EXPTIME = %20.1f", exposure);
        SaveFloatFits(file, framework::TDoubleMatrix(4, 4, 1.0), {card});
        job_.AddImage(file, extras);
    }

    orvo::testing::TTempDir dir_;
    orvo::testing::TScopedEnv config_;
    TOrvoSettings settings_;
    TOrvoRunner runner_;
    TOrvoJob job_;
    TOrvoCaptureState st_;
    TOrvoCaptureContext ctx_;
    std::vector<std::string> log_, boxes_;
    std::vector<bool> shownRunning_;
    std::string state_, folder_, args_;
    bool watch_ = false;
    uint64_t tick_ = 1000;
    int evaluations_ = 0;
    std::vector<pid_t> children_;
};

TEST_F(JobCaptureTest, TheCameraProgramsFolderIsReadOnlyWhenItsFileChanged)
{
    EXPECT_EQ(CaptureCfgPath(), "");
    settings_.CaptureDir = dir_ / "mine";
    EXPECT_EQ(InitialCaptureFolder(ctx_, st_), dir_ / "mine");
    // The sibling folder's file when the configuration folder has none.
    fs::create_directories(dir_ / "OrvoCapture");
    orvo::testing::WriteTextFile(dir_ / "OrvoCapture/OrvoCapture.cfg", "[Capture]\r\nFolder=/sib\r\n");
    EXPECT_EQ(CaptureCfgPath(), dir_ / "OrvoCapture/OrvoCapture.cfg");
    orvo::testing::WriteTextFile(Cfg(), "[Main]\r\nKeep=1\r\n[Capture]\r\nFolder=" + (dir_ / "cap") + "\r\n");
    EXPECT_EQ(CaptureCfgPath(), Cfg());
    std::string folder;
    bool section = false;
    ReadCaptureFolder(Cfg(), folder, section);
    EXPECT_EQ(folder, dir_ / "cap");
    EXPECT_TRUE(section);
    EXPECT_EQ(InitialCaptureFolder(ctx_, st_), dir_ / "cap");
    EXPECT_EQ(st_.CaptureCfgStamp, framework::FileStamp(Cfg()));

    // Unchanged stamp: nothing read. A changed folder: the edit follows and an active watch
    // restarts on it.
    folder_ = dir_ / "cap";
    fs::create_directories(dir_ / "cap2");
    ASSERT_TRUE(st_.Watch.Start(folder_));
    SyncCaptureDir(ctx_, st_);
    EXPECT_TRUE(log_.empty());
    orvo::testing::WriteTextFile(Cfg(), "[Capture]\r\nFolder=" + (dir_ / "cap2/") + "\r\n");
    SyncCaptureDir(ctx_, st_);
    EXPECT_EQ(folder_, dir_ / "cap2/");
    EXPECT_EQ(settings_.CaptureDir, dir_ / "cap2/");
    EXPECT_EQ(st_.Watch.Folder, dir_ / "cap2/");
    EXPECT_EQ(log_, (std::vector<std::string>{"capture folder changed in OrvoCapture: " + (dir_ / "cap2/")}));
    // The same folder without the trailing delimiter is no change.
    orvo::testing::WriteTextFile(Cfg(), "[Capture]\r\nFolder=" + (dir_ / "cap2") + "\r\n");
    SyncCaptureDir(ctx_, st_);
    EXPECT_EQ(log_.size(), 1u);
    // A folder that has gone: logged, the watch ends.
    orvo::testing::WriteTextFile(Cfg(), "[Capture]\r\nFolder=" + (dir_ / "gone") + "\r\n");
    SyncCaptureDir(ctx_, st_);
    EXPECT_FALSE(st_.Watch.Active);
    EXPECT_TRUE(LogHas("capture folder not found: " + (dir_ / "gone")));

    // Damaged or without [Capture]: ignored, and read again at the next poll (stamp not kept).
    const std::string kept = folder_;
    orvo::testing::WriteTextFile(Cfg(), std::string("\x01\xff[garbage\r\n=x\r\n", 16));
    SyncCaptureDir(ctx_, st_);
    EXPECT_NE(st_.CaptureCfgStamp, framework::FileStamp(Cfg()));
    EXPECT_EQ(folder_, kept);
    fs::remove(Cfg());
    fs::remove_all(dir_ / "OrvoCapture");
    fs::create_directories(Cfg()); // a folder in its place
    SyncCaptureDir(ctx_, st_);
    ReadCaptureFolder(Cfg(), folder, section);
    EXPECT_FALSE(section);
    EXPECT_EQ(folder_, kept);
}

TEST_F(JobCaptureTest, PushWritesOnlyTheFolderAndIsRefusedWhileTheCameraProgramRuns)
{
    orvo::testing::WriteTextFile(Cfg(),
                                 "; own comment\r\n[Main]\r\nKeep=1\r\n[Capture]\r\nFolder=/old\r\nFormat=FITS\r\n");
    folder_ = "  " + (dir_ / "cap") + " ";
    PushCaptureDir(ctx_, st_);
    platform::TMemIniFile ini(Cfg());
    EXPECT_EQ(ini.ReadString("Capture", "Folder", ""), dir_ / "cap");
    EXPECT_EQ(ini.ReadString("Capture", "Format", ""), "FITS");
    EXPECT_EQ(ini.ReadString("Main", "Keep", ""), "1");
    EXPECT_EQ(log_, (std::vector<std::string>{"capture folder of OrvoCapture set: " + (dir_ / "cap")}));
    EXPECT_EQ(st_.CaptureCfgStamp, framework::FileStamp(Cfg()));
    PushCaptureDir(ctx_, st_); // the same folder: nothing written
    EXPECT_EQ(log_.size(), 1u);

    // Another program holds the file's lock: the write waits for it, then changes the one key.
    std::atomic<bool> locked{false};
    std::thread holder(
        [&]
        {
            platform::TFileUpdateLock lock(Cfg());
            locked = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        });
    ASSERT_TRUE(WaitFor([&] { return locked.load(); }));
    folder_ = dir_ / "cap3";
    PushCaptureDir(ctx_, st_);
    holder.join();
    EXPECT_EQ(platform::TMemIniFile(Cfg()).ReadString("Capture", "Folder", ""), dir_ / "cap3");
    EXPECT_EQ(platform::TMemIniFile(Cfg()).ReadString("Main", "Keep", ""), "1");
    folder_ = dir_ / "cap";
    PushCaptureDir(ctx_, st_);

    // Running (started by someone else, found through its instance file): refused, the camera
    // program's folder put back.
    InstallFake("stay=1\n");
    StartOutside(dir_ / "bin/orvocapture", {});
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ / "bin/ready"); }));
    ASSERT_TRUE(CaptureRunning(ctx_));
    folder_ = dir_ / "elsewhere";
    PushCaptureDir(ctx_, st_);
    EXPECT_EQ(folder_, dir_ / "cap");
    EXPECT_EQ(boxes_, (std::vector<std::string>{"Capture folder|OrvoCapture is running - change the capture folder "
                                                "in OrvoCapture (both programs use the same folder)."}));
    EXPECT_EQ(platform::TMemIniFile(Cfg()).ReadString("Capture", "Folder", ""), dir_ / "cap");
}

TEST_F(JobCaptureTest, RunningOnlyForALiveInstanceOfTheCameraProgram)
{
    fs::create_directories(dir_ / "config/OrvoCapture");
    EXPECT_FALSE(CaptureRunning(ctx_));
    // Garbage, a dead process, this process, and a live process of another program.
    orvo::testing::WriteTextFile(Instance(), "garbage\r\n");
    EXPECT_FALSE(CaptureRunning(ctx_));
    const pid_t dead = StartOutside("/bin/true", {});
    ::waitpid(dead, nullptr, 0);
    children_.pop_back();
    orvo::testing::WriteTextFile(Instance(), std::to_string(dead) + "\r\n");
    EXPECT_FALSE(CaptureRunning(ctx_));
    orvo::testing::WriteTextFile(Instance(), std::to_string(::getpid()) + "\r\n");
    EXPECT_FALSE(CaptureRunning(ctx_));
    const pid_t other = StartOutside("/bin/sleep", {"30"});
    ASSERT_TRUE(WaitFor([&] { return framework::ProcessImagePath(other).find("sleep") != std::string::npos; }));
    orvo::testing::WriteTextFile(Instance(), std::to_string(other) + "\r\n");
    EXPECT_FALSE(CaptureRunning(ctx_));

    // The runner's own start counts; the poll shows each change once.
    InstallFake("stay=1\n");
    ASSERT_TRUE(StartCapture(ctx_, st_, {}));
    EXPECT_TRUE(CaptureRunning(ctx_));
    Poll();
    Poll();
    EXPECT_EQ(shownRunning_, (std::vector<bool>{true}));
    // Started: the "Add new images" box is checked and the watch runs.
    EXPECT_TRUE(watch_);
    EXPECT_TRUE(st_.Watch.Active);
    EXPECT_TRUE(settings_.CaptureWatch);
    EXPECT_FALSE(StartCapture(ctx_, st_, {}));
    EXPECT_EQ(boxes_, (std::vector<std::string>{"Capture|OrvoCapture is already running."}));
    runner_.Kill(uint32_t(TOrvoModuleId::omOrvoCapture));
    ASSERT_TRUE(WaitFor([&] { return !runner_.Running(uint32_t(TOrvoModuleId::omOrvoCapture)); }));
    fs::remove(Instance());
    Poll();
    EXPECT_EQ(shownRunning_, (std::vector<bool>{true, false}));
}

TEST_F(JobCaptureTest, ArgumentsGetTheFolderOnlyWhenTheyLackIt)
{
    InstallFake("frames=0\n");
    struct Case
    {
        const char* Args;
        std::vector<std::string> Expected;
    } cases[] = {
        {"-connect sim -live", {"-connect", "sim", "-live", "-capturedir", folder_, "-x"}},
        {"-capturedir \"/my dir\" -live", {"-capturedir", "/my dir", "-live", "-x"}},
        {"-CaptureDir=/d", {"-CaptureDir=/d", "-x"}},
    };
    for (const Case& c : cases)
    {
        args_ = c.Args;
        fs::remove(dir_ / "bin/done");
        ASSERT_TRUE(StartCapture(ctx_, st_, {"-x"})) << c.Args;
        ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ / "bin/done"); })) << c.Args;
        EXPECT_EQ(Lines(dir_ / "bin/args.txt"), c.Expected) << c.Args;
        ASSERT_TRUE(WaitFor([&] { return !runner_.Running(uint32_t(TOrvoModuleId::omOrvoCapture)); }));
    }
    // A program that cannot start: its error in a box.
    fs::remove(dir_ / "bin/orvocapture");
    runner_.LocateAll(nullptr);
    boxes_.clear();
    EXPECT_FALSE(StartCapture(ctx_, st_, {}));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].rfind("Capture|", 0), 0u);
}

TEST_F(JobCaptureTest, MeasureTakesCompleteFramesOfTheSequenceInNaturalOrder)
{
    // Three old images with extras; the fourth frame gets none.
    AddExposedImage("a.fits", 0, {"Side=intra"});
    AddExposedImage("b.fits", 2.5, {"Side=extra"});
    AddExposedImage("c.fits", 4, {"Side=intra", "Label=x"});
    InstallFake("frames=5\nhold=1\nsnapshot=1\nother=1\nparts=2\npartms=10\n");
    settings_.Modules = {"OrvoIF=" + (dir_ / "bin/orvocapture")};
    runner_.LocateAll(&settings_.Modules);
    StartMeasure(ctx_, st_, true, TOrvoModuleId::omIF, 4);
    ASSERT_TRUE(st_.Measuring) << (boxes_.empty() ? "" : boxes_.back());
    const std::string seq = job_.Folder + "capture/measure.tkseq";
    EXPECT_TRUE(
        LogHas("measure: sequence " + seq + " - 4 light frame(s), exposure 2.5 s (from the images of the job)"));
    EXPECT_TRUE(LogHas("measure: the sequence starts when the camera is connected (Parameters e.g. -connect NAME)"));
    EXPECT_TRUE(LogHas("measure started: 4 image(s) into the job, then OrvoIF"));
    EXPECT_EQ(st_.MeasurePrefix, "Mirror A_Light_");
    EXPECT_EQ(state_, "Measure: 0 of 4 new image(s) in " + folder_);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ / "bin/partial"); }));
    EXPECT_EQ(Lines(dir_ / "bin/args.txt"), (std::vector<std::string>{"-capturedir", folder_, "-sequence", seq}));
    EXPECT_EQ(Lines(dir_ / "bin/sequence.txt"),
              (std::vector<std::string>{"target=Mirror A", "count=4", "exposure=2.5"}));

    // The first frame is half written: one poll sees it, the next sees it grown, only the one
    // after that takes it.
    Poll();
    orvo::testing::WriteTextFile(dir_ / "bin/go", "go");
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ / "bin/done"); }));
    Poll();
    EXPECT_TRUE(st_.MeasureFiles.empty());
    EXPECT_TRUE(LogHas("measure: 2 other new file(s) in the capture folder ignored")) << log_.back();
    Poll();
    EXPECT_EQ(evaluations_, 1);
    EXPECT_FALSE(st_.Measuring);
    ASSERT_EQ(st_.MeasureFiles.size(), 5u);
    ASSERT_EQ(job_.Images.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(job_.ImageFullPath(i), folder_ + "/Light/Mirror A_Light_2.5s_000" + std::to_string(i + 1) + ".fits");
    EXPECT_EQ(job_.Images[0].Extras, (std::vector<std::string>{"Side=intra"}));
    EXPECT_EQ(job_.Images[2].Extras, (std::vector<std::string>{"Side=intra", "Label=x"}));
    EXPECT_TRUE(job_.Images[3].Extras.empty());
    EXPECT_EQ(job_.State, "captured");
    EXPECT_EQ(platform::TMemIniFile(job_.JobIniPath()).ReadString("Job", "State", ""), "captured");
    EXPECT_TRUE(LogHas("measure: 5 of 4 image(s)"));
    EXPECT_TRUE(LogHas("measure: 4 image(s) put into the job, evaluation follows"));
    EXPECT_FALSE(st_.Watch.Active);
    // Nothing is counted twice: the frames are known to the watch.
    Poll();
    EXPECT_EQ(job_.Images.size(), 4u);
}

TEST_F(JobCaptureTest, ACameraProgramWithoutEndGivesTheCountAndNoMore)
{
    InstallFake("endless=1\nburst=1\npartms=20\n");
    settings_.Modules = {"OrvoIF=" + (dir_ / "bin/orvocapture")};
    runner_.LocateAll(&settings_.Modules);
    StartMeasure(ctx_, st_, true, TOrvoModuleId::omIF, 3);
    ASSERT_TRUE(st_.Measuring);
    ASSERT_TRUE(WaitFor(
        [&]
        {
            Poll();
            return !st_.Measuring;
        }));
    EXPECT_EQ(evaluations_, 1);
    ASSERT_EQ(job_.Images.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(platform::ExtractFileName(job_.ImageFullPath(i)),
                  "Mirror A_Light_0.1s_000" + std::to_string(i + 1) + ".fits");
    Poll();
    EXPECT_EQ(job_.Images.size(), 3u);
}

TEST_F(JobCaptureTest, MeasureStopsAndItsRefusals)
{
    InstallFake("frames=0\n");
    // No analyser executable, then no capture folder.
    StartMeasure(ctx_, st_, true, TOrvoModuleId::omIF, 4);
    settings_.Modules = {"OrvoIF=" + (dir_ / "bin/orvocapture")};
    runner_.LocateAll(&settings_.Modules);
    folder_ = "";
    StartMeasure(ctx_, st_, true, TOrvoModuleId::omIF, 4);
    folder_ = dir_ / "file";
    orvo::testing::WriteTextFile(folder_, "x");
    StartMeasure(ctx_, st_, true, TOrvoModuleId::omIF, 4);
    EXPECT_EQ(boxes_, (std::vector<std::string>{"Measure|OrvoIF (interferograms) was not found (page Modules).",
                                                "Measure|Choose the capture folder of OrvoCapture first.",
                                                "Measure|Choose the capture folder of OrvoCapture first."}));
    EXPECT_FALSE(st_.Measuring);

    // The user's own sequence: started with it, no sequence written, every frame but snapshots.
    folder_ = dir_ / "cap";
    args_ = "-sequence /my.tkseq";
    StartMeasure(ctx_, st_, true, TOrvoModuleId::omIF, 4);
    ASSERT_TRUE(st_.Measuring);
    EXPECT_EQ(st_.MeasurePrefix, "");
    EXPECT_FALSE(fs::exists(job_.Folder + "capture/measure.tkseq"));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ / "bin/done"); }));
    EXPECT_EQ(Lines(dir_ / "bin/args.txt"),
              (std::vector<std::string>{"-sequence", "/my.tkseq", "-capturedir", folder_}));
    // The program has ended: after more than 10 s on the clock the measurement stops.
    ASSERT_TRUE(WaitFor([&] { return !runner_.Running(uint32_t(TOrvoModuleId::omOrvoCapture)); }));
    tick_ += 10000;
    Poll();
    EXPECT_TRUE(st_.Measuring);
    tick_ += 1;
    Poll();
    EXPECT_FALSE(st_.Measuring);
    EXPECT_EQ(state_, "Measure stopped - OrvoCapture is not running (0 of 4 images).");
    EXPECT_TRUE(LogHas(state_));

    // Stop during the wait.
    InstallFake("frames=0\nstay=1\n");
    args_.clear();
    job_.Images.clear();
    StartMeasure(ctx_, st_, true, TOrvoModuleId::omIF, 2);
    EXPECT_TRUE(LogHas("measure: sequence " + job_.Folder +
                       "capture/measure.tkseq - 2 light frame(s), exposure 0 s (the images of the job do not tell it - "
                       "change it in OrvoCapture)"));
    ASSERT_TRUE(st_.Measuring) << (boxes_.empty() ? "" : boxes_.back()) << log_.back();
    StopMeasure(ctx_, st_, "Measure stopped");
    EXPECT_EQ(state_, "Measure stopped (0 of 2 images).");
    EXPECT_FALSE(st_.Watch.Active);

    // Already running: nothing started, no sequence; any four frames but snapshots count.
    fs::remove(job_.Folder + "capture/measure.tkseq");
    log_.clear();
    StartMeasure(ctx_, st_, true, TOrvoModuleId::omIF, 4);
    EXPECT_FALSE(fs::exists(job_.Folder + "capture/measure.tkseq"));
    EXPECT_TRUE(LogHas("measure: OrvoCapture is already running - capture 4 image(s) there (folder " + folder_ + ")"));
    EXPECT_EQ(st_.MeasurePrefix, "");
    fs::create_directories(folder_ + "/n");
    for (const char* name : {"x10.fits", "x9.fits", "x_snapshot.png", "x1.png", "x2.tif"})
        orvo::testing::WriteTextFile(folder_ + "/n/" + name, "frame");
    Poll();
    Poll();
    EXPECT_EQ(evaluations_, 1);
    ASSERT_EQ(job_.Images.size(), 4u);
    EXPECT_EQ(platform::ExtractFileName(job_.ImageFullPath(0)), "x1.png");
    EXPECT_EQ(platform::ExtractFileName(job_.ImageFullPath(3)), "x10.fits");
}

TEST_F(JobCaptureTest, NewImagesJoinTheJobWhileTheBoxIsChecked)
{
    job_.Images.clear();
    folder_ = dir_ / "missing";
    WatchChange(ctx_, st_, (watch_ = true));
    EXPECT_FALSE(watch_);
    EXPECT_FALSE(settings_.CaptureWatch);
    EXPECT_EQ(log_, (std::vector<std::string>{"capture folder not found: " + (dir_ / "missing")}));
    folder_ = dir_ / "cap";
    orvo::testing::WriteTextFile(folder_ + "/old.fits", "old");
    WatchChange(ctx_, st_, (watch_ = true));
    EXPECT_TRUE(settings_.CaptureWatch);
    EXPECT_TRUE(LogHas("watching " + folder_ + "/"));
    // A camera program that writes fifty frames in one poll.
    fs::create_directories(folder_ + "/d/e");
    for (int i = 50; i >= 1; --i)
        orvo::testing::WriteTextFile(folder_ + "/d/e/f" + std::to_string(i) + ".fits", "frame");
    orvo::testing::WriteTextFile(folder_ + "/empty.fits", "");
    Poll();
    EXPECT_TRUE(job_.Images.empty());
    Poll();
    ASSERT_EQ(job_.Images.size(), 50u);
    EXPECT_EQ(platform::ExtractFileName(job_.ImageFullPath(0)), "f1.fits");
    EXPECT_EQ(platform::ExtractFileName(job_.ImageFullPath(49)), "f50.fits");
    EXPECT_TRUE(LogHas("50 new image(s) from the capture folder"));
    TOrvoJob saved;
    std::string error;
    ASSERT_TRUE(saved.Load(job_.Folder, error)) << error;
    EXPECT_EQ(saved.Images.size(), 50u);
    Poll();
    EXPECT_EQ(job_.Images.size(), 50u);

    // The folder deleted, or replaced by a file: the poll takes nothing and the job stays.
    fs::remove_all(folder_);
    Poll();
    orvo::testing::WriteTextFile(folder_, "now a file");
    Poll();
    EXPECT_EQ(job_.Images.size(), 50u);
    // Unchecked: the watch ends.
    WatchChange(ctx_, st_, (watch_ = false));
    EXPECT_FALSE(st_.Watch.Active);
    EXPECT_FALSE(settings_.CaptureWatch);
}

} // namespace
} // namespace suite
