// The job routines of the analyser windows: the settings file of each program with its legacy
// copies, the splitting of the self-test text and its per-user folder, the picture of one page;
// and the OrvoIF window as a setup job offscreen: the set opened for the user, the contract
// outputs after Analyze, their removal when the result goes away, the figures the window shows
// against result.ini, and the refusal of outputs that cannot be written.
#include "interferogram/app/IFJobMode.h"

#include "framework/runtime/OrvoContract.h"
#include "framework/runtime/OrvoPlatform.h"
#include "interferogram/app/IFMainFormUnit.h"
#include "interferogram/app/tests/IFRunWait.h"
#include "interferogram/engine/IFFFT.h"
#include "interferogram/engine/tests/IFCameraFile.h"
#include "interferogram/engine/tests/IFFringeFixture.h"
#include "interferogram/model/IFSet.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

using namespace interferogram;
using namespace orvo::testing;

namespace
{

std::string F(double value, int digits)
{
    return platform::FormatFixed(value, digits);
}

// A set of one seeded interferogram (16-bit PNG) in `folder`; returns the set file.
std::string WriteJobSet(const std::string& folder)
{
    if_fixture::TFringeParams p = if_fixture::StandardMirrorParams(12);
    p.Contrast = 0.8; // the generator's default, which this set was made with
    const std::string image = folder + "igram.png";
    EXPECT_EQ(if_fixture::WriteCameraFile(if_fixture::MakeFringes(p).Image, image), "");
    TIFMeasurement m;
    InitIFMeasurement(m);
    m.Optics.TestType = TIFTestType::ttSinglePass;
    m.Optics.WavelengthNm = 632.8;
    m.Optics.ArtificialNull = false;
    m.Items.push_back(InitIFImageItem(image));
    SaveIFSet(m, folder + "job.ifset");
    return folder + "job.ifset";
}

} // namespace

class IFSetupJobTest : public ::testing::Test
{
protected:
    TTempDir dir;
    TScopedEnv config{"ORVO_CONFIG_DIR", (dir.Path() + "config/").c_str()};
    std::unique_ptr<TIFMainForm> form;
    std::string set;
    std::optional<platform::TScopedDialogAnswers> answers;

    void SetUp() override
    {
        FFTThreadLimit = 1;
        WisdomFileOverride = TestProgramDir() + "/ifjobmode-fftw-wisdom.txt";
        answers.emplace(platform::TDialogAnswers{.Ask = [](QWidget*, const std::string&, const std::string&, bool, bool)
                                                 { return platform::TDialogAnswer::daYes; }});
        set = WriteJobSet(dir.Path());
        form = std::make_unique<TIFMainForm>();
    }

    void TearDown() override
    {
        form.reset();
        answers.reset();
    }

    // Starts the window as a setup job and lets its first timer tick run.
    void StartSetup(const std::string& out)
    {
        form->StartJob(framework::ParseContractArgs({"--setup", "--job=" + set, "--out=" + out}));
        ASSERT_TRUE(form->tmTest->isActive());
        EXPECT_EQ(form->tmTest->interval(), 300);
        EXPECT_TRUE(form->FQuietMarker.empty()); // the user works here: boxes are shown
        QTest::qWait(400);
    }

    std::string Status() const { return form->lbStatus->text().toStdString(); }
};

TEST_F(IFSetupJobTest, OpensTheSetWritesTheOutputsAfterAnalyzeAndDropsThemWithTheResult)
{
    const std::string out = dir.Path() + "out/";
    StartSetup(out);
    EXPECT_TRUE(form->FJobStarted);
    EXPECT_TRUE(form->FJobSetOpened);
    EXPECT_EQ(form->PageMain->currentWidget(), form->tsSetup);
    EXPECT_EQ(Status(), "OrvoAnalyser: complete the parameters of the test and evaluate - the set is saved into the "
                        "job when this window is closed.");
    EXPECT_NE(ReadTextFile(out + "status.ini").find("Phase=open\r\nPercent=0\r\n"), std::string::npos);
    EXPECT_FALSE(form->tmTest->isActive()); // no controller to watch
    EXPECT_FALSE(std::filesystem::exists(out + "result.ini"));
    platform::testing::KeepShot(form.get(), "orvoif_setup_job.png");

    QTest::mouseClick(form->btAnalyze, Qt::LeftButton);
    iftest::WaitForRunEnd(*form);
    ASSERT_TRUE(form->FResult.Ok) << Status();
    framework::TOrvoContractResult result;
    ASSERT_TRUE(framework::ReadContractResult(out, result));
    EXPECT_EQ(result.Status, "ok");
    EXPECT_EQ(result.Set, set);
    EXPECT_TRUE(std::filesystem::exists(out + "wavefront.wft"));
    EXPECT_NE(ReadTextFile(out + "status.ini").find("Phase=done\r\nPercent=100\r\n"), std::string::npos);
    // The window shows the figures of result.ini at its printed decimals.
    EXPECT_NE(Status().find("wavefront RMS " + F(result.RmsNm, 1) + " nm"), std::string::npos) << Status();
    EXPECT_NE(Status().find("Strehl " + F(result.Strehl, 3)), std::string::npos) << Status();
    const std::string reliability = form->lbReliability->text().toStdString();
    EXPECT_NE(reliability.find("RMS " + F(result.RmsNm, 1) + " nm"), std::string::npos) << reliability;
    EXPECT_NE(reliability.find("Strehl " + F(result.Strehl, 3)), std::string::npos) << reliability;
    EXPECT_EQ(reliability.rfind("Reliability " + result.Reliability + " - ", 0), 0u) << reliability;
    const std::string summary = form->mmSummary->toPlainText().toStdString();
    for (const std::string& figure : {F(result.RmsNm, 1), F(result.PvNm, 1), F(result.Strehl, 3)})
        EXPECT_NE(summary.find(figure), std::string::npos) << figure << " in " << summary;
    // "Save protocol..." of the same result: its PDF shows the RMS line of result.ini.
    const platform::TScopedDialogAnswers saveAnswer({.SaveFile = [&](QWidget*, platform::TSaveDialog& dialog)
                                                     {
                                                         dialog.FileName = dir.File("name.txt");
                                                         return true;
                                                     }});
    QTest::mouseClick(form->btSaveProtocol, Qt::LeftButton);
    const TToolResult pdf = RunTool({"pdftotext", "-layout", dir.File("name.pdf"), "-"});
    ASSERT_EQ(pdf.ExitCode, 0) << pdf.Output << Status();
    EXPECT_NE(pdf.Output.find("Wavefront RMS: " + F(result.RmsNm, 1) + " nm"), std::string::npos) << pdf.Output;

    // "Remove all" takes the result away, and result.ini with it.
    QTest::mouseClick(form->btClearImages, Qt::LeftButton);
    EXPECT_FALSE(form->FResult.Ok);
    EXPECT_FALSE(std::filesystem::exists(out + "result.ini"));
}

TEST_F(IFSetupJobTest, OutputsThatCannotBeWrittenAreNamedInTheStatusBar)
{
    const std::string out = dir.Path() + "out/";
    std::filesystem::create_directories(out + "wavefront.wft"); // the name is taken by a folder
    StartSetup(out);
    QTest::mouseClick(form->btAnalyze, Qt::LeftButton);
    iftest::WaitForRunEnd(*form);
    ASSERT_TRUE(form->FResult.Ok);
    EXPECT_EQ(Status().rfind("Outputs for OrvoAnalyser not written: ", 0), 0u) << Status();
    EXPECT_FALSE(std::filesystem::exists(out + "result.ini"));
    EXPECT_NE(ReadTextFile(out + "status.ini").find("Phase=failed\r\n"), std::string::npos);
}

TEST_F(IFSetupJobTest, PagePictureShowsTheWindowAndRefusesAFolderItCannotWrite)
{
    form->resize(1000, 700);
    form->show();
    const std::string file = dir.Path() + "page.png";
    form->SavePageScreenshot(form->tsImages, file);
    EXPECT_EQ(form->PageMain->currentWidget(), form->tsImages);
    QImage picture(QString::fromStdString(file));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), form->size() * form->devicePixelRatio());
    EXPECT_THROW(form->SavePageScreenshot(form->tsSetup, dir.Path() + "no/such/folder/page.png"),
                 platform::EInOutError);
}

// A batch job whose set cannot be opened ends "set not opened: SET (reason)", the set reader's
// reason given as the other analysers give it: for random bytes, an empty file, a folder and a
// missing file.
TEST_F(IFSetupJobTest, ABatchJobWhoseSetIsNotOpenedSaysWhy)
{
    const std::string random = dir.File("random.ifset"), empty = dir.File("empty.ifset");
    const std::string folder = dir.File("folder.ifset"), missing = dir.File("missing.ifset");
    std::string bytes;
    for (int i = 0; i < 4096; ++i)
        bytes += char((i * 7919 + 13) % 251);
    WriteTextFile(random, bytes);
    WriteTextFile(empty, "");
    std::filesystem::create_directories(folder);
    const struct
    {
        std::string set, reason;
    } cases[] = {
        {random, "not an OrvoIF set (section [IFSet] missing)"},
        {empty, "not an OrvoIF set (section [IFSet] missing)"},
        {folder, folder + " is a folder, not a set file"},
        {missing, "file not found: " + missing},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.set);
        const std::string out = dir.File("out-" + platform::ExtractFileName(c.set) + "/");
        form = std::make_unique<TIFMainForm>();
        form->StartJob(framework::ParseContractArgs({"--batch", "--job=" + c.set, "--out=" + out}));
        for (int i = 0; i < 50 && !std::filesystem::exists(out + "result.ini"); ++i)
            QTest::qWait(100);
        EXPECT_EQ(form->ExitCode, framework::coSetNotOpened);
        framework::TOrvoContractResult result;
        ASSERT_TRUE(framework::ReadContractResult(out, result));
        EXPECT_EQ(result.Warnings, "set not opened: " + c.set + " (" + c.reason + ")");
    }
}
