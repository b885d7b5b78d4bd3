// Batches of the real OrvoIF that do not end well, on a job with an earlier result: one stopped
// with the job page's button (OrvoIF's stop outcome), one whose analyser dies mid-run (killed by
// the test). Each keeps the earlier result, leaves no analyser running and the window usable.

#include "framework/runtime/OrvoContract.h"
#include "platform/classlib/Format.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "suite/controller/ui/tests/ControllerEndToEndFixture.h"

#include <csignal>
#include <sys/types.h>

namespace suite::testing
{
namespace
{

TEST_F(ControllerEndToEndTest, StoppedAndKilledBatchesKeepTheEarlierResult)
{
    TOrvoMainForm& form = StartController();
    TJobFrame& page = *form.JobFrame;
    NewJobFromSet(form, Fixture("single") + "job.ifset");
    const std::string folder = page.Job()->Folder;
    EvaluateBatch(form);
    ASSERT_EQ(JobIni(folder).ReadString("Job", "State", ""), "done");
    const double rms = JobRms(folder);
    const std::string wft = orvo::testing::ReadTextFile(folder + "out/OrvoIF/wavefront.wft");

    // Enough images that the analysis lasts until the stop or the kill reaches it.
    std::vector<std::string> many;
    for (const auto& entry : fs::directory_iterator(Fixture("long")))
        if (entry.path().extension() == ".png")
            many.push_back(entry.path().string());
    ASSERT_EQ(many.size(), 24u);
    openAnswer_ = many;
    QTest::mouseClick(page.btImgAdd, Qt::LeftButton);
    ASSERT_EQ(page.Job()->Images.size(), 25u);

    // The stop comes from the page's button, which reads "Stop" while the batch runs.
    const std::string run = RunDir(*page.Job());
    ClickEvaluate(form);
    ASSERT_EQ(page.RunState().RunKind, TOrvoRunKind::rkBatch) << LastAsked();
    EXPECT_EQ(page.btRunBatch->text().toStdString(), "Stop");
    ASSERT_TRUE(WaitFor([&] { return Phase(run) == "analysing"; }, kLongWaitMs)) << Phase(run);
    QTest::mouseClick(page.btRunBatch, Qt::LeftButton);
    EXPECT_TRUE(fs::exists(run + "stop"));
    ASSERT_TRUE(WaitFor([&] { return RunIdle(form); }, kLongWaitMs));
    EXPECT_EQ(form.Runner().Process(kIFRow).ExitCode(), framework::coStopped);
    std::string line = page.lbRunState->text().toStdString();
    EXPECT_EQ(line.rfind("Failed (exit code 4): ", 0), 0u) << line;
    EXPECT_NE(line.find("the previous result kept"), std::string::npos) << line;
    EXPECT_EQ(JobIni(folder).ReadString("Job", "State", ""), "done");
    EXPECT_EQ(JobRms(folder), rms);
    EXPECT_TRUE(fs::exists(run + "result.ini"));

    // The analyser dies mid-run: the batch fails with its signal, the earlier result and map stay.
    ClickEvaluate(form);
    ASSERT_EQ(page.RunState().RunKind, TOrvoRunKind::rkBatch) << LastAsked();
    ASSERT_TRUE(WaitFor([&] { return Phase(run) == "analysing"; }, kLongWaitMs)) << Phase(run);
    const int32_t pid = ModulePid(form, kIFRow);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] { return RunIdle(form); }, kLongWaitMs));
    EXPECT_FALSE(form.Runner().Running(kIFRow));
    line = page.lbRunState->text().toStdString();
    EXPECT_EQ(line.rfind("Failed (exit code 137): ", 0), 0u) << line;
    EXPECT_NE(line.find("the previous result kept"), std::string::npos) << line;
    EXPECT_EQ(JobIni(folder).ReadString("Job", "State", ""), "done");
    EXPECT_EQ(JobRms(folder), rms);
    EXPECT_EQ(orvo::testing::ReadTextFile(folder + "out/OrvoIF/wavefront.wft"), wft);
    EXPECT_FALSE(page.mmJobResult->toPlainText().isEmpty());
    platform::testing::KeepShot(&form, "e2e_if_killed");

    // The window is still usable: the results page lists the job with its kept RMS (one decimal).
    form.PageMain->setCurrentWidget(form.tsResults);
    QTest::mouseClick(form.ResultsFrame->btResRefresh, Qt::LeftButton);
    ASSERT_EQ(form.ResultsFrame->lvResults->topLevelItemCount(), 1);
    EXPECT_EQ(form.ResultsFrame->lvResults->topLevelItem(0)->text(2).toStdString(),
              platform::Format("%.1f", {JobRms(folder)}));
}

} // namespace
} // namespace suite::testing
