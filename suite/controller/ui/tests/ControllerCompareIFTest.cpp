// Two jobs of the same mirror evaluated in the real OrvoIF, the second after a known change (15 nm
// of oblique astigmatism): the Results page lists both, newest first; selecting both shows the
// difference, whose RMS lies within the sum of both tolerances of the truth of the change; the
// comparison is saved as a protocol and printed to a PDF file, read back with pdftotext.

#include "platform/gui/tests/GuiTestSupport.h"
#include "suite/controller/OrvoResult.h"
#include "suite/controller/ui/tests/ControllerEndToEndFixture.h"
#include "suite/controller/ui/tests/PdfText.h"

#include <QItemSelectionModel>

namespace suite::testing
{
namespace
{

std::string FolderName(const std::string& folder)
{
    return platform::ExtractFileName(platform::ExcludeTrailingPathDelimiter(folder));
}

TEST_F(ControllerEndToEndTest, TwoJobsOfAChangedMirrorComparedSavedAndPrinted)
{
    TOrvoMainForm& form = StartController();
    std::string folders[2];
    const char* cases[2] = {"single", "changed"};
    for (int i = 0; i < 2; ++i)
    {
        NewJobFromSet(form, Fixture(cases[i]) + "job.ifset");
        folders[i] = form.JobFrame->Job()->Folder;
        EvaluateBatch(form);
        ASSERT_EQ(JobIni(folders[i]).ReadString("Job", "State", ""), "done")
            << form.JobFrame->lbRunState->text().toStdString();
        EXPECT_NEAR(JobRms(folders[i]), Truth(cases[i]), kIFToleranceNm) << cases[i];
        // Evaluation times have whole seconds: the second job is the newer one.
        if (i == 0)
            WaitFor([&]
                    { return JobDateTimeText(platform::Now()) != JobIni(folders[0]).ReadString("Result", "Time", ""); },
                    5000);
    }
    ASSERT_NE(folders[0], folders[1]);

    // Newest first.
    form.PageMain->setCurrentWidget(form.tsResults);
    TResultsFrame& page = *form.ResultsFrame;
    QTest::mouseClick(page.btResRefresh, Qt::LeftButton);
    ASSERT_EQ(page.lvResults->topLevelItemCount(), 2);
    EXPECT_EQ(page.lvResults->topLevelItem(0)->text(0).toStdString(), JobIni(folders[1]).ReadString("Job", "Name", ""));
    EXPECT_EQ(page.lvResults->topLevelItem(1)->text(0).toStdString(), JobIni(folders[0]).ReadString("Job", "Name", ""));

    // Both selected as a user does (click, then control-click): A is the changed mirror.
    QTreeWidget* list = page.lvResults;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(0)).center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualItemRect(list->topLevelItem(1)).center());
    ASSERT_TRUE(WaitFor([&] { return page.Comparison().Valid; }, 20000)) << page.Comparison().Message;
    const double change = Truth("changed", "ChangeRmsNm");
    ASSERT_GT(change, 10);
    EXPECT_NEAR(page.Comparison().RmsNm, change, 2 * kIFToleranceNm);
    const std::string memo = page.mmResText->toPlainText().toStdString();
    EXPECT_NE(memo.find("ORVO ANALYSER - COMPARISON OF TWO RESULTS"), std::string::npos) << memo;
    platform::testing::KeepShot(&form, "e2e_if_comparison");

    // The protocol: its text and PDF, and the printout, name both jobs with their numbers.
    const std::string numbers[] = {
        "RMS " + FormatDecimals(JobRms(folders[1]), 1) + " nm", "RMS " + FormatDecimals(JobRms(folders[0]), 1) + " nm",
        "Difference A - B (piston, tilt and defocus removed): RMS " + FormatDecimals(page.Comparison().RmsNm, 1)};
    saveAnswer_ = dir_ / "proto/compare.txt";
    QTest::mouseClick(page.btResSave, Qt::LeftButton);
    ASSERT_TRUE(fs::exists(dir_ / "proto/compare.pdf")) << LastAsked();
    EXPECT_NE(LastAsked().find("save|Summary protocol|" + platform::ExcludeTrailingPathDelimiter(folders[1])),
              std::string::npos)
        << LastAsked();
    std::string error;
    ASSERT_TRUE(page.PrintSummary(dir_ / "printed.pdf", error)) << error;
    for (const std::string& pdf : {dir_ / "proto/compare.pdf", dir_ / "printed.pdf"})
    {
        const std::string text = Pdftotext(pdf, {});
        for (const std::string& want : numbers)
            EXPECT_NE(text.find(want), std::string::npos) << pdf << ": " << want << "\n" << text.substr(0, 2000);
        // A folder's path is one long line that the page wraps where its width ends, which
        // depends on where the build tree lies: the name is looked for in the lines joined.
        std::string joined = text;
        std::erase(joined, '\n');
        for (const std::string& folder : folders)
            EXPECT_NE(joined.find(FolderName(folder)), std::string::npos) << pdf << ": " << folder << "\n" << text;
    }
}

} // namespace
} // namespace suite::testing
