// The controller driven as a user drives it, with the real interferogram analyser: a job made
// from the analyser's set of seeded interferograms (the truth known), Evaluate (batch), the job
// page's summary and map, the results page, and the exit during a second batch. Every wait is
// bounded and long, since an instrumented analyser is many times slower; every analyser the test
// started has ended before it finishes.

#include "platform/gui/tests/GuiTestSupport.h"
#include "suite/controller/ui/tests/ControllerEndToEndFixture.h"

namespace suite::testing
{
namespace
{

constexpr uint32_t kIF = kIFRow;
using ControllerEndToEndIFTest = ControllerEndToEndTest;

TEST_F(ControllerEndToEndIFTest, EvaluateInTheAnalyserThenExitDuringABatch)
{
    TOrvoMainForm& form = StartController();
    NewJobFromSet(form, Fixture("single") + "job.ifset");
    ASSERT_EQ(form.JobFrame->cbJobModule->currentText().toStdString(), "OrvoIF (interferograms)");
    const std::string folder = form.JobFrame->Job()->Folder;
    ASSERT_FALSE(form.JobFrame->Job()->Images.empty());

    ASSERT_TRUE(WaitForEvaluate(form)) << LastAsked();
    form.mnRunBatch->trigger();
    ASSERT_EQ(form.JobFrame->RunState().RunKind, TOrvoRunKind::rkBatch) << (asked_.empty() ? "" : asked_.back());
    // The main window's own poll carries the run to its end.
    ASSERT_TRUE(WaitFor([&] { return RunIdle(form); }, kLongWaitMs));
    const platform::TMemIniFile ini(folder + "job.ini");
    EXPECT_EQ(ini.ReadString("Job", "State", ""), "done");
    const double rms = IniStrToFloat(ini.ReadString("Result", "RmsNm", ""), -1);
    EXPECT_NEAR(rms, Truth("single"), 2.0);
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
    ASSERT_TRUE(WaitForEvaluate(form)) << LastAsked();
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
