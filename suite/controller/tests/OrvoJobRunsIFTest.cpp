// The road of a job through the real interferogram analyser: interferograms of the seeded fringe
// generator with their truth (the analyser's own job fixture), evaluated in a batch, stopped
// during a long batch, and opened for setup and closed by the controller. The waits are long
// (bounded) because an instrumented analyser is many times slower.

#include "framework/runtime/OrvoContract.h"
#include "framework/runtime/OrvoProcess.h"
#include "suite/controller/OrvoSetAdapters.h"
#include "suite/controller/shared/OrvoProfiles.h"
#include "suite/controller/tests/OrvoJobRunsFixture.h"

namespace suite::testing
{
namespace
{

namespace fs = std::filesystem;

class JobRunsIFTest : public JobRunsTest
{
protected:
    JobRunsIFTest() : config_("ORVO_CONFIG_DIR", (dir_ / "config").c_str()), qpa_("QT_QPA_PLATFORM", "offscreen")
    {
        fs::create_directories(dir_ / "config");
        settings_.BatchTimeoutMin = 0;
        settings_.Modules = {std::string("OrvoIF=") + ORVO_IF_PROGRAM};
        runner_.LocateAll(&settings_.Modules);
        ctx_.TickMs = framework::ProcessTickMs;
        // The set of the analyser's fixture for the chosen case, with its images beside it.
        ctx_.Sets.WriteJobModuleSet = [this](TOrvoJob& job, TOrvoModuleId, std::string& setPath, std::string& error)
        {
            const std::string from = Fixture(case_);
            for (const auto& entry : fs::directory_iterator(from))
                fs::copy_file(entry.path(), job.SetsDir() + entry.path().filename().string(),
                              fs::copy_options::overwrite_existing);
            setPath = job.SetsDir() + "job.ifset";
            if (!fs::exists(setPath))
                error = "no set from the fixture";
            return error.empty();
        };
        ctx_.Sets.ReadSetIntoJob = [this](TOrvoJob&, const std::string& setPath, std::string&)
        {
            setsRead_.push_back(setPath);
            return true;
        };
        job_.Images.clear();
        std::string error;
        job_.Save(error);
    }

    std::string Fixture(const std::string& name)
    {
        const std::string folder = dir_ / ("fixture-" + name + "/");
        if (!fs::exists(folder + "job.ifset"))
        {
            fs::create_directories(folder);
            const auto result = orvo::testing::RunTool({ORVO_IF_FIXTURE, name, folder, "job.ifset"});
            EXPECT_EQ(result.ExitCode, 0) << result.Output;
        }
        return folder;
    }
    double TruthRms() { return platform::TMemIniFile(Fixture("single") + "truth.ini").ReadFloat("Truth", "RmsNm", -1); }
    std::string Status(const std::string& folder)
    {
        return platform::TMemIniFile(folder + "status.ini").ReadString("Status", "Phase", "");
    }

    orvo::testing::TScopedEnv config_;
    orvo::testing::TScopedEnv qpa_;
    std::string case_ = "single";
    std::vector<std::string> setsRead_;
};

TEST_F(JobRunsIFTest, BatchThenAStoppedBatchKeepsTheResult)
{
    ASSERT_TRUE(StartBatch(ctx_, state_, true, kIF)) << (messages_.empty() ? "" : messages_.back());
    ASSERT_TRUE(PollUntilEnded(600000));
    const platform::TMemIniFile ini = JobIni();
    EXPECT_EQ(ini.ReadString("Job", "State", ""), "done");
    const double rms = IniStrToFloat(ini.ReadString("Result", "RmsNm", ""), -1);
    const double analyser =
        framework::ContractIniFloat(platform::TMemIniFile(OutDir() + "result.ini").ReadString("Result", "RmsNm", ""));
    EXPECT_DOUBLE_EQ(rms, analyser);
    EXPECT_NEAR(rms, TruthRms(), 2.0);
    EXPECT_TRUE(fs::exists(OutDir() + "wavefront.wft"));
    EXPECT_EQ(ini.ReadString("Result", "Wft", ""), "out/OrvoIF/wavefront.wft");
    EXPECT_FALSE(fs::exists(RunDir()));

    // A long batch stopped while it analyses: OrvoIF's stop outcome, and the earlier result stays.
    case_ = "long";
    ASSERT_TRUE(StartBatch(ctx_, state_, true, kIF));
    ASSERT_TRUE(WaitFor([&] { return Status(RunDir()) == "analysing"; }, 600000)) << Status(RunDir());
    StopRun(ctx_, state_);
    ASSERT_TRUE(PollUntilEnded(600000));
    EXPECT_EQ(runner_.Process(2).ExitCode(), framework::coStopped);
    EXPECT_EQ(job_.State, "done");
    EXPECT_DOUBLE_EQ(IniStrToFloat(JobIni().ReadString("Result", "RmsNm", ""), -1), rms);
    EXPECT_EQ(stateLine_.rfind("Failed (exit code 4): ", 0), 0u) << stateLine_;
    EXPECT_TRUE(fs::exists(RunDir() + "result.ini"));
}

TEST_F(JobRunsIFTest, SetupRunClosedByTheControllerSavesTheSet)
{
    ASSERT_TRUE(OpenInModule(ctx_, state_, true, kIF, true));
    ASSERT_TRUE(WaitFor([&] { return Status(OutDir()) == "open"; }, 300000));
    runner_.Close(2, 0);
    ASSERT_TRUE(PollUntilEnded(300000));
    ASSERT_EQ(setsRead_.size(), 1u);
    EXPECT_EQ(setsRead_[0], job_.SetsDir() + "job.ifset");
    EXPECT_TRUE(Logged("set taken over from " + job_.SetsDir() + "job.ifset"));
    EXPECT_EQ(stateLine_, "OrvoIF closed");
}

// The job takes over the fixture's set (its profile, images and settings) through the set
// adapters; the batch then runs on the set the adapters write into the job's sets folder.
TEST_F(JobRunsIFTest, BatchOnTheSetTheAdaptersWrite)
{
    ctx_.Sets = MakeSetAdapters();
    std::string error;
    ASSERT_TRUE(ReadSetIntoJob(job_, Fixture("single") + "job.ifset", error)) << error;
    ASSERT_FALSE(job_.Images.empty());
    ASSERT_TRUE(StartBatch(ctx_, state_, true, kIF)) << (messages_.empty() ? "" : messages_.back());
    ASSERT_TRUE(PollUntilEnded(600000));
    const platform::TMemIniFile set(job_.SetsDir() + "job.ifset");
    EXPECT_EQ(set.ReadString("Images", "Count", ""), std::to_string(job_.Images.size()));
    EXPECT_EQ(set.ReadString("Image1", "File", ""), job_.ImageFullPath(0));
    const platform::TMemIniFile ini = JobIni();
    EXPECT_EQ(ini.ReadString("Job", "State", ""), "done");
    EXPECT_NEAR(IniStrToFloat(ini.ReadString("Result", "RmsNm", ""), -1), TruthRms(), 2.0);
}

} // namespace
} // namespace suite::testing
