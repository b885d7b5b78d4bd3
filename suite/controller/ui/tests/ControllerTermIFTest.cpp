// The controller's end and a lost job folder while the real OrvoIF evaluates a batch: SIGTERM to
// the controller asks nothing, ends the window in bounded time with the safe answer and leaves
// the job "interrupted"; a job folder deleted under its running batch gives no result to any
// other job and leaves the window usable. Every analyser ends before the test does.

#include "platform/gui/tests/GuiTestSupport.h"
#include "suite/controller/OrvoResult.h"
#include "suite/controller/ui/tests/ControllerEndToEndFixture.h"

#include <algorithm>
#include <csignal>

namespace suite::testing
{
namespace
{

TEST_F(ControllerEndToEndTest, TermSignalDuringABatchAsksNothing)
{
    TOrvoMainForm& form = StartController();
    NewJobFromSet(form, Fixture("long") + "job.ifset");
    const std::string folder = form.JobFrame->Job()->Folder;
    ClickEvaluate(form);
    ASSERT_EQ(form.JobFrame->RunState().RunKind, TOrvoRunKind::rkBatch) << LastAsked();
    ASSERT_TRUE(WaitFor([&] { return form.Runner().Running(kIFRow); }, kLongWaitMs));
    EXPECT_EQ(form.JobFrame->Job()->State, "running");
    asked_.clear();

    ::raise(SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return !form.isVisible(); }, kLongWaitMs));
    EXPECT_TRUE(asked_.empty()) << LastAsked();
    EXPECT_TRUE(LogHas("modules left running: OrvoIF (interferograms)"));
    // No earlier result: the job is interrupted, and the settings are saved.
    EXPECT_EQ(JobIni(folder).ReadString("Job", "State", ""), "interrupted");
    EXPECT_TRUE(JobIni(folder).ReadString("Result", "RmsNm", "").empty());
    EXPECT_TRUE(fs::exists(ConfigFile()));
}

TEST_F(ControllerEndToEndTest, AJobFolderDeletedUnderItsBatch)
{
    TOrvoMainForm& form = StartController();
    TJobFrame& page = *form.JobFrame;
    // A finished job that must keep its own result.
    NewJobFromSet(form, Fixture("single") + "job.ifset");
    const std::string kept = page.Job()->Folder;
    EvaluateBatch(form);
    ASSERT_EQ(JobIni(kept).ReadString("Job", "State", ""), "done");
    const std::string keptIni = orvo::testing::ReadTextFile(kept + "job.ini");

    // A few images, so that the analysis lasts past the moment the folder goes.
    NewJobFromSet(form, Fixture("single") + "job.ifset");
    const std::string folder = page.Job()->Folder;
    ASSERT_NE(folder, kept);
    openAnswer_.clear();
    for (int k = 1; k <= 5; ++k)
        openAnswer_.push_back(Fixture("long") + "igram_0_" + std::to_string(k) + ".png");
    QTest::mouseClick(page.btImgAdd, Qt::LeftButton);
    ASSERT_EQ(page.Job()->Images.size(), 6u);
    const std::string run = RunDir(*page.Job());
    ClickEvaluate(form);
    ASSERT_EQ(page.RunState().RunKind, TOrvoRunKind::rkBatch) << LastAsked();
    ASSERT_TRUE(WaitFor([&] { return Phase(run) == "analysing"; }, kLongWaitMs)) << Phase(run);
    fs::remove_all(folder);

    ASSERT_TRUE(WaitFor([&] { return RunIdle(form); }, kLongWaitMs));
    EXPECT_FALSE(form.Runner().Running(kIFRow));
    // The analyser may write its outputs into folders it makes anew: then the result is that job's
    // own, in its own folder; otherwise the batch has failed. Never is it another job's.
    const std::string line = page.lbRunState->text().toStdString();
    const bool done = line.rfind("Done: ", 0) == 0;
    EXPECT_TRUE(done || line.rfind("Failed (exit code ", 0) == 0) << line;
    if (done)
    {
        EXPECT_EQ(JobIni(folder).ReadString("Job", "State", ""), "done");
        EXPECT_NEAR(JobRms(folder), Truth("single"), kIFToleranceNm);
    }
    platform::testing::KeepShot(&form, "e2e_if_folder_deleted");
    // The other job is untouched, and the results page lists it with its own result.
    EXPECT_EQ(orvo::testing::ReadTextFile(kept + "job.ini"), keptIni);
    form.PageMain->setCurrentWidget(form.tsResults);
    QTest::mouseClick(form.ResultsFrame->btResRefresh, Qt::LeftButton);
    QTreeWidget* list = form.ResultsFrame->lvResults;
    ASSERT_EQ(list->topLevelItemCount(), done ? 2 : 1);
    std::vector<std::string> listed;
    ListResultJobs(form.Settings().DataDir, listed);
    EXPECT_NE(std::find(listed.begin(), listed.end(), kept), listed.end());

    // The window goes on: the kept job opens with its result.
    form.PageMain->setCurrentWidget(form.tsJobs);
    folderAnswer_ = platform::ExcludeTrailingPathDelimiter(kept);
    QTest::mouseClick(page.btJobOpen, Qt::LeftButton);
    ASSERT_NE(page.Job(), nullptr);
    ASSERT_EQ(page.Job()->Folder, kept) << LastAsked();
    EXPECT_NE(page.mmJobResult->toPlainText().toStdString().find("RMS"), std::string::npos);
}

} // namespace
} // namespace suite::testing
