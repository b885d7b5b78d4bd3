// The results display of the main window and the PSF, Ronchigram and MTF controller, offscreen:
// the four map kinds of a result made from known modes, the labels against numpy, the reliability
// label, the pictures with what their renderers are handed, the coalesced redraws (the timers are
// driven by the test), the controller's rules and the optical analysis of a known wavefront.
#include "framework/views/tests/LayoutAuditCheck.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "roddier/app/MainUnit.h"
#include "roddier/app/tests/MainWindowTestSupport.h"
#include "roddier/shared/ResultsPicture.h"
#include "roddier/shared/RoddierZernike.h"
#include "roddier/views/ResultsUnit.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QFile>
#include <QResizeEvent>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

using namespace roddier;
using orvo::testing::ReadTextFile;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

namespace
{

// A disc of radius 20 covers about 1257 of the 2304 pixels, so the map has plenty of unmasked
// pixels and a figure taken over the whole square would differ from one taken over the mask.
constexpr int32_t kSide = 48;

std::string Text(const QLabel* l)
{
    return l->text().toStdString();
}

std::string Printf(const char* pattern, double a, double b)
{
    // The pattern gets both doubles even if it has one conversion; printf ignores surplus
    // arguments, so callers pass 0 as a filler. Text beyond 255 characters would be cut, not
    // overrun the buffer.
    char buf[256];
    std::snprintf(buf, sizeof buf, pattern, a, b);
    return buf;
}

// A 48 x 48 result on a disc of radius 20: the raw map is a known sum of the orthonormal modes of
// order 3 (tilt and defocus not used) plus a detail that no mode holds; the modal slot is the used
// modes alone.
TWavefrontResult KnownResult(double scale = 1)
{
    return roddier::testing::KnownModesResult(
        kSide, 20, 3,
        [scale](size_t i, TZernikeCoefficient& c)
        {
            // With scale 1 the values run 3, 5, 7 and so on. None is zero and no two are equal, so
            // leaving out or swapping a mode changes the map.
            c.Name = "Z" + std::to_string(i);
            c.Value = scale * (3.0 + 2.0 * double(i));
        },
        [scale](int32_t x, int32_t y) { return scale * 4 * std::sin(1.3 * x) * std::cos(0.9 * y); });
}

// RMS about the mean (divided by n) and PV of the map over the mask, computed by numpy.
void NumpyRmsPv(const TDoubleImage& map, const TByteMask& mask, double& rms, double& pv)
{
    TTempDir dir;
    std::string text;
    // One line per pixel: 1 or 0 for the mask, then the value. Seventeen significant digits bring
    // a double back unchanged, so numpy works on the same numbers as the form.
    for (int32_t y = 0; y < map.Height(); ++y)
        for (int32_t x = 0; x < map.Width(); ++x)
            text += std::to_string(int(mask[y][x] != 0)) + " " + Printf("%.17g", map[y][x], 0) + "\n";
    WriteTextFile(dir.Path() + "/m.txt", text);
    // The script keeps the rows whose first column is 1. numpy's std() divides by n by default,
    // which is the RMS wanted here. With an empty mask max() raises, the script exits with an
    // error and the check on its exit code fails.
    const std::string script = "import numpy as n\n"
                               "d = n.loadtxt('" +
                               dir.Path() +
                               "/m.txt')\n"
                               "v = d[d[:, 0] == 1, 1]\n"
                               "open('" +
                               dir.Path() + "/o.txt', 'w').write('%.17g %.17g' % (v.std(), v.max() - v.min()))\n";
    WriteTextFile(dir.Path() + "/s.py", script);
    // Needs python3 with numpy under /usr/bin. A failed ASSERT leaves this helper only: the
    // calling test goes on with the rms and pv it passed in, so those should be initialised.
    ASSERT_EQ(std::system(("/usr/bin/python3 " + dir.Path() + "/s.py").c_str()), 0);
    ASSERT_EQ(std::sscanf(ReadTextFile(dir.Path() + "/o.txt").c_str(), "%lf %lf", &rms, &pv), 2);
}

// The fixture builds a fresh main window for each test and records what it draws and says. Member
// order matters: the directory must exist before the environment variable points to it, and the
// variable must be set before the window is constructed. Destruction runs in reverse, so the
// window goes while both are still in place.
class MainResultsTest : public ::testing::Test
{
protected:
    TTempDir dir;
    TScopedEnv config{"ORVO_CONFIG_DIR", dir.Path().c_str()};
    std::unique_ptr<TMainForm> form = std::make_unique<TMainForm>();
    // One entry per drawn view, in the order of drawing; tests check both the count and the order.
    std::vector<TMainForm::TResultViewDraw> drawn;
    std::vector<std::string> messages;
    // Dialogs end up in messages as "title|text" instead of waiting for a user, so a test can
    // compare them as plain strings.
    platform::TScopedDialogAnswers answers{platform::TDialogAnswers{
        .Error = [this](QWidget*, const std::string& t, const std::string& m) { messages.push_back(t + "|" + m); },
        .Inform = [this](QWidget*, const std::string& t, const std::string& m) { messages.push_back(t + "|" + m); }}};

    void SetUp() override
    {
        TMainForm& f = *form;
        roddier::testing::SetTestInstrument(f);
        // Installed after the window is built and the instrument is set, so drawn starts empty and
        // holds only what the test itself causes.
        f.OnResultViewDrawn = [this](const TMainForm::TResultViewDraw& d) { drawn.push_back(d); };
    }

    // Puts a result into the window without drawing anything or going through a solve; the test
    // then calls the view it wants. Obstruction and defocus are overwritten on each call, so a
    // test that needs other values must set them afterwards.
    void SetResult(TWavefrontResult r)
    {
        TMainForm& f = *form;
        // The old result is destroyed and the new one is built at the same address. Nothing may
        // touch Result between these two lines, and pointers into the old coefficients or maps are
        // dead afterwards.
        f.Result.~TWavefrontResult();
        new (&f.Result) TWavefrontResult(std::move(r));
        f.Calibration.Obstruction = 0.25;
        f.Calibration.DefocusMm = 2;
        f.ResultValid = true;
    }
};

TEST_F(MainResultsTest, MapKindsTheirModeBoxesTitlesAndScreenshots)
{
    TMainForm& f = *form;
    SetResult(KnownResult());
    struct TCase
    {
        TWavefrontMapKind Kind;
        // Modal tells which slot carries the displayed map: FilteredMap if true, Wavefront if
        // false. BoxesOn tells whether the mode boxes can be used for that kind.
        bool Modal, BoxesOn;
    };
    // Only the raw map comes back in the Wavefront slot. The boxes choose modes for the corrected
    // and the modal map, so they are disabled for the raw and the residual one.
    const TCase cases[] = {{TWavefrontMapKind::wmkRaw, false, false},
                           {TWavefrontMapKind::wmkCorrected, true, true},
                           {TWavefrontMapKind::wmkModal, true, true},
                           {TWavefrontMapKind::wmkResidual, true, false}};
    for (const TCase& c : cases)
    {
        const std::string tag = WavefrontMapKindName(c.Kind);
        // The enum value is used as the combo index, so the entries of the box must stay in the
        // order of the enum.
        f.cbMapKind->setCurrentIndex(int(c.Kind));
        EXPECT_EQ(f.cbRemoveComa->isEnabled(), c.BoxesOn) << tag;
        EXPECT_EQ(f.lbModes->isEnabled(), c.BoxesOn) << tag;
        bool modal = false;
        const TWavefrontResult shown = f.SelectDisplayedMap(modal);
        EXPECT_EQ(modal, c.Modal) << tag;
        TDoubleImage expected;
        std::string error;
        // The expected map is built straight from the stored result, apart from the window's own
        // selection, so a wrong slot or kind shows up as different metrics.
        ASSERT_TRUE(BuildWavefrontMap(f.Result, c.Kind, expected, error)) << error;
        const TDoubleImage& map = modal ? shown.FilteredMap : shown.Wavefront;
        double rms = 0, pv = 0, rmsExpected = 0, pvExpected = 0;
        ASSERT_TRUE(MaskedMapMetrics(map, f.Result.Mask, rms, pv));
        ASSERT_TRUE(MaskedMapMetrics(expected, f.Result.Mask, rmsExpected, pvExpected));
        EXPECT_NEAR(rms, rmsExpected, 1e-9) << tag;
        // The title is compared as text, so its wording, its units and its three decimals are all
        // fixed here; the numbers themselves were checked to 1e-9 just above.
        EXPECT_EQ(f.DisplayedMapTitle(), tag + Printf(" - RMS %.3f nm, PV %.3f nm", rmsExpected, pvExpected));
        EXPECT_NE(f.DisplayedMapNote().find(
                      "Displayed map, RMS/PV/Strehl, profile, interferogram, PSF/MTF, PDF report and DFTFringe"),
                  std::string::npos)
            << tag;
        f.ShowInterferogram();
        f.ShowProfile();
        // The page has to be the current one before the shot is taken, otherwise the picture would
        // show another tab.
        f.PageControl1->setCurrentWidget(f.TabResults);
        platform::testing::KeepShot(&f, "roddier_results_page3_" + std::to_string(int(c.Kind)));
        f.PageControl1->setCurrentWidget(f.TabResult2);
        platform::testing::KeepShot(&f, "roddier_results_page4_" + std::to_string(int(c.Kind)));
    }
    // Without coefficients the corrected map cannot be built: the modal map stays, the status says why.
    f.Result.Coefficients.clear();
    // The loop ended on the residual map, so selecting index 1 is a real change of the box and its
    // handler runs with the coefficients gone.
    f.cbMapKind->setCurrentIndex(1);
    bool modal = false;
    const TWavefrontResult shown = f.SelectDisplayedMap(modal);
    EXPECT_TRUE(modal);
    EXPECT_EQ(shown.FilteredMap[23][23], f.Result.FilteredMap[23][23]);
    EXPECT_EQ(f.StatusText(), "Selected map not available (No Zernike coefficients.); the Zernike map is shown.");
}

TEST_F(MainResultsTest, ModeBoxRebuildsRefreshesAndMarksTheResultChanged)
{
    TMainForm& f = *form;
    int changed = 0;
    f.ResultChangedHook = [&](TMainForm&) { ++changed; };
    f.cbRemoveComa->setChecked(false); // no result: nothing happens
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(drawn.empty());
    SetResult(KnownResult());
    f.cbRemoveComa->setChecked(true); // ticked: coma is included
    EXPECT_EQ(changed, 1);
    // The streamed front() is evaluated only if the check fails, that is, when at least one
    // message exists; with an empty vector it is never called.
    EXPECT_TRUE(messages.empty()) << messages.front();
    // The pointer is read again after the second click, so this test relies on the rebuild
    // changing the coefficients in place and not replacing the vector. If both orientations of
    // coma (M = 1 and M = -1) are present, the last one found is checked.
    const TZernikeCoefficient* coma = nullptr;
    for (const TZernikeCoefficient& c : f.Result.Coefficients)
        if (c.N == 3 && std::abs(c.M) == 1)
            coma = &c;
    ASSERT_NE(coma, nullptr);
    EXPECT_TRUE(coma->Used);
    ASSERT_EQ(drawn.size(), 3u); // map, interferogram, profile
    EXPECT_EQ(drawn[0].View, 1);
    EXPECT_EQ(drawn[1].View, 2);
    EXPECT_EQ(drawn[2].View, 4);
    for (const auto& d : drawn)
        EXPECT_EQ(d.Obstruction, 0.25);
    // A rebuild also brings the results page to the front.
    EXPECT_EQ(f.PageControl1->currentWidget(), f.TabResults);
    f.cbRemoveComa->setChecked(false);
    EXPECT_FALSE(coma->Used);
    EXPECT_EQ(changed, 2);
}

// No caption cut, no control outside its group and no overlap on any page, at the default size
// and maximised, on the empty start and with a result shown; the result's texts (the profile's
// caption among them) whole at the smallest size too.
TEST_F(MainResultsTest, LayoutAuditFindsNothingBeforeAndAfterAResult)
{
    using namespace framework::testing;
    TMainForm& f = *form;
    // The window must be shown and its events handled before the sizes are taken, because Qt
    // settles the layout only then.
    f.show();
    QApplication::processEvents();
    const std::vector<QSize> sizes = AuditSizes(&f);
    auto findings = AuditAtSizes(&f, "roddier_empty", sizes);
    EXPECT_TRUE(findings.empty()) << FindingsText(findings);
    SetResult(KnownResult());
    f.RefreshResultViews();
    findings = AuditAtSizes(&f, "roddier_result", sizes);
    // Below the normal sizes only cut texts count as findings; they are added to the list so that
    // one check reports everything.
    for (const std::string& cut : CutTexts(AuditAtSizes(&f, "roddier_result", SmallerSizes(&f))))
        findings.push_back(cut);
    EXPECT_TRUE(findings.empty()) << FindingsText(findings);
}

TEST_F(MainResultsTest, LabelsEqualNumpyAndFallBackTo555nm)
{
    TMainForm& f = *form;
    SetResult(KnownResult());
    // Kinds 0 and 2 are the raw and the modal map. Both lie ready in the result, so numpy can be
    // given the stored map directly.
    for (int kind : {0, 2})
    {
        f.cbMapKind->setCurrentIndex(kind);
        // A zero and a text that is no number must both lead to the fallback wavelength, not to a
        // division by zero.
        for (const char* wavelength : {"550", "0", "abc"})
        {
            f.edWavelengthNm->setText(wavelength);
            f.ShowQualityLabels();
            const double lambda = std::string(wavelength) == "550" ? 550 : 555;
            double rms = 0, pv = 0;
            NumpyRmsPv(kind == 0 ? f.Result.Wavefront : f.Result.FilteredMap, f.Result.Mask, rms, pv);
            EXPECT_EQ(Text(f.LabelResultRMS),
                      Printf("RMS of displayed modes: %.3f nm (%.3f lambda)", rms, rms / lambda));
            EXPECT_EQ(Text(f.LabelResultPV), Printf("PV of displayed modes: %.3f nm (%.3f lambda)", pv, pv / lambda));
            // Strehl from the RMS as exp(-(2 pi rms / lambda)^2). For example, an RMS of 27.5 nm
            // at 550 nm gives x = 0.314 and a ratio of 0.906.
            const double x = 2 * M_PI * rms / lambda;
            EXPECT_EQ(Text(f.LabelStrehl), Printf("Strehl ratio (SR): %.3f", std::exp(-x * x), 0));
        }
    }
    EXPECT_EQ(Text(f.LabelResultScale), RoddierCalibrationText(f.Calibration));
    // A field analysis shows its star means; none solved: the normal labels.
    f.StarMeansValid = true;
    // The wavelength field still holds "abc" from the loop, so the means are divided by 555: 20 /
    // 555 = 0.036 and 90 / 555 = 0.162. The mean Strehl ratio has four decimals, the normal label
    // three.
    f.StarMeanRms = 20;
    f.StarMeanPv = 90;
    f.StarMeanStrehl = 0.91234;
    f.StarCount = 7;
    f.ShowQualityLabels();
    EXPECT_EQ(Text(f.LabelResultRMS), "Mean star RMS: 20.000 nm (0.036 lambda)");
    EXPECT_EQ(Text(f.LabelResultPV), "Mean star PV: 90.000 nm (0.162 lambda)");
    EXPECT_EQ(Text(f.LabelStrehl), "Mean star SR: 0.9123 (N=7)");
    // The coefficient grid stays filled from the result while the labels show the star means.
    EXPECT_EQ(GridCell(f.GridCoefficients, 3, 0), f.Result.Coefficients[0].Name);
    f.StarMeansValid = false;
    f.ShowQualityLabels();
    // rfind from position 0 can match only at the start, so this is a prefix test; the numbers
    // were already compared above.
    EXPECT_EQ(Text(f.LabelResultRMS).rfind("RMS of displayed modes: ", 0), 0u);
}

TEST_F(MainResultsTest, ReliabilityLabelTextColourAndVisibility)
{
    TMainForm& f = *form;
    QLabel* label = f.LabelMultiStatistics;
    // The colour is read from the rendered label, close to its corner and away from the text, so
    // it proves what is painted and not just what was set.
    auto background = [&] { return platform::QColorToColor(label->grab().toImage().pixelColor(1, 1)); };
    SetResult(KnownResult());
    struct TCase
    {
        TRoddierReliability Level;
        platform::TColor Colour;
    };
    for (const TCase& c : {TCase{TRoddierReliability::rrLimited, 0xA8DCFF},
                           {TRoddierReliability::rrNormal, 0xD8F2D8},
                           {TRoddierReliability::rrHigh, 0xB8EBB8},
                           {TRoddierReliability::rrLow, 0xB4B4FF}})
    {
        f.ReliabilityText = "fair";
        f.ReliabilityLevel = c.Level;
        // An empty statistics text must add no second line, not even a trailing line break.
        f.ShowReliability("");
        EXPECT_EQ(Text(label), "Reliability: fair");
        EXPECT_EQ(background(), c.Colour);
        // The window is never shown in this test, so isVisible() would be false in any case;
        // isHidden() reports the label's own state.
        EXPECT_FALSE(label->isHidden());
    }
    f.ShowReliability("3 of 4 pairs");
    EXPECT_EQ(Text(label), "Reliability: fair\n3 of 4 pairs");
    EXPECT_EQ(label->toolTip().toStdString(), Text(label));
    EXPECT_EQ(f.StatisticsText, "3 of 4 pairs");
    f.ReliabilityText.clear();
    f.ShowReliability("3 of 4 pairs");
    EXPECT_EQ(Text(label), "3 of 4 pairs");
    // The coloured background belongs to the reliability level; with statistics alone the label
    // goes back to its plain look.
    EXPECT_FALSE(label->autoFillBackground());
    f.ShowReliability("");
    EXPECT_TRUE(label->isHidden());
}

TEST_F(MainResultsTest, PicturesTheirRenderersAndSavedPng)
{
    TMainForm& f = *form;
    // A flat wavefront: the interferogram is the carrier alone, five straight vertical fringes.
    TWavefrontResult flat;
    // 31.5 is the middle of pixels 0 to 63, so the disc lies symmetrically in the picture.
    MakeDiscMask(flat.Mask, 64, 64, 31.5, 31.5, 30);
    flat.Wavefront.Assign(64, 64, 0.0);
    flat.FilteredMap.Assign(64, 64, 0.0);
    SetResult(std::move(flat));
    f.Calibration.Obstruction = 0; // the central fringe stays visible
    f.edWavelengthNm->setText("0");
    f.cbAutocolimation->setChecked(true);
    f.ShowInterferogram();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].Options.WavelengthNm, 555);
    EXPECT_TRUE(drawn[0].Options.DoublePass);
    EXPECT_EQ(drawn[0].Obstruction, 0);
    // No map kind is chosen here, so this also fixes that the window starts with a kind shown from
    // the modal slot.
    EXPECT_TRUE(drawn[0].UsesModalSlot);
    const QImage igram = f.ImageInterferogram->Picture().Graphic();
    ASSERT_FALSE(igram.isNull());
    for (int row : {igram.height() / 2})
    {
        int peaks = 0;
        bool high = false;
        for (int x = 0; x < igram.width(); ++x)
        {
            const int v = qGray(igram.pixel(x, row));
            if (!high && v > 200)
                ++peaks;
            // Two thresholds keep a noisy edge from counting twice: a fringe counts on rising
            // above 200, and the next one only after a fall below 60. The greys 210, 190, 205, 50,
            // 220 give two peaks, not three.
            high = v > 200 ? true : (v < 60 ? false : high);
        }
        EXPECT_EQ(peaks, 5) << row;
    }
    // The saved picture is the full-resolution one behind the control.
    f.ShowWavefrontMap();
    const std::string png = dir.Path() + "/map.png";
    ASSERT_TRUE(f.SavePicturePng(f.ImageWavefront, png));
    QImage saved(QString::fromStdString(png));
    EXPECT_EQ(saved.size(), f.ZoomSet.PictureOf(f.ImageWavefront).Graphic().size());
    // A control with an empty picture must refuse to save and must leave no file behind.
    f.ImageMTF->Picture().Clear();
    EXPECT_FALSE(f.SavePicturePng(f.ImageMTF, dir.Path() + "/none.png"));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.Path() + "/none.png")));
    // Without a result the two commands only inform.
    f.ResultValid = false;
    f.actInterferogramExecute();
    f.actShowProfileExecute();
    EXPECT_EQ(messages, (std::vector<std::string>{"Interferogram|Calculate the wavefront first.",
                                                  "Wavefront profile|Calculate the wavefront first."}));
}

TEST_F(MainResultsTest, ResizeBurstRedrawsEachMarkedImageOnceInOrder)
{
    TMainForm& f = *form;
    SetResult(KnownResult());
    // Fifteen events, with the profile first and the map last in each round. The draws must still
    // come out as map, interferogram, profile, so the order is that of the views, not of the
    // events.
    for (int i = 0; i < 5; ++i)
        for (TImage* image : {f.ImageWavefrontProfile, f.ImageInterferogram, f.ImageWavefront})
        {
            QResizeEvent event(QSize(200 + i, 150), QSize(199 + i, 150));
            // sendEvent delivers at once without running the event loop, so the timer cannot fire
            // in the middle of the burst.
            QApplication::sendEvent(image, &event);
        }
    EXPECT_TRUE(drawn.empty());
    EXPECT_TRUE(f.tmResize->isActive());
    EXPECT_EQ(f.tmResize->interval(), 75);
    // Calling the handler directly spares the wait of 75 ms; it must also stop the timer and clear
    // the marks, or the same views would be drawn again.
    f.ResizeTimerTimer();
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0].View, 1);
    EXPECT_EQ(drawn[1].View, 2);
    EXPECT_EQ(drawn[2].View, 4);
    EXPECT_FALSE(f.tmResize->isActive());
    EXPECT_EQ(f.PendingRedraws, 0);
}

TEST(AdvancedResultsRules, LabelsAndSliderDefocus)
{
    struct TCase
    {
        double Range;
        int32_t Position, Min, Max;
        double Defocus;
        const char* Label;
    };
    // A full deflection of 1000 gives the whole range, so 333 gives 6 * 333 / 1000 = 1.998 mm. In
    // the last row the slider has no travel (0 to 0), which must yield the full range and not a
    // division by zero. Zero is written without a sign.
    const TCase cases[] = {{6, 0, -1000, 1000, 0, "Defocus: 0.000 mm"},
                           {6, 1000, -1000, 1000, 6, "Defocus: +6.000 mm"},
                           {6, -500, -1000, 1000, -3, "Defocus: -3.000 mm"},
                           {6, 333, -1000, 1000, 1.998, "Defocus: +1.998 mm"},
                           {6, 5, 0, 0, 6, "Defocus: +6.000 mm"}};
    for (const TCase& c : cases)
    {
        const double d = SliderDefocusMm(c.Range, c.Position, c.Min, c.Max);
        EXPECT_NEAR(d, c.Defocus, 1e-12) << c.Position;
        EXPECT_EQ(DefocusLabelText(d), c.Label);
    }
    EXPECT_EQ(GridLabelText(12), "Grid: 12 lines/mm");
}

TEST_F(MainResultsTest, ControllerDrawsOnceAfterADragAndAResize)
{
    TMainForm& f = *form;
    TAdvancedResultsController& c = *f.AdvancedResults;
    std::vector<std::pair<int, double>> views;
    c.OnViewDrawn = [&](TAdvancedResultsController::TView v, double d) { views.push_back({v, d}); };
    // The starting position of 333 is about a third of the full travel. The range is three times
    // the defocus, so this position stands close to the defocus itself: 1.998 mm for 2 mm.
    EXPECT_EQ(f.tbRonchiDefocus->value(), 333);
    // Without a result the sliders change their labels only.
    f.tbRonchiDefocus->setValue(0);
    f.tbRonchiDensity->setValue(12);
    EXPECT_EQ(Text(f.lbRonchiDefocus), "Defocus: 0.000 mm");
    EXPECT_EQ(Text(f.lbRonchiDensity), "Grid: 12 lines/mm");
    EXPECT_FALSE(c.RedrawTimer->isActive());
    SetResult(KnownResult());
    // The direct call draws all three views at once, without the timer, in the order PSF,
    // Ronchigram, MTF.
    f.UpdateOpticalViews();
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[0].first, TAdvancedResultsController::vPsf);
    EXPECT_EQ(views[1].first, TAdvancedResultsController::vRonchigram);
    EXPECT_EQ(views[2].first, TAdvancedResultsController::vMtf);
    EXPECT_FALSE(f.ImagePSF->Picture().Empty());
    EXPECT_FALSE(f.ImageRonchigram->Picture().Empty());
    EXPECT_FALSE(f.ImageMTF->Picture().Empty());
    views.clear();
    // 101 slider steps without running the event loop: the labels follow, but the drawing waits.
    // One redraw with the last position must remain, at +6.000 mm, and only for the Ronchigram
    // because the other two do not depend on this slider.
    for (int p = 0; p <= 1000; p += 10)
        f.tbRonchiDefocus->setValue(p);
    EXPECT_TRUE(views.empty());
    EXPECT_TRUE(c.RedrawTimer->isActive());
    EXPECT_EQ(c.RedrawTimer->interval(), 60);
    c.RedrawPending();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].first, TAdvancedResultsController::vRonchigram);
    EXPECT_DOUBLE_EQ(views[0].second, 6.0);
    EXPECT_EQ(Text(f.lbRonchiDefocus), "Defocus: +6.000 mm");
    // A resize of the shown window marks all three views; the timer draws each once.
    f.PageControl1->setCurrentWidget(f.TabResult2);
    f.show();
    // Showing the window and changing the page can themselves mark views. Waiting for the timer to
    // come to rest and clearing the list keeps those draws out of the count below.
    ASSERT_TRUE(platform::testing::ProcessEventsUntil([&] { return !c.RedrawTimer->isActive(); }));
    views.clear();
    f.resize(1400, 900);
    ASSERT_TRUE(platform::testing::ProcessEventsUntil([&] { return views.size() >= 3; }));
    // Indexed by the view's enum value, so the array must stay longer than the largest of them.
    int counts[8] = {};
    for (const auto& v : views)
        ++counts[v.first];
    EXPECT_EQ(counts[TAdvancedResultsController::vPsf], 1);
    EXPECT_EQ(counts[TAdvancedResultsController::vRonchigram], 1);
    EXPECT_EQ(counts[TAdvancedResultsController::vMtf], 1);
    // Clear drops the result and puts the slider back.
    c.Clear();
    EXPECT_EQ(f.tbRonchiDefocus->value(), 333);
    EXPECT_TRUE(f.ImagePSF->Picture().Empty());
}

TEST_F(MainResultsTest, OpticalViewChecksAndDefocusFallback)
{
    TMainForm& f = *form;
    SetResult(KnownResult());
    struct TCase
    {
        const char *Wavelength, *Aperture, *Focal, *Defocus;
        double CalibrationDefocus, MultiFrameDefocus;
        const char* Message;
        double Range;
    };
    // The checks run in the order wavelength, aperture, focal length, defocus: each failing row is
    // also wrong in the later fields, yet only the first message may appear. The defocus comes
    // from the field, then the calibration, then the multi-frame value, taken without its sign:
    // -1.5 gives a range of 3 * 1.5 = 4.5. In the last row the field's 1 wins over 3 and 2, and an
    // empty wavelength is accepted.
    const TCase cases[] = {
        {"-1", "0", "0", "0", 0, 0, "Test wavelength must be greater than zero.", 0},
        {"550", "0", "0", "0", 0, 0, "Aperture must be greater than zero.", 0},
        {"550", "150", "-5", "0", 0, 0, "Focal length must be greater than zero.", 0},
        {"550", "150", "1200", "0", 0, 0,
         "One-sided defocus must be greater than zero before calculating the Ronchigram.", 0},
        {"550", "150", "1200", "", -1.5, 0, "", 4.5},
        {"550", "150", "1200", "0", 0, 2.5, "", 7.5},
        {"", "150", "1200", "1", 3, 2, "", 3},
    };
    for (const TCase& c : cases)
    {
        f.edWavelengthNm->setText(c.Wavelength);
        f.edApertureMm->setText(c.Aperture);
        f.edFocalLengthMm->setText(c.Focal);
        f.edDefocusMm->setText(c.Defocus);
        f.Calibration.DefocusMm = c.CalibrationDefocus;
        f.MultiFrameDefocusMm = c.MultiFrameDefocus;
        // Clearing first keeps the range and the result of the row before from passing as those of
        // this one; after a failure the range must be 0.
        f.AdvancedResults->Clear();
        std::string message;
        try
        {
            f.UpdateOpticalViews();
        }
        catch (const std::exception& e)
        {
            message = e.what();
        }
        EXPECT_EQ(message, c.Message);
        EXPECT_DOUBLE_EQ(f.AdvancedResults->DefocusRangeMm, c.Range) << c.Message;
        // An empty expected message means success, so a result must exist exactly in those rows.
        EXPECT_EQ(f.AdvancedResults->HasResult, *c.Message == 0);
    }
}

TEST_F(MainResultsTest, ZeroWavefrontHasCentredPsfAndPerfectMtf)
{
    TMainForm& f = *form;
    TWavefrontResult zero;
    MakeDiscMask(zero.Mask, 64, 64, 31.5, 31.5, 30);
    zero.Wavefront.Assign(64, 64, 0.0);
    zero.FilteredMap.Assign(64, 64, 0.0);
    SetResult(std::move(zero));
    f.UpdateOpticalViews();
    const ronchi::TOpticalAnalysisData& a = f.AdvancedResults->Analysis;
    ASSERT_TRUE(a.Valid);
    const int32_t n = a.GridSize;
    // With a flat wavefront the whole pupil adds in phase at the centre, so the peak is 1 and lies
    // at n / 2; a shift by a single sample would fail here.
    EXPECT_DOUBLE_EQ(a.Psf[n / 2][n / 2], 1.0);
    // The loop below reads both curves with one index, so it must not start if their lengths
    // differ.
    ASSERT_EQ(a.MtfMeasured.size(), a.MtfTheoretical.size());
    for (size_t i = 0; i < a.MtfMeasured.size(); ++i)
        EXPECT_NEAR(a.MtfMeasured[i], a.MtfTheoretical[i], 0.02) << a.Frequencies[i];
}

TEST_F(MainResultsTest, BadResultsRaiseTheirMessageAndLeaveTheOtherViews)
{
    TMainForm& f = *form;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // w and h size both maps, mw and mh the mask; mw = 0 leaves the mask out for the caller to
    // fill. The disc keeps one pixel from the edge: a 32 pixel mask gets centre 15.5 and radius
    // 15.
    auto sized = [](int32_t w, int32_t h, int32_t mw, int32_t mh)
    {
        TWavefrontResult r;
        r.Wavefront.Assign(w, h, 0.0);
        r.FilteredMap.Assign(w, h, 0.0);
        if (mw > 0)
            MakeDiscMask(r.Mask, mw, mh, (mw - 1) / 2.0, (mh - 1) / 2.0, mw / 2.0 - 1);
        return r;
    };
    std::vector<TWavefrontResult> bad;
    // In order: nothing at all, a mask larger than the maps, a NaN inside the mask, a mask that
    // selects no pixel, and a map of one pixel.
    bad.push_back(TWavefrontResult{});
    bad.push_back(sized(32, 32, 40, 40));
    bad.push_back(sized(32, 32, 32, 32));
    // Both slots get the NaN, so the raw and the modal display both meet it.
    bad.back().FilteredMap[16][16] = nan;
    bad.back().Wavefront[16][16] = nan;
    bad.push_back(sized(32, 32, 0, 0));
    bad.back().Mask.Assign(32, 32, 0);
    bad.push_back(sized(1, 1, 0, 0));
    bad.back().Mask.Assign(1, 1, 1);
    for (size_t i = 0; i < bad.size(); ++i)
    {
        SetResult(std::move(bad[i]));
        for (int kind = 0; kind < 4; ++kind)
        {
            f.cbMapKind->setCurrentIndex(kind);
            // Each view has its own try, so one that throws does not keep the next from being
            // called.
            for (auto view : {&TMainForm::RefreshResultViews, &TMainForm::ShowInterferogram, &TMainForm::ShowProfile})
                try
                {
                    (f.*view)();
                }
                catch (const std::exception& e)
                {
                    // Throwing is allowed but not demanded; an exception must only carry a text
                    // that can be shown. One not derived from std::exception would fail the test.
                    EXPECT_STRNE(e.what(), "") << i;
                }
            // Whatever was thrown, the window must not be left disabled, or the user could no
            // longer work with it.
            EXPECT_TRUE(f.isEnabled());
        }
    }
}

} // namespace
