// Combination and reliability: the stand astigmatism from four rotations, sign agreement, outlier
// rejection, the combined figures, and a table of constructed phase results that reaches every
// reliability finding.

#include "interferogram/engine/IFCombine.h"

#include "IFFFTTestUtil.h"
#include "framework/image/OrvoWavefrontGrid.h"
#include "framework/image/OrvoZernike.h"
#include "interferogram/engine/IFWavefront.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace interferogram
{
namespace
{

using framework::TDoubleVector;

// Runs CombineWavefronts on wavefronts rendered from chosen Zernike coefficients, so the expected
// figures are known beforehand. WavefrontOf turns coefficients into a map on a disc, Measured
// first adds the rotation and the stand, and CleanPhase supplies the phase record that goes with
// the wavefront. TRun collects these as parallel lists and calls the combination; options and
// optics have to be set before its Combine(). The tests then compare both the numbers and the
// wording of Notes, Warnings and Checks, so a changed message text fails here too.
constexpr int32_t kN = 128;

// Pupil mask on an n x n grid in the coordinates of PupilCoordinates. Both edges belong to the
// pupil; with the default hole of 0 the disc is full.
TByteMask Disc(int32_t n, double hole = 0)
{
    TByteMask mask(n, n, 0);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
        {
            double x = 0, y = 0;
            framework::PupilCoordinates(n, c, r, x, y);
            const double rho = std::hypot(x, y);
            mask[r][c] = rho <= 1 && rho >= hole ? 1 : 0;
        }
    return mask;
}

// Coefs come from a fit to the rendered map, not from the argument, so map and coefficients agree
// as they would in an evaluated interferogram. The mask has to be set before rendering, which
// reads it. The fit is checked with EXPECT because a gtest ASSERT cannot be used in a function
// that returns a value.
TIFWavefront WavefrontOf(const TDoubleVector& coefs, int32_t n = kN, double hole = 0)
{
    TIFWavefront w;
    w.Ok = true;
    w.GridSize = n;
    w.Mask = Disc(n, hole);
    framework::RenderZernikeMap(w.Map, coefs, n, w.Mask, 0);
    w.TermCount = 28;
    EXPECT_TRUE(framework::FitZernikeOnMask(w.Map, w.Mask, w.TermCount, w.Coefs));
    return w;
}

// Coefficients in nm RMS, so terms add as squares: the astigmatism is hypot(6, -4) = 7.2 nm, the
// figure expected in the notes. Index 3 is the 45 degree component and index 5 the 0 degree one.
TDoubleVector Optics28()
{
    TDoubleVector c(28, 0.0);
    c[3] = 6; // astigmatism of the optics
    c[5] = -4;
    c[7] = 12;  // coma
    c[12] = 30; // spherical
    c[9] = 5;   // trefoil
    return c;
}

// A phase record that draws no finding of its own beyond the remark that the interferogram is
// single. NaN marks noise and step figures that were not measured.
TIFPhaseResult CleanPhase()
{
    TIFPhaseResult p;
    p.Ok = true;
    p.CarrierFringes = 20;
    p.MeanContrast = 0.6;
    p.Radius = 100;
    p.PhaseNoise = std::nan("");
    p.StepScale = std::nan("");
    p.StepResidual = std::nan("");
    // 100 pupil pixels, so a count of unwrapping errors reads directly as a percentage; cases that
    // need finer steps assign a larger mask.
    p.Mask.Assign(10, 10, 1);
    return p;
}

// Input and result of one combination. Items, Phases and Waves are matched by index, so they must
// grow together, which Add ensures. Combine returns a reference to the member Result: it lives as
// long as the run, and a second call would write to the same object.
struct TRun
{
    TIFImageItems Items;
    std::vector<TIFPhaseResult> Phases;
    std::vector<TIFWavefront> Waves;
    TIFOptics Optics;
    TIFOptions Options;
    TIFResult Result;

    void Add(const TIFWavefront& w, double rotation = 0, const TIFPhaseResult& p = CleanPhase())
    {
        // The names count from 1 while the indices count from 0: the item at index 2 appears in
        // the messages as ifg3.fits.
        Items.push_back(InitIFImageItem("/d/ifg" + std::to_string(Items.size() + 1) + ".fits"));
        Items.back().RotationDeg = rotation;
        Phases.push_back(p);
        Waves.push_back(w);
    }
    const TIFResult& Combine()
    {
        CombineWavefronts(Result, Items, Phases, Waves, Optics, Options);
        return Result;
    }
};

// The measured coefficients at a rotation: the optics turned into the camera frame, plus the stand.
TDoubleVector Measured(const TDoubleVector& optics, double rotation, double s0, double s45)
{
    // The optics turn with the rotation, the stand does not, hence the offsets are added after the
    // turn. Astigmatism goes with twice the angle: with an s0 of 14, coefficient 5 is -4 + 14 = 10
    // at 0 degrees and 4 + 14 = 18 at 90 degrees, and the mean of the two gives the stand back.
    TDoubleVector c;
    framework::RotateZernikeCoefficients(c, optics, -rotation);
    c[5] += s0;
    c[3] += s45;
    return c;
}

TEST(IFCombine, StandAstigmatismFromFourRotations)
{
    TRun run;
    // Order 6 has 28 Zernike terms, the number WavefrontOf fits.
    run.Options.ZernikeOrder = 6;
    const double s0 = 14, s45 = -9;
    for (double rot : {0.0, 90.0, 45.0, 135.0})
        run.Add(WavefrontOf(Measured(Optics28(), rot, s0, s45)), rot);
    const TIFResult& r = run.Combine();
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.UsedCount, 4);
    ASSERT_TRUE(r.StandAstigFitted);
    EXPECT_NEAR(r.StandAstig0, s0, 0.5);
    EXPECT_NEAR(r.StandAstig45, s45, 0.5);
    EXPECT_NEAR(r.OpticsAstig0, Optics28()[5], 0.5);
    EXPECT_NEAR(r.OpticsAstig45, Optics28()[3], 0.5);
    EXPECT_LT(r.StandFitResidual, 0.5);
    // The combined wavefront is the optics' own, stand astigmatism taken out.
    for (int j : {3, 5, 7, 9, 12})
        EXPECT_NEAR(r.Wavefront.Coefs[size_t(j)], Optics28()[size_t(j)], 0.5) << j;
    EXPECT_EQ(r.ItemRotationDeg, (TDoubleVector{0, 90, 45, 135}));
    // The per-item figure keeps the stand in it: 18 at 90 degrees, not the -4 of the optics.
    EXPECT_NEAR(r.ItemAstig0[1], Measured(Optics28(), 90, s0, s45)[5], 0.01);
    // The numbers follow from the input: hypot(14, -9) = 16.6 nm, and half of atan2(-9, 14) is -16
    // degrees, halved because astigmatism repeats every 180 degrees.
    EXPECT_NE(r.Notes.find("Astigmatism of the stand / interferometer 16.6 nm RMS at -16 deg subtracted (fit of 4 "
                           "rotations; astigmatism of the optics 7.2 nm RMS)."),
              std::string::npos)
        << r.Notes;
    EXPECT_EQ(r.Reliability, TIFReliability::irHigh) << r.Checks;
    EXPECT_EQ(r.Checks, "- all checks passed\r\n");
    EXPECT_FALSE(std::isnan(r.RmsStdErr));
    // The Strehl ratio is held against the exponential approximation from the RMS, with a
    // tolerance of 0.02 as the two need not agree exactly.
    EXPECT_NEAR(r.Strehl, std::exp(-std::pow(2 * M_PI * r.RmsNm / run.Optics.WavelengthNm, 2)), 0.02);
}

TEST(IFCombine, RotationsThatCannotSeparateTheStand)
{
    TRun run;
    run.Add(WavefrontOf(Measured(Optics28(), 0, 10, 0)), 0);
    // A half turn maps astigmatism onto itself, so both items show -4 + 10 = 6 in coefficient 5,
    // and no fit can tell which part belongs to the stand.
    run.Add(WavefrontOf(Measured(Optics28(), 180, 10, 0)), 180);
    const TIFResult& r = run.Combine();
    ASSERT_TRUE(r.Ok);
    EXPECT_FALSE(r.StandAstigFitted);
    EXPECT_NE(r.Notes.find("Astigmatism of the stand not separated"), std::string::npos);

    TRun two;
    two.Add(WavefrontOf(Measured(Optics28(), 0, 10, 0)), 0);
    two.Add(WavefrontOf(Measured(Optics28(), 90, 10, 0)), 90);
    ASSERT_TRUE(two.Combine().StandAstigFitted);
    // Two rotations give two components each, four equations for the four unknowns of optics and
    // stand. The fit is exact with nothing left over to judge it by, so the residual is NaN and
    // not 0.
    EXPECT_TRUE(std::isnan(two.Result.StandFitResidual));
}

TEST(IFCombine, SignAgreementAndOutliers)
{
    // One of three reversed: it is flipped back, with a warning.
    TRun run;
    run.Add(WavefrontOf(Optics28()));
    TDoubleVector neg = Optics28();
    for (double& v : neg)
        v = -v;
    run.Add(WavefrontOf(neg));
    run.Add(WavefrontOf(Optics28()));
    const TIFResult& r = run.Combine();
    ASSERT_TRUE(r.Ok);
    EXPECT_NE(r.Warnings.find("ifg2.fits: wavefront inverted to agree"), std::string::npos) << r.Warnings;
    EXPECT_NEAR(r.Wavefront.Coefs[12], 30, 0.1);

    // Two of three disagree with the first: the majority wins and the first is inverted.
    TRun majority;
    majority.Add(WavefrontOf(Optics28()));
    majority.Add(WavefrontOf(neg));
    majority.Add(WavefrontOf(neg));
    majority.Combine();
    EXPECT_NE(majority.Result.Warnings.find("ifg1.fits: wavefront inverted"), std::string::npos);
    EXPECT_EQ(majority.Result.Warnings.find("ifg2.fits: wavefront inverted"), std::string::npos);
    // The sign follows the majority even where that is the physically reversed one: spherical
    // comes out as -30.
    EXPECT_NEAR(majority.Result.Wavefront.Coefs[12], -30, 0.1);

    // A reversed wavefront with a removed null becomes -map - 2 null.
    TRun null;
    null.Options.RejectOutliers = false;
    TDoubleVector nullCoefs(28, 0.0);
    nullCoefs[12] = 100;
    for (int k = 0; k < 3; ++k)
    {
        TIFWavefront w = WavefrontOf(Optics28());
        if (k == 1)
        {
            // Measured = -(optics + null); the null was subtracted: map = -(optics + null) - null.
            TIFWavefront wrong = WavefrontOf(neg);
            TIFWavefront nullW = WavefrontOf(nullCoefs);
            // Traced on coefficient 12: the reversed map holds -30 - 2 x 100 = -230, and the
            // correction gives 230 - 200 = 30. A plain sign flip would leave 230.
            for (size_t i = 0; i < wrong.Map.Size(); ++i)
                wrong.Map.Data()[i] -= 2 * nullW.Map.Data()[i];
            // Map and coefficients have to change together, or the wavefront would contradict
            // itself.
            for (size_t j = 0; j < wrong.Coefs.size(); ++j)
                wrong.Coefs[j] -= 2 * nullW.Coefs[j];
            // The removed null travels with the wavefront, as map and as coefficients; it is what
            // the inversion needs to restore the right values.
            wrong.Removed = nullW.Map.Clone();
            wrong.RemovedCoefs = nullW.Coefs;
            w = std::move(wrong);
        }
        null.Add(w);
    }
    ASSERT_TRUE(null.Combine().Ok);
    EXPECT_NEAR(null.Result.Wavefront.Coefs[12], 30, 0.1);

    // Four, one far off: rejected; the limit is never below 10 nm.
    TRun outliers;
    for (int k = 0; k < 4; ++k)
    {
        TDoubleVector c = Optics28();
        // Coma becomes 12, 12.5, 72 and 13.5. The three good ones lie so close together that the
        // floor of 10 nm sets the limit, which the message must show.
        c[7] += k == 2 ? 60 : 0.5 * k;
        outliers.Add(WavefrontOf(c));
    }
    outliers.Combine();
    EXPECT_EQ(outliers.Result.Rejected, (std::vector<int32_t>{2}));
    EXPECT_EQ(outliers.Result.UsedCount, 3);
    EXPECT_NE(outliers.Result.Warnings.find("ifg3.fits: rejected - differs from the others by"), std::string::npos);
    EXPECT_NE(outliers.Result.Warnings.find("(limit 10.0 nm)"), std::string::npos) << outliers.Result.Warnings;

    // Three are never tested.
    TRun three;
    for (int k = 0; k < 3; ++k)
    {
        TDoubleVector c = Optics28();
        // The same 60 nm deviation as above, but with three items it stays in the average.
        c[7] += k == 2 ? 60 : 0;
        three.Add(WavefrontOf(c));
    }
    three.Combine();
    EXPECT_TRUE(three.Result.Rejected.empty());
}

TEST(IFCombine, CombinedFiguresAndGrids)
{
    // Different grid sizes: brought to the largest; a cell outside any used mask is outside.
    TRun run;
    run.Options.RemoveStandAstig = false;
    run.Add(WavefrontOf(Optics28(), 128));
    run.Add(WavefrontOf(Optics28(), 64));
    TIFWavefront holed = WavefrontOf(Optics28(), 128, 0.3);
    run.Add(holed);
    const TIFResult& r = run.Combine();
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Wavefront.GridSize, 128);
    // The centre cell lies in the hole of the third wavefront; two valid values out of three do
    // not bring it back.
    EXPECT_EQ(r.Wavefront.Mask[64][64], 0);
    EXPECT_GT(r.AnnularObstruction, 0.25); // annular coefficients for the obstructed pupil
    EXPECT_TRUE(r.ReportCoefErr.empty());
    // On reflection a surface error counts twice in the wavefront, so the surface figure is half.
    EXPECT_NEAR(r.SurfacePvNm, r.PvNm / 2, 1e-12);
    // The optics are left at their defaults here; BestFitConicAtTheCentreOfCurvature sets up the
    // case that yields a number.
    EXPECT_TRUE(std::isnan(r.BestFitConic));
    EXPECT_EQ(r.RemovedTerms.size(), size_t(r.Wavefront.TermCount));
    // Defocus (index 4) is taken out of the report, spherical (index 12) stays in it.
    EXPECT_TRUE(r.RemovedTerms[4] && !r.RemovedTerms[12]);
    // The maps contain only terms the fit covers, so what remains is the small error of resampling
    // the 64 grid.
    EXPECT_LT(r.ResidualRmsNm, 0.5);

    // Nothing valid: no result, and no crash on NaN maps or missing grids.
    TRun none;
    TIFWavefront bad = WavefrontOf(Optics28());
    // Ok stays true on both bad items, so the flag alone must not admit a wavefront: this one has
    // no finite value, the next names a grid size without having a map or mask.
    bad.Map.Fill(std::nan(""));
    none.Add(bad);
    TIFWavefront noGrid;
    noGrid.Ok = true;
    noGrid.GridSize = 64;
    none.Add(noGrid);
    EXPECT_FALSE(none.Combine().Ok);
    TRun empty;
    EXPECT_FALSE(empty.Combine().Ok);
}

TEST(IFCombine, BestFitConicAtTheCentreOfCurvature)
{
    TRun run;
    run.Optics.TestType = TIFTestType::ttCenterOfCurvature;
    run.Optics.ConicTarget = -1;
    run.Optics.RocMm = 1600;
    run.Optics.DiameterMm = 200;
    // A mirror with exactly the target conic: the map after the null holds nothing of it.
    run.Add(WavefrontOf(TDoubleVector(28, 0.0)));
    run.Combine();
    ASSERT_TRUE(run.Result.Ok);
    // A zero map means no departure from the null, so the fitted conic equals the target of -1.
    EXPECT_NEAR(run.Result.BestFitConic, -1, 1e-6);
    // Spherical grows with the fourth power of the radius: 1 % of radius is about 4 % of a conic
    // of 1, hence 0.040.
    EXPECT_NE(run.Result.Notes.find("Pupil outline: an error of 1 % of the pupil radius changes the best fit conic by "
                                    "0.040 and the spherical term by"),
              std::string::npos)
        << run.Result.Notes;
}

// One row of the table: Change alters a CleanPhase record, Text is the finding without its leading
// dash and line end, and Level is the reliability expected for that single item.
struct TFindingCase
{
    const char* Name;
    std::function<void(TIFPhaseResult&)> Change;
    const char* Text;
    TIFReliability Level;
};

TEST(IFCombine, EveryReliabilityFinding)
{
    using R = TIFReliability;
    // One item alone reaches NORMAL at best, as the first case shows. Neighbouring rows often sit
    // on either side of a threshold, so moving a limit in the engine can shift the expected level
    // here.
    const std::vector<TFindingCase> cases = {
        {"clean", [](TIFPhaseResult&) {},
         "single interferogram (average several interferograms with different carrier / rotation for HIGH)",
         R::irNormal},
        {"imported", [](TIFPhaseResult& p) { p.IsImportedWft = true; },
         "single imported wavefront (.wft) - the quality of its evaluation is not known", R::irNormal},
        {"psi series",
         [](TIFPhaseResult& p)
         {
             p.IsPSI = true;
             p.FrameCount = 5;
             p.StepsConverged = true;
         },
         "single PSI series (average several series with different rotation for HIGH)", R::irNormal},
        {"regions",
         [](TIFPhaseResult& p)
         {
             p.Regions = 3;
             p.IsPSI = true;
             p.FrameCount = 5;
             p.StepsConverged = true;
         },
         "the pupil falls apart into 3 regions unwrapped separately - their relative phase is not known (switch the "
         "refinement on or fix the mask)",
         R::irLow},
        {"many unwrap errors", [](TIFPhaseResult& p) { p.UnwrapErrors = 2; }, "unwrapping errors in 2.0 % of the pupil",
         R::irLow},
        {"some unwrap errors",
         [](TIFPhaseResult& p)
         {
             // 10000 pixels make 25 errors 0.25 %; in the next case 3 errors are 0.03 %, which is
             // reported as a pixel count and does not lower the level.
             p.Mask.Assign(100, 100, 1);
             p.UnwrapErrors = 25;
         },
         "unwrapping errors in 0.25 % of the pupil", R::irLimited},
        {"few unwrap errors",
         [](TIFPhaseResult& p)
         {
             p.Mask.Assign(100, 100, 1);
             p.UnwrapErrors = 3;
         },
         "3 pixels at unwrapping discontinuities", R::irNormal},
        {"very few fringes", [](TIFPhaseResult& p) { p.CarrierFringes = 3; },
         "only 3.0 carrier fringes across the pupil (at least 8 recommended)", R::irLow},
        {"few fringes", [](TIFPhaseResult& p) { p.CarrierFringes = 6.5; },
         "6.5 carrier fringes across the pupil (at least 8 recommended)", R::irLimited},
        {"3-step psi",
         [](TIFPhaseResult& p)
         {
             p.IsPSI = true;
             p.FrameCount = 3;
             p.StepsConverged = true;
         },
         "only 3 PSI frames (3-step PSI is sensitive to step errors and vibration)", R::irLimited},
        {"steps not converged",
         [](TIFPhaseResult& p)
         {
             p.IsPSI = true;
             // StepsConverged is left at its default, the one difference from the plain PSI
             // series.
             p.FrameCount = 5;
         },
         "the PSI steps could not be checked (estimate not converged)", R::irLimited},
        {"miscalibrated shifter",
         [](TIFPhaseResult& p)
         {
             p.IsPSI = true;
             p.FrameCount = 5;
             p.StepsConverged = true;
             p.StepScale = 0.85;
             p.StepResidual = 20; // the chain reports the scale only
         },
         "the phase shifter is miscalibrated: real steps 85 % of the entered ones", R::irLimited},
        {"irregular steps",
         [](TIFPhaseResult& p)
         {
             p.IsPSI = true;
             p.FrameCount = 5;
             p.StepsConverged = true;
             // A scale of 95 % passes without a finding, so the check goes on to the irregular
             // steps.
             p.StepScale = 0.95;
             p.StepResidual = 12;
         },
         "irregular PSI steps (12.0 deg RMS from the entered ones)", R::irLimited},
        {"frames moved",
         [](TIFPhaseResult& p)
         {
             p.IsPSI = true;
             p.FrameCount = 5;
             p.StepsConverged = true;
             p.FrameShift = 4;
         },
         "the PSI frames are shifted by 4.0 px (camera or optics moved)", R::irLow},
        {"frames shifted",
         [](TIFPhaseResult& p)
         {
             p.IsPSI = true;
             p.FrameCount = 5;
             p.StepsConverged = true;
             p.FrameShift = 2;
         },
         "the PSI frames are shifted by 2.0 px", R::irLimited},
        {"dense fringes",
         [](TIFPhaseResult& p)
         {
             p.Radius = 50;
             // The period is the diameter over the fringes, 2 x 50 / 40 = 2.5 px; the clean record
             // has 2 x 100 / 20 = 10 px.
             p.CarrierFringes = 40;
         },
         "fringes too dense for the image resolution (period < 3 px)", R::irLimited},
        {"very noisy", [](TIFPhaseResult& p) { p.PhaseNoise = 0.5; },
         "very noisy: phase noise 0.50 rad (lambda/13 OPD)", R::irLow},
        {"noisy", [](TIFPhaseResult& p) { p.PhaseNoise = 0.2; }, "noisy: phase noise 0.20 rad (lambda/31 OPD)",
         R::irLimited},
        {"much left out", [](TIFPhaseResult& p) { p.LowContrastFraction = 0.35; },
         "35 % of the pupil without fringes (dust, shadow, low contrast) left out", R::irLow},
        {"some left out", [](TIFPhaseResult& p) { p.LowContrastFraction = 0.2; },
         "20 % of the pupil without fringes (dust, shadow, low contrast) left out", R::irLimited},
        {"no contrast number", [](TIFPhaseResult& p) { p.MeanContrast = std::nan(""); }, "very low fringe contrast Nan",
         R::irLow},
        {"very low contrast", [](TIFPhaseResult& p) { p.MeanContrast = 0.05; }, "very low fringe contrast 0.05",
         R::irLow},
        {"low contrast", [](TIFPhaseResult& p) { p.MeanContrast = 0.1; }, "low fringe contrast 0.10", R::irLimited},
        {"saturated", [](TIFPhaseResult& p) { p.Saturated = 0.25; }, "25 % of the pupil saturated", R::irLow},
        {"partly saturated", [](TIFPhaseResult& p) { p.Saturated = 0.05; }, "5.0 % of the pupil saturated",
         R::irLimited},
    };
    // Each case gets a fresh run and a fresh clean record, so no change carries over to the next
    // one.
    for (const TFindingCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TRun run;
        TIFPhaseResult p = CleanPhase();
        c.Change(p);
        run.Add(WavefrontOf(Optics28(), 64), 0, p);
        const TIFResult& r = run.Combine();
        ASSERT_TRUE(r.Ok);
        // The dash and the line end belong to the search: without them "low fringe contrast" would
        // also be found inside "very low fringe contrast".
        EXPECT_NE(r.Checks.find("- " + std::string(c.Text) + "\r\n"), std::string::npos) << r.Checks;
        EXPECT_EQ(r.Reliability, c.Level) << r.Checks;
        EXPECT_NE(r.Notes.find("Add interferograms taken at several rotations of the optics.\r\n"), std::string::npos);
        // The warnings repeat the reliability only for LOW and LIMITED; for NORMAL the line must
        // be absent.
        const bool line = c.Level == R::irLow || c.Level == R::irLimited;
        EXPECT_EQ(r.Warnings.find("Reliability " + IFReliabilityName(c.Level) + ": ") != std::string::npos, line)
            << r.Warnings;
    }
}

TEST(IFCombine, UnevaluatedItemsAndDisagreement)
{
    TRun run;
    run.Add(WavefrontOf(Optics28()), 0);
    run.Add(WavefrontOf(Measured(Optics28(), 90, 0, 0)), 90);
    TIFPhaseResult failed;
    failed.Error = "no carrier fringes found";
    // The failed item has an error text and an empty wavefront but is still in use. It is left out
    // of the average, yet it costs the result its level.
    run.Add(TIFWavefront{}, 0, failed);
    const TIFResult& r = run.Combine();
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Reliability, TIFReliability::irLimited);
    // Compared as a whole, so no other finding may appear; with two evaluated items the remark
    // about a single interferogram is gone as well.
    EXPECT_EQ(r.Checks, "- 1 interferogram(s) in use not evaluated\r\n");
    EXPECT_NE(r.Warnings.find("ifg3.fits: not evaluated - no carrier fringes found\r\n"), std::string::npos);
    EXPECT_NE(r.Warnings.find("Reliability LIMITED: 1 interferogram(s) in use not evaluated.\r\n"), std::string::npos);

    TRun disagree;
    // Rejection and sign agreement are off so that both wavefronts enter as given. Their coma
    // differs by 12 + 40 = 52 nm, which has to show up as scatter.
    disagree.Options.RejectOutliers = false;
    disagree.Options.AutoSignAgreement = false;
    TDoubleVector other = Optics28();
    other[7] = -40;
    disagree.Add(WavefrontOf(Optics28()));
    disagree.Add(WavefrontOf(other));
    const TIFResult& d = disagree.Combine();
    EXPECT_NE(d.Checks.find("- interferograms disagree (scatter "), std::string::npos) << d.Checks;
    EXPECT_EQ(d.Reliability, TIFReliability::irLimited);
}

} // namespace
} // namespace interferogram
