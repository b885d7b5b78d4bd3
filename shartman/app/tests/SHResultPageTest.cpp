// What each change of the OrvoSHartman window invalidates, and Analyze with the result page,
// checked against the engine on the same spot patterns.
#include "framework/views/OrvoDraw.h"
#include "framework/views/tests/LayoutAuditCheck.h"
#include "platform/gui/ControlLayout.h"
#include "shartman/app/tests/SHWorkflowFixture.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

namespace
{

using namespace shartman;
using namespace sh_workflow;
using framework::FloatToFixedStr;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

TEST_F(SHWorkflowTest, EachChangeInvalidatesWhatItChanges)
{
    ReferenceAndImages(1);
    ASSERT_TRUE(form->Analyze(true)) << form->StatusText();
    struct TCase
    {
        const char* Name;
        std::function<void()> Change;
        int32_t Builds, Evaluations;
    };
    const TCase cases[] = {
        {"title",
         [&]
         {
             form->edTitle->setText("X");
             form->TitleEditChange();
         },
         0, 0},
        {"sensor", [&] { form->cbFlipX->setChecked(true); }, 1, 1},
        {"mirror",
         [&]
         {
             form->edFocal->setText("1500");
             form->MirrorEditChange();
         },
         0, 0},
        {"order", [&] { form->seOrder->setValue(5); }, 0, 0},
        {"channel", [&] { form->cbChannel->setCurrentIndex(1); }, 1, 1},
        {"threshold",
         [&]
         {
             form->edThreshold->setText("20");
             form->SpotOptionsChange();
         },
         1, 1},
        {"pupil",
         [&]
         {
             form->cbPupilManual->setChecked(true);
             form->seR->setValue(500);
         },
         0, 0},
        {"source",
         [&]
         {
             form->cbCalSource->setCurrentIndex(2);
             form->cbCalSource->setCurrentIndex(0);
         },
         2, 1},
        {"enabled",
         [&]
         {
             form->cbImageEnabled->setChecked(false);
             form->cbImageEnabled->setChecked(true);
         },
         0, 1},
    };
    for (const TCase& c : cases)
    {
        builds = evaluations = 0;
        form->Modified = false;
        form->Result.Valid = true; // stands for the result of the last analysis
        c.Change();
        if (std::string(c.Name) != "title")
        {
            EXPECT_FALSE(form->Result.Valid) << c.Name;
        }
        EXPECT_TRUE(form->Modified) << c.Name;
        // What the next analysis redoes before it combines the evaluations.
        if (form->ReferenceStale || form->EvaluationsStale || !form->Reference.Valid)
        {
            ASSERT_TRUE(form->EvaluateSpots(true)) << c.Name << ": " << form->StatusText();
        }
        EXPECT_EQ(builds, c.Builds) << c.Name;
        EXPECT_EQ(evaluations, c.Evaluations) << c.Name;
    }
    form->Result.Valid = true;
    // Nothing is done while the controls are being filled.
    builds = evaluations = 0;
    form->ShowSetup();
    EXPECT_TRUE(form->Result.Valid);
}

// No caption cut, no control outside its group and no overlap on any page, at the default size
// and maximised, on the empty start and with a result.
TEST_F(SHWorkflowTest, LayoutAuditFindsNothingBeforeAndAfterAnAnalysis)
{
    using namespace framework::testing;
    const std::vector<QSize> sizes = AuditSizes(form.get());
    auto findings = AuditAtSizes(form.get(), "shartman_empty", sizes);
    EXPECT_TRUE(findings.empty()) << FindingsText(findings);
    ReferenceAndImages(3);
    QTest::mouseClick(form->btAnalyze, Qt::LeftButton);
    // As long as the other whole analyses here: a sanitized build under load takes over 10 s.
    ASSERT_TRUE(platform::testing::ProcessEventsUntil([&] { return form->Result.Valid; }, 60000))
        << form->StatusText();
    findings = AuditAtSizes(form.get(), "shartman_result", sizes);
    EXPECT_TRUE(findings.empty()) << FindingsText(findings);
}

// A placeholder drawn while its view was still small shows its whole text as soon as the layout
// gives the view its size, not only after the redraw that waits for the resizing to settle.
TEST_F(SHWorkflowTest, PlaceholdersDrawnBeforeTheLayoutShowTheirWholeText)
{
    form->PageMain->setCurrentWidget(form->tsResult);
    QApplication::processEvents();
    const std::vector<TImage*> views = {form->ImageMap, form->ImageZernike};
    for (TImage* view : views)
        platform::SetBounds(view, view->x(), view->y(), 50, 50);
    form->DrawResultPictures();
    for (TImage* view : views)
        ASSERT_TRUE(framework::DrawnTextCut(view)) << view->objectName().toStdString();
    form->resize(form->width() + 40, form->height() + 20);
    QApplication::processEvents();
    EXPECT_TRUE(form->tmRedraw->isActive()) << "the pictures still wait for the resizing to settle";
    for (TImage* view : views)
        EXPECT_FALSE(framework::DrawnTextCut(view)) << view->objectName().toStdString();
}

TEST_F(SHWorkflowTest, AnalyzeRightAfterAddingImagesDoesEverything)
{
    ReferenceAndImages(3);
    builds = evaluations = 0;
    ASSERT_TRUE(form->Analyze(false)) << form->StatusText();
    EXPECT_EQ(builds, 0) << "the reference image was built when it was loaded";
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(form->PageMain->currentWidget(), form->tsResult);
    const TSHResult& r = form->Result;
    ASSERT_TRUE(r.Valid);
    // The same numbers as the engine on the same inputs.
    TSHMeasurement m;
    InitMeasurement(m);
    m.Sensor = form->Measurement.Sensor;
    m.System = form->Measurement.System;
    m.Options = form->Measurement.Options;
    m.RefImageFile = Scene("sref");
    for (int32_t i = 1; i <= 3; ++i)
    {
        TSHImageItem item;
        item.FileName = Scene("simg" + std::to_string(i));
        m.Images.push_back(std::move(item));
    }
    TSHReference ref;
    TSHResult engine;
    ASSERT_TRUE(EvaluateMeasurement(m, ref, engine));
    EXPECT_EQ(FloatToFixedStr(r.PvNm, 1), FloatToFixedStr(engine.PvNm, 1));
    EXPECT_EQ(FloatToFixedStr(r.RmsNm, 1), FloatToFixedStr(engine.RmsNm, 1));
    EXPECT_EQ(FloatToFixedStr(r.Strehl, 3), FloatToFixedStr(engine.Strehl, 3));
    EXPECT_EQ(form->StatusText(),
              platform::Format(
                  "Done: wavefront PV %s nm, RMS %s nm, Strehl %s, reliability %s (%d images, %d lenslets).",
                  {FloatToFixedStr(engine.PvNm, 1), FloatToFixedStr(engine.RmsNm, 1), FloatToFixedStr(engine.Strehl, 3),
                   SHReliabilityName(engine.Reliability), 3, int32_t(engine.Lenslets.size())}));

    // The banner and its text.
    EXPECT_EQ(form->pnReliability->palette().color(QPalette::Window),
              platform::ColorToQColor(SHReliabilityColor(r.Reliability)));
    EXPECT_EQ(form->lbReliability->text().toStdString(),
              "Reliability " + SHReliabilityName(r.Reliability) + ": " +
                  platform::ReplaceAll(platform::ReplaceAll(r.ReliabilityText, "\r\n", "; "), "- ", "") +
                  ".   Wavefront PV " + FloatToFixedStr(r.PvNm, 1) + " nm, RMS " + FloatToFixedStr(r.RmsNm, 1) +
                  " nm, Strehl " + FloatToFixedStr(r.Strehl, 3));
    // The Zernike table.
    QTableWidget* g = form->gridResult;
    ASSERT_EQ(g->rowCount(), r.ModeCount);
    ASSERT_EQ(g->columnCount(), 8);
    EXPECT_EQ(g->item(0, 3)->text().toStdString(), "Coef [nm]");
    const int32_t j = framework::AnsiZernikeIndex(3, 1);
    EXPECT_EQ(g->item(j, 0)->text().toStdString(), "3");
    EXPECT_EQ(g->item(j, 1)->text().toStdString(), "1");
    EXPECT_EQ(g->item(j, 2)->text().toStdString(), "Coma X");
    EXPECT_EQ(g->item(j, 3)->text().toStdString(), FloatToFixedStr(r.Annular[size_t(j)], 2));
    EXPECT_EQ(g->item(j, 5)->text().toStdString(), FloatToFixedStr(r.Annular[size_t(j)] / 632.8, 4));
    EXPECT_EQ(g->item(1, 7)->text().toStdString(), r.Excluded[1] ? "removed" : "");
    // The summary memo.
    const QStringList lines = form->MemoSummary->toPlainText().split('\n');
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0].toStdString(),
              platform::Format(
                  "Wavefront error PV %s +- %s nm (lambda/%s), RMS %s +- %s nm (lambda/%s), Strehl %s +- %s%s",
                  {FloatToFixedStr(r.PvNm, 1), FloatToFixedStr(r.PvSigma, 1), FloatToFixedStr(632.8 / r.PvNm, 1),
                   FloatToFixedStr(r.RmsNm, 1), FloatToFixedStr(r.RmsSigma, 1), FloatToFixedStr(632.8 / r.RmsNm, 1),
                   FloatToFixedStr(r.Strehl, 3), FloatToFixedStr(r.StrehlSigma, 3),
                   " (PSF " + FloatToFixedStr(form->Optics.Strehl, 3) + ")"}));
    EXPECT_EQ(lines[2].toStdString(),
              platform::Format("Defocus term %s nm RMS = focus offset %s um",
                               {FloatToFixedStr(r.Annular[4], 1), FloatToFixedStr(r.DefocusMm * 1000, 1)}));
    EXPECT_TRUE(lines[3].startsWith("3 images, "));
    // Its figures stand in columns whatever fonts the machine has: every character it shows
    // takes one width (measured, since a monospaced font may not say so to fontconfig).
    const QFont memoFont = form->MemoSummary->font();
    const QFontMetricsF pitch(memoFont);
    for (const QChar c : form->MemoSummary->toPlainText())
    {
        if (c != '\n')
        {
            EXPECT_EQ(pitch.horizontalAdvance(c), pitch.horizontalAdvance(' '))
                << "'" << QString(c).toStdString() << "' in " << QFontInfo(memoFont).family().toStdString();
        }
    }
    // The optics figures are the interferogram engine's on the result's map.
    interferogram::TOpticsResult optics;
    interferogram::ComputeOpticsResult(632.8, r.Map, r.Mask, optics);
    EXPECT_EQ(form->Optics.Strehl, optics.Strehl);
    // The cross-sections run from -1 to 1; the vertical one is read upwards.
    framework::TDoubleVector x, h, v;
    ResultCrossSections(r, x, h, v);
    const int32_t n = r.Map.Height();
    ASSERT_EQ(int32_t(x.size()), n);
    EXPECT_DOUBLE_EQ(x.front(), 0.5 / n * 2 - 1);
    EXPECT_DOUBLE_EQ(x.back(), (n - 0.5) / n * 2 - 1);
    for (int32_t i = 0; i < n; ++i)
        if (r.Mask[n - 1 - i][n / 2])
        {
            EXPECT_EQ(v[size_t(i)], r.Map[n - 1 - i][n / 2]);
        }
        else
        {
            EXPECT_TRUE(std::isnan(v[size_t(i)]));
        }
    for (TImage* p : {form->ImageMap, form->ImageProfile, form->ImageZernike, form->ImagePSF, form->ImageMTF,
                      form->ImageStability, form->ImageTilt})
        EXPECT_TRUE(form->Zoomers.ShowsPicture(p)) << p->objectName().toStdString();
    platform::testing::KeepShot(form.get(), "shartman_result_page");
    form->PageMain->setCurrentWidget(form->tsImages);
    QApplication::processEvents();
    platform::testing::KeepShot(form.get(), "shartman_images_page");
}

// The loads of image files held until the test lets them go, with the thread they came on.
class THeldLoads
{
public:
    THeldLoads()
    {
        SetSHImageLoadHook(
            [this](const std::string&)
            {
                thread_ = std::this_thread::get_id();
                entered_ = true;
                // Bounded: a load on the GUI thread must not hang the test.
                for (int32_t i = 0; i < 1000 && !released_; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            });
    }
    ~THeldLoads() { SetSHImageLoadHook({}); }
    bool Entered() const { return entered_; }
    void Release() { released_ = true; }
    std::thread::id Thread() const { return thread_; }

private:
    std::atomic<bool> entered_{false}, released_{false};
    std::atomic<std::thread::id> thread_{};
};

// The reference made stale as a sensor change does, with the sensor as it was.
void StaleReference(TSHMainForm& form)
{
    form.cbFlipX->setChecked(true);
    form.cbFlipX->setChecked(false);
    ASSERT_TRUE(form.ReferenceStale);
}

// Analyze runs the engine on a worker: the window answers meanwhile, refuses a second evaluation
// with its busy text and draws the result when the run has ended.
TEST_F(SHWorkflowTest, AnalyzeRunsOnAWorkerAndRefusesASecondRun)
{
    ReferenceAndImages(3);
    StaleReference(*form);
    THeldLoads loads;
    QTest::mouseClick(form->btAnalyze, Qt::LeftButton);
    ASSERT_TRUE(platform::testing::ProcessEventsUntil([&] { return loads.Entered(); }));
    EXPECT_NE(loads.Thread(), std::this_thread::get_id());
    EXPECT_TRUE(form->EvaluationBusy());
    EXPECT_EQ(form->StatusText(), "Building the reference...");
    for (QPushButton* button : {form->btAnalyze, form->btEvaluate})
    {
        form->SetStatus("");
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(form->StatusText(), SHRunBusyText) << button->objectName().toStdString();
    }
    form->mnAnalyze->trigger();
    EXPECT_EQ(form->StatusText(), SHRunBusyText);
    EXPECT_FALSE(form->Analyze(true));
    loads.Release();
    ASSERT_TRUE(platform::testing::ProcessEventsUntil([&] { return !form->EvaluationBusy(); }, 60000));
    ASSERT_TRUE(form->Result.Valid) << form->StatusText();
    EXPECT_TRUE(form->StatusText().starts_with("Done: wavefront PV ")) << form->StatusText();
    EXPECT_EQ(form->PageMain->currentWidget(), form->tsResult);
    EXPECT_TRUE(form->Optics.Ok);
    EXPECT_TRUE(form->Zoomers.ShowsPicture(form->ImageMap));
    EXPECT_TRUE(warnings.empty());
}

// A change of the set-up while an evaluation runs stops it and its outcome is dropped; a close
// while it runs stops it, and the window closes once it has ended.
TEST_F(SHWorkflowTest, AChangeOrACloseStopsARunningEvaluation)
{
    ReferenceAndImages(3);
    {
        StaleReference(*form);
        THeldLoads loads;
        QTest::mouseClick(form->btAnalyze, Qt::LeftButton);
        ASSERT_TRUE(platform::testing::ProcessEventsUntil([&] { return loads.Entered(); }));
        form->edThreshold->setText("20");
        form->SpotOptionsChange();
        loads.Release();
        ASSERT_TRUE(platform::testing::ProcessEventsUntil([&] { return !form->EvaluationBusy(); }, 60000));
        EXPECT_FALSE(form->Result.Valid);
        EXPECT_TRUE(form->ReferenceStale && form->EvaluationsStale);
        EXPECT_FALSE(form->StatusText().starts_with("Done")) << form->StatusText();
    }
    {
        StaleReference(*form);
        THeldLoads loads;
        QTest::mouseClick(form->btAnalyze, Qt::LeftButton);
        ASSERT_TRUE(platform::testing::ProcessEventsUntil([&] { return loads.Entered(); }));
        form->Modified = false;
        EXPECT_FALSE(form->close());
        EXPECT_TRUE(form->isVisible());
        loads.Release();
        ASSERT_TRUE(platform::testing::ProcessEventsUntil([&] { return !form->isVisible(); }, 60000));
        EXPECT_FALSE(form->Result.Valid);
    }
}

TEST_F(SHWorkflowTest, ZonalTitlesAndASingleImage)
{
    ReferenceAndImages(1);
    form->cbRecon->setCurrentIndex(1);
    ASSERT_TRUE(form->Analyze(true));
    EXPECT_EQ(form->Result.ImageCount, 1);
    EXPECT_TRUE(form->Zoomers.ShowsPicture(form->ImageStability));
    // The grid still lists the modal coefficients.
    EXPECT_EQ(form->gridResult->rowCount(), form->Result.ModeCount);
    // A limited grade and its colour.
    EXPECT_EQ(SHReliabilityColor(TSHReliability::srLimited), platform::RGBToColor(255, 240, 160));
    EXPECT_EQ(SHReliabilityColor(TSHReliability::srHigh), platform::RGBToColor(176, 240, 176));
    EXPECT_EQ(SHReliabilityColor(TSHReliability::srNormal), platform::RGBToColor(200, 240, 208));
    EXPECT_EQ(SHReliabilityColor(TSHReliability::srLow), platform::RGBToColor(255, 160, 160));
}

} // namespace
