// The controller with the real OrvoRoddier: a job "From set" of a pair of the seeded Roddier
// generator (its folder and set named with blanks and non-ASCII letters) evaluated in a batch,
// with the RMS within the analyser's tolerance of the generator's truth; the results page lists
// it and the viewer opens its map. A batch stopped from the job page ends with the stop outcome
// and keeps that result.

#include "framework/runtime/OrvoContract.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "suite/controller/ui/ViewerFrameUnit.h"
#include "suite/controller/ui/tests/ControllerRoddierFixture.h"

namespace suite::testing
{
namespace
{

using ControllerRoddierTest = ControllerRoddierFixture;

TEST_F(ControllerRoddierTest, PairEvaluatedInABatchThenAStoppedBatch)
{
    TOrvoMainForm& form = StartController({std::string("OrvoRoddier=") + ORVO_RODDIER_PROGRAM});
    const std::string set = MakePairSet();
    ASSERT_FALSE(set.empty());
    NewJobFromSet(form, set, kRoddierBoxRow);
    TJobFrame& page = *form.JobFrame;
    ASSERT_EQ(page.cbJobModule->currentText().toStdString(), ModuleTable(TOrvoModuleId::omRoddier).Caption);
    ASSERT_EQ(page.Job()->Images.size(), 2u);
    const std::string folder = page.Job()->Folder;

    EvaluateBatch(form);
    const platform::TMemIniFile ini = JobIni(folder);
    ASSERT_EQ(ini.ReadString("Job", "State", ""), "done") << page.lbRunState->text().toStdString();
    const double rms = JobRms(folder);
    // The analyser's own job checks hold it to 5 nm or a tenth of the truth.
    EXPECT_NEAR(rms, truthNm_, std::max(5.0, 0.1 * truthNm_));
    EXPECT_EQ(ini.ReadString("Result", "Wft", ""), "out/OrvoRoddier/wavefront.wft");
    EXPECT_TRUE(fs::exists(folder + "out/OrvoRoddier/protocol.txt"));
    EXPECT_FALSE(page.imgJobMap->Picture().Graphic().isNull());
    platform::testing::KeepShot(&form, "e2e_roddier_job");

    form.PageMain->setCurrentWidget(form.tsResults);
    QTest::mouseClick(form.ResultsFrame->btResRefresh, Qt::LeftButton);
    ASSERT_EQ(form.ResultsFrame->lvResults->topLevelItemCount(), 1);
    EXPECT_EQ(form.ResultsFrame->lvResults->topLevelItem(0)->text(1).toStdString(), "OrvoRoddier");
    form.PageMain->setCurrentWidget(form.tsImages);
    form.ViewerFrame->LoadPreviewFile(folder + "out/OrvoRoddier/wavefront.wft");
    EXPECT_EQ(form.ViewerFrame->Kind(), TPreviewKind::pkMap);
    EXPECT_NE(form.ViewerFrame->mmImgInfo->toPlainText().toStdString().find("RMS"), std::string::npos);

    // A second batch, stopped from the page at once: the stop outcome (or, when the short
    // analysis was quicker than the stop, a complete run) and never a lost result.
    ClickEvaluate(form);
    ASSERT_EQ(page.RunState().RunKind, TOrvoRunKind::rkBatch) << LastAsked();
    QTest::mouseClick(page.btRunBatch, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return RunIdle(form); }, kLongWaitMs));
    EXPECT_FALSE(form.Runner().Running(kRoddierRow));
    EXPECT_EQ(JobIni(folder).ReadString("Job", "State", ""), "done");
    const int32_t code = form.Runner().Process(kRoddierRow).ExitCode();
    if (code == framework::coStopped)
    {
        EXPECT_EQ(JobRms(folder), rms);
        EXPECT_NE(page.lbRunState->text().toStdString().find("the previous result kept"), std::string::npos);
    }
    else
    {
        EXPECT_EQ(code, 0) << page.lbRunState->text().toStdString();
        EXPECT_NEAR(JobRms(folder), truthNm_, std::max(5.0, 0.1 * truthNm_));
    }
}

} // namespace
} // namespace suite::testing
