// Analysis runs of the OrvoRonchi window offscreen: the shell's worker run with the analysis'
// status texts and completion, the progress display under an injected clock, stop, failures,
// closing during a run,
// and the fit and result tabs. The images are the generator's frames; a stand-in fit with a known
// result (or one that waits for the stop) takes the place of the real one, so that no test waits
// on the optimiser.
#include "framework/runtime/OrvoContract.h"
#include "framework/views/OrvoViewDialogs.h"
#include "framework/views/tests/LayoutAuditCheck.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/os/Files.h"
#include "roddier/shared/ComplexMathUnit.h"
#include "ronchi/app/RonchiAnalysisFormUnit.h"
#include "ronchi/app/tests/RonchiAppTestData.h"
#include "ronchi/shared/RonchiReport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace ronchi
{
namespace
{

using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;

std::string Text(const QLabel* l)
{
    return l->text().toStdString();
}

// What the stand-in fit does.
enum class TFake
{
    fkResult,    // the known result at once
    fkNanResult, // the same with NaN figures
    fkStopAfter, // the known result, with a stop requested while it ran
    fkWaitStop,  // waits (bounded) for the stop and gives no result
    fkGate,      // waits (bounded) for the test's open, shows a stage, then waits for its go
    fkFail,      // no convergence
    fkRaise,     // raises inside the worker
};

struct TFakeFit
{
    TFake Kind = TFake::fkResult;
    std::atomic<int32_t> Calls{0};
    std::atomic<bool> Open{false}, Go{false};

    static bool WaitFor(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    }

    bool operator()(TRonchiObservations& obs, const std::vector<bool>& unknown, const TRonchiFitOptions& o,
                    TRonchiFitResult& r, double& ratio, std::string& error)
    {
        ++Calls;
        switch (Kind)
        {
        case TFake::fkFail:
            error = "no convergence";
            return false;
        case TFake::fkRaise:
            throw platform::Exception("singular normal matrix");
        case TFake::fkWaitStop:
            WaitFor([&] { return IsStopped(o.Progress); });
            error = "stopped";
            return false;
        case TFake::fkGate:
            WaitFor([&] { return Open.load(); });
            o.Progress->BeginStage("Fit of 2 Ronchigram(s)", 0);
            o.Progress->AddTotal(100);
            o.Progress->AddDone(40);
            WaitFor([&] { return Go.load() || IsStopped(o.Progress); });
            if (IsStopped(o.Progress))
                return false;
            break;
        default:
            break;
        }
        // The chosen sides: images alternately before and behind focus.
        for (size_t i = 0; i < obs.size() && i < unknown.size(); ++i)
            if (unknown[i])
                obs[i].Grating.Distance = (i % 2 ? 1 : -1) * std::fabs(obs[i].Grating.Distance);
        r.Modes = {MakeRonchiMode(2, -2, 20), MakeRonchiMode(2, 2, 30), MakeRonchiMode(3, -1, 20),
                   MakeRonchiMode(3, 1, -12), MakeRonchiMode(4, 0, 45)};
        r.Sigma = {1, 1, 1, 1, 1};
        r.Fitted = {true, true, true, true, false};
        r.PoorlyDetermined = {false, false, false, false, true};
        r.Estimate = {0, 0, 0, 0, 44.6};
        r.EstimateSigma = {0, 0, 0, 0, 9.2};
        r.Unmeasurable = std::vector<bool>(5, false);
        r.Starts = 7;
        r.Iterations = 40;
        r.RmsResidual = 0.008;
        r.Layout = AnalyzeSetLayout(obs);
        for (const TRonchiObservation& ob : obs)
        {
            TRonchiImageFit f;
            f.Name = ob.Name;
            f.Distance = ob.Grating.Distance;
            f.NormalAngle = ob.Grating.NormalAngle;
            f.Duty = 0.48;
            f.Correlation = 0.99;
            f.ModelImage = ob.Image.Clone();
            f.ResidualImage = framework::TDoubleImage(ob.Image.Height(), ob.Image.Width(), 0.0);
            r.Images.push_back(std::move(f));
        }
        r.Wavefront = BuildRonchiWavefront(r.Modes, 64, false, false, false, 0);
        if (Kind == TFake::fkNanResult)
        {
            r.Wavefront.FilteredRms = r.Wavefront.FilteredPv = std::nan("");
            r.CommonOffset = std::nan("");
        }
        if (Kind == TFake::fkStopAfter)
            o.Progress->RequestStop();
        ratio = 0.5;
        return true;
    }
};

class RonchiRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        form = std::make_unique<TRonchiAnalysisForm>();
        form->show();
        frames = testing::WriteJointFrames(images.Path(), 4);
        form->AddImageFiles({frames[0].File, frames[2].File});
        form->cbValidate->setChecked(false);
        form->FitOverride = [f = fake](TRonchiObservations& obs, const std::vector<bool>& unknown,
                                       const TRonchiFitOptions& o, TRonchiFitResult& r, double& ratio,
                                       std::string& error) { return (*f)(obs, unknown, o, r, ratio, error); };
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // A run still going is stopped; the window waits for it as it goes.
        if (form && form->Progress)
            form->Progress->RequestStop();
        form.reset();
    }
    // Messages pumped until `done` (bounded).
    static bool PumpUntil(const std::function<bool()>& done)
    {
        return TFakeFit::WaitFor(
            [&]
            {
                QApplication::processEvents(QEventLoop::AllEvents, 20);
                return done();
            });
    }
    // Messages pumped until the run has ended (bounded).
    bool WaitForEnd()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((form->IsRunning() || form->Finishing) && std::chrono::steady_clock::now() < end)
        {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return !form->IsRunning() && !form->Finishing;
    }
    TTempDir config, images;
    TScopedEnv configEnv{"ORVO_CONFIG_DIR", config.Path().c_str()};
    std::vector<testing::TJointFrame> frames;
    std::shared_ptr<TFakeFit> fake = std::make_shared<TFakeFit>();
    std::unique_ptr<TRonchiAnalysisForm> form;
};

TEST_F(RonchiRunTest, ARunShowsItsResultAndWritesTheChosenSidesBack)
{
    ASSERT_TRUE(form->btAnalyze->isEnabled());
    QTest::mouseClick(form->btAnalyze, Qt::LeftButton);
    EXPECT_TRUE(form->IsRunning());
    EXPECT_EQ(Text(form->lbStatus).rfind("Fitting ...", 0), 0u);
    EXPECT_FALSE(form->btAnalyze->isEnabled());
    EXPECT_FALSE(form->mnExit->isEnabled());
    ASSERT_TRUE(WaitForEnd());
    ASSERT_TRUE(form->HasResult);
    EXPECT_EQ(Text(form->lbStatus),
              "Done in 0:00. Side of focus chosen automatically: 1 before, 2 behind (cost ratio 0.50).");
    EXPECT_EQ(form->ImageSet.Images[1].Side, TRonchiFocusSide::rsBehind);
    EXPECT_TRUE(form->ImageSet.Images[1].SideFromFit);
    EXPECT_EQ(form->gridImages->item(2, 4)->text().toStdString(), "behind (fit)");
    EXPECT_EQ(form->PageResults->currentWidget(), form->tsResult);
    EXPECT_TRUE(form->btShowProtocol->isEnabled());

    // The banner: the grade's colour and text.
    const TRonchiReliability grade = ResultReliability(form->FitResult, false, form->ValidationResult);
    EXPECT_EQ(form->pnReliability->palette().color(QPalette::Window),
              platform::ColorToQColor(ReliabilityBannerColour(grade)));
    EXPECT_EQ(Text(form->lbReliability).rfind("Reliability: ", 0), 0u);
    // The tables.
    ASSERT_EQ(form->GridModes->rowCount(), 6);
    EXPECT_EQ(form->GridModes->item(1, 3)->text().toStdString(), "measured");
    EXPECT_EQ(form->GridModes->item(5, 1)->text().toStdString(), "(45)");
    EXPECT_EQ(form->GridModes->item(5, 3)->text().toStdString(), "poor - not used");
    ASSERT_EQ(form->gridFit->rowCount(), 3);
    EXPECT_EQ(form->gridFit->item(1, 1)->text().toStdString(), "before");
    EXPECT_EQ(form->gridFit->item(1, 8)->text().toStdString(), "0 (reference)");
    EXPECT_EQ(form->gridFit->item(2, 1)->text().toStdString(), "behind");
    EXPECT_EQ(form->MemoSummary->toPlainText().split('\n')[0].toStdString().rfind("RMS ", 0), 0u);
    // The pictures: two images give the two-column overview of 946 x 190, each fit picture
    // 916 x 308, and the map, PSF and MTF are drawn.
    EXPECT_EQ(form->FitOverview.Width(), 946);
    EXPECT_EQ(form->FitOverview.Height(), 190);
    ASSERT_EQ(form->FitPictures.size(), 2u);
    EXPECT_EQ(form->FitPictures[0].Width(), 916);
    EXPECT_EQ(form->FitPictures[0].Height(), 308);
    EXPECT_EQ(form->FitPictures[0].Graphic().pixelColor(1, 1), QColor(Qt::white));
    for (TImage* view : {form->ImageMap, form->ImagePSF, form->ImageMTF, form->ImageFitA})
        EXPECT_FALSE(form->ZoomSet.PictureOf(view).Empty()) << view->objectName().toStdString();
    // The one PSF of the result was transformed on a plan made for it: no measured plan pair
    // (seconds of planning at 2048 x 2048) was made and kept for it.
    EXPECT_EQ(roddier::FFT2DBufferSize(), 0);
    platform::testing::KeepShot(form.get(), "ronchi_run_result");

    // Any change drops the result: grey banner of 30 pixels, empty views.
    form->edZ->setText("2");
    form->DetailChange(form->edZ);
    EXPECT_FALSE(form->HasResult);
    EXPECT_EQ(form->pnReliability->height(), 30);
    EXPECT_EQ(form->pnReliability->palette().color(QPalette::Window), platform::ColorToQColor(platform::clBtnFace));
    EXPECT_TRUE(form->lbReliability->text().isEmpty());
    EXPECT_TRUE(form->ImageMap->Picture().Empty());
    EXPECT_EQ(form->GridModes->rowCount(), 1);
    EXPECT_FALSE(form->btShowProtocol->isEnabled());
}

TEST_F(RonchiRunTest, SetValuesThatAreNotNumbersAreNamedWithTheResult)
{
    // A set whose wavelength is "nan" opens with the default wavelength, and says so.
    const std::string set = images.File("odd.ronchiset");
    ASSERT_TRUE(form->SaveSetTo(set));
    std::string text = orvo::testing::ReadTextFile(set);
    const size_t at = text.find("WavelengthNm=");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, text.find('\r', at) - at, "WavelengthNm=nan");
    orvo::testing::WriteTextFile(set, text);
    form->OpenSetFile(set);
    EXPECT_EQ(form->ImageSet.Settings.Optics.Wavelength, 555);
    const std::string warning =
        "Set values that are not numbers were replaced by their defaults: Instrument/WavelengthNm.";
    EXPECT_EQ(Text(form->lbStatus), "Set opened: 2 image(s). Check the settings, then Analyze. " + warning);
    // The result carries it into its warnings and the protocol.
    form->btAnalyzeClick();
    ASSERT_TRUE(WaitForEnd());
    ASSERT_TRUE(form->HasResult);
    EXPECT_NE(form->FitResult.Warnings.find(warning), std::string::npos) << form->FitResult.Warnings;
    EXPECT_NE(BuildRonchiProtocol(form->BuildReportInput()).find(warning), std::string::npos);
}

// No caption cut, no control outside its group and no overlap on any page, at the default size
// and maximised, on the empty start, with images and with a result.
TEST_F(RonchiRunTest, LayoutAuditFindsNothingBeforeAndAfterAnAnalysis)
{
    using namespace framework::testing;
    {
        TRonchiAnalysisForm empty;
        empty.show();
        QApplication::processEvents();
        const auto findings = AuditAtSizes(&empty, "ronchi_empty", AuditSizes(&empty));
        EXPECT_TRUE(findings.empty()) << FindingsText(findings);
    }
    const std::vector<QSize> sizes = AuditSizes(form.get());
    auto findings = AuditAtSizes(form.get(), "ronchi_images", sizes);
    EXPECT_TRUE(findings.empty()) << FindingsText(findings);
    QTest::mouseClick(form->btAnalyze, Qt::LeftButton);
    ASSERT_TRUE(WaitForEnd());
    ASSERT_TRUE(form->HasResult);
    findings = AuditAtSizes(form.get(), "ronchi_result", sizes);
    EXPECT_TRUE(findings.empty()) << FindingsText(findings);
}

TEST_F(RonchiRunTest, SidesLeftAtTheirDefaultAreQuestioned)
{
    for (TRonchiImageEntry& e : form->ImageSet.Images)
    {
        e.Side = TRonchiFocusSide::rsBefore;
        e.SideEntered = false;
    }
    std::vector<std::string> questions;
    platform::TDialogAnswer answer = platform::TDialogAnswer::daNo;
    platform::TScopedDialogAnswers answers(
        {.Ask = [&](QWidget*, const std::string& title, const std::string& text, bool, bool)
         {
             questions.push_back(title + ": " + text);
             return answer;
         }});
    form->btAnalyzeClick();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].rfind("Side of focus: ", 0), 0u);
    EXPECT_NE(questions[0].find("\r\n\r\nAnalyze anyway?"), std::string::npos);
    EXPECT_FALSE(form->IsRunning());
    EXPECT_EQ(fake->Calls, 0);
    EXPECT_EQ(form->PageResults->currentWidget(), form->tsInput);
    EXPECT_EQ("Side of focus: " + Text(form->lbStatus) + "\r\n\r\nAnalyze anyway?", questions[0]);
    answer = platform::TDialogAnswer::daYes;
    form->btAnalyzeClick();
    EXPECT_TRUE(form->IsRunning());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(form->HasResult);
    EXPECT_EQ(Text(form->lbStatus), "Done in 0:00.");
}

TEST_F(RonchiRunTest, StopDuringTheFitGivesNoResult)
{
    fake->Kind = TFake::fkWaitStop;
    form->btAnalyzeClick();
    EXPECT_TRUE(form->btStop->isVisible());
    EXPECT_TRUE(form->btStop->isEnabled());
    // Only one run at a time.
    form->btAnalyzeClick();
    EXPECT_EQ(Text(form->lbStatus), TRonchiAnalysisForm::RunBusyText);
    QTest::mouseClick(form->btStop, Qt::LeftButton);
    EXPECT_EQ(Text(form->lbStatus), "Stopping ...");
    EXPECT_FALSE(form->btStop->isEnabled());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(fake->Calls, 1);
    EXPECT_FALSE(form->HasResult);
    EXPECT_EQ(Text(form->lbStatus), "Analysis stopped by the user after 0:00 - no result.");
    EXPECT_FALSE(form->btStop->isVisible());
    EXPECT_TRUE(form->btAnalyze->isEnabled());
}

TEST_F(RonchiRunTest, AStopAfterTheFitKeepsTheResultNotValidated)
{
    fake->Kind = TFake::fkStopAfter;
    form->cbValidate->setChecked(true);
    form->btAnalyzeClick();
    ASSERT_TRUE(WaitForEnd());
    ASSERT_TRUE(form->HasResult);
    EXPECT_FALSE(form->Validated);
    EXPECT_EQ(Text(form->lbStatus).rfind("Done in 0:00. Side of focus chosen automatically: 1 before, 2 behind", 0),
              0u);
    EXPECT_NE(Text(form->lbStatus).find(" The validation was stopped by the user - the result is NOT validated."),
              std::string::npos);
    EXPECT_NE(form->MemoSummary->toPlainText().toStdString().find("(not validated)"), std::string::npos);
}

TEST_F(RonchiRunTest, FailedFitsAreReportedAndTheWindowStaysUsable)
{
    const std::pair<TFake, std::string> cases[] = {{TFake::fkFail, "no convergence"},
                                                   {TFake::fkRaise, "singular normal matrix"}};
    for (const auto& [kind, reason] : cases)
    {
        fake->Kind = kind;
        std::vector<std::string> errors;
        platform::TScopedDialogAnswers answers(
            {.Error = [&](QWidget*, const std::string& title, const std::string& text)
             { errors.push_back(title + ": " + text); }});
        form->btAnalyzeClick();
        ASSERT_TRUE(WaitForEnd());
        EXPECT_EQ(Text(form->lbStatus), "Fit failed: " + reason);
        EXPECT_EQ(errors, std::vector<std::string>{"Ronchi analysis: The fit failed: " + reason});
        EXPECT_FALSE(form->HasResult);
        EXPECT_TRUE(form->btAnalyze->isEnabled());
    }
    // A result with NaN figures is shown without harm.
    fake->Kind = TFake::fkNanResult;
    form->btAnalyzeClick();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(form->HasResult);
    EXPECT_NE(form->MemoSummary->toPlainText().toStdString().find("RMS Nan nm"), std::string::npos)
        << form->MemoSummary->toPlainText().toStdString();
}

// A number typed wrong is said once, in the box of the command's refusal; after OK the field is in
// front with the focus and its text selected, so that the next key replaces it, and the result of
// before stays as it was.
TEST_F(RonchiRunTest, ABadNumberIsSaidOnceAndItsFieldTakesTheNextKey)
{
    QTest::mouseClick(form->btAnalyze, Qt::LeftButton);
    ASSERT_TRUE(WaitForEnd());
    ASSERT_TRUE(form->HasResult);
    const std::string summary = form->MemoSummary->toPlainText().toStdString();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    std::vector<std::string> boxes;
    const platform::TScopedDialogAnswers answers(
        {.Error = [&](QWidget*, const std::string&, const std::string& text) { boxes.push_back(text); }});
    const struct
    {
        QLineEdit* Field;
        const char* Typed;
        QWidget* Page;       // where the user is
        QPushButton* Button; // the command the user gives
        const char* Box;
    } cases[] = {
        {form->edAperture, "2x0", form->tsResult, form->btAnalyze, "Aperture: \"2x0\" is not a number."},
        {form->edAngleTol, "2x0", form->tsFit, form->btAnalyze,
         "Tolerance of the relative grating angle: \"2x0\" is not a number."},
        {form->edLambda, "5000", form->tsInput, form->btAnalyze, "Wavelength must be between 200 and 2000."},
        {form->edLines, "2x0", form->tsGeometry, form->btSaveSet, "Grating lines/mm: \"2x0\" is not a number."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Box);
        const QString good = c.Field->text();
        form->PageResults->setCurrentWidget(form->tsInput);
        c.Field->setFocus();
        c.Field->clear();
        QTest::keyClicks(c.Field, c.Typed);
        form->PageResults->setCurrentWidget(c.Page);
        boxes.clear();
        QTest::mouseClick(c.Button, Qt::LeftButton);
        EXPECT_EQ(boxes, std::vector<std::string>{c.Box});
        EXPECT_EQ(form->PageResults->currentWidget(), form->tsInput);
        EXPECT_TRUE(platform::testing::FieldTakesTheNextKey(c.Field, c.Typed));
        EXPECT_FALSE(form->IsRunning());
        EXPECT_TRUE(form->HasResult);
        EXPECT_EQ(form->MemoSummary->toPlainText().toStdString(), summary);
        c.Field->setText(good);
    }
}

TEST_F(RonchiRunTest, AnEditOutOfRangeEndsAnalyzeBeforeAnythingChanges)
{
    form->edLambda->setText("5000");
    try
    {
        form->btAnalyzeClick();
        FAIL() << "no raise";
    }
    catch (const platform::Exception& e)
    {
        EXPECT_STREQ(e.what(), "Wavelength must be between 200 and 2000.");
    }
    EXPECT_FALSE(form->IsRunning());
    EXPECT_EQ(fake->Calls, 0);
}

// The analysis' own status texts and its progress reach the window through the run's reports;
// in an unattended run every shown progress line is logged with its time, and the stop after the
// set number of seconds presses Stop.
TEST_F(RonchiRunTest, ProgressUnderAnInjectedClockAndTheUnattendedStop)
{
    double now = 45000;
    form->Clock = [&] { return now; };
    fake->Kind = TFake::fkGate;
    form->TestRun = true; // unattended: the ticks are logged
    form->StopAfterSeconds = 5;
    form->btAnalyzeClick();
    EXPECT_TRUE(PumpUntil([&] { return Text(form->lbStatus) == "Fitting 2 Ronchigram(s) ..."; }))
        << Text(form->lbStatus);
    // No stage yet: nothing is logged.
    EXPECT_TRUE(form->ProgressLog.empty());
    now += 1.0 / 86400;
    fake->Open = true;
    EXPECT_TRUE(PumpUntil([&] { return Text(form->lbStatus) == "Fit of 2 Ronchigram(s) - 40 % (total 0:01)"; }))
        << Text(form->lbStatus);
    EXPECT_EQ(form->pbProgress->value(), 400);
    ASSERT_FALSE(form->ProgressLog.empty());
    EXPECT_EQ(form->ProgressLog[0], "    1.0 s  Fit of 2 Ronchigram(s) - 40 % (total 0:01)");
    EXPECT_TRUE(form->btStop->isEnabled());
    now += 5.0 / 86400;
    ASSERT_TRUE(WaitForEnd());
    const std::vector<std::string>& log = form->ProgressLog;
    const auto pressed = std::find(log.begin(), log.end(), "    6.0 s  STOP pressed");
    ASSERT_NE(pressed, log.end());
    ASSERT_NE(pressed, log.begin());
    EXPECT_EQ(pressed[-1], "    6.0 s  Fit of 2 Ronchigram(s) - 40 %, about 0:07 remaining (total 0:06)");
    EXPECT_TRUE(form->Progress->StopRequested());
    EXPECT_EQ(form->ExitCode, 4);
    EXPECT_EQ(Text(form->lbStatus), "Analysis stopped by the user after 0:06 - no result.");
    EXPECT_FALSE(form->btStop->isVisible());
}

TEST_F(RonchiRunTest, ClosingDuringARunIsRefusedAndDestroyingTheWindowHarmsNothing)
{
    fake->Kind = TFake::fkWaitStop;
    form->btAnalyzeClick();
    // Resized to its minimum during the run: the layout follows, the run goes on.
    form->resize(1500, 900);
    QApplication::processEvents();
    form->resize(form->minimumSize());
    QApplication::processEvents();
    EXPECT_TRUE(form->IsRunning());
    EXPECT_EQ(form->pnInputRight->width(), 572 + (form->tsInput->width() - 1192) / 2);
    std::vector<std::string> boxes;
    {
        platform::TScopedDialogAnswers answers(
            {.Inform = [&](QWidget*, const std::string& title, const std::string&) { boxes.push_back(title); }});
        form->close();
    }
    EXPECT_EQ(boxes, std::vector<std::string>{"Ronchi analysis"});
    EXPECT_TRUE(form->isVisible());
    // The window goes while its run goes on: the run is stopped and waited for, and calls
    // nobody back.
    form.reset();
    EXPECT_EQ(fake->Calls, 1);
    QApplication::processEvents();
}

TEST_F(RonchiRunTest, ProtocolPreviewSaveAndExport)
{
    form->SetFileName = images / "mirror1.ronchiset";
    form->btAnalyzeClick();
    ASSERT_TRUE(WaitForEnd());
    ASSERT_TRUE(form->HasResult);
    EXPECT_EQ(form->BaseName, "mirror1");

    // The preview: the header and the pictures in their order, with their captions.
    std::vector<std::string> captions;
    framework::TProtocolHeader shown;
    std::string text;
    framework::TScopedViewDialogAnswers preview(
        {.ShowProtocol = [&](QWidget*, const std::string& t, const framework::TProtocolHeader& header,
                             const framework::TProtocolPictures& pictures, framework::TProtocolSaveEvent)
         {
             text = t;
             shown = header;
             for (const framework::TProtocolPicture& p : pictures)
                 captions.push_back(p.Caption + (p.Picture && !p.Picture->Empty() ? "" : " (empty)"));
         }});
    QTest::mouseClick(form->btShowProtocol, Qt::LeftButton);
    ASSERT_EQ(captions.size(), 6u);
    EXPECT_EQ(captions[0], "Wavefront (single pass)");
    EXPECT_EQ(captions[1], "PSF");
    EXPECT_EQ(captions[2], "MTF");
    EXPECT_EQ(captions[3], "Fit of every image: measured | model | residual");
    EXPECT_EQ(captions[4], "Image 1 - " + form->Observations[0].Name + ": measured | model | residual");
    EXPECT_EQ(shown.Info.rfind("Version ", 0), 0u) << shown.Info;
    EXPECT_NE(shown.Info.find("Result " + form->ResultTime + " - reliability "), std::string::npos);
    EXPECT_EQ(shown.Results.rfind("Strehl ", 0), 0u);
    EXPECT_NE(shown.Results.find("\r\nRMS "), std::string::npos);
    EXPECT_EQ(text.rfind("ORVORONCHI - RONCHI ANALYSIS PROTOCOL", 0), 0u);

    // Save protocol: the proposed name, the files, the page shown before.
    form->PageResults->setCurrentWidget(form->tsFit);
    std::string proposed;
    std::vector<std::string> questions;
    bool exportAnyway = false;
    platform::TScopedDialogAnswers answers(
        {.SaveFile =
             [&](QWidget*, platform::TSaveDialog& d)
         {
             proposed = d.FileName;
             d.FileName = images / (platform::ExtractFileExt(proposed) == ".txt" ? "p.txt" : "result.dat");
             return true;
         },
         .Ask =
             [&](QWidget*, const std::string& title, const std::string&, bool, bool)
         {
             questions.push_back(title);
             return exportAnyway ? platform::TDialogAnswer::daYes : platform::TDialogAnswer::daNo;
         }});
    QTest::mouseClick(form->btSaveProtocol, Qt::LeftButton);
    EXPECT_EQ(proposed, "mirror1-Ronchi.txt");
    for (const char* file : {"p.txt", "p_MAP.png", "p_PSF.png", "p_MTF.png", "p_FITS.png", "p_INPUT.png",
                             "p_GEOMETRY.png", "p_FIT.png", "p_RESULT.png", "p.pdf"})
        EXPECT_TRUE(platform::FileExists(images / file)) << file;
    EXPECT_EQ(form->PageResults->currentWidget(), form->tsFit);
    EXPECT_EQ(Text(form->lbStatus), "Protocol saved: " + images / "p.txt" + " + p.pdf (+ pictures)");
    const auto pdf = orvo::testing::RunTool({"pdftotext", images / "p.pdf", "-"});
    ASSERT_EQ(pdf.ExitCode, 0);
    EXPECT_NE(pdf.Output.find("RESULTS (single pass)"), std::string::npos);

    // The export asks about its caveat; No writes nothing.
    proposed.clear();
    QTest::mouseClick(form->btExportWft, Qt::LeftButton);
    EXPECT_EQ(questions, std::vector<std::string>{"DFTFringe export"});
    EXPECT_TRUE(proposed.empty());
    exportAnyway = true;
    form->btExportWftClick();
    EXPECT_EQ(proposed, "mirror1-Ronchi.wft");
    EXPECT_TRUE(platform::FileExists(images / "result.wft"));
    EXPECT_FALSE(platform::FileExists(images / "result.dat"));
    EXPECT_EQ(Text(form->lbStatus), "DFTFringe WFT file saved: " + images / "result.wft" +
                                        " - orientation only (see DFTFRINGE EXPORT in the protocol).");
}

// Started as the controller starts a set-up job (or a job without --batch) with an output folder:
// every successful Analyze hands the result over, as protocol.txt with its pictures,
// wavefront.wft and result.ini, with status.ini going "writing" then "done".
TEST_F(RonchiRunTest, AnInteractiveJobHandsEverySuccessfulResultToTheController)
{
    TRonchiImageSet set;
    testing::FillJointSet(set, {frames[0], frames[2]});
    set.Settings.Validate = false;
    const std::string job = images / "job.ronchiset";
    set.SaveToFile(job);
    const auto phase = [](const std::string& out)
    { return platform::TMemIniFile(out + "status.ini").ReadString("Status", "Phase", ""); };
    struct TCase
    {
        const char* Mode;
        bool Writable;
    };
    for (const TCase& c : {TCase{"--setup", true}, TCase{"", true}, TCase{"--setup", false}})
    {
        SCOPED_TRACE(std::string(c.Mode) + (c.Writable ? "" : " unwritable"));
        const std::string out = images / (std::string("out") + c.Mode + (c.Writable ? "" : "-ro")) + "/";
        if (!c.Writable)
            platform::ForceDirectories(out + "protocol.txt");
        std::vector<std::string> args = {"--job=" + job, "--out=" + out};
        if (*c.Mode)
            args.push_back(c.Mode);
        form = std::make_unique<TRonchiAnalysisForm>();
        form->FitOverride = [f = fake](TRonchiObservations& obs, const std::vector<bool>& unknown,
                                       const TRonchiFitOptions& o, TRonchiFitResult& r, double& ratio,
                                       std::string& error) { return (*f)(obs, unknown, o, r, ratio, error); };
        form->StartJob(framework::ParseContractArgs(args));
        ASSERT_TRUE(TFakeFit::WaitFor(
            [&]
            {
                QApplication::processEvents(QEventLoop::AllEvents, 20);
                return phase(out) == "open";
            }));
        ASSERT_EQ(form->ImageSet.Count(), 2);
        QTest::mouseClick(form->btAnalyze, Qt::LeftButton);
        ASSERT_TRUE(WaitForEnd());
        ASSERT_TRUE(form->HasResult);
        const platform::TMemIniFile result(out + "result.ini");
        if (!c.Writable)
        {
            EXPECT_EQ(phase(out), "failed");
            EXPECT_NE(Text(form->lbStatus).find(" Outputs for OrvoAnalyser not written: "), std::string::npos)
                << Text(form->lbStatus);
            EXPECT_EQ(form->Outcome(), 0);
            continue;
        }
        EXPECT_EQ(phase(out), "done");
        EXPECT_EQ(result.ReadString("Result", "Status", ""), "ok");
        EXPECT_EQ(result.ReadString("Result", "Set", ""), job);
        EXPECT_EQ(result.ReadString("Files", "Wft", ""), "wavefront.wft");
        for (const char* file : {"protocol.txt", "protocol_MAP.png", "wavefront.wft"})
            EXPECT_TRUE(platform::FileExists(out + file)) << file;
        EXPECT_EQ(form->Outcome(), 0);
    }
    // A fit that fails hands nothing over: the controller keeps waiting for a result, the window
    // says why, and the job ends with 0 when the user closes it.
    fake->Kind = TFake::fkFail;
    const std::string out = images / "out-failed/";
    form = std::make_unique<TRonchiAnalysisForm>();
    form->FitOverride = [f = fake](TRonchiObservations& obs, const std::vector<bool>& unknown,
                                   const TRonchiFitOptions& o, TRonchiFitResult& r, double& ratio, std::string& error)
    { return (*f)(obs, unknown, o, r, ratio, error); };
    form->StartJob(framework::ParseContractArgs({"--setup", "--job=" + job, "--out=" + out}));
    ASSERT_TRUE(TFakeFit::WaitFor(
        [&]
        {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            return phase(out) == "open";
        }));
    std::vector<std::string> errors;
    platform::TScopedDialogAnswers answers(
        {.Error = [&](QWidget*, const std::string&, const std::string& text) { errors.push_back(text); }});
    QTest::mouseClick(form->btAnalyze, Qt::LeftButton);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(Text(form->lbStatus), "Fit failed: no convergence");
    EXPECT_EQ(errors, std::vector<std::string>{"The fit failed: no convergence"});
    EXPECT_EQ(phase(out), "open");
    EXPECT_FALSE(platform::FileExists(out + "result.ini"));
    EXPECT_EQ(form->Outcome(), 0);
}

// A batch job whose output folder cannot take the outputs ends with 3 and says why, in the status
// line, status.ini and result.ini.
TEST_F(RonchiRunTest, ABatchJobThatCannotWriteItsOutputsSaysWhy)
{
    TRonchiImageSet set;
    testing::FillJointSet(set, {frames[0], frames[2]});
    set.Settings.Validate = false;
    const std::string job = images / "job.ronchiset";
    set.SaveToFile(job);
    const std::string out = images / "out/";
    platform::ForceDirectories(out + "protocol.txt");
    form = std::make_unique<TRonchiAnalysisForm>();
    form->FitOverride = [f = fake](TRonchiObservations& obs, const std::vector<bool>& unknown,
                                   const TRonchiFitOptions& o, TRonchiFitResult& r, double& ratio, std::string& error)
    { return (*f)(obs, unknown, o, r, ratio, error); };
    form->StartJob(framework::ParseContractArgs({"--batch", "--job=" + job, "--out=" + out}));
    ASSERT_TRUE(TFakeFit::WaitFor(
        [&]
        {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            return form->JobStarted && !form->isVisible();
        }));
    EXPECT_EQ(form->Outcome(), 3);
    EXPECT_NE(Text(form->lbStatus).find(" Outputs for OrvoAnalyser not written: cannot write " + out + "protocol.txt"),
              std::string::npos)
        << Text(form->lbStatus);
    EXPECT_EQ(platform::TMemIniFile(out + "status.ini").ReadString("Status", "Phase", ""), "failed");
    EXPECT_EQ(platform::TMemIniFile(out + "result.ini")
                  .ReadString("Result", "Warnings", "")
                  .rfind("outputs not written: ", 0),
              0u);
}

// A batch job runs on the shell's job tick: a stop file found before the start stops it there,
// once, with no analysis; one written while the analysis runs stops the analysis.
TEST_F(RonchiRunTest, ABatchJobStopsBeforeItsStartOrDuringItsAnalysis)
{
    TRonchiImageSet set;
    testing::FillJointSet(set, {frames[0], frames[2]});
    set.Settings.Validate = false;
    const std::string job = images / "job.ronchiset";
    set.SaveToFile(job);
    fake->Kind = TFake::fkWaitStop;
    for (const bool before : {true, false})
    {
        SCOPED_TRACE(before ? "before the start" : "during the analysis");
        const std::string out = images / (before ? "before/" : "during/");
        platform::ForceDirectories(out);
        if (before)
            orvo::testing::WriteTextFile(out + "stop", "");
        form = std::make_unique<TRonchiAnalysisForm>();
        // The controller's stop comes once the fit runs.
        form->FitOverride = [f = fake, out](TRonchiObservations& obs, const std::vector<bool>& unknown,
                                            const TRonchiFitOptions& o, TRonchiFitResult& r, double& ratio,
                                            std::string& error)
        {
            orvo::testing::WriteTextFile(out + "stop", "");
            return (*f)(obs, unknown, o, r, ratio, error);
        };
        form->StartJob(framework::ParseContractArgs({"--batch", "--job=" + job, "--out=" + out}));
        ASSERT_TRUE(PumpUntil([&] { return form->JobStarted && !form->isVisible(); }));
        EXPECT_EQ(form->Outcome(), 4);
        EXPECT_EQ(platform::TMemIniFile(out + "result.ini").ReadString("Result", "Status", ""), "stopped");
        EXPECT_EQ(platform::TMemIniFile(out + "status.ini").ReadString("Status", "Phase", ""), "stopped");
        if (before)
            EXPECT_EQ(Text(form->lbStatus), "Stopped by OrvoAnalyser before the start.");
        else
        {
            EXPECT_EQ(Text(form->lbStatus).rfind("Analysis stopped by OrvoAnalyser after ", 0), 0u)
                << Text(form->lbStatus);
            EXPECT_NE(orvo::testing::ReadTextFile(out + "ronchi_gui_progress.txt").find("stop file of OrvoAnalyser"),
                      std::string::npos);
        }
    }
    EXPECT_EQ(fake->Calls, 1);
}

} // namespace
} // namespace ronchi
