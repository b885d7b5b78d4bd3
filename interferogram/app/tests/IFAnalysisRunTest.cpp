// The analysis run of the OrvoIF window offscreen: seeded interferograms (the engine tests'
// generator) analysed through the Analyze button, the texts the status bar shows against the
// result record and the engine's one-call driver, the progress bar, stop and resume, closing and
// pressing Analyze again during a run, the window turning while a run is under way, the
// phase-shifting branch and the refusals.
#include "framework/image/OrvoWft.h"
#include "framework/runtime/OrvoPlatform.h"
#include "framework/views/OrvoViewDialogs.h"
#include "framework/views/tests/LayoutAuditCheck.h"
#include "framework/views/tests/ViewTestTools.h"
#include "interferogram/app/IFMainFormUnit.h"
#include "interferogram/app/tests/IFRunFixture.h"
#include "interferogram/app/tests/IFTestFixtures.h"
#include "interferogram/engine/IFCore.h"
#include "interferogram/engine/IFFFT.h"
#include "interferogram/engine/tests/IFFringeFixture.h"
#include "interferogram/model/IFSet.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTabBar>
#include <QTest>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

using namespace interferogram;
using namespace orvo::testing;

using namespace iftest;

namespace
{

class IFAnalysisRunTest : public TIFRunFixture
{
};

// Counts the paint events of the widgets it watches.
class TPaintCounter : public QObject
{
public:
    int Count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++Count;
        return QObject::eventFilter(watched, event);
    }
};

// ---- a run ---------------------------------------------------------------------------------

TEST_F(IFAnalysisRunTest, AnalyzeShowsTheResultRecordAndTheEngineFigures)
{
    AddFringes("a.fits", 12);
    AddFringes("b.fits", 13);
    ASSERT_TRUE(form->btAnalyze->isEnabled());
    Analyze();

    ASSERT_TRUE(form->FResult.Ok) << Status();
    EXPECT_EQ(Status(), DoneText(2));
    EXPECT_EQ(form->FResult.UsedCount, 2);
    EXPECT_NEAR(form->FResult.RmsNm, TrueRmsNm(), 0.03 * TrueRmsNm() + 1);
    EXPECT_TRUE(form->FOptics.Ok);
    EXPECT_EQ(form->PageMain->currentWidget(), form->tsResult);
    EXPECT_FALSE(form->FBusy);
    EXPECT_FALSE(form->pbProgress->isVisible());
    EXPECT_FALSE(form->btStop->isVisible());
    EXPECT_TRUE(form->btSaveProtocol->isEnabled());
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_FALSE(form->FDirty[i]);
        EXPECT_TRUE(form->FWavefronts[i].Ok);
    }

    // The progress: the item prefix, the bar inside 0..1000 and never falling, both items shown.
    ASSERT_FALSE(positions.empty());
    for (size_t k = 0; k < positions.size(); ++k)
    {
        EXPECT_GE(positions[k], 0);
        EXPECT_LE(positions[k], 1000);
        if (k > 0)
        {
            EXPECT_GE(positions[k], positions[k - 1]) << statuses[k];
        }
    }
    EXPECT_EQ(statuses.front().rfind("Interferogram 1 of 2 (a.fits): ", 0), 0u) << statuses.front();
    EXPECT_EQ(statuses.back().rfind("Interferogram 2 of 2 (b.fits): ", 0), 0u) << statuses.back();
    EXPECT_EQ(statuses.back().substr(statuses.back().size() - 3), "...");

    // The engine's one-call driver on the same set gives the very same figures.
    TIFMeasurement same;
    InitIFMeasurement(same);
    same.Optics = form->FMeas.Optics;
    same.Options = form->FMeas.Options;
    for (const TIFImageItem& item : form->FMeas.Items)
    {
        TIFImageItem copy = InitIFImageItem(item.File);
        copy.Image = item.Image.Clone();
        copy.Loaded = true;
        same.Items.push_back(std::move(copy));
    }
    std::string error;
    TIFPhaseResults phases;
    std::vector<TIFWavefront> wavefronts;
    TIFResult result;
    TOpticsResult optics;
    AnalyseMeasurement(error, same, phases, wavefronts, result, optics);
    ASSERT_EQ(error, "");
    EXPECT_DOUBLE_EQ(result.RmsNm, form->FResult.RmsNm);
    EXPECT_DOUBLE_EQ(result.PvNm, form->FResult.PvNm);
    EXPECT_DOUBLE_EQ(optics.Strehl, form->FOptics.Strehl);
    EXPECT_EQ(warnings.size(), 0u);
}

// No caption cut, no control outside its group and no overlap on any page, at the default size
// and maximised, on the empty start and with a result.
TEST_F(IFAnalysisRunTest, LayoutAuditFindsNothingBeforeAndAfterAnAnalysis)
{
    using namespace framework::testing;
    const std::vector<QSize> sizes = AuditSizes(form.get());
    auto findings = AuditAtSizes(form.get(), "if_empty", sizes);
    EXPECT_TRUE(findings.empty()) << FindingsText(findings);
    AddFringes("a.fits", 12);
    Analyze();
    ASSERT_TRUE(form->FResult.Ok) << Status();
    findings = AuditAtSizes(form.get(), "if_result", sizes);
    EXPECT_TRUE(findings.empty()) << FindingsText(findings);
}

// The empty Result and Average pages draw "No result yet - press Analyze." into their views; the
// text fits the picture once the page is laid out, at the default size and maximised (the
// pictures drawn at the start, before the layout, were 100 px wide and cut it).
TEST_F(IFAnalysisRunTest, EmptyResultViewsHoldTheirWholeText)
{
    const std::string text = "No result yet - press Analyze.";
    const int needed = 8 + views_test::ChartTextWidth(text, 9); // drawn at x 8 in the 9 pt chart font
    auto* tabs = form->PageMain->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    for (const QSize size : framework::testing::AuditSizes(form.get()))
    {
        form->resize(size);
        for (QWidget* page : {static_cast<QWidget*>(form->tsResult), static_cast<QWidget*>(form->tsAverage)})
        {
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(form->PageMain->indexOf(page)).center());
            ASSERT_EQ(form->PageMain->currentWidget(), page);
            std::vector<platform::TImage*> views;
            for (platform::TImage* view : {form->ImageMap, form->ImageProfile, form->ImagePSF, form->ImageMTF,
                                           form->ImageZernike, form->ImageAstig})
                if (page->isAncestorOf(view))
                    views.push_back(view);
            ASSERT_FALSE(views.empty());
            const auto fits = [&]
            {
                for (platform::TImage* view : views)
                    if (form->FGallery.ViewPicture(view).Width() < std::max(needed, view->width()))
                        return false;
                return true;
            };
            platform::testing::ProcessEventsUntil(fits, 5000);
            for (platform::TImage* view : views)
                EXPECT_GE(form->FGallery.ViewPicture(view).Width(), needed)
                    << view->objectName().toStdString() << " at " << size.width() << "x" << size.height();
        }
    }
}

TEST_F(IFAnalysisRunTest, UnchangedSetIsNotAnalysedAgainAndAveragingOnlyRecombines)
{
    AddFringes("a.fits", 12);
    AddFringes("b.fits", 13);
    Analyze();
    ASSERT_TRUE(form->FResult.Ok);
    const double rms = form->FResult.RmsNm;

    Analyze();
    EXPECT_EQ(Status(), DoneText(2));
    EXPECT_DOUBLE_EQ(form->FResult.RmsNm, rms);
    for (const std::string& s : statuses)
        EXPECT_NE(s.rfind("Interferogram", 0), 0u) << s;

    // The averaging and display choices recombine what is at hand.
    for (QCheckBox* box : {form->cbRejectOutliers, form->cbSignAgreement, form->cbRemoveComa})
    {
        statuses.clear();
        box->click();
        EXPECT_TRUE(form->FResult.Ok);
        for (const std::string& s : statuses)
            EXPECT_NE(s.rfind("Interferogram", 0), 0u) << s;
        EXPECT_FALSE(form->FDirty[0] || form->FDirty[1]);
        EXPECT_TRUE(form->FModified);
    }
    // Removing the coma changed the combined figures without a new analysis.
    EXPECT_NE(form->FResult.RmsNm, rms);
}

TEST_F(IFAnalysisRunTest, OneOfTwoFailsAndTheResultComesFromTheOther)
{
    AddFringes("a.fits", 12);
    AddVanished("gone.fits");
    Analyze();
    ASSERT_TRUE(form->FResult.Ok) << Status();
    EXPECT_EQ(Status(), DoneText(1) + " 1 interferogram(s) failed.");
    EXPECT_FALSE(form->FWavefronts[1].Ok);
    EXPECT_FALSE(form->FPhase[1].Error.empty());
    EXPECT_FALSE(form->FDirty[1]);
    EXPECT_EQ(warnings.size(), 0u);

    // An exception inside the engine's work on the first item: that item fails with its message.
    form->MarkAllDirty();
    onProgress = [](const std::string& status)
    {
        if (status.rfind("Interferogram 1 of 2", 0) == 0)
            throw std::runtime_error("out of memory in the test");
    };
    Analyze();
    onProgress = nullptr;
    EXPECT_FALSE(form->FBusy);
    EXPECT_EQ(form->FPhase[0].Error, "out of memory in the test");
    EXPECT_FALSE(form->FResult.Ok);
    EXPECT_EQ(Status().rfind("No interferogram could be analysed.", 0), 0u) << Status();
}

// ---- stop ----------------------------------------------------------------------------------

TEST_F(IFAnalysisRunTest, StopDuringTheSecondOfThreeAndResumeThere)
{
    AddFringes("a.fits", 12);
    AddFringes("b.fits", 13);
    AddFringes("c.fits", 14);
    Analyze();
    ASSERT_TRUE(form->FResult.Ok);
    const double previous = form->FResult.RmsNm;

    // A changed setting makes all three dirty; the stop comes inside the second.
    form->MarkAllDirty();
    onProgress = [this](const std::string& s)
    {
        if (s.rfind("Interferogram 2 of 3", 0) == 0 && form->btStop->isVisible())
            QTest::mouseClick(form->btStop, Qt::LeftButton);
    };
    Analyze();
    onProgress = nullptr;
    EXPECT_EQ(Status(), "Stopped.");
    EXPECT_TRUE(form->FResult.Ok);
    EXPECT_DOUBLE_EQ(form->FResult.RmsNm, previous);
    EXPECT_FALSE(form->FDirty[0]);
    EXPECT_TRUE(form->FWavefronts[0].Ok);
    EXPECT_TRUE(form->FDirty[1]);
    EXPECT_TRUE(form->FDirty[2]);
    EXPECT_FALSE(form->FWavefronts[1].Ok);
    EXPECT_FALSE(form->FBusy);
    EXPECT_FALSE(form->btStop->isVisible());

    Analyze();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front().rfind("Interferogram 1 of 2 (b.fits): ", 0), 0u) << statuses.front();
    EXPECT_EQ(Status(), DoneText(3));
    EXPECT_FALSE(form->FDirty[1] || form->FDirty[2]);
}

// A stop at each report of the engine: the window is idle again, the previous result stays, the
// item waits for the next run, and that run completes.
TEST_F(IFAnalysisRunTest, StopAtEveryStageKeepsTheWindowUsable)
{
    // A small interferogram: six runs of it.
    if_fixture::TFringeParams p = FringeParams(12);
    p.Width = 160;
    p.Height = 150;
    p.CX = 78.3;
    p.CY = 75.6;
    p.R = 60;
    p.Fringes = 14;
    TIFImageItem item = InitIFImageItem(dir.File("small.fits"));
    item.Image = if_fixture::MakeFringes(p).Image.Clone();
    item.Loaded = true;
    form->FMeas.Items.push_back(std::move(item));
    Changed();
    Analyze();
    ASSERT_TRUE(form->FResult.Ok) << Status();
    const double rms = form->FResult.RmsNm;
    const size_t reports = statuses.size();
    ASSERT_GT(reports, 1u);
    const TIFPupil undetected = InitIFImageItem("x").Pupil;
    for (size_t k = 1; k <= reports; ++k)
    {
        // From the outline detection on, as in the first run.
        form->FMeas.Items[0].Pupil = undetected;
        form->MarkAllDirty();
        size_t seen = 0;
        onProgress = [&](const std::string&)
        {
            if (++seen == k)
                QTest::mouseClick(form->btStop, Qt::LeftButton);
        };
        Analyze();
        EXPECT_EQ(Status(), "Stopped.") << "stopped at report " << k << " of " << reports;
        EXPECT_TRUE(form->FDirty[0]) << k;
        EXPECT_FALSE(form->FBusy) << k;
        EXPECT_TRUE(form->btAnalyze->isEnabled()) << k;
        EXPECT_TRUE(form->FResult.Ok) << k;
        EXPECT_EQ(form->FResult.RmsNm, rms) << k;
    }
    onProgress = nullptr;
    Analyze();
    EXPECT_EQ(Status(), DoneText(1));
}

TEST_F(IFAnalysisRunTest, CloseAndAnalyzeAgainDuringARun)
{
    AddFringes("a.fits", 12);
    AddFringes("b.fits", 13);
    bool again = true, closed = true;
    onProgress = [&](const std::string&)
    {
        if (!again)
            return;
        again = form->RunAnalysis(false);
        closed = form->close();
    };
    Analyze();
    onProgress = nullptr;
    EXPECT_FALSE(again);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(Status(), "Stopped.");
    EXPECT_FALSE(form->FResult.Ok);
    EXPECT_TRUE(form->FDirty[0] && form->FDirty[1]);
    Analyze();
    EXPECT_EQ(Status(), DoneText(2));
}

// The window's end during a run: once it has shown a first report, the window goes without
// turning its message loop again, so the engine is busy or waits on its worker for the answer to
// its next report. The worker ends there and nothing calls the gone window back.
TEST_F(IFAnalysisRunTest, TheWindowEndsDuringARun)
{
    AddFringes("a.fits", 12);
    AddFringes("b.fits", 13);
    StartAnalyze();
    ASSERT_TRUE(form->FBusy);
    QElapsedTimer clock;
    clock.start();
    while (statuses.empty() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    ASSERT_FALSE(statuses.empty()) << "no report";
    form.reset();
    for (int k = 0; k < 10; ++k)
        QCoreApplication::processEvents();
    EXPECT_EQ(warnings.size(), 0u);
}

// The run goes on on its worker: while the engine is held at its first report (the worker waits
// for the window's answer, which the window gives only when the checks are done), the window
// repaints, answers a click on a page tab and refuses a second run with its busy text.
TEST_F(IFAnalysisRunTest, TheWindowRepaintsAndAnswersAClickWhileARunIsUnderWay)
{
    AddFringes("a.fits", 12);
    TPaintCounter paints;
    form->PageMain->installEventFilter(&paints);
    bool held = false;
    onProgress = [&](const std::string&)
    {
        if (held)
            return;
        held = true;
        QElapsedTimer clock;
        clock.start();
        const auto turnUntil = [&](const std::function<bool()>& done)
        {
            while (!done() && clock.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
            return done();
        };
        QTabBar* tabs = form->PageMain->tabBar();
        const int images = form->PageMain->indexOf(form->tsImages);
        paints.Count = 0;
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(images).center());
        EXPECT_TRUE(turnUntil([&] { return paints.Count > 0; })) << "no repaint during the run";
        EXPECT_EQ(form->PageMain->currentWidget(), form->tsImages);
        EXPECT_TRUE(form->FBusy);
        EXPECT_TRUE(form->btStop->isVisible());

        EXPECT_FALSE(form->RunAnalysis(false));
        EXPECT_EQ(Status(), TIFMainForm::RunBusyText);
        EXPECT_TRUE(form->FBusy);
    };
    StartAnalyze();
    // The click has returned with the run under way.
    ASSERT_TRUE(form->FBusy);
    WaitForRunEnd(*form);
    onProgress = nullptr;
    EXPECT_TRUE(held);
    EXPECT_EQ(Status(), DoneText(1));
    EXPECT_TRUE(form->FResult.Ok);
    EXPECT_EQ(warnings.size(), 0u);
}

// ---- refusals ------------------------------------------------------------------------------

TEST_F(IFAnalysisRunTest, RefusalsWithAMessageBoxOnlyInNormalMode)
{
    struct TCase
    {
        const char* Name;
        std::function<void()> Prepare;
        std::string Status; // the start of the status text
        bool Box;
    };
    const std::vector<TCase> cases = {
        {"edits refused", [this] { form->edDiameter->setText("abc"); }, "", true},
        {"calibration not prepared",
         [this]
         {
             form->FMeas.Dark.Enabled = true;
             form->FMeas.Dark.DarkFile = dir.File("no-such-dark.fits");
             form->SetToControls();
         },
         "Analysis not started - dark frame: ", true},
        {"no used item",
         [this]
         {
             form->FMeas.Items[0].Enabled = false;
             Changed();
         },
         "No interferogram to analyse - add images.", false},
        {"PSI without a series",
         [this]
         {
             form->FMeas.Options.Method = TIFMethod::imPSI;
             form->SetToControls();
         },
         "PSI needs at least 3 used images in a series (the frames; series = the PSI series number).", true},
        {"nothing combined",
         [this]
         {
             form->FMeas.Items.clear();
             AddVanished("gone.fits");
         },
         "No interferogram could be analysed. gone.fits: ", true},
    };
    for (const bool quiet : {false, true})
        for (const TCase& c : cases)
        {
            SCOPED_TRACE(c.Name + std::string(quiet ? " (quiet)" : ""));
            TearDown();
            warnings.clear();
            SetUp();
            AddFringes("a.fits", 12);
            c.Prepare();
            const std::string before = c.Status.empty() ? std::string() : c.Status;
            EXPECT_FALSE(form->RunAnalysis(quiet));
            EXPECT_FALSE(form->FResult.Ok);
            EXPECT_FALSE(form->FBusy);
            if (!c.Status.empty())
                EXPECT_EQ(Status().rfind(c.Status, 0), 0u) << Status();
            else
                EXPECT_FALSE(Status().empty());
            ASSERT_EQ(warnings.size(), c.Box && !quiet ? 1u : 0u);
            if (!warnings.empty())
            {
                EXPECT_EQ(warnings[0].rfind("Analyze: ", 0), 0u);
                // The box repeats the status, except that the calibration box shows the error alone.
                const std::string shown = warnings[0].substr(9);
                EXPECT_NE(Status().find(shown), std::string::npos) << shown;
            }
        }
}

// A number typed wrong is said once, in the box of Analyze; after OK the field is in front with
// the focus and its text selected, so that the next key replaces it, and the result of before
// stays as it was.
TEST_F(IFAnalysisRunTest, ABadNumberIsSaidOnceAndItsFieldTakesTheNextKey)
{
    AddFringes("a.fits", 12);
    Analyze();
    ASSERT_TRUE(form->FResult.Ok) << Status();
    const double rms = form->FResult.RmsNm;
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const struct
    {
        QLineEdit* Field;
        const char* Typed;
        QWidget* Page; // where the user presses Analyze
        const char* Box;
    } cases[] = {
        {form->edDiameter, "2x0", form->tsResult, "Analyze: Diameter: enter a number from 0 to 100000."},
        {form->edMaxPupil, "2x0", form->tsImages, "Analyze: Max. pupil diameter: enter a number from 64 to 4096."},
        {form->edFilterRel, "0.99", form->tsSetup, "Analyze: Sideband filter: enter a number from 0.1 to 0.95."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Typed);
        const QString good = c.Field->text();
        form->PageMain->setCurrentWidget(form->tsSetup);
        c.Field->setFocus();
        c.Field->clear();
        QTest::keyClicks(c.Field, c.Typed);
        form->PageMain->setCurrentWidget(c.Page);
        warnings.clear();
        QTest::mouseClick(form->btAnalyze, Qt::LeftButton);
        EXPECT_EQ(warnings, std::vector<std::string>{c.Box});
        EXPECT_EQ(form->PageMain->currentWidget(), form->tsSetup);
        EXPECT_TRUE(platform::testing::FieldTakesTheNextKey(c.Field, c.Typed));
        EXPECT_FALSE(form->FBusy);
        EXPECT_TRUE(form->FResult.Ok);
        EXPECT_EQ(form->FResult.RmsNm, rms);
        c.Field->setText(good);
    }
}

// ---- the result and average tabs ----------------------------------------------------------

TEST_F(IFAnalysisRunTest, ResultAndAverageTabsShowTheRecord)
{
    AddFringes("a.fits", 12);
    Analyze();
    ASSERT_TRUE(form->FResult.Ok) << Status();
    const TIFResult& r = form->FResult;
    platform::testing::KeepShot(form.get(), "orvoif_run_result");

    // The map titles of the four map kinds; the surface takes the surface figures.
    const std::vector<std::string> titles = {
        "Wavefront error: PV " + F(r.FitPvNm, 1) + " nm (map " + F(r.PvNm, 1) + "), RMS " + F(r.RmsNm, 1) + " nm",
        "Surface error (wavefront / 2): PV " + F(r.SurfacePvNm, 1) + " nm, RMS " + F(r.SurfaceRmsNm, 1) + " nm",
        "Non-modal residual: RMS " + F(r.ResidualRmsNm, 1) + " nm",
        "Zernike part: PV " + F(r.FitPvNm, 1) + " nm, RMS " + F(r.FitRmsNm, 1) + " nm"};
    EXPECT_EQ(form->cbMapKind->count(), 4);
    EXPECT_EQ(form->ResultMapTitle, titles[0]);
    for (int k = 3; k >= 0; --k)
    {
        form->cbMapKind->setCurrentIndex(k);
        EXPECT_EQ(form->ResultMapTitle, titles[size_t(k)]);
    }

    const std::vector<std::string> summary = Lines(form->mmSummary);
    ASSERT_GE(summary.size(), 6u);
    // The summary of the protocol in one line.
    EXPECT_NE(summary[0].find(",  RMS " + F(r.RmsNm, 1) + " nm"), std::string::npos) << summary[0];
    EXPECT_NE(summary[0].find(",  PV " + F(r.FitPvNm, 1) + " nm"), std::string::npos) << summary[0];
    EXPECT_EQ(summary[0].find('\r'), std::string::npos);
    EXPECT_EQ(summary[1], "PV of the map " + F(r.PvNm, 1) + " nm, RMS of the Zernike part " + F(r.FitRmsNm, 1) +
                              " nm, non-modal residual " + F(r.ResidualRmsNm, 1) + " nm");
    EXPECT_EQ(summary[2],
              platform::Format("Interferograms used: 1, Zernike radial order %d", {form->FMeas.Options.ZernikeOrder}));
    EXPECT_EQ(summary[3], "");
    EXPECT_EQ(summary[4], " n   m  term                         nm        waves");
    // ANSI 12 is the primary spherical term, n 4 m 0.
    const double c12 = r.Wavefront.Coefs[12];
    bool found = false;
    for (const std::string& line : summary)
        if (line.rfind(" 4   0  ", 0) == 0)
        {
            found = true;
            EXPECT_NE(line.find(F(c12, 1) + " "), std::string::npos) << line;
            EXPECT_NE(line.find(F(c12 / kLambda, 4)), std::string::npos) << line;
        }
    EXPECT_TRUE(found);
    EXPECT_EQ(summary[5].rfind(" 1  -1  ", 0), 0u) << summary[5];
    EXPECT_NE(summary[5].find("  removed"), std::string::npos) << summary[5]; // a tilt

    // One interferogram: no scatter, one row.
    const std::vector<std::string> average = Lines(form->mmAverage);
    ASSERT_GE(average.size(), 2u);
    EXPECT_EQ(average[0], "Interferograms / series analysed: 1, used: 1, rejected: 0");
    EXPECT_EQ(average[1], "Wavefront RMS " + F(r.RmsNm, 1) + " nm (one interferogram - no scatter)");
    // The list's RMS is another figure of the same wavefront (its Zernike terms): the page says so.
    ASSERT_GE(average.size(), 3u);
    EXPECT_EQ(average[2], "RMS in the list: the Zernike terms of each interferogram; wavefront RMS: the averaged "
                          "map, as on the Result page");
    ASSERT_EQ(form->lvAverage->topLevelItemCount(), 1);
    EXPECT_EQ(form->lvAverage->topLevelItem(0)->text(3).toStdString(), F(r.ItemRmsNm[0], 1));
    // The one point of the astigmatism chart stands inside the plot, a margin away from its frame.
    {
        const QImage chart = form->ImageAstig->Picture().Graphic().convertToFormat(QImage::Format_RGB32);
        const QRgb blue = qRgb(0, 0, 255), grey = qRgb(128, 128, 128);
        auto at = [&](int x, int y) { return chart.rect().contains(x, y) ? chart.pixel(x, y) | 0xFF000000u : 0u; };
        // The dot's inside: blue pixels whose eight neighbours are blue too (no line or letter is that thick).
        int64_t sx = 0, sy = 0, n = 0;
        for (int y = 1; y + 1 < chart.height(); ++y)
            for (int x = 1; x + 1 < chart.width(); ++x)
            {
                bool inside = true;
                for (int dy = -1; dy <= 1 && inside; ++dy)
                    for (int dx = -1; dx <= 1 && inside; ++dx)
                        inside = at(x + dx, y + dy) == blue;
                if (inside)
                    sx += x, sy += y, ++n;
            }
        ASSERT_GT(n, 0) << "no point drawn";
        const int cx = int(sx / n), cy = int(sy / n);
        // The frame's sides: the first grey pixels left and right of the dot, off its row (the zero
        // line runs through it); its top and bottom: the ends of the grey left side.
        auto sideAt = [&](int x, int dx)
        {
            while (chart.rect().contains(x, cy - 6) && at(x, cy - 6) != grey)
                x += dx;
            return x;
        };
        const int left = sideAt(cx, -1), right = sideAt(cx, 1);
        auto endAt = [&](int y, int dy)
        {
            while (at(left, y + dy) == grey)
                y += dy;
            return y;
        };
        const int top = endAt(cy - 6, -1), bottom = endAt(cy - 6, 1);
        const double marginX = double(std::min(cx - left, right - cx)) / (right - left);
        const double marginY = double(std::min(cy - top, bottom - cy)) / (bottom - top);
        EXPECT_GE(std::min(marginX, marginY), 0.08) << "point at " << cx << ", " << cy << " in the frame " << left
                                                    << ".." << right << " x " << top << ".." << bottom;
    }
    EXPECT_EQ(form->lvAverage->topLevelItem(0)->text(1).toStdString(), "a.fits");
    EXPECT_EQ(form->lvAverage->topLevelItem(0)->text(6).toStdString(), "used");
    form->PageMain->setCurrentWidget(form->tsAverage);
    QApplication::processEvents();
    platform::testing::KeepShot(form.get(), "orvoif_run_average");

    // The notes turn maroon with warnings, grey without.
    form->FResult.Warnings = "a.fits: something to look at\r\n";
    form->UpdateResultView();
    EXPECT_EQ(form->lbResultNotes->text().toStdString().rfind("Warnings: a.fits: something to look at", 0), 0u);
    EXPECT_EQ(form->lbResultNotes->palette().color(QPalette::WindowText), QColor(128, 0, 0));
    form->FResult.Warnings.clear();
    form->UpdateResultView();
    EXPECT_NE(form->lbResultNotes->palette().color(QPalette::WindowText), QColor(128, 0, 0));

    // Two interferograms: the standard error from their scatter.
    AddFringes("b.fits", 13);
    Analyze();
    ASSERT_TRUE(form->FResult.Ok);
    const std::vector<std::string> two = Lines(form->mmAverage);
    ASSERT_GE(two.size(), 2u);
    EXPECT_EQ(two[0], "Interferograms / series analysed: 2, used: 2, rejected: 0");
    EXPECT_EQ(two[1], "Wavefront RMS " + F(form->FResult.RmsNm, 1) + " +- " + F(form->FResult.RmsStdErr, 1) +
                          " nm (standard error from the scatter of the interferograms)");
    EXPECT_EQ(form->lvAverage->topLevelItemCount(), 2);
}

// ---- export ----------------------------------------------------------------------------------

TEST_F(IFAnalysisRunTest, ExportWritesAWavefrontFileThatReadsBackAsTheResultMap)
{
    AddFringes("a.fits", 12);
    Analyze();
    ASSERT_TRUE(form->FResult.Ok);
    ASSERT_TRUE(form->btExportWft->isEnabled());
    std::vector<std::string> proposed;
    std::string answer = dir.File("mirror");
    const platform::TScopedDialogAnswers saveAnswer({.SaveFile = [&](QWidget*, platform::TSaveDialog& dialog)
                                                     {
                                                         proposed.push_back(dialog.FileName);
                                                         dialog.FileName = answer;
                                                         return true;
                                                     }});
    QTest::mouseClick(form->btExportWft, Qt::LeftButton);
    ASSERT_EQ(proposed.size(), 1u);
    EXPECT_EQ(proposed[0], "wavefront.wft");
    const std::string file = dir.File("mirror.wft");
    EXPECT_EQ(Status(), "Wavefront exported for DFTFringe: " + file);
    framework::TOrvoWftData data;
    ASSERT_EQ(framework::LoadWft(file, 0, 0, data), "");
    const TIFResult& r = form->FResult;
    ASSERT_EQ(data.GridSize, r.EvalMap.Width());
    double worst = 0;
    int32_t cells = 0;
    for (int32_t y = 0; y < data.GridSize; ++y)
        for (int32_t x = 0; x < data.GridSize; ++x)
            if (data.Mask[y][x] && r.Wavefront.Mask[y][x])
            {
                ++cells;
                worst = std::max(worst, std::abs(data.Map[y][x] - r.EvalMap[y][x]));
            }
    EXPECT_GT(cells, data.GridSize * data.GridSize / 2);
    EXPECT_LT(worst, 0.5) << "nm";

    // A folder that cannot be written: the failure is reported, nothing as exported.
    answer = dir.File("no-such-folder/sub/mirror.wft");
    QTest::mouseClick(form->btExportWft, Qt::LeftButton);
    EXPECT_EQ(Status().rfind("Export failed: ", 0), 0u) << Status();
    EXPECT_FALSE(platform::FileExists(answer));
}

// ---- open set ------------------------------------------------------------------------------

TEST_F(IFAnalysisRunTest, OpenSetReportsMissingImagesAndAFailureLeavesTheWindow)
{
    std::vector<std::string> errors;
    const platform::TScopedDialogAnswers errorAnswer(
        {.Error = [&](QWidget*, const std::string& title, const std::string& text)
         { errors.push_back(title + ": " + text); }});
    TIFMeasurement m;
    InitIFMeasurement(m);
    m.Optics.Title = "five";
    for (int k = 0; k < 5; ++k)
    {
        const std::string file = dir.File(platform::Format("i%d.png", {k}));
        if (k != 1 && k != 3)
            iftest::WriteFringeDisc(file);
        m.Items.push_back(InitIFImageItem(file));
    }
    const std::string set = dir.File("five.ifset");
    SaveIFSet(m, set);

    EXPECT_TRUE(form->OpenSet(set));
    EXPECT_EQ(Status(), "Set opened: " + set + " - 2 image(s) not loaded.");
    ASSERT_EQ(form->FMeas.Items.size(), 5u);
    EXPECT_FALSE(form->FMeas.Items[1].Loaded);
    EXPECT_TRUE(form->FMeas.Items[2].Loaded);
    EXPECT_NE(form->windowTitle().toStdString().find(" - five.ifset"), std::string::npos);
    EXPECT_EQ(form->FSetFile, set);
    EXPECT_FALSE(form->FModified);

    // A file that is no set: status and box, and the window keeps its set.
    const std::string bad = dir.File("bad.ifset");
    WriteTextFile(bad, "not a set");
    EXPECT_FALSE(form->OpenSet(bad));
    EXPECT_EQ(Status().rfind("Set not opened: ", 0), 0u) << Status();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Open set: ", 0), 0u);
    EXPECT_EQ(form->FSetFile, set);
    EXPECT_EQ(form->FMeas.Items.size(), 5u);

    // Refused while a run is on.
    bool opened = true;
    form->FMeas.Items.clear();
    AddFringes("a.fits", 12);
    onProgress = [&](const std::string&)
    {
        if (opened)
            opened = form->OpenSet(set);
    };
    Analyze();
    onProgress = nullptr;
    EXPECT_FALSE(opened);
    EXPECT_EQ(form->FMeas.Items.size(), 1u);
    EXPECT_TRUE(form->FResult.Ok) << Status();
}

// ---- the user guide ------------------------------------------------------------------------

TEST_F(IFAnalysisRunTest, UserGuideOpensOrNamesTheMissingFile)
{
    std::vector<std::string> errors, opened;
    bool opens = true;
    const platform::TScopedDialogAnswers errorAnswer(
        {.Error = [&](QWidget*, const std::string& title, const std::string& text)
         { errors.push_back(title + ": " + text); }});
    const platform::TScopedDialogAnswers documentAnswer({.OpenDocument = [&](const std::string& file)
                                                         {
                                                             opened.push_back(file);
                                                             return opens;
                                                         }});
    const std::string path = framework::UserGuidePath("OrvoIF");
    ASSERT_FALSE(platform::FileExists(path)) << "left over from another run: " << path;
    form->mnUserGuide->trigger();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "User guide: User guide not found:\n" + path);
    EXPECT_TRUE(opened.empty());

    ASSERT_TRUE(platform::ForceDirectories(platform::ExtractFilePath(path)));
    WriteTextFile(path, "%PDF-1.4\n");
    errors.clear();
    form->mnUserGuide->trigger();
    opens = false;
    form->mnUserGuide->trigger();
    platform::DeleteFile(path);
    EXPECT_EQ(opened, (std::vector<std::string>{path, path}));
    EXPECT_EQ(errors, std::vector<std::string>{
                          "User guide: PDF extension not associated.\nOpen the user guide with a PDF viewer: " + path});
}

// ---- phase-shifting series ----------------------------------------------------------------

TEST_F(IFAnalysisRunTest, PsiSeriesOfFourAndTwoFrames)
{
    std::vector<double> waves = MirrorTerms();
    waves[1] = 0.4; // a few fringes of tilt, so that every frame has structure
    const auto frame = [&](double step, int32_t group)
    {
        if_fixture::TFringeParams p = FringeParams(100 + uint64_t(step));
        p.Fringes = 0;
        p.ZernikeWaves = waves;
        p.ZernikeWaves[0] = step / 360; // the piston term moves the phase by the step
        TIFImageItem item = InitIFImageItem(dir.File(platform::Format("psi%d_%d.fits", {group, int32_t(step)})));
        item.Image = if_fixture::MakeFringes(p).Image.Clone();
        item.Loaded = true;
        item.PsiStepDeg = step;
        item.Group = group;
        form->FMeas.Items.push_back(std::move(item));
    };
    for (const double step : {0.0, 90.0, 180.0, 270.0})
        frame(step, 1);
    for (const double step : {0.0, 90.0})
        frame(step, 2);
    TIFPupil& outline = form->FMeas.Items[0].Pupil;
    outline.Valid = outline.Manual = true;
    outline.CX = 156.3;
    outline.CY = 151.7;
    outline.R = 119;
    form->FMeas.Options.Method = TIFMethod::imPSI;
    form->SetToControls();
    Changed();
    Analyze();
    ASSERT_TRUE(form->FResult.Ok) << Status();
    const TIFResult& r = form->FResult;
    EXPECT_EQ(Status(), "Done (PSI, 2 series, 4 frames in the first, " + form->FPhase[0].MethodText +
                            "): wavefront RMS " + F(r.RmsNm, 1) + " nm (lambda/" + F(kLambda / r.RmsNm, 1) + "), PV " +
                            F(r.FitPvNm, 1) + " nm, Strehl " + F(r.Strehl, 3) + ", reliability " +
                            IFReliabilityName(r.Reliability) + ".");
    EXPECT_FALSE(form->FPhase[0].MethodText.empty());
    EXPECT_TRUE(form->FWavefronts[0].Ok);
    EXPECT_FALSE(form->FWavefronts[4].Ok);
    EXPECT_FALSE(form->FPhase[4].Error.empty());
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front().rfind("PSI series 1 of 2 (4 frames): ", 0), 0u) << statuses.front();
}

TEST_F(IFAnalysisRunTest, PsiMethodWithAWavefrontFileAlone)
{
    TIFImageItem item = InitIFImageItem(iftest::WriteWavefrontFile(dir.File("map.wft")));
    form->FMeas.Items.push_back(std::move(item));
    form->FMeas.Options.Method = TIFMethod::imPSI;
    form->SetToControls();
    Changed();
    Analyze();
    ASSERT_TRUE(form->FResult.Ok) << Status();
    EXPECT_TRUE(form->FMeas.Items[0].Loaded);
    EXPECT_TRUE(form->FPhase[0].IsImportedWft);
    EXPECT_EQ(Status().rfind("Done (PSI, 0 series, 0 frames in the first, ): wavefront RMS ", 0), 0u) << Status();
}

} // namespace
