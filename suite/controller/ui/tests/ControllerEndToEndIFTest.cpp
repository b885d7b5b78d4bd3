// The controller driven as a user drives it, with the real interferogram analyser: a job made
// from the analyser's set of seeded interferograms (the truth known), Evaluate (batch), the job
// page's summary and map, the results page, and the exit during a second batch. Every wait is
// bounded and long, since an instrumented analyser is many times slower; every analyser the test
// started has ended before it finishes.

#include "platform/classlib/IniFiles.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "suite/controller/OrvoRunResult.h"
#include "suite/controller/shared/OrvoProfiles.h"
#include "suite/controller/ui/tests/OrvoMainFormFixture.h"
#include "testing/OrvoTesting.h"

#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

namespace suite::testing
{
namespace
{

namespace fs = std::filesystem;
constexpr int kLongWaitMs = 600000;
constexpr uint32_t kIF = uint32_t(TOrvoModuleId::omIF);

class ControllerEndToEndIFTest : public MainFormTest
{
protected:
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
    double TruthRms(const std::string& name)
    {
        return platform::TMemIniFile(Fixture(name) + "truth.ini").ReadFloat("Truth", "RmsNm", -1);
    }
    TOrvoMainForm& StartController()
    {
        TOrvoMainForm& form = MakeForm();
        form.Settings().Modules = {std::string("OrvoIF=") + ORVO_IF_PROGRAM};
        form.Settings().BatchTimeoutMin = 0;
        form.Runner().LocateAll(&form.Settings().Modules);
        form.FillModuleList();
        form.show();
        QCoreApplication::processEvents();
        return form;
    }
    // A job from the analyser's set, evaluated in OrvoIF.
    void NewJobFromSet(TOrvoMainForm& form, const std::string& fixture)
    {
        form.PageMain->setCurrentWidget(form.tsJobs);
        openAnswer_ = {Fixture(fixture) + "job.ifset"};
        form.mnJobFromSet->trigger();
        ASSERT_NE(form.JobFrame->Job(), nullptr) << (asked_.empty() ? "" : asked_.back());
        form.JobFrame->cbJobModule->setCurrentIndex(1);
        ASSERT_EQ(form.JobFrame->cbJobModule->currentText().toStdString(), "OrvoIF (interferograms)");
    }
    bool RunIdle(TOrvoMainForm& form) { return form.JobFrame->RunState().RunKind == TOrvoRunKind::rkNone; }
};

TEST_F(ControllerEndToEndIFTest, EvaluateInTheAnalyserThenExitDuringABatch)
{
    TOrvoMainForm& form = StartController();
    NewJobFromSet(form, "single");
    const std::string folder = form.JobFrame->Job()->Folder;
    ASSERT_FALSE(form.JobFrame->Job()->Images.empty());

    form.mnRunBatch->trigger();
    ASSERT_EQ(form.JobFrame->RunState().RunKind, TOrvoRunKind::rkBatch) << (asked_.empty() ? "" : asked_.back());
    // The main window's own poll carries the run to its end.
    ASSERT_TRUE(WaitFor([&] { return RunIdle(form); }, kLongWaitMs));
    const platform::TMemIniFile ini(folder + "job.ini");
    EXPECT_EQ(ini.ReadString("Job", "State", ""), "done");
    const double rms = IniStrToFloat(ini.ReadString("Result", "RmsNm", ""), -1);
    EXPECT_NEAR(rms, TruthRms("single"), 2.0);
    EXPECT_TRUE(fs::exists(folder + "out/OrvoIF/wavefront.wft"));
    EXPECT_TRUE(fs::exists(folder + "out/OrvoIF/result.ini"));
    EXPECT_FALSE(form.JobFrame->mmJobResult->toPlainText().isEmpty());
    EXPECT_FALSE(form.JobFrame->imgJobMap->Picture().Graphic().isNull());
    platform::testing::KeepShot(&form, "e2e_if_job");

    // The results page lists the job with its RMS.
    form.PageMain->setCurrentWidget(form.tsResults);
    form.mnResRefresh->trigger();
    ASSERT_GE(form.ResultsFrame->lvResults->topLevelItemCount(), 1);
    EXPECT_EQ(form.ResultsFrame->lvResults->topLevelItem(0)->text(1).toStdString(), "OrvoIF");
    platform::testing::KeepShot(&form, "e2e_if_results");

    // A second batch of the same job; the user exits and answers Yes: the analyser is closed, the
    // earlier result stays and no analyser is left running.
    form.PageMain->setCurrentWidget(form.tsJobs);
    form.mnRunBatch->trigger();
    ASSERT_EQ(form.JobFrame->RunState().RunKind, TOrvoRunKind::rkBatch);
    ASSERT_TRUE(WaitFor([&] { return form.Runner().Running(kIF); }, kLongWaitMs));
    askAnswers_ = {platform::TDialogAnswer::daYes};
    form.close();
    EXPECT_NE(asked_.back().find("ask|Exit|Running modules: OrvoIF"), std::string::npos) << asked_.back();
    ASSERT_TRUE(WaitFor(
        [&]
        {
            form.Runner().Poll();
            return !form.Runner().Running(kIF);
        },
        kLongWaitMs));
    const platform::TMemIniFile after(folder + "job.ini");
    const std::string state = after.ReadString("Job", "State", "");
    EXPECT_TRUE(state == "done" || state == "interrupted") << state;
    EXPECT_EQ(IniStrToFloat(after.ReadString("Result", "RmsNm", ""), -1), rms);
}

} // namespace
} // namespace suite::testing
