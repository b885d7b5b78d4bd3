// Phase-shifting analysis on synthetic series with known phase and steps: the method for each
// step set, the step scale of a miscalibrated shifter, estimated unknown steps, the phase itself,
// the noise estimate, and the failure texts.

#include "interferogram/engine/IFPsi.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace interferogram
{
namespace
{

constexpr int32_t kSize = 300;
// In pixels. The pupil covers x from 30 to 270 and y from 28 to 268, so it lies wholly inside the
// 300-pixel frame.
constexpr double kCX = 150, kCY = 148, kR = 120;
// Stands in the case table for "no step scale expected"; it has to be tested with isnan, since NaN
// equals nothing.
const double kNaN = std::nan("");

// The true phase: tilt fringes and some defocus.
double TruePhase(double x, double y)
{
    // Coordinates are in units of the pupil radius with y pointing up, while image rows run down.
    const double xn = (x - kCX) / kR, yn = (kCY - y) / kR;
    // The tilt gives 6 fringes across the diameter in x and 3 in y, and the defocus reaches 4 rad
    // at the rim. The tests with unknown steps depend on this tilt, because the estimate needs
    // enough fringes.
    return 2 * std::numbers::pi * (3.0 * xn + 1.5 * yn) + 4.0 * (xn * xn + yn * yn);
}

// Renders one frame per step, steps in degrees. `noise` is the full width of a uniform
// distribution, not its sigma: 60 adds values from -30 to +30.
std::vector<TDoubleImage> Series(const std::vector<double>& trueStepsDeg, double noise = 0)
{
    std::vector<TDoubleImage> frames;
    // The seed is fixed per call, so a series is the same in every run, but it runs on from frame
    // to frame, so the frames get different noise.
    uint64_t seed = 12345;
    for (double step : trueStepsDeg)
    {
        TDoubleImage f(kSize, kSize, 0.0);
        for (int32_t y = 0; y < kSize; ++y)
            for (int32_t x = 0; x < kSize; ++x)
            {
                // A linear congruential generator; the unsigned product wraps modulo 2^64 by
                // definition.
                seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
                // The top 53 bits fit a double exactly, which gives u in [-0.5, 0.5).
                const double u = double(seed >> 11) / double(1ULL << 53) - 0.5;
                // Without noise the values run from 400 to 1600, a contrast of 600 / 1000 = 0.6.
                f[y][x] = 1000 + 600 * std::cos(TruePhase(x, y) + step * std::numbers::pi / 180) + noise * u;
            }
        frames.push_back(std::move(f));
    }
    return frames;
}

TIFPupil Pupil()
{
    TIFPupil p;
    p.Valid = true;
    p.CX = kCX;
    p.CY = kCY;
    p.R = kR;
    return p;
}

// The largest deviation of the phase from the truth over the analysis mask, after the constant.
double PhaseError(const TIFPhaseResult& r)
{
    double sx = 0, sy = 0;
    // The result is cropped, so the crop origin is added back before the truth is evaluated. The
    // remainder brings the difference into -pi to pi.
    auto diff = [&](int32_t y, int32_t x)
    { return std::remainder(r.Phase[y][x] - TruePhase(x + r.CropX, y + r.CropY), 2 * std::numbers::pi); };
    for (int32_t y = 0; y < r.Mask.Height(); ++y)
        for (int32_t x = 0; x < r.Mask.Width(); ++x)
            if (r.Mask[y][x])
            {
                // The constant is averaged as a direction, not as a number: differences of 3.1 and
                // -3.1 rad average to pi, where a plain mean would give 0.
                sx += std::cos(diff(y, x));
                sy += std::sin(diff(y, x));
            }
    const double offset = std::atan2(sy, sx);
    double worst = 0;
    for (int32_t y = 0; y < r.Mask.Height(); ++y)
        for (int32_t x = 0; x < r.Mask.Width(); ++x)
            if (r.Mask[y][x])
                worst = std::max(worst, std::fabs(std::remainder(diff(y, x) - offset, 2 * std::numbers::pi)));
    return worst;
}

// `TrueSteps` renders the frames and `Entered` is what the analysis is told; the gap between them
// selects the method under test.
struct TCase
{
    const char* Name;
    std::vector<double> TrueSteps, Entered;
    const char* Method; // prefix of the method text
    double Scale;       // expected step scale, NaN when none
};

TEST(IFPsi, MethodsStepsAndPhase)
{
    // The 362 in the second case is 2 degrees off the 90-degree grid and must rule out the
    // Hariharan formula. In the third, 85.5, 171 and 256.5 are 0.95 times the entered steps. In
    // the last two, fewer steps than frames are entered, so they have to be estimated.
    const std::vector<TCase> cases = {
        {"Hariharan", {0, 90, 180, 270, 360}, {0, 90, 180, 270, 360}, "Hariharan 5-frame (90 deg)", 1.0},
        {"five known steps, not 90 apart",
         {0, 90, 180, 270, 362},
         {0, 90, 180, 270, 362},
         "least squares, 5 known steps",
         1.0},
        {"shifter at 95 %", {0, 85.5, 171, 256.5}, {0, 90, 180, 270}, "least squares, 4 known steps", 0.95},
        {"two of four entered", {0, 80, 165, 250}, {0, 80}, "AIA (unknown steps), 4 frames, ", kNaN},
        {"three without steps", {0, 95, 185}, {}, "AIA (unknown steps), 3 frames, ", kNaN},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TIFPhaseResult r;
        TIFOptions options;
        AnalysePSI(r, Series(c.TrueSteps), c.Entered, Pupil(), TIFOptics(), options, 0);
        ASSERT_TRUE(r.Ok) << r.Error;
        EXPECT_TRUE(r.IsPSI);
        EXPECT_EQ(r.FrameCount, int32_t(c.TrueSteps.size()));
        EXPECT_TRUE(r.MethodText.starts_with(c.Method)) << r.MethodText;
        EXPECT_TRUE(r.StepsConverged);
        // The entered steps are reported as given, even when their count does not match the frames
        // and they are not used.
        EXPECT_EQ(r.StepsEntered, c.Entered.empty() ? TDoubleVector{} : c.Entered);
        ASSERT_EQ(r.StepsEstimated.size(), c.TrueSteps.size());
        // The estimates are held against the true steps, not the entered ones: the shifter at 95 %
        // must yield 85.5 although 90 was entered.
        for (size_t k = 0; k < c.TrueSteps.size(); ++k)
            EXPECT_NEAR(r.StepsEstimated[k], c.TrueSteps[k], 0.5) << k;
        if (std::isnan(c.Scale))
            EXPECT_TRUE(std::isnan(r.StepScale));
        else
        {
            EXPECT_NEAR(r.StepScale, c.Scale, 0.005);
            EXPECT_LT(r.StepResidual, 0.5);
        }
        // With the shifter off, the entered steps are used and the phase carries their error.
        EXPECT_LT(PhaseError(r), c.Scale == 0.95 ? 0.2 : 0.01);
        EXPECT_TRUE(std::isnan(r.CarrierFringes));
        EXPECT_GT(r.MeanContrast, 0.55);
        EXPECT_LT(r.MeanContrast, 0.65);
        // Three frames just determine the three unknowns of a pixel (mean, cosine and sine part),
        // so no residual is left to estimate noise from.
        EXPECT_EQ(std::isnan(r.PhaseNoise), c.TrueSteps.size() == 3);
    }
}

TEST(IFPsi, NoiseEstimate)
{
    TIFPhaseResult r;
    // Uniform noise of width 60 has sigma 60 / sqrt(12); phase noise sigma sqrt(2 / c) / 600.
    AnalysePSI(r, Series({0, 90, 180, 270}, 60), {0, 90, 180, 270}, Pupil(), TIFOptics(), TIFOptions(), 0);
    ASSERT_TRUE(r.Ok) << r.Error;
    const double sigma = 60 / std::sqrt(12.0);
    // Sigma is 17.32, so about 0.0173 is expected here and 0.0204 rad for the phase noise, each
    // within 15 %.
    EXPECT_NEAR(r.IntensityNoise, sigma / 1000, 0.15 * sigma / 1000);
    EXPECT_NEAR(r.PhaseNoise, sigma * std::sqrt(2.0 / 4) / 600, 0.15 * sigma * std::sqrt(0.5) / 600);
}

TEST(IFPsi, FailureTexts)
{
    // Frames that are sound in themselves; the cases that use them fail through the pupil or the
    // steps.
    const auto good = Series({0, 90, 180});
    struct TFail
    {
        const char* Name;
        std::vector<TDoubleImage> Frames;
        TDoubleVector Steps;
        TIFPupil Pupil;
        const char* Error;
    };
    std::vector<TFail> cases;
    cases.push_back({"two frames", Series({0, 90}), {}, Pupil(), "PSI needs at least 3 frames"});
    TIFPupil none = Pupil();
    none.Valid = false;
    cases.push_back({"no pupil", good, {}, none, "no pupil"});
    TIFPupil tiny = Pupil();
    tiny.R = 9;
    cases.push_back({"small pupil", good, {}, tiny, "no pupil"});
    auto mixed = Series({0, 90, 180});
    // Only the last frame differs, by two columns, so a comparison of the first two would not
    // notice it.
    mixed[2] = TDoubleImage(kSize, kSize + 2, 0.0);
    cases.push_back({"frame sizes", std::move(mixed), {}, Pupil(), "the PSI frames differ in size"});
    TIFPupil outside = Pupil();
    outside.CX = 5000;
    cases.push_back({"outside", good, {}, outside, "pupil outside the image"});
    // Constant frames carry no modulation, and with no steps entered the analysis has to try the
    // estimate and report that it failed.
    std::vector<TDoubleImage> flat(3, TDoubleImage(kSize, kSize, 700.0));
    cases.push_back({"identical frames",
                     flat,
                     {},
                     Pupil(),
                     "the unknown PSI steps could not be estimated (too few tilt fringes or frames not "
                     "consistent) - enter the steps"});
    cases.push_back({"identical steps", good, {0, 0, 0}, Pupil(), "the PSI steps are not distinct"});
    for (const TFail& c : cases)
    {
        TIFPhaseResult r;
        r.Ok = true;
        AnalysePSI(r, c.Frames, c.Steps, c.Pupil, TIFOptics(), TIFOptions(), 0);
        EXPECT_FALSE(r.Ok) << c.Name;
        EXPECT_EQ(r.Error, c.Error) << c.Name;
        // The record is marked as PSI even when the analysis fails.
        EXPECT_TRUE(r.IsPSI) << c.Name;
    }
}

TEST(IFPsi, SolverAndSaturation)
{
    std::array<double, 3> x{};
    // An all-zero matrix is singular and must be refused.
    EXPECT_FALSE(PsiSolve3x3(TPsiMatrix{}, {1, 2, 3}, x));
    // The first pivot is 0. The rows read 2 x1 = 4, x0 = 3 and 4 x2 = 8, so the solution is 3, 2,
    // 2.
    ASSERT_TRUE(PsiSolve3x3({{{0, 2, 0}, {1, 0, 0}, {0, 0, 4}}}, {4, 3, 8}, x)); // needs a row swap
    EXPECT_DOUBLE_EQ(x[0], 3);
    EXPECT_DOUBLE_EQ(x[1], 2);
    EXPECT_DOUBLE_EQ(x[2], 2);
    TDoubleVector steps = {0, 1, 2};
    // A nonzero start value shows that the failing call resets the count to 0.
    int32_t iterations = 7;
    EXPECT_FALSE(EstimateStepsAIA(std::vector<TDoubleVector>(3, TDoubleVector(49, 1.0)), steps, iterations));
    EXPECT_EQ(iterations, 0);

    TIFPhaseResult r;
    // The frames are not clipped; only the level is passed. The threshold 1582.05 is reached where
    // the cosine exceeds 0.970, within about 14 degrees of a maximum. That is some 7.8 % of the
    // pixels per frame, and the maxima of the four frames lie 90 degrees apart, so about 31 % in
    // all.
    AnalysePSI(r, Series({0, 90, 180, 270}), {0, 90, 180, 270}, Pupil(), TIFOptics(), TIFOptions(), 1590);
    ASSERT_TRUE(r.Ok);
    EXPECT_GT(r.Saturated, 0.05); // values up to 1600 reach 0.995 x 1590 in some frame
    EXPECT_LT(r.Saturated, 0.5);
}

} // namespace
} // namespace interferogram
