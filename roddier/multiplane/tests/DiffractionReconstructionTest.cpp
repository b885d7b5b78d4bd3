// ReconstructMultiPlane on generated planes: the position note, gain estimation, the second pass,
// the amplitude corrections, the weight check, the warm start, the stage texts, the per-plane
// disc values, cancellation at every stage and every option at once.

#include "roddier/multiplane/DiffractionReconstruction.h"

#include "roddier/multiplane/DiffractionSolver.h"
#include "roddier/multiplane/tests/ReconstructionSetup.h"
#include "testing/OrvoTesting.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace roddier
{
namespace
{

using orvo::testing::TScopedEnv;
using testing::Generate;
using testing::SmallOptions;
using testing::TGenSet;
using testing::TGenParams;

// Collects the progress texts of a run so that a test can check which stages ran and how often.
// Lock guards Lines alone, so a report arriving from another thread cannot corrupt the list.
struct TProgressLog
{
    std::mutex Lock;
    std::vector<std::string> Lines;
    // Optional hook, called with each text after it has been stored. It has to be set before the
    // run starts, because it is read without the lock.
    std::function<void(const std::string&)> Also;
    // The report to put into the reconstruction's options; it records each step.
    platform::TProgressReport Report()
    {
        // The closure holds a plain pointer to this log, so the log must outlive any options that
        // still carry the report.
        return [this](const std::string& t, double)
        {
            {
                // The inner scope releases the lock before Also is called. The mutex is not
                // recursive, so a hook that called Count under it would deadlock.
                const std::lock_guard<std::mutex> hold(Lock);
                Lines.push_back(t);
            }
            if (Also)
                Also(t);
            // The return value is the same for every step, so a cancellation seen in these tests
            // comes from DiffractionStopFlag and not from the report.
            return false;
        };
    }
    // Counts the recorded texts that begin with the prefix. Searching backwards from position 0
    // can match at the very start only, so a text that merely contains the prefix further on is
    // not counted.
    int32_t Count(const std::string& prefix)
    {
        const std::lock_guard<std::mutex> hold(Lock);
        int32_t n = 0;
        for (const std::string& l : Lines)
            n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
};

// Noisy planes at f/10 (gain 2 e/ADU, read noise 4 e) whose gain is not entered.
const TGenSet& NoisySet()
{
    // Generated on the first call and kept for the rest of the process. It is handed out as const,
    // so a test that needs other plane settings has to copy the planes first.
    static const TGenSet set = []
    {
        TGenParams spec;
        spec.Z = {-1.6, -1.0, 1.0, 1.6};
        spec.Flux = 4e6;
        spec.Gain = 2;
        spec.Read = 4;
        spec.Terms = {{2, 2, 30}, {2, -2, -20}, {3, 1, 25}, {4, 0, 20}};
        return Generate(spec);
    }();
    return set;
}

// f/5 (an FFT grid of 256 with the padding 2), noisy, with an illumination gradient.
const TGenSet& FastNoisySet()
{
    // Shared by the cancellation test and the test with every option, so the generator runs once
    // for both.
    static const TGenSet set = []
    {
        TGenParams spec;
        spec.F = 500;
        // The middle plane lies at focus, and the outer two give one defocused disc on each side.
        spec.Z = {-0.8, 0.0, 0.8};
        spec.Size = 72;
        spec.Flux = 4e6;
        spec.Gain = 2;
        spec.Read = 4;
        spec.Terms = {{2, 2, 30}, {4, 0, 20}};
        spec.LogAmplitude = {{1, 1, 0.1}};
        return Generate(spec);
    }();
    return set;
}

// A fit from the truth with a few iterations: the residuals are those of the converged fit.
TDiffractionOptions FromTruth(const TGenSet& set, int32_t order = 4)
{
    TDiffractionOptions o = SmallOptions(order);
    // Selects GivenStart, filled below, as the starting wavefront. A test that wants another start
    // has to overwrite this after the call.
    o.Start = TDiffractionInitialization::dinGiven;
    TMpIntArray n, m;
    // GivenStart runs parallel to this mode list: entry k belongs to the mode (n[k], m[k]). For
    // the term {2, 2, 30} the value 30 goes to the k with n = 2 and m = 2. Modes without a term
    // keep the 0 set below, and a term above the chosen order finds no entry and is left out.
    BuildModeList(order, n, m);
    o.GivenStart.assign(n.size(), 0.0);
    for (size_t k = 0; k < n.size(); ++k)
        for (const testing::TTerm& t : set.Params.Terms)
            if (t.N == n[k] && t.M == m[k])
                o.GivenStart[k] = t.Value;
    // Few iterations are enough because the start is already the generated wavefront. Tests that
    // only need a stage to run lower this further.
    o.MaxIterations = 6;
    o.PixelSubsamples = 2;
    o.OutputRadiusPx = -1;
    return o;
}

// Runs the same planes twice, first without a gain and then with the gain entered in each plane,
// to show that the estimate is made only where it is needed.
TEST(ReconstructMultiPlane, GainEstimatedFromTheResiduals)
{
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    const TGenSet& set = NoisySet();
    TDiffractionOptions o = FromTruth(set);
    // Finer pixel integration than the helper sets. Model error left in the residuals would add to
    // the variance from which the gain is read.
    o.PixelSubsamples = 4;
    o.Variance = TDiffractionVarianceModel::dvmGainReadNoise;
    o.EstimateGain = true;
    EXPECT_TRUE(GainEstimationApplies(o));
    EXPECT_EQ(CountPlanesWithoutGain(set.Planes), 4);
    TProgressLog log;
    TWavefrontResult result;
    TDiffractionDiagnostics d;
    o.Report = log.Report();
    ReconstructMultiPlane(result, set.Planes, set.Pupil, o, d);
    EXPECT_TRUE(d.GainEstimated);
    // The planes were generated with 2 e/ADU, so the tolerance is 5 % of the true gain.
    EXPECT_NEAR(d.EstimatedGain, 2.0, 0.1) << d.NoiseText;
    // Two fits when the estimate is stable after fit 2, three otherwise.
    const bool third = d.NoiseText.find("; fit 3 (gain ") != std::string::npos;
    // The number of fits in the start text has to agree with the noise text: 3 when that text
    // mentions a fit 3, otherwise 2.
    EXPECT_EQ(d.StartText.rfind(third ? "3 fits with the estimated noise, the first from given wavefront"
                                      : "2 fits with the estimated noise, the first from given wavefront",
                                0),
              0u)
        << d.StartText;
    EXPECT_EQ(d.NoiseText.rfind("gain estimated from the fit residuals for 4 plane(s) without an entered gain: ", 0),
              0u)
        << d.NoiseText;
    EXPECT_NE(d.NoiseText.find("; fit 1 (background noise): fit residuals: gain "), std::string::npos);
    EXPECT_NE(d.NoiseText.find("image differences"), std::string::npos);
    EXPECT_EQ(d.BackgroundNoise.Source, "image differences");
    // The entered gain: no estimate.
    TMeasurementPlaneArray entered = set.Planes;
    // Changes a copy, since the generated set is shared. With a gain in all four planes nothing is
    // left to estimate.
    for (TMeasurementPlane& p : entered)
        p.GainElectronsPerADU = 2;
    o.WeightCheck = false;
    ReconstructMultiPlane(result, entered, set.Pupil, o, d);
    EXPECT_FALSE(d.GainEstimated);
    // The diagnostics object is the one filled by the first run, so NaN also proves that the
    // earlier estimate was cleared.
    EXPECT_TRUE(std::isnan(d.EstimatedGain));
}

TEST(ReconstructMultiPlane, GainNotEstimableAndTheRules)
{
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    // Noiseless planes: the residuals hold no photon noise to fit.
    TGenParams spec;
    spec.Terms = {{2, 2, 30}, {4, 0, 20}};
    const TGenSet set = Generate(spec);
    TDiffractionOptions o = FromTruth(set);
    // The variance model is background only, so it is this criterion that still calls for a gain.
    // The texts checked below show that an estimate was attempted and then given up.
    o.Criterion = TDiffractionCriterion::dcPoissonGauss;
    o.Variance = TDiffractionVarianceModel::dvmBackground;
    o.EstimateGain = true;
    TWavefrontResult result;
    TDiffractionDiagnostics d;
    ReconstructMultiPlane(result, set.Planes, set.Pupil, o, d);
    EXPECT_FALSE(d.GainEstimated);
    EXPECT_TRUE(std::isnan(d.EstimatedGain));
    EXPECT_EQ(d.NoiseText.rfind("gain not entered and not estimable - fit 1 (background noise): fit residuals: ", 0),
              0u)
        << d.NoiseText;
    EXPECT_NE(d.NoiseText.find("; background noise model used"), std::string::npos);
    EXPECT_NE(d.Warnings.find("gain could not be estimated ("), std::string::npos) << d.Warnings;
    EXPECT_NE(d.Warnings.find("): background noise only - enter the gain of the camera"), std::string::npos);

    // The small rules.
    TNoiseFit a, b;
    // The slope is the inverse of the gain (0.5 ADU per electron is 2 e/ADU). Two fits count as
    // equal while the slope differs by less than about 5 % and the variance at zero by less than
    // about 15 %. The factors 1.049 and 1.149 lie just inside both limits.
    a.SlopeADUPerElectron = 0.5;
    a.VarianceAtZeroADU2 = 4;
    b = a;
    b.SlopeADUPerElectron = 0.5 * 1.049;
    b.VarianceAtZeroADU2 = 4 * 1.149;
    EXPECT_FALSE(GainChanged(a, b));
    // The variance still differs by 14.9 %, which was accepted above, so the slope alone, now 5.1
    // % off, triggers the change.
    b.SlopeADUPerElectron = 0.5 * 1.051;
    EXPECT_TRUE(GainChanged(a, b));
    // The slope is equal again, so the variance alone decides. It is 16 % too low, which shows
    // that the limit also works downwards.
    b.SlopeADUPerElectron = 0.5;
    b.VarianceAtZeroADU2 = 4 * 0.84;
    EXPECT_TRUE(GainChanged(a, b));
    TMeasurementPlaneArray gained;
    // A slope of 0.25 gives the gain 1 / 0.25 = 4 e/ADU. The variance of 4 ADU² is a noise of 2
    // ADU, hence 2 x 4 = 8 electrons of read noise.
    a.SlopeADUPerElectron = 0.25;
    ApplyEstimatedGain(gained, set.Planes, a);
    EXPECT_EQ(gained[0].GainElectronsPerADU, 4);
    EXPECT_EQ(gained[0].ReadNoiseElectrons, 8);
    // Valid is not set here, so the text gives the reason instead of numbers.
    TNoiseFit bad;
    bad.Source = "fit residuals";
    bad.Reason = "too few bins";
    EXPECT_EQ(NoiseFitText(bad), "fit residuals: not usable (too few bins)");
    TNoiseFit good;
    good.Valid = true;
    good.Source = "image differences";
    // The numbers in the expected text follow from these fields: gain 1 / 0.5 = 2, its sigma 0.01
    // / 0.5² = 0.04, background sqrt(4) = 2 ADU or 4 electrons, excess noise sqrt(0.0004) = 2 % of
    // the signal. The level 5000.4 is rounded to 5000.
    good.SlopeADUPerElectron = 0.5;
    good.SlopeSigma = 0.01;
    good.VarianceAtZeroADU2 = 4;
    good.ExcessCoefficient = 0.0004;
    good.SampleCount = 1000;
    good.BinCount = 20;
    good.MaxLevelADU = 5000.4;
    EXPECT_EQ(NoiseFitText(good), "image differences: gain 2.000 +- 0.040 e/ADU, background noise 4.00 e (2.00 ADU), "
                                  "1000 samples in 20 bins up to 5000 ADU, excess noise 2.0 % of the signal (C 4E-04)");
    TDiffractionOptions g = DefaultDiffractionOptions();
    g.Variance = TDiffractionVarianceModel::dvmBackground;
    EXPECT_FALSE(GainEstimationApplies(g));
}

// The check refits with the weights of one side of the focus raised and judges by how far the
// wavefront moves. The three cases cover a model that fits the data, planes that do not allow the
// check, and data with a blur the model does not contain.
TEST(ReconstructMultiPlane, WeightCheckVerdicts)
{
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    struct TCase
    {
        const char* Label;
        double Blur;
        bool OneSide;
        std::string Verdict; // the end of the reliability text, or the whole text
    };
    const TCase cases[] = {
        {"clean", 0, false, "reliable"},
        {"planes on one side", 0, true,
         "not available (needs known positions on both sides of the focus and user weights)"},
        {"blur in the data, none fitted", 2.5, false, ""},
    };
    for (const TCase& c : cases)
    {
        TGenParams spec;
        spec.Terms = {{3, 1, 25}, {4, 0, 20}}; // no astigmatism: round discs
        spec.Blur = c.Blur;
        spec.Z = {-1.6, -1.0, 1.0, 1.6};
        // The plane at 0 counts for neither side, so there is no plane with z > 0 whose weight
        // could be raised.
        if (c.OneSide)
            spec.Z = {-2.0, -1.4, 0.0};
        const TGenSet set = Generate(spec);
        TDiffractionOptions o = FromTruth(set);
        o.WeightCheck = true;
        TWavefrontResult result;
        TDiffractionDiagnostics d;
        ReconstructMultiPlane(result, set.Planes, set.Pupil, o, d);
        if (c.OneSide)
        {
            EXPECT_EQ(d.ReliabilityText, c.Verdict) << c.Label;
            // NaN marks a change that was not measured, as distinct from a change of 0 nm.
            EXPECT_TRUE(std::isnan(d.WeightChangeNm));
            continue;
        }
        EXPECT_EQ(d.ReliabilityText.rfind("weights x 3 of z > 0 / z < 0 change the wavefront by ", 0), 0u)
            << d.ReliabilityText;
        // An empty verdict stands for the blurred case, where the text must not end in the good
        // verdict and a warning is required as well.
        if (!c.Verdict.empty())
        {
            EXPECT_LE(d.WeightChangeNm, 5) << d.ReliabilityText;
            EXPECT_NE(d.ReliabilityText.find(" nm RMS (without Z(2,0)): reliable"), std::string::npos)
                << d.ReliabilityText;
        }
        else
        {
            // The colon is part of the search, so a wording such as "not reliable" would not be
            // mistaken for the good verdict.
            EXPECT_EQ(d.ReliabilityText.find(": reliable"), std::string::npos) << d.ReliabilityText;
            EXPECT_NE(d.Warnings.find("weights x 3 of z > 0 / z < 0 change the wavefront by "), std::string::npos)
                << d.Warnings;
        }
        std::cout << c.Label << ": " << d.ReliabilityText << "\n";
    }
}

// Cancellation at the next progress report after a stop set from another thread during the first
// fit, a gain fit, an amplitude pass and the weight check.
TEST(ReconstructMultiPlane, StopFromAnotherThreadAtEveryStage)
{
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    const TGenSet& set = FastNoisySet(); // the illumination gradient gives the amplitude pass
    struct TCase
    {
        const char* Label;
        std::string Trigger; // the progress text after which the stop is set
        // Which match of the trigger sets the stop, counted from 1.
        int32_t Occurrence;
    };
    // The first fit and the gain fit report the same text, so they are told apart only by the
    // count: the second match belongs to the gain fit.
    const TCase cases[] = {
        {"first fit", "optimisation, radial order", 1},
        {"gain fit", "optimisation, radial order", 2},
        {"amplitude pass", "pupil amplitude from the even residual, pass 1", 1},
        {"weight check", "reliability check: plane weights 1 of 2", 1},
    };
    for (const TCase& c : cases)
    {
        TDiffractionOptions o = FromTruth(set);
        o.MaxIterations = 2;
        o.MinPad = 2;
        o.PixelSubsamples = 1;
        // This option and the three after it switch on the later stages. Without them their
        // trigger texts would never be reported and the stop would not be set.
        o.Variance = TDiffractionVarianceModel::dvmGainReadNoise;
        o.EstimateGain = true;
        o.AmplitudeFromResiduals = true;
        o.WeightCheck = true;
        TProgressLog log;
        // Atomic because the hook runs outside the lock of the log and may be entered from more
        // than one thread.
        std::atomic<int32_t> seen{0};
        std::atomic<bool> stopped{false};
        log.Also = [&](const std::string& t)
        {
            // The counter advances only for texts that match the trigger, and the comparison is
            // for equality, so the stop is set once per case even if the text comes again.
            if (t.rfind(c.Trigger, 0) == 0 && ++seen == c.Occurrence)
            {
                // The thread is joined inside the hook, so the flag is certain to be set before
                // the calculation goes on. The test therefore does not depend on timing.
                std::thread setter([] { DiffractionStopFlag = true; });
                setter.join();
                stopped = true;
            }
        };
        TWavefrontResult result;
        TDiffractionDiagnostics d;
        bool cancelled = false;
        try
        {
            o.Report = log.Report();
            ReconstructMultiPlane(result, set.Planes, set.Pupil, o, d);
        }
        catch (const EDiffractionCancelled& e)
        {
            cancelled = true;
            EXPECT_STREQ(e.what(), "Calculation stopped by the user.");
        }
        // The flag is global. Left set, it would cancel the next case at once, so it is cleared
        // after a normal return as well as after the exception.
        DiffractionStopFlag = false;
        // Separates two failures: a stage that was never reached, and a stage that ran on despite
        // the stop.
        EXPECT_TRUE(stopped) << c.Label << ": the stage did not run";
        EXPECT_TRUE(cancelled) << c.Label;
        // A cancelled run must leave nothing half filled: no wavefront, no fitted planes and no
        // coefficients, even when an earlier fit had already finished.
        EXPECT_EQ(result.Wavefront.Size(), 0u) << c.Label;
        EXPECT_EQ(d.PlanesInFit, 0) << c.Label;
        EXPECT_TRUE(d.Coefficients.empty()) << c.Label;
    }
}

TEST(ReconstructMultiPlane, StagesTextsWarmStartAndDiscValues)
{
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    // f/5, discs of 27 px.
    TGenParams spec;
    spec.F = 500;
    spec.Z = {-1.0, 0.0, 1.0};
    spec.Size = 72;
    spec.Terms = {{2, 2, 30}, {4, 0, 20}};
    const TGenSet set = Generate(spec);
    TDiffractionOptions o = FromTruth(set);
    // Replaces the given start of the helper, so the start text reports the multi-start.
    o.Start = TDiffractionInitialization::dinMultiStart;
    o.MinPad = 2;
    o.PixelSubsamples = 1;
    o.MaxIterations = 2;
    // Scaling the positions from the discs conflicts with fitting the positions. The fit takes
    // precedence and the discs are only used for a check, which the position text below has to
    // say.
    o.DiscScale = TDiscScaleMode::dsmScale;
    o.FitPlanePositions = true;
    o.ObstructionFromDiscs = TDiscScaleMode::dsmCheck;
    o.PupilShapeFromDiscs = TDiscScaleMode::dsmCheck;
    // Requests a second pass in which the disc measurements are repeated with the fitted
    // wavefront. The obstruction step is therefore logged twice, the pass itself once.
    o.RemeasureWithFit = true;
    {
        // Lets the second pass start from the solution of the first. The variable is set for this
        // block only.
        const TScopedEnv warm("RODDIER_MP_WARM", "1");
        TProgressLog log;
        TWavefrontResult result;
        TDiffractionDiagnostics d;
        o.Report = log.Report();
        ReconstructMultiPlane(result, set.Planes, set.Pupil, o, d);
        EXPECT_EQ(d.DiscPositionText.rfind("positions from the discs not applied (unknown focus offset / position "
                                           "corrections fit the positions themselves) - only checked; positions "
                                           "checked against the measured discs: ",
                                           0),
                  0u)
            << d.DiscPositionText;
        EXPECT_EQ(log.Count("second pass with the measured pupil ..."), 1);
        EXPECT_EQ(log.Count("checking the plane positions against the discs ..."), 1);
        EXPECT_EQ(log.Count("measuring the central obstruction in the discs ..."), 2);
        EXPECT_EQ(d.StartText.rfind("low-order multi-start (9 starts, order 4, amplitude 69 nm), best: ", 0), 0u)
            << d.StartText;
        EXPECT_NE(d.StartText.find("; further passes from the previous solution"), std::string::npos);
        EXPECT_EQ(d.ObstructionText.rfind("obstruction 0 entered; shadow in the discs ", 0), 0u) << d.ObstructionText;
        EXPECT_FALSE(d.PupilEdgeText.empty());
        EXPECT_EQ(d.ObstructionOffsetText, ""); // no obstruction
        EXPECT_EQ(d.ObstructionUsed, 0);
        ASSERT_EQ(d.Planes.size(), 3u);
        // A defocus of 1 mm at f/5 gives a disc 0.2 mm wide, so a radius of 100 um, which is 26.6
        // px at a pitch of 3.76 um.
        EXPECT_NEAR(d.Planes[0].DiscRadiusPx, 26.6, 3);
        EXPECT_NEAR(d.Planes[2].ModelDiscRadiusPx, 26.6, 3);
        // There is no disc to measure at focus, so the radius is NaN and the position scale stays
        // at its neutral value 1.
        EXPECT_TRUE(std::isnan(d.Planes[1].DiscRadiusPx)); // at focus
        EXPECT_EQ(d.Planes[1].PositionScale, 1);
        EXPECT_GT(d.Evaluations, 0);
        EXPECT_GE(d.ElapsedMs, 0);
        // The log ends here; the later fits of these options report to nobody.
        o.Report = nullptr;
    }
    // Under an unknown focus offset the warm start is off.
    const TScopedEnv warm("RODDIER_MP_WARM", "1");
    o.PositionMode = TDiffractionPositionMode::dpoUnknownFocusOffset;
    o.FitPlanePositions = false;
    TWavefrontResult result;
    TDiffractionDiagnostics d;
    ReconstructMultiPlane(result, set.Planes, set.Pupil, o, d);
    // The environment variable asks for the warm start here too, so the missing text shows that
    // the position mode overrides it.
    EXPECT_EQ(d.StartText.find("further passes"), std::string::npos) << d.StartText;
    EXPECT_NE(d.ModelText.find("unknown focus offset"), std::string::npos) << d.ModelText;
    EXPECT_EQ(d.ModelText.find("calibrated positions"), std::string::npos) << d.ModelText;
}

// Up to three amplitude corrections from the even residual, and the plausibility stop.
TEST(ReconstructMultiPlane, AmplitudeCorrectionsFromTheEvenResidual)
{
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    struct TCase
    {
        const char* Label;
        // Coefficient of the (1,1) term put into the data, and the value the correction has to
        // recover.
        double LogAmplitude;
        std::vector<double> Z;
        bool FitAmplitude;
        std::string Text; // the beginning
    };
    // The same gradient is used where the correction works, where one side of the focus is missing
    // and where the amplitude is a fit parameter, which leaves no separate correction to report.
    // The second case has a gradient six times as strong, to reach the plausibility stop.
    const TCase cases[] = {
        {"illumination gradient", 0.1, {-0.8, 0.0, 0.8}, false, "log-amplitude RMS "},
        {"implausible", 0.6, {-0.8, 0.0, 0.8}, false, "log-amplitude RMS "},
        {"one side", 0.1, {-0.8, -0.5, 0.0}, false, "not available (needs defocused discs on both sides of the focus)"},
        {"amplitude fitted", 0.1, {-0.8, 0.0, 0.8}, true, ""},
    };
    for (const TCase& c : cases)
    {
        TGenParams spec;
        spec.F = 500;
        spec.Z = c.Z;
        spec.Size = 72;
        spec.Terms = {{2, 2, 30}, {4, 0, 20}};
        spec.LogAmplitude = {{1, 1, c.LogAmplitude}};
        const TGenSet set = Generate(spec);
        TDiffractionOptions o = FromTruth(set);
        o.MinPad = 2;
        o.PixelSubsamples = 1;
        o.MaxIterations = 4;
        o.AmplitudeFromResiduals = true;
        o.FitPupilAmplitude = c.FitAmplitude;
        o.AmplitudeOrder = 2;
        TProgressLog log;
        TWavefrontResult result;
        TDiffractionDiagnostics d;
        o.Report = log.Report();
        ReconstructMultiPlane(result, set.Planes, set.Pupil, o, d);
        const std::string& t = d.AmplitudeCorrectionText;
        EXPECT_EQ(t.rfind(c.Text, 0), 0u) << c.Label << ": " << t;
        // An empty prefix matches any text, so the comparison above proves nothing for this case
        // and the text has to be compared as a whole.
        if (c.Text.empty())
        {
            EXPECT_EQ(t, "") << c.Label;
        }
        const int32_t passes = log.Count("pupil amplitude from the even residual, pass ");
        EXPECT_LE(passes, 3) << c.Label;
        // Coefficients are listed only when at least one correction was applied. The number of
        // passes in the text then has to equal the number logged.
        if (t.find("pass(es):") != std::string::npos)
        {
            EXPECT_GE(passes, 1) << c.Label;
            EXPECT_NE(t.find(std::to_string(passes) + " pass(es): (0,0)="), std::string::npos) << c.Label << ": " << t;
            const size_t at = t.find(" (1,1)=");
            ASSERT_NE(at, std::string::npos) << t;
            // The searched label is 7 characters long, so the number begins 7 characters after its
            // position. atof stops at the first character that no longer belongs to it.
            EXPECT_NEAR(std::atof(t.c_str() + at + 7), c.LogAmplitude, 0.02) << t;
        }
        if (std::string(c.Label) == "implausible")
        {
            EXPECT_NE(t.find(" implausible, further correction not applied"), std::string::npos) << t;
        }
        std::cout << c.Label << ": " << t << "\n";
    }
}

// Calls the masking step directly with hand-made diagnostics, so no fit is needed. Each
// inconsistent input has to be refused before the valid one is accepted.
TEST(ReconstructMultiPlane, EdgeDefectPixelsAreMaskedInTheirPlanes)
{
    TMeasurementPlaneArray planes(3);
    for (TMeasurementPlane& p : planes)
        p.Image = framework::TDoubleImage(20, 30, 1.0);
    TDiffractionDiagnostics d;
    // The diagnostics hold no defects yet, so there is nothing to mask.
    EXPECT_FALSE(MaskEdgeDefectPixels(planes, d));
    d.Planes.resize(2);
    // The entries of d.Planes are the fitted planes, and PlaneIndex leads back to the input array.
    // Here the second entry stands for input plane 2, and input plane 1 was not fitted.
    d.Planes[0].PlaneIndex = 0;
    d.Planes[1].PlaneIndex = 2;
    d.DefectX = {1};
    d.DefectY = {0};
    d.DefectCentres = {10, 5}; // one pair only: not one per defect and plane
    d.DefectRadiusPx = {2, 3};
    EXPECT_FALSE(MaskEdgeDefectPixels(planes, d));
    // An x, y pair for each fitted plane: (10, 5) with the radius 2 px in plane 0, and (20, 12)
    // with the radius 3 px in plane 2.
    d.DefectCentres = {10, 5, 20, 12};
    ASSERT_TRUE(MaskEdgeDefectPixels(planes, d));
    // The mask is indexed by row and then column, so the centre x = 10, y = 5 is [5][10]; 0 means
    // masked. The rim belongs to the defect: column 12, at a distance of 2, is masked, and column
    // 13 is not.
    EXPECT_EQ(planes[0].ValidMask[5][10], 0);
    EXPECT_EQ(planes[0].ValidMask[5][12], 0);
    EXPECT_EQ(planes[0].ValidMask[5][13], 1);
    // The centre that belongs to plane 2 must stay valid in plane 0.
    EXPECT_EQ(planes[0].ValidMask[12][20], 1);
    EXPECT_EQ(planes[1].ValidMask.Size(), 0u); // not fitted
    // With the radius 3, column 23 is the last one masked and column 24 the first one valid.
    EXPECT_EQ(planes[2].ValidMask[12][23], 0);
    EXPECT_EQ(planes[2].ValidMask[12][24], 1);
}

// Checks that the options do not get in each other's way. One iteration is too few for accurate
// values, so it looks at sizes and at texts being present, not at the wavefront itself.
TEST(ReconstructMultiPlane, EveryOptionAtOnceCompletes)
{
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    const TGenSet& set = FastNoisySet();
    TDiffractionOptions o = FromTruth(set);
    o.MinPad = 2;
    o.PixelSubsamples = 1;
    o.MaxIterations = 1;
    o.Variance = TDiffractionVarianceModel::dvmGainReadNoise;
    o.EstimateGain = o.LeaveOneOut = o.FitPlanePositions = o.AmplitudeFromResiduals = o.RemeasureWithFit = true;
    o.MaskEdgeDefects = o.WeightCheck = o.FitBlur = o.FitComaSlope = o.Autocollimation = true;
    o.DiscScale = o.ObstructionFromDiscs = o.PupilShapeFromDiscs = o.ObstructionOffsetFromDiscs =
        TDiscScaleMode::dsmScale;
    o.OutputRadiusPx = 10;
    // A copy, because the set is shared with another test and the position sigma of one plane is
    // changed.
    TMeasurementPlaneArray planes = set.Planes;
    planes[0].SigmaMm = 0.05;
    TWavefrontResult result;
    TDiffractionDiagnostics d;
    ReconstructMultiPlane(result, planes, set.Pupil, o, d);
    EXPECT_EQ(result.Wavefront.Width(), 25);
    EXPECT_EQ(d.Planes.size(), 3u);
    EXPECT_FALSE(d.ReliabilityText.empty());
    EXPECT_FALSE(d.LeaveOneOutText.empty());
    EXPECT_FALSE(d.ComaSlopeText.empty());
}

} // namespace
} // namespace roddier
