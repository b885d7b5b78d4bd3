// Fourier fringe demodulation on seeded interferograms with a known phase.

#include "interferogram/engine/IFFringeFFT.h"

#include "IFFringeFixture.h"
#include "interferogram/engine/IFFFT.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <ostream>

using namespace interferogram;
using if_fixture::MakeFringes;
using if_fixture::TFringeFixture;
using if_fixture::TFringeParams;

namespace
{

constexpr double kPi = std::numbers::pi;

TFringeParams Standard()
{
    TFringeParams p;
    p.Width = 512;
    p.Height = 480;
    p.CX = 251.3;
    p.CY = 238.7;
    p.R = 200;
    p.Fringes = 40;
    p.FringeAngle = 0.35;
    // Defocus, astigmatism, coma and spherical aberration of a mirror being figured (0.13 waves RMS).
    p.ZernikeWaves = {0, 0, 0, 0, 0.1, 0.05, 0, 0.05, 0, 0, 0, 0, 0.05};
    p.Contrast = 0.7;
    return p;
}

TIFPupil TruePupil(const TFringeParams& p)
{
    TIFPupil pupil;
    pupil.Valid = true;
    pupil.CX = p.CX;
    pupil.CY = p.CY;
    pupil.R = p.R;
    pupil.Obstruction = p.Obstruction;
    pupil.ObsDX = p.ObsDX;
    pupil.ObsDY = p.ObsDY;
    return pupil;
}

// RMS of (demodulated - true) phase over the analysis mask after piston and tilt are fitted out.
// The demodulated phase holds the true phase minus the integer carrier ramp.
double PhaseErrorRms(const TIFPhaseResult& r, const TFringeFixture& f)
{
    double a[9] = {}, b[3] = {};
    std::vector<double> xs, ys, ds;
    for (int32_t y = 0; y < r.Mask.Height(); ++y)
        for (int32_t x = 0; x < r.Mask.Width(); ++x)
        {
            if (!r.Mask[y][x])
                continue;
            const double truth = f.Phase[y + r.CropY][x + r.CropX] -
                                 2 * kPi * (double(r.CarrierIX) * x + double(r.CarrierIY) * y) / r.FFTSize;
            xs.push_back(x);
            ys.push_back(y);
            ds.push_back(r.Phase[y][x] - truth);
        }
    // Unwrap the difference around its first value (it is smooth), then fit a plane.
    for (double& d : ds)
        d = ds[0] + WrapToPi(d - ds[0]);
    for (size_t i = 0; i < ds.size(); ++i)
    {
        const double g[3] = {1, xs[i], ys[i]};
        for (int p = 0; p < 3; ++p)
        {
            for (int q = 0; q < 3; ++q)
                a[p * 3 + q] += g[p] * g[q];
            b[p] += g[p] * ds[i];
        }
    }
    // Solve by Cramer's rule (3 x 3).
    auto det = [](const double m[9])
    {
        return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
               m[2] * (m[3] * m[7] - m[4] * m[6]);
    };
    const double d0 = det(a);
    double coef[3];
    for (int k = 0; k < 3; ++k)
    {
        double m[9];
        std::copy(a, a + 9, m);
        for (int r2 = 0; r2 < 3; ++r2)
            m[r2 * 3 + k] = b[r2];
        coef[k] = det(m) / d0;
    }
    double sum = 0;
    for (size_t i = 0; i < ds.size(); ++i)
    {
        const double e = ds[i] - coef[0] - coef[1] * xs[i] - coef[2] * ys[i];
        sum += e * e;
    }
    return std::sqrt(sum / double(ds.size()));
}

} // namespace

TEST(IFFringeFFT, RecoversTheKnownPhase)
{
    const TFringeParams p = Standard();
    const auto f = MakeFringes(p);
    TIFPhaseResult r;
    DemodulateFringes(r, f.Image, TruePupil(p), TIFOptics(), TIFOptions(), 0);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_LT(PhaseErrorRms(r, f), 0.01);

    // Four times the aberration: the local fringe frequency strays further from the carrier, and
    // the error near the rim grows, but stays small.
    TFringeParams strong = p;
    for (double& z : strong.ZernikeWaves)
        z *= 4;
    const auto fs = MakeFringes(strong);
    TIFPhaseResult rs;
    DemodulateFringes(rs, fs.Image, TruePupil(strong), TIFOptics(), TIFOptions(), 0);
    ASSERT_TRUE(rs.Ok) << rs.Error;
    EXPECT_LT(PhaseErrorRms(rs, fs), 0.05);

    // What the result reports about the carrier, the grids and the windows.
    EXPECT_EQ(r.Binning, 1);
    EXPECT_EQ(r.CropX, 251 - 200 - 6);
    EXPECT_NEAR(r.CenterX, p.CX - r.CropX, 1e-12);
    EXPECT_EQ(r.FFTSize, GoodFFTSize(int32_t(std::ceil(1.4 * std::max(r.Phase.Width(), r.Phase.Height())))));
    EXPECT_NEAR(r.CarrierFringes, p.Fringes, 0.5);
    EXPECT_NEAR(r.CarrierAngle, -p.FringeAngle * 180 / kPi, 2.0);
    EXPECT_NEAR(r.DCRadiusPx, 3.0 * r.FFTSize / (2 * p.R), 1e-9);
    EXPECT_NEAR(r.WindowRadius, 0.6 * std::hypot(r.CarrierIX, r.CarrierIY), 1e-9);
    EXPECT_FALSE(r.WindowNarrowed);
    EXPECT_NEAR(r.MeanContrast, p.Contrast, 0.05);
    EXPECT_NEAR(r.MeanIntensity, p.Mean, 0.02 * p.Mean);
    EXPECT_EQ(r.LowContrastFraction, 0);
    EXPECT_EQ(r.Saturated, 0);
    EXPECT_EQ(r.Spectrum.Width(), r.FFTSize);
    EXPECT_TRUE(r.MaskBeforeContrast == r.Mask);
    // Maps are zero outside the pupil mask; the analysis mask lies inside it.
    for (int32_t y = 0; y < r.Mask.Height(); ++y)
        for (int32_t x = 0; x < r.Mask.Width(); ++x)
        {
            if (!r.PupilMask[y][x])
            {
                ASSERT_EQ(r.Phase[y][x], 0);
                ASSERT_EQ(r.Contrast[y][x], 0);
                ASSERT_EQ(r.Mask[y][x], 0);
            }
        }
}

TEST(IFFringeFFT, DegradesSmoothlyWithNoise)
{
    double previous = 0, previousNoise = 0;
    for (double noise : {0.02, 0.05, 0.1})
    {
        TFringeParams p = Standard();
        p.Noise = noise;
        p.Seed = 3;
        const auto f = MakeFringes(p);
        TIFPhaseResult r;
        DemodulateFringes(r, f.Image, TruePupil(p), TIFOptics(), TIFOptions(), 0);
        ASSERT_TRUE(r.Ok) << r.Error;
        const double rms = PhaseErrorRms(r, f);
        EXPECT_GT(rms, previous) << noise;
        EXPECT_LT(rms, 2.5 * noise / p.Contrast + 0.01) << noise;
        previous = rms;
        // The noise figures of the spectrum: intensity noise relative to the mean. The median
        // of the spectrum outside the sidebands also holds the leakage of the fringes at the rim,
        // which dominates at low noise.
        ASSERT_TRUE(std::isfinite(r.IntensityNoise)) << noise;
        const double truth = noise * p.Mean / r.MeanIntensity;
        EXPECT_GE(r.IntensityNoise, 0.95 * truth) << noise;
        EXPECT_LT(r.IntensityNoise, std::sqrt(truth * truth + 0.035 * 0.035)) << noise;
        EXPECT_GT(r.IntensityNoise, previousNoise) << noise;
        EXPECT_GT(r.PhaseNoise, 0) << noise;
        previousNoise = r.IntensityNoise;
    }
}

TEST(IFFringeFFT, PicksTheFundamentalOverAHarmonic)
{
    TFringeParams p = Standard();
    p.ZernikeWaves = {};
    p.Harmonic = 0.9; // the weighted score prefers the second harmonic
    const auto f = MakeFringes(p);
    TIFPhaseResult r;
    DemodulateFringes(r, f.Image, TruePupil(p), TIFOptics(), TIFOptions(), 0);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_NEAR(r.CarrierFringes, p.Fringes, 0.5);
}

TEST(IFFringeFFT, ObstructionAndSaturation)
{
    TFringeParams p = Standard();
    p.Obstruction = 0.3;
    p.ObsDX = 0.02;
    p.Saturation = 1500;
    const auto f = MakeFringes(p);
    TIFPhaseResult r;
    DemodulateFringes(r, f.Image, TruePupil(p), TIFOptics(), TIFOptions(), 1500);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_GT(r.Saturated, 0.05);
    const int32_t ox = int32_t(std::lround(r.CenterX + p.ObsDX * r.Radius));
    const int32_t oy = int32_t(std::lround(r.CenterY));
    EXPECT_EQ(r.PupilMask[oy][ox], 0);
    EXPECT_EQ(r.PupilMask[oy][ox + int32_t(0.32 * p.R)], 1);
    TIFPhaseResult none;
    DemodulateFringes(none, f.Image, TruePupil(p), TIFOptics(), TIFOptions(), 0);
    EXPECT_EQ(none.Saturated, 0);
}

TEST(IFFringeFFT, ExtrapolationContinuesTheFringes)
{
    // A pure carrier: after the projection the field just outside the pupil follows the fringes.
    TFringeParams p = Standard();
    p.ZernikeWaves = {};
    const auto f = MakeFringes(p);
    TIFPhaseResult r;
    DemodulateFringes(r, f.Image, TruePupil(p), TIFOptics(), TIFOptions(), 0);
    ASSERT_TRUE(r.Ok);
    const int32_t N = r.FFTSize, h = r.FringeImage.Height(), w = r.FringeImage.Width();
    const double c = std::hypot(r.CarrierIX, r.CarrierIY);
    TDoubleImage g(N, N);
    for (int32_t i = 0; i < N; ++i)
        for (int32_t j = 0; j < N; ++j)
        {
            const int32_t u = SignedFrequency(j, N), v = SignedFrequency(i, N);
            g[i][j] = std::max(SidebandTaper(std::hypot(u - r.CarrierIX, v - r.CarrierIY), 0.6 * c),
                               SidebandTaper(std::hypot(u + r.CarrierIX, v + r.CarrierIY), 0.6 * c));
        }
    TComplexImage field, known;
    EmbedRealImage(field, r.FringeImage, N, N, 0, 0);
    EmbedRealImage(known, r.FringeImage, w, h, 0, 0);
    BandLimitedProject(field, g, known, r.PupilMask, 12, 1);
    // Compare with the true fringes in a ring just outside the rim, where the zero-padded crop
    // has nothing (relative error 1).
    double err = 0, ref = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const double rho = std::hypot(x - r.CenterX, y - r.CenterY) / r.Radius;
            if (rho < 1.01 || rho > 1.025)
                continue;
            const double truth = p.Mean * p.Contrast * std::cos(f.Phase[y + r.CropY][x + r.CropX]);
            err += std::pow(field.Re(y, x) - truth, 2);
            ref += truth * truth;
        }
    ASSERT_GT(ref, 0);
    EXPECT_LT(std::sqrt(err / ref), 0.7);
    // Inside the mask the known samples stand.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            if (r.PupilMask[y][x])
            {
                ASSERT_EQ(field.Re(y, x), r.FringeImage[y][x]);
            }
        }
}

TEST(IFFringeFFT, RefinementAgainstTheModel)
{
    const TFringeParams p = Standard();
    const auto f = MakeFringes(p);
    TIFPhaseResult r;
    TIFOptions options;
    options.ExtrapolateIter = 4;
    DemodulateFringes(r, f.Image, TruePupil(p), TIFOptics(), options, 0);
    ASSERT_TRUE(r.Ok);
    const double before = PhaseErrorRms(r, f);
    // The true wavefront as the model: the residual phase is only the tilt left by the carrier.
    TDoubleImage model(r.Phase.Height(), r.Phase.Width());
    for (int32_t y = 0; y < model.Height(); ++y)
        for (int32_t x = 0; x < model.Width(); ++x)
            model[y][x] = f.Wave[y + r.CropY][x + r.CropX];
    TIFPhaseResult refined(r);
    RefineDemodulation(refined, model, options);
    EXPECT_TRUE(refined.Refined);
    // Phase + model is the demodulated phase again.
    for (int32_t y = 0; y < model.Height(); ++y)
        for (int32_t x = 0; x < model.Width(); ++x)
            if (refined.PupilMask[y][x])
                refined.Phase[y][x] = WrapToPi(refined.Phase[y][x] + model[y][x]);
    EXPECT_LT(PhaseErrorRms(refined, f), std::max(before, 0.01));

    TIFPhaseResult failed;
    RefineDemodulation(failed, model, options);
    EXPECT_FALSE(failed.Refined);
}

TEST(IFFringeFFT, LowContrastRejection)
{
    TIFPhaseResult r;
    r.Contrast.Assign(20, 20, 0.8);
    r.Mask.Assign(20, 20, 1);
    for (int32_t x = 0; x < 20; ++x)
        r.Contrast[3][x] = 0.2; // below 0.35 x 0.8
    TByteMask pupil(20, 20, 1);
    RejectLowContrast(r, pupil, 0.35);
    EXPECT_DOUBLE_EQ(r.LowContrastFraction, 20.0 / 400);
    EXPECT_EQ(r.Mask[3][5], 0);
    EXPECT_EQ(r.Mask[4][5], 1);
    // Fewer than 100 pupil pixels, a switched-off rule, or a mask that does not fit.
    TIFPhaseResult small;
    small.Contrast.Assign(9, 9, 0.1);
    small.Mask.Assign(9, 9, 1);
    RejectLowContrast(small, TByteMask(9, 9, 1), 0.35);
    EXPECT_EQ(small.LowContrastFraction, 0);
    RejectLowContrast(r, pupil, 0);
    EXPECT_EQ(r.LowContrastFraction, 0);
    RejectLowContrast(r, TByteMask(500, 3, 1), 0.35);
    EXPECT_EQ(r.LowContrastFraction, 0);
}

TEST(IFFringeFFT, SpectralHelpers)
{
    EXPECT_EQ(SidebandTaper(0.5, 1), 1);
    EXPECT_EQ(SidebandTaper(0.75, 1), 1);
    EXPECT_NEAR(SidebandTaper(0.875, 1), 0.5, 1e-12);
    EXPECT_EQ(SidebandTaper(1, 1), 0);
    EXPECT_EQ(SidebandTaper(0, 0), 0);
    EXPECT_EQ(SignedFrequency(4, 8), 4);
    EXPECT_EQ(SignedFrequency(5, 8), -3);
    EXPECT_NEAR(WrapToPi(3 * kPi / 2), -kPi / 2, 1e-12);
    EXPECT_NEAR(WrapToPi(kPi), kPi, 1e-12); // half to even: round(0.5) = 0

    TDoubleImage power(16, 16, 0.0);
    EXPECT_EQ(SpectrumNoiseMedian(power, 16, 2, 0, 1, 1), 0); // fewer than 100 samples
    power[0][15] = 1;
    power[1][0] = 2;
    EXPECT_EQ(SpectrumSum3x3(power, 16, 0, 0), 3); // wraps modulo N
    TDoubleImage flat(16, 16, 1.0);
    EXPECT_DOUBLE_EQ(SignalEnergyRadius(flat, 16, 3, 3, 4, 1, 0.95), 4); // no energy above the floor
}

struct TFailureCase
{
    const char* name;
    double cx, cy, r;
    int32_t width, height;
    const char* error;
};

void PrintTo(const TFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class IFFringeFFTFailure : public testing::TestWithParam<TFailureCase>
{
};

TEST_P(IFFringeFFTFailure, NamesWhatFailed)
{
    const TFailureCase& c = GetParam();
    TFringeParams p = Standard();
    p.Width = c.width;
    p.Height = c.height;
    const auto f = MakeFringes(p);
    TIFPupil pupil;
    pupil.Valid = true;
    pupil.CX = c.cx;
    pupil.CY = c.cy;
    pupil.R = c.r;
    TIFPhaseResult r;
    r.Ok = true;
    r.Phase.Assign(3, 3, 1.0);
    DemodulateFringes(r, f.Image, pupil, TIFOptics(), TIFOptions(), 0);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, c.error);
    EXPECT_TRUE(r.Phase.Empty()); // the record was reset first
}

INSTANTIATE_TEST_SUITE_P(Cases, IFFringeFFTFailure,
                         testing::Values(TFailureCase{"smallRadius", 250, 240, 9.99, 512, 480, "no pupil"},
                                         TFailureCase{"nanRadius", 250, 240, NAN, 512, 480, "no pupil"},
                                         TFailureCase{"negativeRadius", 250, 240, -50, 512, 480, "no pupil"},
                                         TFailureCase{"outside", 2000, 240, 100, 512, 480, "pupil outside the image"},
                                         TFailureCase{"hugeRadius", 250, 240, 1e300, 512, 480,
                                                      "pupil outside the image"},
                                         TFailureCase{"narrowCrop", -55, 240, 60, 512, 480, "pupil outside the image"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IFFringeFFT, EdgeCasesOfThePupil)
{
    TIFPupil pupil;
    pupil.Valid = true;
    pupil.CX = 100;
    pupil.CY = 100;
    pupil.R = 10;
    TIFPhaseResult r;
    // Radius 10 is accepted (about 270 mask pixels); with a large obstruction fewer than 200 remain.
    DemodulateFringes(r, TDoubleImage(200, 200, 5.0), pupil, TIFOptics(), TIFOptions(), 0);
    EXPECT_EQ(r.Error, "no carrier fringes found"); // a uniform image has no spectrum
    TIFOptics obstructed;
    obstructed.ObstructionRatio = 0.5;
    DemodulateFringes(r, TDoubleImage(200, 200, 5.0), pupil, obstructed, TIFOptions(), 0);
    EXPECT_EQ(r.Error, "too small pupil");
    pupil.R = 60;
    DemodulateFringes(r, TDoubleImage(200, 200, std::nan("")), pupil, TIFOptics(), TIFOptions(), 0);
    EXPECT_EQ(r.Error, "too small pupil"); // samples that are not numbers are no samples

    // A pupil touching the border: the crop is clipped at 0.
    TFringeParams p = Standard();
    p.CX = 190;
    const auto f = MakeFringes(p);
    DemodulateFringes(r, f.Image, TruePupil(p), TIFOptics(), TIFOptions(), 0);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.CropX, 0);
}
