/*
 * Gives each test a complete setting for job runs that needs no window, no user and no installed
 * module. A test calls InstallFake with a script, starts a run with ctx_ and state_, and drives it
 * with PollUntilEnded, which calls PollRun until the run kind is back to none. What the run
 * reports is collected in log_, messages_ and stateLine_, while answers_, setError_, storeOk_ and
 * tick_, set beforehand, steer how the context replies. The context holds pointers to the
 * fixture's members and callbacks that capture the fixture, so it must not outlive it.
 */
#pragma once
// A job in a scratch data folder, the module runner with a scripted analyser (or the real
// OrvoIF) installed through the settings' module list, set adapters that write and read a small
// set of the job's images, and a run context whose messages, questions, log and state line are
// recorded. The clock of the runs is a number the test moves on.

#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "suite/controller/OrvoJobRuns.h"
#include "testing/OrvoTesting.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace suite::testing
{

constexpr TOrvoModuleId kIF = TOrvoModuleId::omIF;

// Measures real time, independent of the test's own tick_. The condition is tested before the
// deadline, so it is checked at least once even with a timeout of 0.
template <class Pred> bool WaitFor(Pred pred, int timeoutMs = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The set of the tests: the images' full paths under [Images].
inline bool WriteTestSet(TOrvoJob& job, TOrvoModuleId module, std::string& setPath, std::string& error)
{
    // The file extension comes from the module table, and ModuleFromSetFile below recognises a set
    // by it.
    setPath = job.SetsDir() + "job" + ModuleTable(module).SetExt;
    std::string text = "[Images]\r\nCount=" + std::to_string(job.Images.size()) + "\r\n";
    for (int32_t i = 0; i < int32_t(job.Images.size()); ++i)
        text += "File" + std::to_string(i) + "=" + job.ImageFullPath(i) + "\r\n";
    std::ofstream out(setPath, std::ios::binary);
    out << text;
    if (!out)
        error = "cannot write " + setPath;
    return bool(out);
}

inline bool ReadTestSet(TOrvoJob& job, const std::string& setPath, std::string& error)
{
    // A set containing the word "broken" plays the unreadable one. The check comes before any
    // change, so a failed read leaves the job as it was.
    const std::string text = orvo::testing::ReadTextFile(setPath);
    if (text.find("broken") != std::string::npos)
    {
        error = "not a set: " + setPath;
        return false;
    }
    const platform::TMemIniFile ini(setPath);
    // The source folder is cleared with the images; the full paths of the set must not be judged
    // against the folder of the earlier list.
    job.Images.clear();
    job.SourceDir.clear();
    const int32_t count = ini.ReadInteger("Images", "Count", 0);
    for (int32_t i = 0; i < count; ++i)
        job.AddImage(ini.ReadString("Images", "File" + std::to_string(i), ""), {});
    // The module name and one section are what JobHasStoredSetFor looks for, so after a read the
    // job counts as having a stored set.
    job.SetModule = "OrvoIF";
    job.SetSection("Method").Values = {{"Fringes", "fft"}};
    job.Profile = DefaultProfile();
    // The profile from the set has no name, so a name found after the read can only come from the
    // merge with the kept profile.
    job.Profile.Name = "";
    job.Profile.DiameterMm = 250;
    job.CalibMasters = {};
    return true;
}

class JobRunsTest : public ::testing::Test
{
protected:
    JobRunsTest() : settings_(dir_ / "OrvoAnalyser.cfg")
    {
        std::filesystem::create_directories(dir_ / "m");
        std::filesystem::create_directories(dir_ / "img");
        settings_.DataDir = dir_ / "data/";
        settings_.CloseTimeoutSec = 10;
        // The search places all lie in the scratch folder and the PATH is off, so a module
        // installed on the machine cannot slip into a test.
        runner_.Locator().ProgramDir = dir_ / "bin/";
        runner_.Locator().InstallRoot = dir_ / "root/";
        runner_.Locator().DevRoot = dir_ / "dev/";
        runner_.Locator().UsePath = false;
        runner_.OnLog = [this](const std::string& m) { runnerLog_.push_back(m); };
        std::string error;
        // EXPECT and not ASSERT, because ASSERT returns from the function and does not compile in
        // a constructor.
        EXPECT_TRUE(job_.CreateFolder(settings_.DataDir, "runs", error)) << error;
        for (const char* name : {"a.png", "b.png"})
        {
            orvo::testing::WriteTextFile(dir_ / (std::string("img/") + name), name);
            job_.AddImage(dir_ / (std::string("img/") + name), {});
        }
        job_.Module = "OrvoIF";
        EXPECT_TRUE(job_.Save(error)) << error;

        ctx_.Job = &job_;
        ctx_.Runner = &runner_;
        ctx_.Settings = &settings_;
        ctx_.Sets.WriteJobModuleSet =
            [this](TOrvoJob& job, TOrvoModuleId module, std::string& setPath, std::string& error)
        {
            // A test sets setError_ to let the writing of the set fail with this text, before any
            // file is made.
            if (!setError_.empty())
            {
                error = setError_;
                return false;
            }
            return WriteTestSet(job, module, setPath, error);
        };
        ctx_.Sets.JobHasStoredSetFor = [](const TOrvoJob& job, TOrvoModuleId module)
        { return job.SetModule == ModuleTable(module).Name && !job.SetSections.empty(); };
        ctx_.Sets.ReadSetIntoJob = ReadTestSet;
        ctx_.Sets.MergeImagesAfterSet =
            [](TOrvoJob& job, const TOrvoJobImages& kept, const std::vector<std::string>& keptPaths)
        {
            int32_t count = 0;
            for (size_t i = 0; i < kept.size(); ++i)
            {
                // Only images rejected by hand or stacked are carried over; the others count as
                // dropped if the new set does not name them. Both lists are parallel, so
                // keptPaths[i] belongs to kept[i].
                if (kept[i].Use != TOrvoImageUse::oiuRejectedManual && kept[i].Use != TOrvoImageUse::oiuStacked)
                    continue;
                const int32_t index = job.AddImage(keptPaths[i], kept[i].Extras);
                job.Images[size_t(index)].Use = kept[i].Use;
                ++count;
            }
            return count;
        };
        ctx_.Sets.ModuleFromSetFile = [](const std::string& setPath, TOrvoModuleId& module)
        {
            // The module is set even when the result is false; callers have to go by the return
            // value.
            module = kIF;
            return platform::ExtractFileExt(setPath) == ".ifset";
        };
        ctx_.Sets.MergeProfileFromSet = [](TOrvoModuleId, const TOrvoProfile& kept, const TOrvoProfile& fromSet)
        {
            TOrvoProfile merged = fromSet;
            merged.Name = kept.Name;
            return merged;
        };
        ctx_.Log = [this](const std::string& text) { log_.push_back(text); };
        ctx_.SetStateLine = [this](const std::string& text) { stateLine_ = text; };
        ctx_.Message = [this](TOrvoRunMessage kind, const std::string& title, const std::string& text)
        { messages_.push_back(std::to_string(int(kind)) + "|" + title + "|" + text); };
        ctx_.AskYes = [this](const std::string& title, const std::string& text, bool warning)
        {
            messages_.push_back(std::string(warning ? "warn?" : "ask?") + "|" + title + "|" + text);
            // Each question uses up one answer, and a question beyond the prepared ones is
            // answered with no.
            const bool yes = !answers_.empty() && answers_.front();
            if (!answers_.empty())
                answers_.pop_front();
            return yes;
        };
        ctx_.StoreJob = [this](bool)
        {
            std::string error;
            // With storeOk_ false the save is not even tried, so the file on disk stays as it was.
            return storeOk_ && job_.Save(error);
        };
        ctx_.TickMs = [this] { return tick_; };
        // A fixed date makes texts and names built from the time the same in each run.
        ctx_.Now = [] { return platform::EncodeDateTime(2026, 3, 14, 21, 5, 9, 0); };
        // The test's own process, which is certain to be alive during the test.
        ctx_.ProcessId = int32_t(::getpid());
    }

    ~JobRunsTest() override
    {
        // Detached first because runnerLog_ is declared after runner_ and is thus destroyed before
        // it; a message from the runner's destructor would otherwise write into a dead list.
        runner_.OnLog = nullptr;
        runner_.KillAll();
    }

    // The scripted analyser as `module`, found through the settings' module list.
    void InstallFake(const std::string& script, TOrvoModuleId module = kIF)
    {
        const std::string exe = dir_ / ("m/" + ModuleTable(module).ExeLinux);
        // Overwriting lets one test install the analyser a second time.
        std::filesystem::copy_file(ORVO_FAKE_ANALYSER, exe, std::filesystem::copy_options::overwrite_existing);
        Script(script);
        settings_.Modules = {ModuleTable(module).Name + "=" + exe};
        // Must follow the new module list, which is where the runner learns the path.
        runner_.LocateAll(&settings_.Modules);
    }
    void Script(const std::string& text)
    {
        orvo::testing::WriteTextFile(dir_ / "m/script.ini", text);
        // An old marker would make FakeReady true before the analyser started with the new script
        // has come up.
        std::filesystem::remove(dir_ / "m/ready");
    }
    std::vector<std::string> FakeArgs() const
    {
        std::vector<std::string> lines;
        std::ifstream in(dir_ / "m/args.txt");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool FakeReady() const { return std::filesystem::exists(dir_ / "m/ready"); }
    // Polls the run until it has ended.
    bool PollUntilEnded(int timeoutMs = 20000)
    {
        return WaitFor(
            [&]
            {
                // The tick is not moved here, so time limits counted with TickMs do not run out
                // unless the test changes tick_.
                PollRun(ctx_, state_);
                return state_.RunKind == TOrvoRunKind::rkNone;
            },
            timeoutMs);
    }
    bool Logged(const std::string& line) const { return std::find(log_.begin(), log_.end(), line) != log_.end(); }
    std::string OutDir() const { return job_.ModuleOutDir("OrvoIF"); }
    // The delimiter is removed first so that the suffix joins the folder name: "x/" gives "x.run/"
    // beside it, not "x/.run/" inside it.
    std::string RunDir() const { return platform::ExcludeTrailingPathDelimiter(OutDir()) + ".run/"; }
    // Reads the file anew on each call and so shows what was really saved, not the job in memory.
    platform::TMemIniFile JobIni() const { return platform::TMemIniFile(job_.JobIniPath()); }

    // Has to stay the first member: settings_ is built from its path, and it is destroyed last,
    // after all that uses the folder.
    orvo::testing::TTempDir dir_;
    TOrvoSettings settings_;
    TOrvoRunner runner_;
    TOrvoJob job_;
    TOrvoRunState state_;
    TOrvoRunContext ctx_;
    std::vector<std::string> log_, runnerLog_, messages_;
    std::string stateLine_;
    std::deque<bool> answers_;
    std::string setError_;
    bool storeOk_ = true;
    uint64_t tick_ = 1000000;
};

} // namespace suite::testing
