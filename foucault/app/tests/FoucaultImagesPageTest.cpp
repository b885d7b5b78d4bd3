// The page "Foucaultgrams" of the OrvoFoucault window driven as a user would: the image list with
// its proposed knife readings and limits, removing and switching images, the options and the
// pupil (entered, found, dragged with the mouse on a binned image), the calibration frames, and
// the evaluations into runs on a series of the engine's renderer, through Analyze to the conic.
#include "foucault/app/FoucaultApplication.h"
#include "foucault/app/tests/FoucaultFormDriver.h"
#include "foucault/engine/tests/FoucaultTestFits.h"
#include "framework/views/tests/LayoutAuditCheck.h"
#include "platform/classlib/FloatText.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/os/Files.h"

#include <QAction>
#include <QMouseEvent>
#include <QTimer>
#include <cmath>

using namespace foucault;
using namespace foucault_test;

namespace
{

// Runs the images page on real files and real widgets, with the engine's renderer supplying series
// whose pupil and conic are known beforehand. RenderSeries writes the files and LoadSeries puts
// mirror, zones, files and knife readings into the form; the tests then act through controls or
// handlers and read back Measurement, Result and the status text. The flags SeriesStale and
// SingleStale run through most of it: edits set them, and Analyze evaluates the series again only
// when it is stale and has enough images. Tests clear or set the flags by hand to isolate one
// step.
struct TRenderedSeries
{
    TSynthMirror Synth;
    TCouderZones Zones;
    std::vector<std::string> Files;
    std::vector<double> Knife;
};

// The renderer's series of a mirror of conic -0.8 (target -1) written as FITS files.
TRenderedSeries RenderSeries(const orvo::testing::TTempDir& dir, int32_t size = 300)
{
    TRenderedSeries s;
    s.Synth.ActualConic = -0.8;
    s.Synth.ImageSize = size;
    // A size of 300 gives a pupil radius of 120 px, which the automatic pupil search is later
    // measured against.
    s.Synth.PupilRadiusPx = size * 0.4;
    MakeEqualAreaZones(s.Zones, 6, s.Synth.Mirror.DiameterMm, 10);
    int k = 0;
    // Gives 25 knife positions from -0.2 to 2.2. The 1e-9 keeps the last one, since adding 0.1
    // repeatedly accumulates rounding errors that could carry it just past 2.2.
    for (double a = -0.2; a <= 2.2 + 1e-9; a += 0.1, ++k)
    {
        TDoubleImage image;
        RenderSynthFoucaultgram(image, s.Synth, a, 0);
        s.Files.push_back(dir.File("series " + std::to_string(k) + ".fits"));
        s.Knife.push_back(a);
        WriteFits(s.Files.back(), image);
    }
    return s;
}

// The order matters: mirror and zones are copied to the controls first, and the files must be in
// the list before Images[i] can be indexed. Adding files fills in proposed knife readings, so the
// rendered ones are written over them afterwards and shown by RefreshAll. All 25 files fit under
// the limit of 40 images.
void LoadSeries(TFoucaultMainForm& form, const TRenderedSeries& s)
{
    form.Measurement.Mirror = s.Synth.Mirror;
    form.Measurement.Zones = s.Zones;
    form.MeasurementToControls();
    form.AddImageFiles(s.Files);
    for (size_t i = 0; i < s.Knife.size(); ++i)
        form.Measurement.Images[i].KnifeMm = s.Knife[i];
    form.RefreshAll();
}

TEST_F(FoucaultFormTest, ImageListProposesKnifeReadingsAndKeepsItsLimits)
{
    // Two files that exist but hold no picture.
    for (const char* name : {"a.png", "b.png"})
        orvo::testing::WriteTextFile(dir.File(name), "not a picture");
    form->OpenFiles({dir.File("a.png"), dir.File("b.png")});
    ASSERT_EQ(form->Measurement.Images.size(), 2u);
    EXPECT_EQ(form->Measurement.Images[0].KnifeMm, 0);
    // With no earlier readings to go by, the proposals start at 0 and go up in steps of 0.1.
    EXPECT_EQ(form->Measurement.Images[1].KnifeMm, 0.1);
    EXPECT_EQ(form->StatusText(), "2 image(s) added - enter the knife reading of every image (column Knife).");
    EXPECT_EQ(form->PageMain->currentWidget(), form->tsImages);
    EXPECT_FALSE(form->Measurement.Images[0].Error.empty()) << "a file that cannot be read keeps its error";
    // Row 0 of the grid is the heading, so row 2 is image 1. The comma is accepted as a decimal
    // sign.
    TypeIntoCell(form->gridImages, 2, 2, "0,25");
    EXPECT_EQ(form->Measurement.Images[1].KnifeMm, 0.25);
    EXPECT_TRUE(form->SeriesStale && form->SingleStale);

    // Files chosen in the dialog (answered here) come in the dialog's order.
    platform::TDialogAnswers choose;
    choose.OpenFiles = [&](QWidget*, platform::TOpenDialog& d)
    {
        EXPECT_TRUE(d.AllowMultiSelect);
        d.Files = {dir.File("c.fit"), dir.File("d.fit")};
        d.FileName = d.Files[0];
        return true;
    };
    {
        // The inner scope ends right after the click, so that the questions asked further down
        // reach the log of the fixture again.
        platform::TScopedDialogAnswers scoped(choose);
        Click(form->btAddImages);
    }
    ASSERT_EQ(form->Measurement.Images.size(), 4u);
    // The proposal continues the last step of the list: after 0 and the typed 0.25 come 0.5 and
    // 0.75, not another 0.1.
    EXPECT_EQ(form->Measurement.Images[2].KnifeMm, 0.5);
    EXPECT_EQ(form->Measurement.Images[3].KnifeMm, 0.75);
    EXPECT_EQ(form->SelectedImage, 3);

    // At most 40: 34 more give 38, then 5 add 2 and a full list adds none.
    std::vector<std::string> more(34, dir.File("x.fit"));
    form->AddImageFiles(more);
    more.assign(5, dir.File("y.fit"));
    form->AddImageFiles(more);
    EXPECT_EQ(form->Measurement.Images.size(), 40u);
    EXPECT_EQ(form->StatusText(), "2 image(s) added - enter the knife reading of every image (column Knife).");
    form->AddImageFiles(more);
    EXPECT_EQ(form->StatusText(), "At most 40 images.");

    // Remove keeps the single image's index right; Remove all asks.
    form->Measurement.ImageOptions.SingleImage = 5;
    form->SelectedImage = 2;
    Click(form->btRemoveImage);
    EXPECT_EQ(form->Measurement.ImageOptions.SingleImage, 4);
    form->SelectedImage = 4;
    form->btRemoveImageClick();
    EXPECT_EQ(form->Measurement.ImageOptions.SingleImage, -1);
    log.Answer = platform::TDialogAnswer::daNo;
    Click(form->btClearImages);
    EXPECT_EQ(log.Asked.back(), "Remove all: Remove all Foucaultgrams of the series?");
    // The two removals left 38 of the 40, and the answer No must not change that.
    EXPECT_EQ(form->Measurement.Images.size(), 38u);
    log.Answer = platform::TDialogAnswer::daYes;
    Click(form->btClearImages);
    EXPECT_TRUE(form->Measurement.Images.empty());
    EXPECT_EQ(form->SelectedImage, -1);
    EXPECT_FALSE(form->cbImageEnabled->isEnabled());
    // An emptied list still keeps the heading and one row below it.
    EXPECT_EQ(form->gridImages->rowCount(), 2);
}

TEST_F(FoucaultFormTest, SwitchingImagesOffDisablesAStaleSeriesRun)
{
    form->AddImageFiles({dir.File("a.fit"), dir.File("b.fit"), dir.File("c.fit")});
    // A run built by hand stands in for an earlier evaluation; FromImages is what marks it as
    // belonging to the series.
    TReadingRun run = NewReadingRun("Images", int(form->Measurement.Zones.size()));
    run.FromImages = true;
    form->Measurement.Runs.push_back(run);
    form->RefreshAll();
    form->gridImages->setCurrentCell(1, 1);
    EXPECT_EQ(form->SelectedImage, 0);
    // Two of three images stay in use, too few for an evaluation. The run could no longer be
    // brought up to date, so it must not go on counting in the analysis.
    QTest::mouseClick(form->cbImageEnabled, Qt::LeftButton);
    EXPECT_FALSE(form->Measurement.Images[0].Enabled);
    EXPECT_EQ(Text(form->gridImages, 1, 3), "no");
    EXPECT_FALSE(form->Measurement.Runs[0].Enabled);
    EXPECT_EQ(form->StatusText(), "Fewer than 3 images: the run \"Images\" from the previous evaluation was disabled.");
    EXPECT_FALSE(form->btEvaluateImages->isEnabled());
}

TEST_F(FoucaultFormTest, OptionsAndTheHandEnteredPupil)
{
    // Angles above 85 degrees are clamped to 85, the band is typed in percent and stored as a
    // fraction (5 becomes 0.05), and text that is no number leaves the axis at 0.
    TypeInto(form->edHalfAngle, "120");
    EXPECT_EQ(form->Measurement.ImageOptions.HalfAngleDeg, 85);
    TypeInto(form->edBand, "5");
    EXPECT_DOUBLE_EQ(form->Measurement.ImageOptions.BandRel, 0.05);
    TypeInto(form->edAxis, "abc");
    EXPECT_EQ(form->Measurement.ImageOptions.AxisDeg, 0);

    QTest::mouseClick(form->cbPupilManual, Qt::LeftButton);
    form->seR->setValue(5);
    EXPECT_FALSE(form->Measurement.ImageOptions.Pupil.Valid) << "a radius of 5 px or less is no pupil";
    form->seR->setValue(120);
    form->seCx->setValue(150);
    EXPECT_TRUE(form->Measurement.ImageOptions.Pupil.Valid);
    // The edits above have already set both flags, so they are cleared to see what the next change
    // alone does.
    form->SeriesStale = form->SingleStale = false;
    // The spin edit goes on showing 150.0. Reading it back differs by 0.04, which must not count
    // as a move by the user, or merely refreshing the controls would make finished evaluations
    // stale.
    form->Measurement.ImageOptions.Pupil.X = 150.04; // what the spin edit rounds away
    form->PupilEditChange();
    EXPECT_FALSE(form->SeriesStale) << "a move below 0.051 px marks nothing stale";
    form->seCx->setValue(151);
    EXPECT_TRUE(form->SeriesStale && form->SingleStale);

    // A channel change drops the prepared images.
    form->Measurement.Images.resize(1);
    // Prepared pixels belong to the channel they were read with; if they were kept, the next
    // evaluation would use the old channel.
    form->Measurement.Images[0].Prepared = true;
    form->Measurement.Images[0].Data = TDoubleImage(4, 4);
    form->cbChannel->setCurrentIndex(2);
    EXPECT_EQ(form->Measurement.ImageOptions.Channel, TOrvoChannel::ocRed);
    EXPECT_FALSE(form->Measurement.Images[0].Prepared);
}

TEST_F(FoucaultFormTest, CalibrationFramesOpenTheDialogAndReportTheirState)
{
    int dialogs = 0;
    // The hook takes the place of the calibration dialog. Returning false means cancelled, and the
    // check box must then go back to unchecked because there is still no file to use.
    form->EditCalibFramesHook = [&](QWidget*, std::string&, TOrvoCalibFiles&, const std::string&)
    {
        ++dialogs;
        return false;
    };
    QTest::mouseClick(form->cbDarkSubtract, Qt::LeftButton);
    EXPECT_EQ(dialogs, 1) << "no file chosen: the dialog opens";
    EXPECT_FALSE(form->cbDarkSubtract->isChecked());
    EXPECT_EQ(form->lbDarkFile->text().toStdString().rfind("Calibration frames: ", 0), 0u);

    // A master that cannot be built: its text in the label and status, and the evaluations stop.
    form->EditCalibFramesHook = [&](QWidget*, std::string& legacy, TOrvoCalibFiles&, const std::string&)
    {
        // The dialog is accepted with a file that doesn't exist. The box is now checked by the
        // button, while building the master fails and leaves its reason in DarkFrame.Status.
        legacy = dir.File("no dark.fits");
        return true;
    };
    Click(form->btDarkFile);
    EXPECT_TRUE(form->cbDarkSubtract->isChecked());
    const std::string failure = form->Measurement.DarkFrame.Status;
    EXPECT_FALSE(failure.empty());
    EXPECT_EQ(form->StatusText(), failure);
    EXPECT_EQ(form->lbDarkFile->text().toStdString(), failure);
    // Three empty images reach the minimum number, so the refusal comes from the calibration
    // frames and not from the count.
    form->Measurement.Images.resize(3);
    EXPECT_FALSE(form->EvaluateImages(false));
    EXPECT_EQ(log.Asked.back(), "Foucaultgrams: " + failure);
    // With this marker a failure is reported by the return value without a message box, so the
    // number of logged boxes must stay the same.
    form->TestMarker = "--batch";
    const size_t boxes = log.Asked.size();
    EXPECT_FALSE(form->EvaluateImages(false));
    EXPECT_EQ(log.Asked.size(), boxes);
    form->TestMarker.clear();
    QTest::mouseClick(form->cbDarkSubtract, Qt::LeftButton);
    EXPECT_EQ(form->StatusText(), "Calibration frames not used.");
}

TEST_F(FoucaultFormTest, PupilEditorGeometryAndConditions)
{
    ASSERT_NE(form->PupilEditor, nullptr);
    EXPECT_EQ(form->PupilEditor->MinRadius, 6);
    EXPECT_TRUE(form->PupilEditor->CanEdit && form->PupilEditor->GetPupil && form->PupilEditor->MapScreenToImage &&
                form->PupilEditor->MapImageToScreen && form->PupilEditor->OnChange && form->PupilEditor->OnPreview);
    // The four conditions of editing.
    form->Measurement.Images.resize(1);
    form->SelectedImage = 0;
    struct TCase
    {
        bool Edit, Slope, Prepared;
        int Selected;
        bool Expected;
    };
    // The first case meets all the conditions; each of the others breaks just one: the edit box is
    // off, the slope map is shown, the image is not prepared, or the selected index 1 lies beyond
    // the only image.
    for (const TCase& c :
         {TCase{true, false, true, 0, true}, TCase{false, false, true, 0, false}, TCase{true, true, true, 0, false},
          TCase{true, false, false, 0, false}, TCase{true, false, true, 1, false}})
    {
        form->cbEditPupil->setChecked(c.Edit);
        form->ShowingSlopeMap = c.Slope;
        form->Measurement.Images[0].Prepared = c.Prepared;
        form->Measurement.Images[0].Data = TDoubleImage(100, 200);
        form->SelectedImage = c.Selected;
        EXPECT_EQ(form->PupilCanEdit(), c.Expected) << c.Edit << c.Slope << c.Prepared << c.Selected;
    }
    form->ShowingSlopeMap = false;
    form->SelectedImage = 0;
    // The placement of the Foucaultgram and the two mappings, round trip for bin 1 and 2.
    for (int bin : {1, 2})
    {
        form->Measurement.Images[0].Bin = bin;
        const TPupilViewGeometry g = form->PupilViewGeometry();
        const framework::TImageZoomer* zoomer = form->ZoomSet.Find(form->ImageFoucault);
        // The picture's own size counts, not the control's, as the two can differ under the
        // zoomer; the control, at least 40 wide, is used only while there is no picture.
        const int pw = zoomer->Source.Width() > 0 ? zoomer->Source.Width() : std::max(form->ImageFoucault->width(), 40);
        const int ph =
            zoomer->Source.Height() > 0 ? zoomer->Source.Height() : std::max(form->ImageFoucault->height(), 40);
        // The picture keeps 4 columns and 22 rows free for margins and title, as DrawFoucaultgram
        // does: 404 x 222 would show this 200 x 100 image at scale 2.
        const double s = std::min((pw - 4) / 200.0, (ph - 22) / 100.0);
        EXPECT_DOUBLE_EQ(g.S, s);
        EXPECT_EQ(g.X0, (pw - std::max(1, int(platform::Round(200 * s)))) / 2);
        double ix = 0, iy = 0, sx = 0, sy = 0;
        form->PupilScreenToImage(123.25, 77.5, ix, iy);
        // Pupil coordinates count unbinned pixels. With bin 2, binned pixel 10 covers pixels 20
        // and 21, so its centre is 10 * 2 + 0.5 = 20.5; without the half pixel the circle would
        // shift whenever the binning changes.
        EXPECT_NEAR(ix, (123.25 - g.X0) / s * bin + (bin - 1) / 2.0, 1e-12);
        form->PupilImageToScreen(ix, iy, sx, sy);
        EXPECT_NEAR(sx, 123.25, 1e-9);
        EXPECT_NEAR(sy, 77.5, 1e-9);
    }
}

TEST_F(FoucaultFormTest, APupilDraggedOnABinnedImage)
{
    form->resize(1280, 800);
    form->PageMain->setCurrentWidget(form->tsImages);
    QApplication::processEvents();
    TFoucaultImageItem item;
    item.FileName = dir.File("binned.fit");
    // The pixels are supplied here and marked as prepared, so the named file need not exist.
    item.Prepared = true;
    item.Bin = 2;
    item.Data = TDoubleImage(150, 200);
    for (int r = 0; r < 150; ++r)
        for (int c = 0; c < 200; ++c)
            item.Data[r][c] = std::hypot(c - 100, r - 75) < 60 ? 1000 : 10;
    form->Measurement.Images.push_back(std::move(item));
    form->SelectedImage = 0;
    form->Measurement.ImageOptions.Pupil = {200, 150, 120, true};
    form->MeasurementToControls();
    form->RefreshAll();
    // Draws the waiting picture now, so that the screen coordinates asked for below belong to what
    // is shown.
    form->tmRedrawTimer();
    form->cbEditPupil->setChecked(true);
    ASSERT_TRUE(form->PupilCanEdit());
    form->SeriesStale = form->SingleStale = false;
    // Press inside the circle, move by 10 control pixels, release.
    double cx = 0, cy = 0;
    form->PupilImageToScreen(200, 150, cx, cy);
    // Not zoomed: the picture lies 1:1 at the control's origin.
    const double px = cx, py = cy;
    TImage* view = form->ImageFoucault;
    const QPoint start{int(px), int(py)}, end{int(px) + 10, int(py) + 6};
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, start);
    // The move is built by hand so that it carries the left button as held down, which makes it a
    // drag and not a mere hover.
    QMouseEvent move(QEvent::MouseMove, QPointF(end), view->mapToGlobal(QPointF(end)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QApplication::processEvents();
    const double shownX = form->seCx->value();
    EXPECT_NE(shownX, 200) << "the spin edits follow the drag";
    EXPECT_DOUBLE_EQ(shownX, std::round(shownX * 10) / 10);
    // The drag only previews the circle; the evaluations become stale once, at the release, and
    // not with each mouse move.
    EXPECT_FALSE(form->SeriesStale) << "nothing is stale before the release";
    platform::testing::KeepShot(form.get(), "orvofoucault_pupil_drag");
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, end);
    QApplication::processEvents();
    EXPECT_TRUE(form->cbPupilManual->isChecked());
    EXPECT_TRUE(form->SeriesStale && form->SingleStale);
    EXPECT_EQ(form->StatusText(), "Pupil moved (entered by hand) - press Evaluate the images.");
    // The spin edit shows tenths, so it may differ from the stored centre by up to 0.05.
    EXPECT_NEAR(form->Measurement.ImageOptions.Pupil.X, shownX, 0.051);
}

// After the evaluation of a series, its zone notes ("8 points, sigma d ...") and every line of
// its notes (the lateral knife position, the pixel noise) are shown whole on the images page, at
// the default size, maximised and at the smallest size.
TEST_F(FoucaultFormTest, SeriesNotesShownWholeAtEverySize)
{
    using namespace framework::testing;
    const TRenderedSeries s = RenderSeries(dir);
    LoadSeries(*form, s);
    form->TestMarker = "";
    Click(form->btAutoPupil);
    ASSERT_TRUE(form->EvaluateImages(false)) << form->StatusText();
    ASSERT_FALSE(form->SeriesResult.Zones.empty());
    // Makes sure that the long notes really are there; without them the search for cut texts would
    // pass without having checked them.
    ASSERT_NE(form->SeriesResult.Notes.find("Pixel noise "), std::string::npos) << form->SeriesResult.Notes;
    form->PageMain->setCurrentWidget(form->tsImages);
    QApplication::processEvents();
    std::vector<QSize> sizes = AuditSizes(form.get());
    for (const QSize& size : SmallerSizes(form.get()))
        sizes.push_back(size);
    // The test's screen holds the default size and the smallest one.
    ASSERT_EQ(sizes, (std::vector<QSize>{QSize(1280, 800), QSize(1920, 1010), QSize(1000, 640)}));
    const std::vector<std::string> cut = CutTexts(AuditAtSizes(form.get(), "foucault_series", sizes));
    EXPECT_TRUE(cut.empty()) << FindingsText(cut);
}

TEST_F(FoucaultFormTest, SeriesEvaluationsIntoRunsAndAnalyze)
{
    const TRenderedSeries s = RenderSeries(dir);
    LoadSeries(*form, s);
    form->TestMarker = "";
    // The automatic pupil on the rendered series.
    Click(form->btAutoPupil);
    EXPECT_NEAR(form->Measurement.ImageOptions.Pupil.R, s.Synth.PupilRadiusPx, 0.5) << form->StatusText();
    // Pixel centres count from 0, so the middle of 300 pixels is 149.5, not 150.
    EXPECT_NEAR(form->Measurement.ImageOptions.Pupil.X, (s.Synth.ImageSize - 1) / 2.0, 0.5);
    // rfind with position 0 tests for a prefix, because the measured numbers follow it.
    EXPECT_EQ(form->StatusText().rfind("Pupil found on the flat image (maximum of the series): x ", 0), 0u);

    // The axis option decides the run's axis class.
    form->edAxis->setText("100");
    ASSERT_TRUE(form->EvaluateImages(false)) << form->StatusText();
    const int32_t run = FirstSeriesRun(form->Measurement);
    ASSERT_GE(run, 0);
    EXPECT_EQ(form->Measurement.Runs[size_t(run)].Name, "Images");
    EXPECT_EQ(form->Measurement.Runs[size_t(run)].Axis, 90);
    EXPECT_EQ(form->Measurement.Runs[size_t(run)].Sigmas.size(), s.Zones.size());
    EXPECT_EQ(form->StatusText().rfind("Foucaultgrams evaluated: null found in ", 0), 0u) << form->StatusText();
    // A second evaluation overwrites the values and keeps the user's name.
    form->Measurement.Runs[size_t(run)].Name = "night 1";
    // 9 lies far beyond the last knife position of 2.2, so a smaller value afterwards proves that
    // the zone was written again.
    form->Measurement.Runs[size_t(run)].Values.assign(s.Zones.size(), 9);
    form->edAxis->setText("0");
    ASSERT_TRUE(form->EvaluateImages(false));
    EXPECT_EQ(form->Measurement.Runs.size(), 1u);
    EXPECT_EQ(form->Measurement.Runs[0].Name, "night 1");
    EXPECT_LT(form->Measurement.Runs[0].Values[0], 9);

    // Analyze: the conic of the renderer's mirror.
    form->SeriesStale = true;
    ASSERT_TRUE(form->Analyze(false)) << form->StatusText();
    EXPECT_NEAR(form->Result.BestConic, -0.8, 0.03);
    EXPECT_FALSE(form->SeriesStale);
    form->PageMain->setCurrentWidget(form->tsImages);
    QApplication::processEvents();
    form->tmRedrawTimer();
    platform::testing::KeepShot(form.get(), "orvofoucault_series_page");

    // The single Foucaultgram: a run of its own, in use, the series run switched off.
    form->gridImages->setCurrentCell(13, 1);
    EXPECT_EQ(form->SelectedImage, 12);
    form->SelectedImage = 12;
    Click(form->btEvaluateSingle);
    const int32_t single = FirstSingleRun(form->Measurement);
    // One image need not give a usable result. Without a single run, only the opening of the
    // status text is checked.
    if (single >= 0)
    {
        EXPECT_EQ(form->Measurement.Runs[size_t(single)].Name, "Single image");
        EXPECT_TRUE(form->Measurement.Runs[size_t(single)].Enabled);
        // Both runs come from the same pictures, so only one of them may count in the analysis.
        EXPECT_FALSE(form->Measurement.Runs[0].Enabled);
        EXPECT_NE(form->StatusText().find("The run \"night 1\" of the series was switched off."), std::string::npos);
        form->cbShowSlope->setChecked(true);
        QApplication::processEvents();
        EXPECT_TRUE(form->ShowingSlopeMap);
        platform::testing::KeepShot(form.get(), "orvofoucault_slope_page");
        // The single run takes precedence: Analyze does not evaluate the series.
        form->SeriesStale = false;
        ASSERT_TRUE(form->Analyze(true)) << form->StatusText();
    }
    else
    {
        EXPECT_EQ(form->StatusText().rfind("Single Foucaultgram: ", 0), 0u) << form->StatusText();
    }

    // The run limit: 20 runs and no series run leave the runs as they were.
    form->Measurement.Runs.assign(20, NewReadingRun("r", int(s.Zones.size())));
    EXPECT_FALSE(form->EvaluateImages(false));
    EXPECT_EQ(form->Measurement.Runs.size(), 20u);
    EXPECT_EQ(form->StatusText(), "Evaluation of the images failed: the set already has 20 runs (at most) - remove a "
                                  "run first");
}

// The evaluation runs on a worker while the window goes on: a click on Evaluate during it is
// refused with the busy text, and the first evaluation ends as usual.
TEST_F(FoucaultFormTest, ASecondEvaluationDuringOneIsRefusedWithTheBusyText)
{
    const TRenderedSeries s = RenderSeries(dir);
    LoadSeries(*form, s);
    std::string statusDuring;
    bool busyDuring = false;
    // The timer fires as soon as events are processed, which happens inside the first click, since
    // that click returns only when its evaluation has ended. The second click is therefore nested
    // in the first, and its status text has to be saved before the first one replaces it.
    QTimer::singleShot(0, form.get(),
                       [&]
                       {
                           busyDuring = form->EvaluationRun && form->EvaluationRun->Busy();
                           Click(form->btEvaluateImages);
                           statusDuring = form->StatusText();
                       });
    Click(form->btEvaluateImages);
    // Without this check the test could pass with two evaluations run one after the other.
    ASSERT_TRUE(busyDuring) << "the second click came after the first evaluation";
    EXPECT_EQ(statusDuring, FoucaultEvaluationBusyText);
    EXPECT_EQ(form->StatusText().rfind("Foucaultgrams evaluated: null found in ", 0), 0u) << form->StatusText();
    EXPECT_GE(FirstSeriesRun(form->Measurement), 0);
    // The images come back prepared from the worker's record.
    for (const TFoucaultImageItem& item : form->Measurement.Images)
        EXPECT_TRUE(item.Prepared) << item.FileName;
}

TEST_F(FoucaultFormTest, FewerThanThreeImagesAnalyzeTheReadingsAlone)
{
    const TRenderedSeries s = RenderSeries(dir, 120);
    LoadSeries(*form, s);
    // Leaves images 0 and 1 in use, one fewer than an evaluation needs.
    for (size_t i = 2; i < form->Measurement.Images.size(); ++i)
        form->Measurement.Images[i].Enabled = false;
    TReadingRun typed = NewReadingRun("typed", int(s.Zones.size()));
    // The readings come from the renderer's own model at each zone centre, so they describe the
    // same mirror, and the analysis must find the conic -0.8 without any image.
    for (size_t k = 0; k < s.Zones.size(); ++k)
        typed.Values[k] = SynthZoneReading(s.Synth, ZoneCentre(s.Synth.Mirror, s.Zones[k]));
    form->Measurement.Runs = {typed};
    // A stale series would normally be evaluated first; with two images Analyze has to skip that
    // step instead of failing.
    form->SeriesStale = true;
    ASSERT_TRUE(form->Analyze(true)) << form->StatusText();
    EXPECT_EQ(FirstSeriesRun(form->Measurement), -1) << "the images were not evaluated";
    EXPECT_NEAR(form->Result.BestConic, -0.8, 0.03);
}

TEST_F(FoucaultFormTest, AMissingFileOnTheCommandLineIsNamedAndNotAdded)
{
    const std::string present = dir.File("present.fits"), missing = dir.File("missing.fits");
    WriteFits(present, TDoubleImage(64, 64));
    // The path goes through the program's command-line rules, as at a real start. The name has to
    // survive the parsing so that OpenFiles can report it.
    form->OpenFiles(framework::ParseAnalyserCommandLine({missing}, FoucaultStartRules()).Files);
    EXPECT_TRUE(form->Measurement.Images.empty());
    EXPECT_EQ(form->StatusText(), "File not found: " + missing);

    form->OpenFiles(framework::ParseAnalyserCommandLine({missing, present}, FoucaultStartRules()).Files);
    ASSERT_EQ(form->Measurement.Images.size(), 1u);
    EXPECT_EQ(form->Measurement.Images[0].FileName, present);
    // The message about the missing file must outlast the adding of the other one, whose own
    // status text would otherwise hide it.
    EXPECT_EQ(form->StatusText(), "File not found: " + missing);
}

} // namespace
