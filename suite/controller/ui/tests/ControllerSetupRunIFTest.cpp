// A job made on the job page from a new profile and added interferograms of the seeded generator:
// its first Evaluate is a setup run in the real OrvoIF (the job holds no settings of the method),
// which the user closes from the Modules page; OrvoIF saves its set, the job takes it over, and
// the next Evaluate runs a batch whose RMS lies within OrvoIF's tolerance of the truth.

#include "platform/gui/tests/GuiTestSupport.h"
#include "suite/controller/ui/tests/ControllerEndToEndFixture.h"

namespace suite::testing
{
namespace
{

TEST_F(ControllerEndToEndTest, NewProfileImagesSetupRunThenBatch)
{
    TOrvoMainForm& form = StartController();
    TJobFrame& page = *form.JobFrame;
    form.PageMain->setCurrentWidget(form.tsJobs);

    // A new profile of the mirror, saved, and a job of it under a name with blanks and
    // non-ASCII letters.
    page.cbProfile->setEditText("Test mirror 200");
    for (const auto& [edit, text] : {std::pair{page.edDiameter, "200"}, std::pair{page.edFocal, "1000"},
                                     std::pair{page.edWave, "632.8"}, std::pair{page.edObstruction, "0"}})
    {
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    page.cbTestType->setCurrentIndex(0);
    QTest::mouseClick(page.btProfileSave, Qt::LeftButton);
    EXPECT_TRUE(fs::exists(ProfileFileName("Test mirror 200"))) << LastAsked();
    page.edJobName->setText(QString::fromUtf8("Spiegel Größe 1"));
    QTest::mouseClick(page.btJobNew, Qt::LeftButton);
    ASSERT_NE(page.Job(), nullptr) << LastAsked();
    const std::string folder = page.Job()->Folder;
    page.cbJobModule->setCurrentIndex(1);
    openAnswer_ = {Fixture("single") + "igram_0.png"};
    QTest::mouseClick(page.btImgAdd, Qt::LeftButton);
    ASSERT_EQ(page.lvJobImages->topLevelItemCount(), 1);

    // No settings of the method yet: Evaluate opens OrvoIF for the setup.
    ClickEvaluate(form);
    ASSERT_EQ(page.RunState().RunKind, TOrvoRunKind::rkOpen) << LastAsked();
    const std::string out = page.Job()->ModuleOutDir("OrvoIF");
    ASSERT_TRUE(WaitFor([&] { return Phase(out) == "open"; }, kLongWaitMs)) << Phase(out);
    platform::testing::KeepShot(&form, "e2e_if_setup_open");

    // The user closes it on the Modules page: OrvoIF saves its set and the job takes it over.
    form.PageMain->setCurrentWidget(form.tsModules);
    Select(TOrvoModuleId::omIF);
    QTest::mouseClick(form.btModClose, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return RunIdle(form); }, kLongWaitMs));
    EXPECT_FALSE(form.Runner().Running(kIFRow));
    EXPECT_TRUE(LogHas("Job: set taken over from " + page.Job()->SetsDir() + "job.ifset"))
        << form.mmLog->toPlainText().toStdString();
    EXPECT_EQ(page.lbRunState->text().toStdString(), "OrvoIF closed");
    ASSERT_EQ(page.Job()->SetModule, "OrvoIF");
    EXPECT_FALSE(page.Job()->SetSections.empty());
    EXPECT_EQ(page.Job()->Images.size(), 1u);

    // The next Evaluate is a batch.
    EvaluateBatch(form);
    const platform::TMemIniFile ini = JobIni(folder);
    EXPECT_EQ(ini.ReadString("Job", "State", ""), "done") << page.lbRunState->text().toStdString();
    EXPECT_EQ(ini.ReadString("Profile", "Name", ""), "Test mirror 200");
    EXPECT_NEAR(JobRms(folder), Truth("single"), kIFToleranceNm);
    EXPECT_TRUE(fs::exists(folder + "out/OrvoIF/wavefront.wft"));
    EXPECT_FALSE(fs::exists(RunDir(*page.Job())));
    EXPECT_EQ(page.lbRunState->text().toStdString().rfind("Done: ", 0), 0u) << page.lbRunState->text().toStdString();
    platform::testing::KeepShot(&form, "e2e_if_setup_batch");
}

} // namespace
} // namespace suite::testing
