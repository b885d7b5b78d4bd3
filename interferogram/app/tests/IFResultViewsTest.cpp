// The phase, result and average tabs of the OrvoIF window offscreen: the phase choice, its texts
// and picture titles on constructed records (Fourier, PSI, imported wavefronts, spectrum crops),
// the reliability panel, the Fringe-order table, and the same views after a real run, with a
// screenshot of every tab.
#include "framework/image/OrvoZernike.h"
#include "framework/views/OrvoDraw.h"
#include "interferogram/app/tests/IFRunFixture.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/DrawnTexts.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <QFontMetrics>
#include <QLabel>
#include <limits>

using namespace iftest;

namespace
{

const double kNaN = std::numeric_limits<double>::quiet_NaN();

class IFResultViewsTest : public TIFRunFixture
{
protected:
    // An item with a Fourier phase result of the given spectrum; maps 8 x 8 inside a full mask.
    void AddFourierItem(const std::string& name, double carrierX, double carrierY, double window, int32_t fft)
    {
        AddRecordItem(name);
        TIFPhaseResult& r = form->FPhase.back();
        r.Ok = true;
        r.FFTSize = fft;
        r.Spectrum.Assign(fft, fft);
        for (int32_t y = 0; y < fft; ++y)
            for (int32_t x = 0; x < fft; ++x)
                r.Spectrum[y][x] = double(x + y);
        r.CarrierX = carrierX;
        r.CarrierY = carrierY;
        r.WindowRadius = window;
        r.DCRadiusPx = 4.5;
        r.CarrierFringes = 23.96;
        r.CarrierAngle = 34.4;
        r.Binning = 2;
        r.MeanContrast = 0.734;
        r.Saturated = 0.0123;
        r.UnwrapErrors = 7;
        r.Residues = 3;
        r.IntensityNoise = kNaN;
        r.PhaseNoise = kNaN;
        FillMaps(r);
    }

    void AddRecordItem(const std::string& name)
    {
        form->FMeas.Items.push_back(InitIFImageItem(dir.File(name)));
        form->SizeItemArrays();
    }

    static void FillMaps(TIFPhaseResult& r)
    {
        r.Mask.Assign(8, 8);
        r.Phase.Assign(8, 8);
        r.Contrast.Assign(8, 8);
        r.Unwrapped.Assign(8, 8);
        r.ErrorMask.Assign(8, 8);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
            {
                r.Mask[y][x] = 1;
                r.Phase[y][x] = 0.3 * (x - y);
                r.Contrast[y][x] = 0.5 + 0.01 * x;
                r.Unwrapped[y][x] = 0.7 * x;
            }
        r.ErrorMask[3][3] = 1;
    }

    std::vector<std::string> Entries() const
    {
        std::vector<std::string> entries;
        for (int i = 0; i < form->cbPhaseImage->count(); ++i)
            entries.push_back(form->cbPhaseImage->itemText(i).toStdString());
        return entries;
    }

    std::string Info() const { return form->lbPhaseInfo->text().toStdString(); }

    // A valid result of two averaged items, a.png at 0 deg and b.png at 90 deg.
    TIFResult& TwoAveragedItems()
    {
        AddRecordItem("a.png");
        AddRecordItem("b.png");
        TIFResult& r = form->FResult;
        r.Ok = true;
        r.ItemIndex = {0, 1};
        r.ItemRotationDeg = {0, 90};
        r.ItemRmsNm = {40, 60};
        r.ItemAstig0 = {5, -7};
        r.ItemAstig45 = {1, 2};
        return r;
    }
};

// ---- the phase tab on constructed records ------------------------------------------------------

TEST_F(IFResultViewsTest, PhaseChoiceListsPhaseResultsAndKeepsTheChosenItem)
{
    AddFourierItem("a.png", 30, 40, 10, 256);
    AddRecordItem("b.wft"); // an imported wavefront: no phase maps
    form->FPhase[1].Ok = true;
    form->FPhase[1].IsImportedWft = true;
    AddRecordItem("c.png"); // a failed analysis
    AddRecordItem("d.png"); // head of a PSI series of 4 frames
    TIFPhaseResult& psi = form->FPhase[3];
    psi.Ok = psi.IsPSI = true;
    psi.FrameCount = 4;
    psi.MethodText = "Carré, steps estimated";
    psi.StepsEntered = {kNaN, 90, 90, 90};
    psi.StepsEstimated = {0, 88.54, 181.26, 270};
    psi.StepsConverged = false;
    psi.StepScale = 0.98765;
    psi.StepResidual = 1.26;
    psi.FrameShift = 0.44;
    psi.MeanContrast = 0.5;
    psi.Saturated = 0;
    psi.IntensityNoise = kNaN;
    psi.LowContrastFraction = 0.031;
    FillMaps(psi);
    psi.Unwrapped = TDoubleImage();

    form->FillPhaseImages();
    EXPECT_EQ(Entries(), (std::vector<std::string>{"1: a.png", "PSI series of 4 frames (4: d.png ...)"}));
    EXPECT_EQ(form->FPhaseMap, (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(form->cbPhaseImage->currentIndex(), 0);

    // Fourier: the crop of 2 x ceil(1.6 x (50 + 10)) cells, the narrowed window, the second pass.
    EXPECT_EQ(form->PhaseTitles,
              (std::vector<std::string>{"Spectrum (log), centre 192 x 192 of FFT 256 x 256", "Wrapped phase",
                                        "Fringe contrast (mean 0.73)", "Unwrapped phase - 7 error pixels (white)"}));
    EXPECT_EQ(Info(), "Carrier 24.0 fringes across the pupil at 34 deg; sideband window radius 10.0, DC region 4.5 "
                      "spectrum px (FFT 256, binning 2); mean contrast 0.73, saturated 1.2 %; unwrapping errors 7 "
                      "px, residues 3.");
    EXPECT_EQ(form->lbPhaseHelp->text().toStdString(),
              "Spectrum: sideband window (green), DC region (red); pixels at unwrapping errors white.");
    form->FPhase[0].Refined = form->FPhase[0].WindowNarrowed = true;
    form->UpdatePhaseView();
    EXPECT_EQ(form->PhaseTitles[1], "Wrapped phase (residual of the second pass)");
    EXPECT_NE(Info().find("radius 10.0 (narrowed: noise), DC"), std::string::npos) << Info();

    // PSI: no spectrum, the step lists with "? " for the step not entered.
    form->cbPhaseImage->setCurrentIndex(1);
    EXPECT_EQ(form->PhaseTitles,
              (std::vector<std::string>{"PSI series - no spectrum. Steps entered: ? 90.0 90.0 90.0 "
                                        "deg; estimated: 0.0 88.5 181.3 270.0 deg.",
                                        "Wrapped phase (PSI)", "Fringe contrast (mean 0.50)", "Unwrapped phase"}));
    EXPECT_EQ(Info(), "PSI: 4 frames, Carré, steps estimated; steps estimated 0.0 88.5 181.3 270.0 deg (real / "
                      "entered steps 0.988, residual 1.3 deg) - the estimate did not converge; frame shift 0.4 px; "
                      "mean contrast 0.50, saturated 0.0 %; unwrapping errors 0 px, residues 0.");
    EXPECT_EQ(form->lbPhaseHelp->text().toStdString(),
              "3.1 % of the pupil left out (low contrast). Pixels at unwrapping errors white.");
    form->PageMain->setCurrentWidget(form->tsPhase);
    QApplication::processEvents();
    platform::testing::KeepShot(form.get(), "orvoif_views_phase_psi");

    // A new run keeps the chosen interferogram while it still has a phase result.
    form->FillPhaseImages();
    EXPECT_EQ(form->cbPhaseImage->currentIndex(), 1);
    form->FPhase[3] = TIFPhaseResult();
    form->FillPhaseImages();
    EXPECT_EQ(Entries(), (std::vector<std::string>{"1: a.png"}));
    EXPECT_EQ(form->cbPhaseImage->currentIndex(), 0);
}

TEST_F(IFResultViewsTest, SpectrumCropFollowsTheCarrier)
{
    struct TCase
    {
        double CarrierX, CarrierY, Window;
        int32_t Fft;
        const char* Title;
    };
    const TCase cases[] = {
        {200, 150, 40, 256, "Spectrum (log), centre 256 x 256 of FFT 256 x 256"}, // far out: the whole FFT
        {0.5, 0, 3, 512, "Spectrum (log), centre 32 x 32 of FFT 512 x 512"},      // near zero: at least 32
        {-6, 8, 5, 128, "Spectrum (log), centre 48 x 48 of FFT 128 x 128"},       // ceil(1.6 x 15) = 24
    };
    for (const TCase& c : cases)
    {
        form->FMeas.Items.clear();
        form->SizeItemArrays();
        AddFourierItem("a.png", c.CarrierX, c.CarrierY, c.Window, c.Fft);
        form->FillPhaseImages();
        ASSERT_EQ(form->PhaseTitles.size(), 4u);
        EXPECT_EQ(form->PhaseTitles[0], c.Title);
    }
}

TEST_F(IFResultViewsTest, OnlyImportedWavefrontsLeaveThePlaceholders)
{
    AddRecordItem("a.wft");
    form->FPhase[0].Ok = form->FPhase[0].IsImportedWft = true;
    form->FillPhaseImages();
    EXPECT_EQ(form->cbPhaseImage->count(), 0);
    EXPECT_EQ(form->PhaseTitles, (std::vector<std::string>{"Spectrum - analyse the interferograms first.",
                                                           "Wrapped phase", "Fringe contrast", "Unwrapped phase"}));
    EXPECT_EQ(Info(), "");
}

TEST_F(IFResultViewsTest, EmptyResultPicturesSayWhatTheyWillShow)
{
    form->PageMain->setCurrentWidget(form->tsResult);
    const std::vector<std::pair<platform::TImage*, std::string>> views = {
        {form->ImageMap, "Wavefront map - no result yet"},
        {form->ImageProfile, "Cross-sections - no result yet"},
        {form->ImagePSF, "PSF - no result yet"},
        {form->ImageMTF, "MTF - no result yet"},
        {form->ImageZernike, "Zernike coefficients - no result yet"}};
    // What DrawNoData shows with the text at the view's size.
    const auto shows = [](platform::TImage* view, const std::string& text)
    {
        platform::TImage probe;
        probe.resize(view->size());
        framework::DrawNoData(&probe, text);
        return view->Picture().Graphic() == probe.Picture().Graphic();
    };
    // The pictures drawn before the tab was laid out are drawn again at their size shortly after.
    platform::testing::ProcessEventsUntil(
        [&]
        { return std::all_of(views.begin(), views.end(), [&](const auto& v) { return shows(v.first, v.second); }); },
        5000);
    for (const auto& [view, text] : views)
        EXPECT_TRUE(shows(view, text)) << text;
    platform::testing::KeepShot(form.get(), "orvoif_views_result_empty");
}

// ---- the result tab on a constructed record ----------------------------------------------------

// A result record of radial order 4 (15 ANSI modes) with 10 nm of spherical aberration, piston,
// tilts and defocus removed.
TIFResult& SphericalResult(TIFResult& r)
{
    r.Ok = true;
    r.Wavefront.Coefs.assign(15, 0.0);
    r.Wavefront.Coefs[12] = 10;
    r.Wavefront.TermCount = 15;
    r.RemovedTerms.assign(15, false);
    for (const int k : {0, 1, 2, 4})
        r.RemovedTerms[size_t(k)] = true;
    r.RmsNm = 10;
    r.FitPvNm = 33.54;
    r.Strehl = 0.9101;
    r.UsedCount = 1;
    return r;
}

TEST_F(IFResultViewsTest, ReliabilityPanelAndFringeTable)
{
    EXPECT_EQ(form->lbReliability->text().toStdString(), "No result yet - add interferograms and press Analyze.");
    EXPECT_EQ(form->pnReliability->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window));

    TIFResult& r = SphericalResult(form->FResult);
    r.Reliability = TIFReliability::irLimited;
    r.Checks = "- low fringe contrast\r\n- few fringes\r\n";
    r.EvalMap.Assign(8, 8);
    r.Wavefront.Mask.Assign(8, 8);
    form->FMeas.Options.ShowFringe = true;
    form->UpdateResultView();

    EXPECT_EQ(form->lbReliability->text().toStdString(),
              "Reliability LIMITED - low fringe contrast; few fringes.   RMS 10.0 nm (lambda/" + F(kLambda / 10, 1) +
                  "), PV 33.5 nm, Strehl 0.910");
    EXPECT_EQ(form->pnReliability->palette().color(QPalette::Window),
              platform::ColorToQColor(ReliabilityColor(TIFReliability::irLimited)));

    const std::vector<std::string> lines = Lines(form->mmSummary);
    const auto header = std::find(lines.begin(), lines.end(), "Fringe  term                         nm        waves");
    ASSERT_NE(header, lines.end());
    const std::vector<std::string> table(header + 1, lines.end());
    // Every Fringe term up to radial order 4 (Z1 - Z9, Z10 - Z13, Z17, Z18), none beyond it.
    ASSERT_EQ(table.size(), 15u) << ::testing::PrintToString(table);
    const auto row = [&](int j) -> std::string
    {
        const std::string prefix = platform::Format("Z%-5d ", {j});
        for (const std::string& line : table)
            if (line.rfind(prefix, 0) == 0)
                return line;
        return "";
    };
    EXPECT_EQ(row(16), "");
    EXPECT_EQ(row(14), "");
    EXPECT_NE(row(17), "");
    // The Fringe spherical term is the unnormalised one: 10 nm x sqrt(5).
    EXPECT_EQ(row(9),
              platform::Format("Z%-5d %-28s %9s %9s", {9, framework::ZernikeTermName(4, 0), F(10 * std::sqrt(5.0), 1),
                                                       F(10 * std::sqrt(5.0) / kLambda, 4)}));
    EXPECT_NE(row(4).find("  removed"), std::string::npos) << row(4);
    EXPECT_EQ(row(5).find("removed"), std::string::npos) << row(5);
    form->PageMain->setCurrentWidget(form->tsResult);
    QApplication::processEvents();
    platform::testing::KeepShot(form.get(), "orvoif_views_result_fringe");

    form->FMeas.Options.ShowFringe = false;
    form->ClearResults();
    EXPECT_EQ(form->lbReliability->text().toStdString(), "No result yet - add interferograms and press Analyze.");
}

TEST_F(IFResultViewsTest, AverageRowsNameTheRejectedAndTheInverted)
{
    TIFResult& r = TwoAveragedItems();
    r.Used = {true, false};
    r.Rejected = {1};
    r.UsedCount = 1;
    r.RmsStdErr = kNaN;
    r.Warnings = "b.png: wavefront inverted to agree with the other interferograms (carrier in the opposite "
                 "direction) - check the sign of the result.\r\n";
    form->UpdateAverageView();
    ASSERT_EQ(form->lvAverage->topLevelItemCount(), 2);
    const auto cell = [&](int row, int column)
    { return form->lvAverage->topLevelItem(row)->text(column).toStdString(); };
    const std::vector<std::string> header = {"#",     "File", "Rotation", "RMS [nm]", "Astig 0 [nm]", "Astig 45 [nm]",
                                             "Status"};
    for (size_t c = 0; c < header.size(); ++c)
        EXPECT_EQ(form->lvAverage->headerItem()->text(int(c)).toStdString(), header[c]);
    EXPECT_EQ(cell(0, 6), "used");
    EXPECT_EQ(cell(1, 6), "rejected (outlier), inverted");
    EXPECT_EQ((std::vector<std::string>{cell(1, 0), cell(1, 1), cell(1, 2), cell(1, 3), cell(1, 4), cell(1, 5)}),
              (std::vector<std::string>{"2", "b.png", "90.0", "60.0", "-7.0", "2.0"}));
    const std::vector<std::string> lines = Lines(form->mmAverage);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Interferograms / series analysed: 2, used: 1, rejected: 1");
    EXPECT_EQ(lines.back(), platform::TrimRight(r.Warnings));
}

// The average picture's caption says what it plots: each interferogram's astigmatism at 45 deg
// against that at 0 deg, the series by their colours; not the rotation, which it does not plot.
// The caption is whole in its place below the picture.
TEST_F(IFResultViewsTest, AverageCaptionNamesWhatThePictureDraws)
{
    TIFResult& r = TwoAveragedItems();
    r.Used = {true, true};
    r.UsedCount = 2;
    r.RmsStdErr = 3;
    r.StandAstigFitted = true;
    r.StandAstig0 = -1;
    r.StandAstig45 = 1.5;
    r.OpticsAstig0 = 6;
    r.OpticsAstig45 = -0.5;
    form->UpdateAverageView();
    const QLabel* caption = form->lbAverageHelp;
    const std::string text = caption->text().toStdString();
    for (const char* drawn : {"45 deg against 0 deg", "interferogram", "(blue", "maroon", "stand (red)",
                              "fitted circle (grey)"})
        EXPECT_NE(text.find(drawn), std::string::npos) << drawn << " in \"" << text << "\"";
    EXPECT_EQ(text.find("rotation"), std::string::npos) << text;
    const QRect needed = QFontMetrics(caption->font())
                             .boundingRect(QRect(0, 0, caption->contentsRect().width(), 10000), Qt::TextWordWrap,
                                           caption->text());
    EXPECT_LE(needed.height(), caption->contentsRect().height()) << text;
}

// The Zernike chart of a result whose removed piston and tilts are far larger than the kept terms
// (which set its range): each of those bars ends inside the chart with its value written there.
TEST_F(IFResultViewsTest, ZernikeChartWritesTheValuesOfRemovedTermsBeyondItsRange)
{
    TIFResult& r = SphericalResult(form->FResult);
    r.Wavefront.Coefs[0] = 250;
    r.Wavefront.Coefs[1] = -480.2;
    r.Wavefront.Coefs[2] = 130;
    r.Wavefront.Coefs[4] = 6;
    r.EvalMap.Assign(8, 8);
    r.Wavefront.Mask.Assign(8, 8);
    form->UpdateResultView();
    std::vector<std::string> values;
    const QRect chart(QPoint(0, 0), form->ImageZernike->Picture().Graphic().size());
    for (const platform::TDrawnText& t : platform::DrawnTexts(form->ImageZernike))
    {
        EXPECT_TRUE(chart.contains(t.Box)) << t.Text.toStdString();
        // The title and the captions are among the chart's texts too: the values are the numbers.
        bool number = false;
        t.Text.toDouble(&number);
        if (number)
            values.push_back(t.Text.toStdString());
    }
    EXPECT_EQ(values, (std::vector<std::string>{"250", "-480", "130"}));
    form->PageMain->setCurrentWidget(form->tsResult);
    QApplication::processEvents();
    platform::testing::KeepShot(form->ImageZernike->Picture().Graphic(), "orvoif_views_zernike_removed");
}

// ---- after a real run --------------------------------------------------------------------------

TEST_F(IFResultViewsTest, RunFillsThePhaseAndResultTabs)
{
    AddFringes("a.fits", 12);
    Analyze();
    ASSERT_TRUE(form->FResult.Ok) << Status();
    const TIFPhaseResult& p = form->FPhase[0];
    EXPECT_EQ(Entries(), (std::vector<std::string>{"1: a.fits"}));
    ASSERT_EQ(form->PhaseTitles.size(), 4u);
    const int32_t half = std::min(
        p.FFTSize / 2, std::max(16, int32_t(std::ceil(1.6 * (std::hypot(p.CarrierX, p.CarrierY) + p.WindowRadius)))));
    EXPECT_EQ(form->PhaseTitles[0], platform::Format("Spectrum (log), centre %d x %d of FFT %d x %d",
                                                     {2 * half, 2 * half, p.FFTSize, p.FFTSize}));
    EXPECT_EQ(Info().rfind(platform::Format("Carrier %.1f fringes across the pupil", {p.CarrierFringes}), 0), 0u)
        << Info();
    EXPECT_NE(Info().find(platform::Format("residues %d.", {p.Residues})), std::string::npos) << Info();
    const TIFResult& r = form->FResult;
    EXPECT_EQ(
        form->lbReliability->text().toStdString().rfind("Reliability " + IFReliabilityName(r.Reliability) + " - ", 0),
        0u);
    EXPECT_NE(form->lbReliability->text().toStdString().find("RMS " + F(r.RmsNm, 1) + " nm"), std::string::npos);
    for (QWidget* page : {form->tsPhase, form->tsResult, form->tsAverage})
    {
        form->PageMain->setCurrentWidget(page);
        QApplication::processEvents();
        platform::testing::KeepShot(form.get(), "orvoif_views_run_" + page->objectName().toStdString());
    }
}

} // namespace
