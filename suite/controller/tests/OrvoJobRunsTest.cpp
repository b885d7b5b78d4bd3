// The module runs of a job with the scripted analyser: the command lines, the refusals before a
// start, interactive results and the set taken back, setup instead of batch, the time limit and
// the forced end on the test's clock, and the outcomes of a batch in job.ini, the state line,
// the log and the folders; a result that job.ini did not take (a full disk, a read-only job
// folder), a controller killed at each step of moving a batch's outputs into place, and output
// folders that are not the job's (behind a linked out folder, or left where a move was expected).

#include "framework/runtime/OrvoProcess.h"
#include "platform/os/tests/WriteFaults.h"
#include "suite/controller/tests/OrvoJobRunsFixture.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <linux/capability.h>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

namespace suite::testing
{
namespace
{

namespace fs = std::filesystem;

TEST_F(JobRunsTest, CommandLinesOfOpenSetupAndBatch)
{
    InstallFake("result=ok\n");
    const std::string pid = "--parent-pid=" + std::to_string(::getpid());
    const std::string set = job_.SetsDir() + "job.ifset";
    const std::string out = platform::ExcludeTrailingPathDelimiter(OutDir());
    const std::string exe = dir_ / "m/OrvoIF";
    struct Case
    {
        bool batch, setup;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {false, false, {"--job=" + set, "--out=" + out, pid}},
        {false, true, {"--job=" + set, "--out=" + out, pid, "--setup"}},
        {true, false, {"--job=" + set, "--out=" + out + ".run", "--batch", pid}},
    };
    for (const Case& c : cases)
    {
        // What an earlier run left: a result and a stop request in the module's folder, old files
        // in the batch folder.
        fs::create_directories(OutDir());
        fs::create_directories(RunDir());
        orvo::testing::WriteTextFile(OutDir() + "result.ini", "[Result]\n");
        orvo::testing::WriteTextFile(OutDir() + "stop", "stop\n");
        orvo::testing::WriteTextFile(RunDir() + "left.txt", "x");
        runnerLog_.clear();
        Script("result=ok\n");
        const bool started =
            c.batch ? StartBatch(ctx_, state_, true, kIF) : OpenInModule(ctx_, state_, true, kIF, c.setup);
        ASSERT_TRUE(started) << (messages_.empty() ? "" : messages_.back());
        ASSERT_TRUE(WaitFor([&] { return FakeReady(); }));
        EXPECT_EQ(FakeArgs(), c.args);
        std::string line = "OrvoIF (interferograms) started (pid " + std::to_string(runner_.Process(2).Pid()) +
                           "): " + framework::QuoteArgument(exe);
        for (const std::string& a : c.args)
            line += " " + framework::QuoteArgument(a);
        ASSERT_FALSE(runnerLog_.empty());
        EXPECT_EQ(runnerLog_.front(), line);
        if (c.batch)
        {
            EXPECT_FALSE(fs::exists(RunDir() + "left.txt"));
            EXPECT_EQ(stateLine_, "Evaluating in OrvoIF ...");
            EXPECT_EQ(log_.back(), "batch in OrvoIF (interferograms): " + set + " -> " + OutDir());
            EXPECT_EQ(job_.State, "running");
        }
        else
        {
            EXPECT_FALSE(fs::exists(OutDir() + "result.ini"));
            EXPECT_FALSE(fs::exists(OutDir() + "stop"));
            EXPECT_EQ(log_.back(), c.setup ? "the job has no settings of the method: OrvoIF (interferograms) opened to "
                                             "complete them: " +
                                                 set
                                           : "opened in OrvoIF (interferograms): " + set);
            EXPECT_EQ(stateLine_, c.setup ? "Complete the test parameters in OrvoIF and Analyze there - the set is "
                                            "taken over when the module is closed"
                                          : "Open in OrvoIF (Save set there to keep the changes)");
            runner_.Close(2, 0);
        }
        ASSERT_TRUE(PollUntilEnded());
    }
}

TEST_F(JobRunsTest, RefusalsBeforeAStartInOrder)
{
    InstallFake("hang=1\n");
    std::string set;
    TOrvoRunContext none = ctx_;
    none.Job = nullptr;
    EXPECT_FALSE(PrepareModuleRun(none, true, kIF, set));
    EXPECT_EQ(messages_.back(), "0|Job|Create or open a job first (New, Open, From set).");
    messages_.clear();
    EXPECT_FALSE(PrepareModuleRun(ctx_, false, kIF, set));
    EXPECT_TRUE(messages_.empty());
    storeOk_ = false;
    EXPECT_FALSE(PrepareModuleRun(ctx_, true, kIF, set));
    EXPECT_TRUE(messages_.empty());
    storeOk_ = true;

    fs::remove(dir_ / "img/b.png");
    answers_ = {false};
    EXPECT_FALSE(PrepareModuleRun(ctx_, true, kIF, set));
    EXPECT_EQ(messages_.back(), "warn?|Job|Some images are missing or changed. Continue?");
    orvo::testing::WriteTextFile(dir_ / "img/b.png", "b.png");
    job_.CheckImages();

    EXPECT_FALSE(PrepareModuleRun(ctx_, true, TOrvoModuleId::omSH, set));
    EXPECT_EQ(messages_.back(), "2|Job|OrvoSHartman (Shack-Hartmann) was not found (page Modules).");

    std::string error;
    ASSERT_TRUE(runner_.Start(2, {}, error)) << error;
    EXPECT_FALSE(PrepareModuleRun(ctx_, true, kIF, set));
    EXPECT_EQ(messages_.back(), "0|Job|OrvoIF (interferograms) is running - close it first.");
    runner_.Kill(2);

    setError_ = "no room";
    EXPECT_FALSE(StartBatch(ctx_, state_, true, kIF));
    EXPECT_EQ(messages_.back(), "2|Job|Set not written: no room");
    EXPECT_EQ(state_.RunKind, TOrvoRunKind::rkNone);
    EXPECT_FALSE(fs::exists(RunDir()));
    setError_.clear();
    EXPECT_TRUE(PrepareModuleRun(ctx_, true, kIF, set));
    EXPECT_EQ(set, job_.SetsDir() + "job.ifset");
}

TEST_F(JobRunsTest, InteractiveRunTakesEveryResultAndASavedSet)
{
    InstallFake("twice=1\nrms=20\nsaveset=1\n");
    ASSERT_TRUE(OpenInModule(ctx_, state_, true, kIF, false));
    ASSERT_TRUE(WaitFor(
        [&]
        {
            PollRun(ctx_, state_);
            return job_.ResultValue("RmsNm") == "21";
        }));
    const auto done =
        std::count_if(log_.begin(), log_.end(), [](const std::string& l) { return l.rfind("OrvoIF: Done: ", 0) == 0; });
    EXPECT_GE(done, 1);
    EXPECT_LE(done, 2);
    EXPECT_EQ(JobIni().ReadString("Result", "RmsNm", ""), "21");
    // Closed by the controller (SIGTERM): the module saves its set, and the job takes it over.
    runner_.Close(2, 0);
    ASSERT_TRUE(PollUntilEnded());
    EXPECT_TRUE(Logged("set taken over from " + job_.SetsDir() + "job.ifset"));
    EXPECT_EQ(stateLine_, "OrvoIF closed");
    EXPECT_EQ(job_.SetModule, "OrvoIF");

    // A module closed without saving the set: nothing is read back.
    log_.clear();
    Script("saveset=0\n");
    ASSERT_TRUE(OpenInModule(ctx_, state_, true, kIF, false));
    ASSERT_TRUE(WaitFor([&] { return FakeReady(); }));
    runner_.Close(2, 0);
    ASSERT_TRUE(PollUntilEnded());
    for (const std::string& line : log_)
        EXPECT_EQ(line.find("set taken over"), std::string::npos) << line;
}

TEST_F(JobRunsTest, SetupInsteadOfBatchWithoutTheMethodsSettings)
{
    InstallFake("result=ok\n");
    job_.SetModule = "OrvoRonchi";
    job_.SetSection("Ronchi").Values = {{"Lines", "100"}};
    answers_ = {false};
    RunBatchOrSetup(ctx_, state_, true, kIF);
    EXPECT_EQ(messages_.back(),
              "ask?|Evaluate|The job has the settings of the method of OrvoRonchi, not of OrvoIF. OrvoIF opens to "
              "complete its settings (they replace those of OrvoRonchi when the module is closed). Continue?");
    EXPECT_EQ(state_.RunKind, TOrvoRunKind::rkNone);
    EXPECT_FALSE(runner_.Running(2));

    answers_ = {true};
    RunBatchOrSetup(ctx_, state_, true, kIF);
    ASSERT_EQ(state_.RunKind, TOrvoRunKind::rkOpen);
    ASSERT_TRUE(WaitFor([&] { return FakeReady(); }));
    EXPECT_EQ(FakeArgs().back(), "--setup");
    runner_.Close(2, 0);
    ASSERT_TRUE(PollUntilEnded());

    // With the method's settings of the module the button evaluates.
    job_.SetModule = "OrvoIF";
    messages_.clear();
    Script("result=ok\n");
    RunBatchOrSetup(ctx_, state_, true, kIF);
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(state_.RunKind, TOrvoRunKind::rkBatch);
    ASSERT_TRUE(PollUntilEnded());
}

TEST_F(JobRunsTest, TimeLimitStopAndForcedEndOnTheClock)
{
    InstallFake("hang=1\nstop=ignore\nterm=ignore\n");
    settings_.BatchTimeoutMin = 1;
    const uint64_t start = tick_;
    ASSERT_TRUE(StartBatch(ctx_, state_, true, kIF));
    ASSERT_TRUE(WaitFor([&] { return FakeReady(); }));
    const std::string stop = RunDir() + "stop";
    tick_ = start + 60000;
    PollRun(ctx_, state_);
    EXPECT_FALSE(fs::exists(stop));
    settings_.BatchTimeoutMin = 0;
    tick_ = start + 100 * 60000;
    PollRun(ctx_, state_);
    EXPECT_FALSE(fs::exists(stop));
    settings_.BatchTimeoutMin = 1;
    tick_ = start + 60001;
    PollRun(ctx_, state_);
    EXPECT_TRUE(fs::exists(stop));
    EXPECT_TRUE(Logged("batch: time limit 1 min exceeded"));
    EXPECT_EQ(log_.back(), "stop requested: " + stop);
    EXPECT_EQ(stateLine_, "Stopping ...");
    // A second press writes the file again and keeps the first time.
    fs::remove(stop);
    tick_ = start + 65000;
    StopRun(ctx_, state_);
    EXPECT_TRUE(fs::exists(stop));
    EXPECT_EQ(state_.StopTick, start + 60001);
    tick_ = start + 60001 + 10000;
    PollRun(ctx_, state_);
    EXPECT_FALSE(state_.Killed);
    EXPECT_TRUE(runner_.Running(2));
    tick_ += 1;
    PollRun(ctx_, state_);
    EXPECT_TRUE(Logged("OrvoIF (interferograms) did not stop within 10 s - ended"));
    ASSERT_TRUE(PollUntilEnded());
    EXPECT_TRUE(state_.Killed);
    EXPECT_EQ(job_.State, "failed");
    EXPECT_EQ(JobIni().ReadString("Result", "ExitCode", ""), "1");
}

TEST_F(JobRunsTest, OutcomesOfABatch)
{
    struct Case
    {
        const char* name;
        const char* script;
        bool earlierFolder;
        bool earlierResult;
        bool renameFails;
        const char* state;
        const char* exitCode;
        const char* rms;
        const char* outputsIn; // "final", "run" or "stamped"
    };
    const Case cases[] = {
        {"ok over an earlier folder", "result=ok\nrms=12.5\n", true, false, false, "done", "0", "12.5", "final"},
        {"ok", "result=ok\nrms=7\n", false, false, false, "done", "0", "7", "final"},
        {"failed, earlier result kept", "result=failed\nexit=1\n", true, true, false, "done", "0", "99", "run"},
        {"failed", "result=failed\nexit=1\n", false, false, false, "failed", "1", "", "run"},
        {"exit 0 without result.ini", "result=none\n", false, false, false, "failed", "1", "", "run"},
        {"half a result.ini", "result=half\n", false, false, false, "failed", nullptr, "", "run"},
        {"output folder deleted", "result=ok\nrmout=1\n", false, false, false, "failed", "1", "", "run"},
        {"outputs cannot be moved", "result=ok\nrms=3\n", true, false, true, "done", "0", "3", "stamped"},
    };
    InstallFake("result=ok\n");
    const std::string final = platform::ExcludeTrailingPathDelimiter(OutDir());
    const std::string stamped = final + "-260314-210509";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(job_.Folder + "out");
        log_.clear();
        job_.Results.clear();
        job_.State = "new";
        if (c.earlierFolder)
        {
            fs::create_directories(OutDir());
            orvo::testing::WriteTextFile(OutDir() + "earlier.txt", "earlier");
        }
        if (c.earlierResult)
        {
            job_.State = "done";
            job_.Results = {{"Module", "OrvoIF"}, {"RmsNm", "99"}, {"ExitCode", "0"}};
        }
        ctx_.RenameFolder = nullptr;
        if (c.renameFails)
            ctx_.RenameFolder = [final](const std::string& from, const std::string& to)
            {
                if (from == final)
                    return false;
                std::error_code ec;
                fs::rename(from, to, ec);
                return !ec;
            };
        Script(c.script);
        ASSERT_TRUE(StartBatch(ctx_, state_, true, kIF));
        ASSERT_TRUE(PollUntilEnded());
        const platform::TMemIniFile ini = JobIni();
        EXPECT_EQ(ini.ReadString("Job", "State", ""), c.state);
        EXPECT_EQ(job_.State, c.state);
        if (c.exitCode)
        {
            EXPECT_EQ(ini.ReadString("Result", "ExitCode", ""), c.exitCode);
        }
        EXPECT_EQ(ini.ReadString("Result", "RmsNm", ""), c.rms);
        EXPECT_FALSE(fs::exists(final + ".old"));
        const std::string where = std::string(c.outputsIn);
        if (where == "final")
        {
            EXPECT_TRUE(fs::exists(OutDir() + "result.ini"));
            EXPECT_TRUE(fs::exists(OutDir() + "protocol.txt"));
            EXPECT_FALSE(fs::exists(OutDir() + "earlier.txt"));
            EXPECT_FALSE(fs::exists(RunDir()));
            EXPECT_EQ(ini.ReadString("Result", "Protocol", ""), "out/OrvoIF/protocol.txt");
            EXPECT_EQ(stateLine_.rfind("Done: ", 0), 0u) << stateLine_;
            EXPECT_EQ(log_.back(), "OrvoIF: " + stateLine_);
            std::string map;
            const std::vector<std::string> memo = ResultMemoLines(job_, map);
            ASSERT_GE(memo.size(), 3u);
            EXPECT_EQ(memo[0], "OrvoIF, 2026-03-14 21:05:09, exit code 0, job done");
            EXPECT_EQ(memo.back(), "Protocol: " + OutDir() + "protocol.txt");
        }
        else if (where == "run")
        {
            EXPECT_EQ(fs::exists(OutDir() + "earlier.txt"), c.earlierFolder);
            EXPECT_EQ(state_.RunOutDir, RunDir());
            if (c.earlierResult)
            {
                EXPECT_EQ(stateLine_.rfind("Failed (exit code 1): ", 0), 0u) << stateLine_;
                EXPECT_NE(stateLine_.find(" - the previous result kept"), std::string::npos) << stateLine_;
                EXPECT_EQ(log_.back(), "OrvoIF: " + stateLine_ + " (outputs in " + RunDir() + ")");
            }
            else
                EXPECT_EQ(stateLine_.rfind("Failed (exit code ", 0), 0u) << stateLine_;
        }
        else
        {
            EXPECT_TRUE(fs::exists(OutDir() + "earlier.txt"));
            EXPECT_TRUE(fs::exists(stamped + "/result.ini"));
            EXPECT_TRUE(Logged("outputs not moved into " + OutDir() + " - taken over from " + stamped + "/"));
            EXPECT_EQ(ini.ReadString("Result", "Protocol", ""), "out/OrvoIF-260314-210509/protocol.txt");
        }
        if (std::string(c.script).find("none") != std::string::npos)
        {
            EXPECT_TRUE(Logged("OrvoIF: the batch ended without result.ini - taken as failed"));
        }
    }
}

TEST_F(JobRunsTest, TakeOverSetKeepsRejectedImagesMastersAndTheProfileName)
{
    orvo::testing::WriteTextFile(dir_ / "img/c.png", "c.png");
    job_.AddImage(dir_ / "img/c.png", {});
    job_.Images[1].Use = TOrvoImageUse::oiuRejectedManual;
    job_.Images[2].Use = TOrvoImageUse::oiuStacked;
    job_.CalibMasters = {dir_ / "dark.fits", "", "", ""};
    job_.CalibInfo = "dark from the library";
    job_.Profile.Name = "Mirror 200";
    const std::string set = job_.SetsDir() + "job.ifset";
    orvo::testing::WriteTextFile(set, "[Images]\r\nCount=1\r\nFile0=" + dir_ / "img/a.png\r\n");

    answers_ = {false};
    TakeOverModuleSet(ctx_, true, kIF);
    EXPECT_EQ(messages_.back(), "ask?|Take over set|The set has 1 image(s), the job 3. The job takes over everything "
                                "from the set (also its images). Continue?");
    EXPECT_EQ(job_.Images.size(), 3u);
    EXPECT_EQ(job_.SetModule, "");

    answers_ = {true};
    int refreshed = 0;
    ctx_.RefreshAll = [&] { ++refreshed; };
    TakeOverModuleSet(ctx_, true, kIF);
    ASSERT_EQ(job_.Images.size(), 3u);
    EXPECT_EQ(job_.ImageFullPath(0), dir_ / "img/a.png");
    EXPECT_EQ(job_.Images[1].Use, TOrvoImageUse::oiuRejectedManual);
    EXPECT_EQ(job_.Images[2].Use, TOrvoImageUse::oiuStacked);
    EXPECT_EQ(job_.SourceDir, dir_ / "img/");
    EXPECT_EQ(job_.Images[0].File, "a.png");
    EXPECT_EQ(job_.CalibMasters[0], dir_ / "dark.fits");
    EXPECT_EQ(job_.CalibInfo, "dark from the library");
    EXPECT_EQ(job_.Profile.Name, "Mirror 200");
    EXPECT_EQ(job_.Profile.DiameterMm, 250);
    EXPECT_TRUE(Logged("2 rejected / stacked image(s) of the job kept (they are not in a set)"));
    EXPECT_EQ(log_.back(), "set taken over from " + set);
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(JobIni().ReadString("Job", "SetModule", ""), "OrvoIF");

    // Equal counts ask nothing; a set that cannot be read changes nothing.
    orvo::testing::WriteTextFile(set, "[Images]\r\nCount=3\r\nbroken\r\n");
    messages_.clear();
    TakeOverModuleSet(ctx_, true, kIF);
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(log_.back(), "set not taken over: not a set: " + set);
    EXPECT_EQ(job_.Images.size(), 3u);

    fs::remove(set);
    TakeOverModuleSet(ctx_, true, kIF);
    EXPECT_EQ(messages_.back(), "0|Job|No set of the module in the job yet (" + set + ").");
}

// The RMS that the protocol of a job's result gives ("RMS: 28.8 nm"); NaN without one.
double ProtocolRms(const TOrvoJob& job)
{
    const std::string text = orvo::testing::ReadTextFile(job.ResultPath("Protocol"));
    const size_t at = text.find("RMS: ");
    return at == std::string::npos ? std::numeric_limits<double>::quiet_NaN() : std::atof(text.c_str() + at + 5);
}

// What job.ini says of a job at any moment: either that the run did not finish, or a result
// whose files are all there and agree with it. '' when it holds, else what is wrong.
std::string JobIniHolds(const std::string& folder)
{
    TOrvoJob job;
    std::string error;
    if (!job.Load(folder, error))
        return error;
    if (job.State != "done")
        return job.State == "running" || job.State == "interrupted" ? "" : "job " + job.State;
    for (const char* key : {"Protocol", "Wft"})
        if (!job.ResultValue(key).empty() && !fs::exists(job.ResultPath(key)))
            return std::string(key) + " missing: " + job.ResultPath(key);
    const double rms = std::atof(job.ResultValue("RmsNm").c_str());
    if (!(std::fabs(ProtocolRms(job) - rms) < 0.05))
        return "RMS " + job.ResultValue("RmsNm") + " beside a protocol of " + std::to_string(ProtocolRms(job));
    return "";
}

// A batch of the scripted analyser with that RMS, run to its end and taken into the job.
void RunBatch(TOrvoRunContext& ctx, TOrvoRunState& state, const std::function<bool()>& pollUntilEnded)
{
    ASSERT_TRUE(StartBatch(ctx, state, true, kIF));
    ASSERT_TRUE(pollUntilEnded());
}

// Runs `body` while the job folder is read-only. The capabilities that let a privileged user
// past file modes are set aside for it (in this thread, where the body runs), so that the modes
// bind every user.
void WithReadOnlyFolder(const std::string& jobFolder, const std::function<void()>& body)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct held[2] = {};
    ASSERT_EQ(::syscall(SYS_capget, &header, held), 0);
    __user_cap_data_struct bound[2] = {held[0], held[1]};
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        bound[cap / 32].effective &= ~(1u << (cap % 32));
    ASSERT_EQ(::syscall(SYS_capset, &header, bound), 0);
    ::chmod(jobFolder.c_str(), 0555);
    body();
    ::chmod(jobFolder.c_str(), 0755);
    EXPECT_EQ(::syscall(SYS_capset, &header, held), 0);
}

// A run whose result job.ini cannot take does not say "Done": the state line and the log give the
// reason, the page is told that the job is unsaved, job.ini keeps a result that agrees with the
// outputs it names, and saving the job once the disk takes it again stores the new result.
TEST_F(JobRunsTest, AResultThatJobIniCannotTakeIsNotDoneAndIsSavedLater)
{
    enum class TBlock
    {
        FullDisk,
        ReadOnlyFolder
    };
    const struct
    {
        const char* name;
        TBlock block;
        const char* reason; // in the save's error
    } cases[] = {
        {"full disk", TBlock::FullDisk, "File too large"},
        {"read-only job folder", TBlock::ReadOnlyFolder, "Permission denied"},
    };
    std::vector<std::string> saved;
    ctx_.JobSaved = [&](const std::string& error) { saved.push_back(error); };
    InstallFake("result=ok\nrms=34.9\n");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Script("result=ok\nrms=34.9\n");
        RunBatch(ctx_, state_, [this] { return PollUntilEnded(); });
        ASSERT_EQ(JobIniHolds(job_.Folder), "");
        ASSERT_EQ(JobIni().ReadString("Result", "RmsNm", ""), "34.9");

        Script("result=ok\nrms=28.8\n");
        ASSERT_TRUE(StartBatch(ctx_, state_, true, kIF));
        ASSERT_TRUE(WaitFor([this] { return !runner_.Running(uint32_t(kIF)); }));
        saved.clear();
        log_.clear();
        const auto finish = [this] { PollRun(ctx_, state_); };
        if (c.block == TBlock::FullDisk)
        {
            // A file-size limit below job.ini's size stands in for the full disk.
            const platform::testing::TScopedFileSizeLimit full(64);
            ASSERT_TRUE(full.Set());
            finish();
        }
        else
            WithReadOnlyFolder(job_.Folder, finish);
        ASSERT_EQ(state_.RunKind, TOrvoRunKind::rkNone);

        EXPECT_NE(stateLine_.rfind("Done", 0), 0u) << stateLine_;
        const std::string error = saved.empty() ? "" : saved.back();
        EXPECT_FALSE(error.empty());
        EXPECT_NE(error.find(job_.JobIniPath()), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(stateLine_, "The job was not saved: " + error);
        EXPECT_TRUE(Logged("job not saved: " + error)) << ::testing::PrintToString(log_);
        EXPECT_EQ(log_.back().rfind("OrvoIF: RMS ", 0), 0u) << log_.back();
        EXPECT_NE(log_.back().find(" - the job was not saved: " + error), std::string::npos) << log_.back();
        // On disk: the earlier result with the outputs it names, untouched.
        EXPECT_EQ(JobIniHolds(job_.Folder), "");
        EXPECT_EQ(JobIni().ReadString("Result", "RmsNm", ""), "34.9");
        // In the window: the new result, naming outputs that are there.
        EXPECT_EQ(job_.State, "done");
        EXPECT_EQ(job_.ResultValue("RmsNm"), "28.8");
        EXPECT_NEAR(ProtocolRms(job_), 28.8, 0.05);

        // Saved again once the disk takes it.
        std::string saveError;
        ASSERT_TRUE(job_.Save(saveError)) << saveError;
        EXPECT_EQ(JobIni().ReadString("Result", "RmsNm", ""), "28.8");
        EXPECT_EQ(JobIniHolds(job_.Folder), "");
        EXPECT_EQ(platform::testing::FolderEntries(job_.Folder), (std::vector<std::string>{"job.ini", "out", "sets"}));
    }
}

// The controller killed at each step of taking a batch's result in: job.ini says at every moment
// that the run did not finish or names outputs that are there and agree with it, and the next
// opening of the job finishes the move, takes the new result and leaves no temporary behind;
// also where `out` links to a folder on another disk.
TEST_F(JobRunsTest, AControllerKilledWhileTakingAResultInLeavesAJobThatOpensWhole)
{
    const struct
    {
        const char* name;
        int renames;         // renames of output folders done before the kill
        bool afterRename;    // killed just after that rename (else just before the next one)
        bool linked = false; // `out` links to a folder outside the job
    } cases[] = {
        {"before the earlier outputs are moved aside", 0, false},
        {"between the two renames", 1, false},
        {"after the outputs moved in, before job.ini is saved", 2, true},
        {"between the two renames, out linked", 1, false, true},
        {"after the outputs moved in, out linked", 2, true, true},
    };
    InstallFake("result=ok\nrms=34.9\n");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.linked && !fs::is_symlink(job_.Folder + "out"))
        {
            fs::remove_all(job_.Folder + "out");
            fs::create_directories(dir_ / "disk");
            fs::create_directory_symlink(dir_ / "disk", job_.Folder + "out");
        }
        Script("result=ok\nrms=34.9\n");
        RunBatch(ctx_, state_, [this] { return PollUntilEnded(); });
        ASSERT_EQ(JobIni().ReadString("Result", "RmsNm", ""), "34.9");
        Script("result=ok\nrms=28.8\n");
        ASSERT_TRUE(StartBatch(ctx_, state_, true, kIF));
        ASSERT_TRUE(WaitFor([this] { return !runner_.Running(uint32_t(kIF)); }));

        const pid_t child = ::fork();
        if (child == 0)
        {
            int renames = 0;
            ctx_.RenameFolder = [&](const std::string& from, const std::string& to)
            {
                if (renames == c.renames && !c.afterRename)
                    ::raise(SIGKILL);
                std::error_code ec;
                fs::rename(from, to, ec);
                if (++renames == c.renames && c.afterRename)
                    ::raise(SIGKILL);
                return !ec;
            };
            PollRun(ctx_, state_);
            ::_exit(3); // the step was never reached
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(JobIniHolds(job_.Folder), "");

        // The next opening, as the page makes it.
        TOrvoJob opened;
        std::string error;
        ASSERT_TRUE(opened.Load(job_.Folder, error)) << error;
        TOrvoRunContext ctx = ctx_;
        ctx.Job = &opened;
        FinishInterruptedMove(ctx);
        EXPECT_EQ(opened.State, "done");
        EXPECT_EQ(opened.ResultValue("RmsNm"), "28.8");
        EXPECT_EQ(opened.ResultValue("Protocol"), "out/OrvoIF/protocol.txt");
        EXPECT_EQ(JobIniHolds(job_.Folder), "");
        EXPECT_EQ(JobIni().ReadString("Result", "RmsNm", ""), "28.8");
        EXPECT_EQ(platform::testing::FolderEntries(job_.Folder + "out"), std::vector<std::string>{"OrvoIF"});
        EXPECT_EQ(platform::testing::FolderEntries(job_.Folder), (std::vector<std::string>{"job.ini", "out", "sets"}));
        ASSERT_TRUE(job_.Load(job_.Folder, error)) << error;
    }
}

// A save of job.ini killed between naming its temporary and moving it over job.ini leaves the
// temporary, unlocked; the next opening removes it and reads the job.ini that was there.
TEST_F(JobRunsTest, OpeningAJobRemovesTheTemporaryOfAKilledSave)
{
    const std::string temporary = job_.JobIniPath() + ".k1lled00.tmp";
    orvo::testing::WriteTextFile(temporary, "[Job]\r\nName=half\r\n");
    TOrvoJob opened;
    std::string error;
    ASSERT_TRUE(opened.Load(job_.Folder, error)) << error;
    EXPECT_EQ(opened.Name, "runs");
    EXPECT_EQ(platform::testing::FolderEntries(job_.Folder), (std::vector<std::string>{"job.ini", "out", "sets"}));
}

// Every entry below `folder`, links not followed: a folder, a link with its target, a file with its
// content.
std::map<std::string, std::string> TreeOf(const std::string& folder)
{
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    {
        const std::string name = fs::relative(it->path(), folder).string();
        if (it->is_symlink())
            tree[name] = "link to " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[name] = "folder";
        else
            tree[name] = orvo::testing::ReadTextFile(it->path().string());
    }
    return tree;
}

// What `before` held that `after` no longer holds as it was; '' when everything is there.
std::string LostFrom(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after)
{
    std::string lost;
    for (const auto& [name, what] : before)
        if (const auto it = after.find(name); it == after.end() || it->second != what)
            lost += name + (it == after.end() ? " gone; " : " changed; ");
    return lost;
}

// Outputs a user or another job put in a folder: a dozen files and, for a module's result, a
// successful result.ini beside them.
void WriteForeignOutputs(const std::string& folder, bool result)
{
    fs::create_directories(folder);
    for (int i = 0; i < 12; ++i)
        orvo::testing::WriteTextFile(folder + "/file" + std::to_string(i) + ".txt", folder + " " + std::to_string(i));
    if (result)
        orvo::testing::WriteTextFile(folder + "/result.ini", "[Result]\r\nStatus=ok\r\nRmsNm=99\r\n");
}

// The job's `out` linked to a folder on another disk: a batch works inside that folder, but
// only on folders of the job's own batches; what the user or another job put there stays as it
// was, and a batch that would have to remove it is kept apart or not started.
TEST_F(JobRunsTest, ABatchThroughALinkedOutFolderTouchesOnlyTheJobsOwnFolders)
{
    const struct
    {
        const char* name;
        std::vector<const char*> foreign; // folders of the linked folder that are not the job's
        bool starts;
        const char* outputs; // where the outputs of the second batch end, in the linked folder
    } cases[] = {
        {"an empty linked folder", {}, true, "OrvoIF"},
        {"the user's outputs and a left-aside folder", {"OrvoIF", "OrvoIF.old"}, true, "OrvoIF-260314-210609"},
        {"a left-aside folder of another job", {"OrvoIF.old"}, true, "OrvoIF-260314-210609"},
        {"a batch folder of another job", {"OrvoIF.run"}, false, ""},
    };
    InstallFake("result=ok\nrms=34.9\n");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string disk = dir_ / (std::string("disk-") + std::to_string(&c - cases));
        fs::create_directories(disk);
        for (const char* folder : c.foreign)
            WriteForeignOutputs(disk + "/" + folder, true);
        fs::remove_all(job_.Folder + "out");
        fs::create_directory_symlink(disk, job_.Folder + "out");
        job_.Results.clear();
        job_.State = "new";
        const auto before = TreeOf(disk);
        messages_.clear();
        for (const int minute : {5, 6})
        {
            ctx_.Now = [minute] { return platform::EncodeDateTime(2026, 3, 14, 21, minute, 9, 0); };
            const char* rms = minute == 5 ? "34.9" : "28.8";
            Script(std::string("result=ok\nrms=") + rms + "\n");
            const bool started = StartBatch(ctx_, state_, true, kIF);
            ASSERT_EQ(started, c.starts);
            if (started)
            {
                ASSERT_TRUE(PollUntilEnded());
            }
        }
        if (c.starts)
        {
            EXPECT_EQ(stateLine_.rfind("Done: RMS 28.8", 0), 0u) << stateLine_;
            EXPECT_EQ(JobIni().ReadString("Result", "RmsNm", ""), "28.8");
            EXPECT_EQ(job_.ResultValue("Protocol"), std::string("out/") + c.outputs + "/protocol.txt");
            EXPECT_NEAR(ProtocolRms(job_), 28.8, 0.05);
            EXPECT_FALSE(fs::exists(disk + "/OrvoIF.run"));
            EXPECT_EQ(fs::exists(disk + "/OrvoIF.old"), !c.foreign.empty());
        }
        else
            EXPECT_EQ(messages_, std::vector<std::string>(2, "2|Job|The batch was not started: " + job_.Folder +
                                                                 "out/OrvoIF.run is not a folder of this job (move "
                                                                 "it away first)."));
        // An interactive run writes into the output folder too, once it is the job's.
        const bool userOutputs = !c.foreign.empty() && std::string(c.foreign[0]) == "OrvoIF";
        messages_.clear();
        ASSERT_EQ(OpenInModule(ctx_, state_, true, kIF, false), !userOutputs);
        if (userOutputs)
            EXPECT_EQ(messages_,
                      std::vector<std::string>{"2|Job|OrvoIF (interferograms) was not opened: " + job_.Folder +
                                               "out/OrvoIF is not a folder of this job (move it away first)."});
        else
        {
            runner_.Kill(uint32_t(kIF));
            ASSERT_TRUE(PollUntilEnded());
        }
        EXPECT_EQ(LostFrom(before, TreeOf(disk)), "");
        EXPECT_TRUE(fs::is_symlink(job_.Folder + "out"));
    }
}

// A job whose job.ini says that a batch's outputs were being moved in, where the disk does not
// hold what that move leaves, or job.ini names no module: opening it finishes no move, removes
// and moves nothing (the job's good outputs stay whole), and says why in the log and the state line.
TEST_F(JobRunsTest, AMoveTheDiskDoesNotBearOutIsNotFinished)
{
    enum class TRun
    {
        Missing,
        OtherJobsThroughLinkedOut, // `out` links to a folder where another job's move left its folders
        LinkToOutside,             // the batch folder links to another job's good outputs
        PlainFile,
        FailedResult,      // a status and a failed result only
        NotedFailedResult, // the same, noted as this job's move
    };
    const struct
    {
        const char* name;
        std::string moving; // job.ini's MovingOutputs
        TRun run;
        bool final;         // the job's good outputs in out/OrvoIF
        bool old;           // a folder left aside in out/OrvoIF.old
        std::string reason; // in the log and the state line
    } cases[] = {
        {"another job's folders behind a linked out", "OrvoIF", TRun::OtherJobsThroughLinkedOut, false, false,
         "OrvoIF.run was not filled by a batch of this job"},
        {"a batch folder that links outside", "OrvoIF", TRun::LinkToOutside, true, false,
         "OrvoIF.run is a symbolic link"},
        {"a plain file as the batch folder", "OrvoIF", TRun::PlainFile, true, false, "OrvoIF.run is no folder"},
        {"a batch folder with a failed result", "OrvoIF", TRun::FailedResult, true, false,
         "OrvoIF.run was not filled by a batch of this job"},
        {"a noted batch folder with a failed result", "OrvoIF", TRun::NotedFailedResult, true, false,
         "OrvoIF.run holds no successful result"},
        {"a left-aside folder alone", "OrvoIF", TRun::Missing, false, true, "OrvoIF.run is missing"},
        {"an unknown module", "OrvoNone", TRun::Missing, true, false, "job.ini names \"OrvoNone\", no module"},
        {"a parent folder", "..", TRun::Missing, true, false, "job.ini names \"..\", no module"},
        {"an absolute path", "/tmp", TRun::Missing, true, false, "job.ini names \"/tmp\", no module"},
        {"a huge value", std::string(200000, 'x'), TRun::Missing, true, false,
         "job.ini names \"" + std::string(64, 'x') + "...\", no module"},
        {"an empty value", "", TRun::Missing, true, false, "job.ini names no module"},
    };
    // The job's good outputs, from a batch of its own.
    InstallFake("result=ok\nrms=34.9\n");
    RunBatch(ctx_, state_, [this] { return PollUntilEnded(); });
    ASSERT_EQ(job_.State, "done");
    const std::string good = dir_ / "good";
    fs::rename(OutDir(), good);
    for (int i = 0; i < 9; ++i)
        orvo::testing::WriteTextFile(good + "/part" + std::to_string(i) + ".txt", std::to_string(i));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string other = dir_ / (std::string("other-") + std::to_string(&c - cases));
        fs::remove_all(job_.Folder + "out");
        fs::create_directories(job_.Folder + "out");
        const std::string out = job_.Folder + "out/";
        if (c.final)
            fs::copy(good, out + "OrvoIF", fs::copy_options::recursive);
        if (c.old)
            fs::copy(good, out + "OrvoIF.old", fs::copy_options::recursive);
        switch (c.run)
        {
        case TRun::Missing:
            break;
        case TRun::OtherJobsThroughLinkedOut:
            fs::remove_all(job_.Folder + "out");
            WriteForeignOutputs(other + "/OrvoIF", true);
            WriteForeignOutputs(other + "/OrvoIF.old", true);
            fs::create_directories(other + "/OrvoIF.run");
            fs::copy(good, other + "/OrvoIF.run", fs::copy_options::recursive);
            orvo::testing::WriteTextFile(other + "/OrvoIF.run/orvo-outputs.ini",
                                         "[Outputs]\r\nJob=" + other + "-job\r\nStage=moving\r\n");
            fs::create_directory_symlink(other, job_.Folder + "out");
            break;
        case TRun::LinkToOutside:
            fs::copy(good, other, fs::copy_options::recursive);
            fs::create_directory_symlink(other, out + "OrvoIF.run");
            break;
        case TRun::PlainFile:
            orvo::testing::WriteTextFile(out + "OrvoIF.run", "[Result]\r\nStatus=ok\r\n");
            break;
        case TRun::FailedResult:
        case TRun::NotedFailedResult:
            fs::create_directories(out + "OrvoIF.run");
            orvo::testing::WriteTextFile(out + "OrvoIF.run/status.ini", "[Status]\r\nState=failed\r\n");
            orvo::testing::WriteTextFile(out + "OrvoIF.run/result.ini", "[Result]\r\nStatus=failed\r\n");
            if (c.run == TRun::NotedFailedResult)
                orvo::testing::WriteTextFile(out + "OrvoIF.run/orvo-outputs.ini",
                                             "[Outputs]\r\nJob=" + fs::canonical(job_.Folder).string() +
                                                 "\r\nStage=moving\r\n");
            break;
        }
        // job.ini as a move of the outputs leaves it, naming the case's module.
        TOrvoJob moving = job_;
        moving.State = "running";
        moving.Results.clear();
        moving.MovingOutputs = "@@";
        std::string text = moving.JobIniText();
        text.replace(text.find("MovingOutputs=@@"), 16, "MovingOutputs=" + c.moving);
        orvo::testing::WriteTextFile(job_.JobIniPath(), text);
        const auto inJob = TreeOf(job_.Folder + "out/");
        const auto outside = TreeOf(other);
        log_.clear();
        stateLine_.clear();

        TOrvoJob opened;
        std::string error;
        ASSERT_TRUE(opened.Load(job_.Folder, error)) << error;
        TOrvoRunContext ctx = ctx_;
        ctx.Job = &opened;
        FinishInterruptedMove(ctx);

        EXPECT_EQ(LostFrom(inJob, TreeOf(job_.Folder + "out/")), "");
        EXPECT_EQ(TreeOf(job_.Folder + "out/").size(), inJob.size());
        EXPECT_EQ(LostFrom(outside, TreeOf(other)), "");
        EXPECT_EQ(opened.State, "interrupted");
        EXPECT_TRUE(opened.Results.empty());
        EXPECT_EQ(JobIni().ReadString("Job", "State", ""), "interrupted");
        EXPECT_FALSE(JobIni().ValueExists("Job", "MovingOutputs"));
        EXPECT_EQ(stateLine_.rfind("Interrupted - the outputs of the last batch were not moved into place: ", 0), 0u)
            << stateLine_;
        EXPECT_NE(stateLine_.find(c.reason), std::string::npos) << stateLine_;
        EXPECT_LT(stateLine_.size(), 400u);
        const std::string logged = log_.empty() ? "" : log_.front();
        EXPECT_NE(logged.find(c.reason), std::string::npos) << logged;
        EXPECT_NE(logged.find("every folder is left as it is"), std::string::npos) << logged;
    }
}

} // namespace
} // namespace suite::testing
