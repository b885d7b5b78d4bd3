// The multi-plane objective: plane preparation, the two criteria against numpy and scipy, the
// gradient of every parameter group against central differences, the GPU modal path against the
// CPU and the noise fit.

#include "roddier/multiplane/DiffractionObjective.h"

#include "platform/classlib/Exception.h"
#include "platform/os/DynLib.h"
#include "roddier/core/RoddierCudaBackend.h"
#include "roddier/multiplane/DiffractionSolver.h"
#include "roddier/multiplane/tests/MultiPlaneCase.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace roddier
{
namespace
{

using framework::TDoubleImage;
using orvo::testing::TScopedEnv;
using testing::Plane;
using testing::TMpCase;

// Parsed at the first call and kept to the end of the program, so the returned reference and the
// parts taken from it stay valid in every test. A missing or malformed file ends the calling test
// with an exception.
const nlohmann::json& Oracle()
{
    static const nlohmann::json j = nlohmann::json::parse(orvo::testing::ReadTextFile(
        orvo::testing::GeneratedDir("roddier/multiplane/tests/objective_oracle.py") + "/oracle.json"));
    return j;
}

// The list is flat and row by row, with at least w x h numbers. Note the order: width comes first
// here, while the image constructor takes the height first.
TDoubleImage FromJson(const nlohmann::json& a, int32_t w, int32_t h)
{
    TDoubleImage im(h, w, 0.0);
    for (size_t e = 0; e < im.Size(); ++e)
        im.Data()[e] = a[e].get<double>();
    return im;
}

// An empty result means that nothing was thrown, so a table row states success with an empty text.
// Exceptions of other types are not caught and fail the test.
std::string Message(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const platform::Exception& e)
    {
        return e.what();
    }
    return "";
}

// A 40 x 40 plane: background 100 with Gaussian noise of sigma 3 (seeded), a bright disc of
// radius 8 at (20, 20).
TMeasurementPlane NoisyPlane(uint32_t seed = 1, double sigma = 3)
{
    TMeasurementPlane p;
    p.Image = TDoubleImage(40, 40, 0.0);
    std::mt19937 rng(seed);
    std::normal_distribution<double> nd(0, sigma);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x)
            p.Image[y][x] = 100 + nd(rng) + (std::hypot(x - 20, y - 20) < 8 ? 500 : 0);
    p.PitchXUm = p.PitchYUm = 3.76;
    p.CentreX = p.CentreY = 20;
    // Differs from 1 so that a weight taken from the plane can be told from the neutral weight.
    p.Weight = 2;
    return p;
}

TPlaneGeometry GeometryOf(const TMeasurementPlane& p)
{
    return PlaneGeometryOf(p);
}

TEST(PreparePlane, RulesMessagesAndTexts)
{
    using V = TDiffractionVarianceModel;
    struct Row
    {
        const char* Name;
        // Edits the inputs in place, starting from NoisyPlane(), the default settings, an empty
        // variance image and a background radius of 12 px. The last argument is that radius.
        std::function<void(TMeasurementPlane&, TObjectiveSettings&, TDoubleImage&, double&)> Change;
        std::string Error;
        std::function<void(const TPreparedPlane&)> Check;
    };
    // In the row with the radius of 27 only five pixels lie farther from the centre (20, 20), too
    // few to measure a background. The expected 444 pixels are the frame of width 3 along the
    // border: 40 x 40 - 34 x 34 = 1600 - 1156 = 444.
    const Row rows[] = {
        {"63 valid pixels",
         [](TMeasurementPlane& p, TObjectiveSettings&, TDoubleImage&, double&)
         {
             p.ValidMask = framework::TByteMask(40, 40, 0);
             // Fills row 0 and the first 23 pixels of row 1: k = 62 gives row 1, column 22.
             for (int32_t k = 0; k < 63; ++k)
                 p.ValidMask[k / 40][k % 40] = 1;
         },
         "PreparePlane: only 63 valid pixels", nullptr},
        {"saturated pixels",
         [](TMeasurementPlane& p, TObjectiveSettings&, TDoubleImage&, double&)
         {
             // The level equals the mean of the disc, so the noise lifts an unknown share of the
             // disc pixels above it. The check therefore takes the sum of valid and saturated
             // pixels: 1600 less the NaN pixel, which is invalid without being saturated.
             p.SaturationADU = 600;
             p.Image[20][20] = 600;
             p.Image[20][21] = 700;
             p.Image[0][0] = NAN;
         },
         "",
         [](const TPreparedPlane& q)
         {
             EXPECT_EQ(q.Valid[20][20], 0);
             EXPECT_EQ(q.Valid[0][0], 0);
             EXPECT_EQ(q.ValidCount + q.SaturatedCount, 40 * 40 - 1);
         }},
        {"star filling the image: border background",
         [](TMeasurementPlane&, TObjectiveSettings&, TDoubleImage&, double& radius) { radius = 27; }, "",
         [](const TPreparedPlane& q)
         { EXPECT_EQ(q.NoiseModelText.substr(q.NoiseModelText.rfind(" from ")), " from 444 pixels"); }},
        {"no background pixels",
         [](TMeasurementPlane& p, TObjectiveSettings&, TDoubleImage&, double& radius)
         {
             // No pixel lies beyond 100 px, and the mask removes a frame of 5 px, so the border
             // used in place of the outer region has no valid pixel either.
             radius = 100;
             p.ValidMask = framework::TByteMask(40, 40, 0);
             for (int32_t y = 5; y < 35; ++y)
                 for (int32_t x = 5; x < 35; ++x)
                     p.ValidMask[y][x] = 1;
         },
         "PreparePlane: no background pixels (image too small around the star)", nullptr},
        {"constant background",
         [](TMeasurementPlane& p, TObjectiveSettings&, TDoubleImage&, double&)
         {
             for (int32_t y = 0; y < 40; ++y)
                 for (int32_t x = 0; x < 40; ++x)
                     p.Image[y][x] = std::hypot(x - 20, y - 20) < 8 ? 600 : 100;
         },
         "",
         [](const TPreparedPlane& q)
         {
             // 1 / sqrt(12), the standard deviation of rounding to whole ADU. It takes the place
             // of a measured sigma of 0, which would give the pixels an infinite weight.
             EXPECT_EQ(q.BackgroundSigmaADU, 0.28867513459481287);
             EXPECT_EQ(q.NoiseNote, "background constant (clipped or padded) - quantisation noise 0.29 ADU used");
         }},
        {"median deviation zero",
         [](TMeasurementPlane& p, TObjectiveSettings&, TDoubleImage&, double&)
         {
             for (int32_t y = 0; y < 40; ++y)
                 for (int32_t x = 0; x < 40; ++x)
                     p.Image[y][x] = std::hypot(x - 20, y - 20) < 8 ? 600 : (x == 0 && y < 10 ? 104 : 100);
         },
         "",
         [](const TPreparedPlane& q)
         {
             EXPECT_EQ(q.NoiseNote.rfind("background median deviation zero (clipped or padded background?) - RMS "
                                         "deviation ",
                                         0),
                       0u)
                 << q.NoiseNote;
         }},
        {"uniform",
         [](TMeasurementPlane&, TObjectiveSettings& s, TDoubleImage&, double&) { s.Variance = V::dvmUniform; }, "",
         [](const TPreparedPlane& q) { EXPECT_EQ(q.NoiseModelText, "uniform (sigma = 1)"); }},
        {"gain unknown",
         [](TMeasurementPlane&, TObjectiveSettings& s, TDoubleImage&, double&) { s.Variance = V::dvmGainReadNoise; },
         "PreparePlane: gain unknown; enter the gain or use the background variance model", nullptr},
        {"gain and read noise, no sky excess",
         [](TMeasurementPlane& p, TObjectiveSettings& s, TDoubleImage&, double&)
         {
             s.Variance = V::dvmGainReadNoise;
             p.GainElectronsPerADU = 2;
             p.ReadNoiseElectrons = 6; // 3 ADU, as the background noise
         },
         "",
         [](const TPreparedPlane& q)
         {
             EXPECT_EQ(q.NoiseModelText, "photon noise (gain 2 e/ADU) + read noise 6 e");
             // Signal over gain plus the read noise squared, in ADU squared: about (600 - 100) / 2
             // + 3 x 3 = 259. The tolerance leaves room for the noise of that one pixel.
             EXPECT_NEAR(q.Variance[20][20], (600 - q.BackgroundADU) / 2 + 9, 30);
         }},
        {"gain and read noise with sky excess",
         [](TMeasurementPlane& p, TObjectiveSettings& s, TDoubleImage&, double&)
         {
             s.Variance = V::dvmGainReadNoise;
             p.GainElectronsPerADU = 2;
             p.ReadNoiseElectrons = 2; // 1 ADU against 3 ADU of background noise
         },
         "",
         [](const TPreparedPlane& q)
         {
             // The sky noise is measured from random data, so the text is checked before and after
             // the number and not at the number itself.
             EXPECT_EQ(q.NoiseModelText.rfind("photon noise (gain 2 e/ADU) + read noise 2 e + sky noise ", 0), 0u)
                 << q.NoiseModelText;
             EXPECT_NE(q.NoiseModelText.find(" e (measured in the background)"), std::string::npos);
         }},
        {"gain without read noise",
         [](TMeasurementPlane& p, TObjectiveSettings& s, TDoubleImage&, double&)
         {
             s.Variance = V::dvmGainReadNoise;
             // The read noise stays unset, and the measured background sigma takes its place in
             // the variance.
             p.GainElectronsPerADU = 1.5;
         },
         "",
         [](const TPreparedPlane& q)
         { EXPECT_EQ(q.NoiseModelText.rfind("photon noise (gain 1.5 e/ADU) + background sigma ", 0), 0u); }},
        {"given variance with a zero",
         [](TMeasurementPlane&, TObjectiveSettings& s, TDoubleImage& v, double&)
         {
             s.Variance = V::dvmGiven;
             v = TDoubleImage(40, 40, 1.0);
             // A single zero at a valid pixel must be refused, since the criterion divides by the
             // variance.
             v[5][5] = 0;
         },
         "PreparePlane: variance must be positive at valid pixels", nullptr},
        {"given variance missing",
         [](TMeasurementPlane&, TObjectiveSettings& s, TDoubleImage&, double&) { s.Variance = V::dvmGiven; },
         "PreparePlane: variance image missing or of another size", nullptr},
        {"Poisson-Gauss without gain",
         [](TMeasurementPlane&, TObjectiveSettings& s, TDoubleImage&, double&)
         { s.Criterion = TDiffractionCriterion::dcPoissonGauss; },
         "PreparePlane: the Poisson-Gauss criterion needs the gain of the camera", nullptr},
        {"image and geometry differ",
         [](TMeasurementPlane& p, TObjectiveSettings&, TDoubleImage&, double&) { p.Image = TDoubleImage(41, 40, 1.0); },
         "PreparePlane: image and geometry differ in size", nullptr},
    };
    for (const Row& r : rows)
    {
        TMeasurementPlane plane = NoisyPlane();
        // Taken before Change runs, so the last row can give the image a height of 41 while the
        // geometry keeps 40.
        const TPlaneGeometry g = GeometryOf(plane);
        TObjectiveSettings s = DefaultObjectiveSettings();
        TDoubleImage variance;
        double radius = 12;
        r.Change(plane, s, variance, radius);
        TPreparedPlane q;
        EXPECT_EQ(Message([&] { PreparePlane(q, plane, g, s, variance, radius); }), r.Error) << r.Name;
        // A row with an expected error leaves q unfinished, so its contents are looked at only
        // after success.
        if (r.Error.empty() && r.Check)
        {
            r.Check(q);
            EXPECT_TRUE(std::isnan(q.WorkA)) << r.Name;
            // The plane's own weight of 2 counts when the settings ask for user weights; otherwise
            // each plane weighs 1.
            EXPECT_EQ(q.Weight, s.UserWeights ? 2.0 : 1.0) << r.Name;
        }
    }
    // The saturated pixels are counted exactly: the one at the level and the one above.
    TMeasurementPlane plane = NoisyPlane();
    plane.SaturationADU = 600;
    plane.Image[20][20] = 600;
    plane.Image[20][21] = 700;
    // Keeps the rest of the disc below 600, so that the noise cannot add saturated pixels. Two
    // remain, the one at 600 showing that the level itself counts as saturated, and 1600 - 2 =
    // 1598 are valid.
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x)
            if (!(y == 20 && (x == 20 || x == 21)))
                plane.Image[y][x] = std::min(plane.Image[y][x], 599.0);
    TPreparedPlane q;
    PreparePlane(q, plane, GeometryOf(plane), DefaultObjectiveSettings(), TDoubleImage(), 12);
    EXPECT_EQ(q.SaturatedCount, 2);
    EXPECT_EQ(q.ValidCount, 1598);
}

TEST(PreparePlane, MedianEqualsNumpy)
{
    for (const auto& c : Oracle()["medians"])
    {
        std::vector<double> v = c["values"].get<std::vector<double>>();
        // Exact equality is possible because a median is one of the values or the mean of the
        // middle two. An empty list gives NaN, which the callers must expect.
        EXPECT_EQ(MedianInPlace(v), c["median"].get<double>()) << v.size();
    }
    std::vector<double> none;
    EXPECT_TRUE(std::isnan(MedianInPlace(none)));
}

// Without "v" the variance is 1 everywhere, and without "valid" all pixels count. The key of the
// data is an argument so that two data sets can share one model, variance and mask.
TPreparedPlane OraclePlane(const nlohmann::json& o, const char* data)
{
    const int32_t w = o["w"], h = o["h"];
    TPreparedPlane p;
    p.Data = FromJson(o[data], w, h);
    p.Variance = o.contains("v") ? FromJson(o["v"], w, h) : TDoubleImage(h, w, 1.0);
    p.Valid = framework::TByteMask(h, w, 1);
    if (o.contains("valid"))
        for (size_t e = 0; e < p.Valid.Size(); ++e)
            p.Valid.Data()[e] = uint8_t(o["valid"][e].get<int>());
    return p;
}

TEST(ObjectiveCriterion, ClosedFormEqualsLstsq)
{
    const nlohmann::json& o = Oracle()["lstsq"];
    TPreparedPlane p = OraclePlane(o, "d");
    const TDoubleImage m = FromJson(o["m"], o["w"], o["h"]);
    double alpha = 0, b = 0;
    // Starts as the opposite of the expected answer, so the check also proves that the fit writes
    // the flag.
    bool zero = true;
    FitFluxBackgroundLinear(p, m, true, alpha, b, zero);
    EXPECT_NEAR(alpha, o["alpha"].get<double>(), 1e-9 * std::abs(alpha));
    EXPECT_NEAR(b, o["b"].get<double>(), 1e-9 * std::abs(b));
    EXPECT_FALSE(zero);
    // With the third argument false the background is held at BackgroundADU and returned
    // unchanged, hence the exact comparison with 11; only the flux is fitted, and it differs from
    // the one of the free fit.
    p.BackgroundADU = o["b0"];
    FitFluxBackgroundLinear(p, m, false, alpha, b, zero);
    EXPECT_NEAR(alpha, o["alpha_fixed"].get<double>(), 1e-9 * std::abs(alpha));
    EXPECT_EQ(b, 11.0);
    // Data whose best flux would be negative: the flux is held at 0, the flag tells so, and the
    // background is fitted again on its own rather than kept from the two-parameter solution.
    TPreparedPlane negative = OraclePlane(o, "dneg");
    FitFluxBackgroundLinear(negative, m, true, alpha, b, zero);
    EXPECT_EQ(alpha, 0.0);
    EXPECT_TRUE(zero);
    EXPECT_NEAR(b, o["bneg"].get<double>(), 1e-9 * std::abs(b));
}

TEST(ObjectiveCriterion, PoissonGaussDevianceAndItsFit)
{
    // The value, its first and second derivatives by mu and y and the mixed one are compared. The
    // tolerance is absolute for values below 1 and relative above.
    for (const auto& c : Oracle()["deviance"])
    {
        const TPixelDeviance d = PoissonGaussDeviance(c["y"], c["mu"], c["e"]);
        for (const auto& [name, value] :
             {std::pair{"D", d.D}, {"DMu", d.DMu}, {"DMuMu", d.DMuMu}, {"DMuY", d.DMuY}, {"DY", d.DY}, {"DYY", d.DYY}})
            EXPECT_NEAR(value, c[name].get<double>(), 1e-12 * std::max(1.0, std::abs(value)))
                << name << " y " << c["y"];
        // The logarithm in a Poisson deviance has no value for y at or below 0, so the function
        // has to stay finite for all the y in the table.
        EXPECT_TRUE(std::isfinite(d.D));
    }
    const nlohmann::json& o = Oracle()["poisson"];
    TPreparedPlane p = OraclePlane(o, "d");
    p.GainElectronsPerADU = o["g"];
    p.GaussVarianceE2 = o["s2"];
    const TDoubleImage m = FromJson(o["m"], o["w"], o["h"]);
    double alpha = 0, b = 0;
    bool zero = false;
    // alpha and b are inputs as well as results of the Poisson fit: they hold its starting point,
    // which the linear fit supplies here.
    FitFluxBackgroundLinear(p, m, true, alpha, b, zero);
    FitFluxBackgroundPoisson(p, m, true, alpha, b, zero);
    // scipy's minimum is found along a flat valley in b: our deviance must be at least as low.
    auto total = [&](double a, double bb)
    {
        double sum = 0;
        const double e = std::min(1.0, p.GaussVarianceE2 / 2);
        for (size_t k = 0; k < m.Size(); ++k)
            sum += PoissonGaussDeviance(p.GainElectronsPerADU * (p.Data.Data()[k] - bb) + p.GaussVarianceE2,
                                        std::max(1e-6, p.GainElectronsPerADU * a * m.Data()[k] + p.GaussVarianceE2), e)
                       .D;
        return sum;
    };
    EXPECT_NEAR(alpha, o["alpha"].get<double>(), 1e-8 * std::abs(alpha));
    EXPECT_NEAR(b, o["b"].get<double>(), 1e-7 * std::max(1.0, std::abs(b)));
    // The allowance of 1e-13 covers rounding in the sum; a fit that stopped early in the flat
    // valley would exceed it.
    EXPECT_LE(total(alpha, b), o["D"].get<double>() * (1 + 1e-13));
    // A start far away with a Hessian that is not positive (every pixel deep below e) takes the
    // Fisher terms and still ends at the same minimum.
    alpha = 1e-3;
    b = 500;
    FitFluxBackgroundPoisson(p, m, true, alpha, b, zero);
    EXPECT_NEAR(alpha, o["alpha"].get<double>(), 1e-8 * std::abs(o["alpha"].get<double>()));
}

// Two generated planes of a known wavefront, prepared for the objective.
struct TObjectiveSetup
{
    TMpCase Case;
    TPupilModel Pupil;
    TPropagationPlan Plan;
    TSharedPreparedPlanes Planes;
    TMpIntArray N, M;
    // One coefficient for each of the seven modes that BuildModeList(3, ...) yields. The objective
    // refuses a vector of any other length.
    TDoubleVector Truth;

    explicit TObjectiveSetup(TDiffractionCriterion criterion, double pitch = 3.76)
    {
        Case.Planes = {Plane(-1.0, 40, 36, 19.3, 17.8), Plane(1.2, 40, 36, 20.1, 17.2)};
        for (TPlaneGeometry& g : Case.Planes)
            g.PitchXUm = g.PitchYUm = pitch;
        // The coarse pitch of the GPU test goes with a smaller padding, as in the back-end test,
        // which keeps the transform of the fake library small.
        if (pitch > 5)
            Case.MinPad = 2, Case.N = 0;
        Pupil = Case.Pupil();
        Plan = Case.Plan();
        BuildModeList(3, N, M);
        Truth = {10, -20, 30, 15, -10, 5, 8};
        // The data are always made on the CPU, also when a fake library is loaded, so no GPU
        // result enters the measurement and the simulation adds nothing to the fake's call
        // counters.
        const TScopedEnv cpu("RODDIER_MP_GPU", "0");
        TMultiPlanePropagator prop(Pupil, Case.Planes, Plan);
        TDoubleImage opd;
        ZernikeOpdMap(opd, Pupil, N, M, Truth);
        TObjectiveSettings settings;
        settings.Criterion = criterion;
        auto prepared = std::make_shared<TPreparedPlaneArray>();
        // A fixed seed and one generator for both planes: every setup with equal arguments holds
        // the same images, while the noise of the two planes differs.
        std::mt19937 rng(5);
        for (int32_t i = 0; i < 2; ++i)
        {
            TDoubleImage sim;
            prop.Forward(i, sim, opd, false);
            TMeasurementPlane plane;
            plane.Image = TDoubleImage(sim.Height(), sim.Width(), 0.0);
            for (size_t e = 0; e < sim.Size(); ++e)
            {
                // Expected electrons with a sky of 40 per pixel. Adding read noise of 4 and
                // dividing by the gain of 2 gives ADU: an empty pixel averages 40 / 2 = 20 ADU,
                // with 2 ADU of read noise.
                const double electrons = 2e6 * sim.Data()[e] + 40;
                std::poisson_distribution<int64_t> pd(electrons);
                std::normal_distribution<double> nd(0, 4);
                plane.Image.Data()[e] = (double(pd(rng)) + nd(rng)) / 2.0;
            }
            plane.PitchXUm = plane.PitchYUm = pitch;
            plane.GainElectronsPerADU = 2;
            plane.ReadNoiseElectrons = 4;
            plane.Weight = 1 + i;
            TPreparedPlane p;
            const double radius = BackgroundRadiusPx(Case.D, Case.F, Case.Lambda, Case.Planes[size_t(i)].ZMm, pitch);
            PreparePlane(p, plane, Case.Planes[size_t(i)], settings, TDoubleImage(), radius);
            p.PlaneIndex = i;
            prepared->push_back(std::move(p));
        }
        Planes = prepared;
    }
    // A new propagator for each use, because a test may move plane centres or drive it into the
    // fall-back, and neither may reach the next comparison.
    std::unique_ptr<TMultiPlanePropagator> Propagator(bool gpu) const
    {
        const TScopedEnv env("RODDIER_MP_GPU", gpu ? nullptr : "0");
        return std::make_unique<TMultiPlanePropagator>(Pupil, Case.Planes, Plan);
    }
    TObjectiveSettings Settings(TDiffractionCriterion criterion) const
    {
        TObjectiveSettings s;
        s.Criterion = criterion;
        return s;
    }
};

// Each parameter group is moved by a small step in both directions and the change of the value
// compared with the analytic gradient. This ties the adjoint, the chain rule of every group and
// the nuisance fit of flux and background together, so an error in one of them shows up.
TEST(MultiPlaneObjective, EveryGradientEqualsCentralDifferences)
{
    for (TDiffractionCriterion criterion :
         {TDiffractionCriterion::dcLeastSquares, TDiffractionCriterion::dcPoissonGauss})
    {
        const TObjectiveSetup s(criterion);
        auto prop = s.Propagator(false);
        TMultiPlaneObjective objective(*prop, s.Pupil, s.Planes, s.N, s.M, s.Settings(criterion));
        // No value is 0: at a symmetric point a derivative may vanish, and a wrong sign or a
        // missing factor would pass unseen. The six blur values are three for each of the two
        // planes.
        TDoubleVector focus = {0.3, -0.2}, blur = {0.5, 0.4, 0.1, 0.3, 0.6, -0.05}, amp = {0.05, -0.03}, coma = {4, -3};
        const TMpIntArray an = {2, 1}, am = {0, 1};
        // The shifts below change these local vectors, not the objective. They take effect only
        // once apply() hands them over, which value0 does before every evaluation.
        auto apply = [&]
        {
            objective.SetFocusOffsets(focus);
            objective.SetBlurParameters(blur);
            objective.SetAmplitudeModes(an, am, amp);
            objective.SetComaTerms(coma);
        };
        apply();
        TDoubleVector c = s.Truth;
        for (double& v : c)
            v *= 0.8;
        // Moves the point away from the minimum, where the gradients would be nearly 0 and the
        // differences mostly rounding. The first coefficient becomes 10 x 0.8 + 5 = 13.
        c[0] += 5;
        TDoubleVector grad, centres;
        TPlaneFitArray fits;
        // Must come before the group getters, which take no point of their own and return the
        // gradients of the latest evaluation. Their results are copied at once, before the many
        // evaluations that follow.
        const double value = objective.ValueAndGradient(c, grad, centres, fits);
        const TDoubleVector focusG = objective.FocusGradients(), blurG = objective.BlurGradients(),
                            ampG = objective.AmplitudeGradients(), comaG = objective.ComaGradients();
        // The Poisson-Gauss nuisance fit starts from the previous result: equal to its tolerance.
        if (criterion == TDiffractionCriterion::dcLeastSquares)
        {
            EXPECT_EQ(objective.Value(c, fits), value);
        }
        else
            EXPECT_NEAR(objective.Value(c, fits), value, 1e-12 * value);
        auto value0 = [&]
        {
            apply();
            TPlaneFitArray f;
            return objective.Value(c, f);
        };
        // The three shifts +h, -2h and +h visit both sides and end at the starting point, so the
        // checks do not disturb each other beyond rounding. The second part of the tolerance,
        // relative to the value, covers what is lost in the difference of two nearly equal
        // numbers.
        auto check = [&](const char* name, double analytic, std::function<void(double)> shift, double h)
        {
            shift(h);
            const double plus = value0();
            shift(-2 * h);
            const double minus = value0();
            shift(h);
            const double numeric = (plus - minus) / (2 * h);
            EXPECT_NEAR(analytic, numeric, 1e-5 * std::abs(numeric) + 1e-9 * std::abs(value))
                << name << ", criterion " << int(criterion);
        };
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(-1, 1);
        TDoubleVector dir(c.size());
        double along = 0;
        // Draws the direction and sums gradient times direction in one step. A single derivative
        // along a random direction tests all seven coefficients, as an error in any of them
        // changes the sum.
        for (size_t k = 0; k < c.size(); ++k)
            along += grad[k] * (dir[k] = u(rng));
        check(
            "coefficients", along,
            [&](double h)
            {
                for (size_t k = 0; k < c.size(); ++k)
                    c[k] += h * dir[k];
            },
            1e-3);
        for (int32_t i = 0; i < 2; ++i)
        {
            for (int32_t axis = 0; axis < 2; ++axis)
                check(
                    "centre", centres[size_t(2 * i + axis)],
                    [&](double h)
                    {
                        // The geometry is read, changed in one coordinate and set again as a
                        // whole. The propagator takes it over at once, so this shift needs no
                        // apply(). The gradients are ordered x, y for each plane, which puts the y
                        // of plane 1 at index 3.
                        TPlaneGeometry g = prop->PlaneGeometry(i);
                        (axis == 0 ? g.CentreX : g.CentreY) += h;
                        prop->SetPlaneGeometry(i, g);
                    },
                    1e-7);
            // i is the plane for the focus, but the index of the term for coma and amplitude,
            // which happen to have two entries as well.
            check(
                "focus", focusG[size_t(i)], [&](double h) { focus[size_t(i)] += h; }, 1e-3);
            check(
                "coma", comaG[size_t(i)], [&](double h) { coma[size_t(i)] += h; }, 1e-3);
            check(
                "amplitude", ampG[size_t(i)], [&](double h) { amp[size_t(i)] += h; }, 1e-5);
        }
        // The blur has its own loop, since it has three entries for each plane.
        for (size_t k = 0; k < blur.size(); ++k)
            check(
                "blur", blurG[k], [&](double h) { blur[k] += h; }, 1e-5);
    }
}

std::string FakeLibrary()
{
    return std::string(RODDIER_MP_FAKE_GPU_DIR) + "/complete/libroddier_cuda.so";
}

int32_t FakeCalls(const char* name)
{
    // As in the back-end test, -1 means that no library or no counter is there and cannot be taken
    // for a count.
    int32_t (*calls)(const char*) = nullptr;
    return GpuLibraryHandle() && GpuLibraryHandle()->Bind("fake_mp_calls", calls) ? calls(name) : -1;
}

TEST(MultiPlaneObjective, TheGpuModalPathGivesTheCpuNumbers)
{
    const TScopedEnv library("RODDIER_CUDA_LIBRARY", FakeLibrary().c_str());
    // Comes after the variable is set, so that the next use of the loader finds the fake and not a
    // library loaded by an earlier test.
    ResetGpuBackend();
    const TObjectiveSetup s(TDiffractionCriterion::dcLeastSquares, 7.52);
    auto cpuProp = s.Propagator(false);
    TMultiPlaneObjective cpu(*cpuProp, s.Pupil, s.Planes, s.N, s.M, s.Settings(TDiffractionCriterion::dcLeastSquares));
    TDoubleVector c = s.Truth, gc, gg, cc, cg;
    // Off the true value by 7, so the gradient is well away from 0 and the relative comparison
    // means something.
    c[2] += 7;
    TPlaneFitArray fits;
    const double vc = cpu.ValueAndGradient(c, gc, cc, fits);
    struct Row
    {
        const char* Name;
        const char* Fail;
        // GpuState() after the evaluation: 0 the modal path was not used, 1 it is in use, 2 it
        // failed and the objective stays on the CPU.
        int32_t State;
    };
    const Row rows[] = {{"GPU", "", 1},
                        {"failure at the second adjoint", "mp_adjoint_acc:2", 2},
                        {"failure of the projection", "mp_project", 2}};
    for (const Row& r : rows)
    {
        // The library stays loaded over all rows and its counters run on, so without this reset
        // "mp_adjoint_acc:2" would count the calls of the row before.
        void (*reset)() = nullptr;
        if (GpuLibraryHandle() && GpuLibraryHandle()->Bind("fake_mp_reset", reset))
            reset();
        const TScopedEnv fail("FAKE_MP_FAIL", r.Fail);
        auto gpuProp = s.Propagator(true);
        ASSERT_TRUE(gpuProp->CanUseGpuModes()) << gpuProp->BackendText();
        TMultiPlaneObjective gpu(*gpuProp, s.Pupil, s.Planes, s.N, s.M,
                                 s.Settings(TDiffractionCriterion::dcLeastSquares));
        // In the second row plane 0 has already been accumulated when plane 1 fails, and in the
        // third everything but the projection is done. The result must still equal the CPU's, so
        // the partial sums may be neither lost nor counted twice.
        const double vg = gpu.ValueAndGradient(c, gg, cg, fits);
        EXPECT_NEAR(vg, vc, 1e-10 * vc) << r.Name;
        for (size_t k = 0; k < gc.size(); ++k)
            EXPECT_NEAR(gg[k], gc[k], 1e-10 * std::abs(gc[k]) + 1e-12 * vc) << r.Name << " " << k;
        for (size_t k = 0; k < cc.size(); ++k)
            EXPECT_NEAR(cg[k], cc[k], 1e-10 * std::abs(cc[k]) + 1e-12 * vc) << r.Name << " centre " << k;
        EXPECT_EQ(gpu.GpuState(), r.State) << r.Name;
        const int32_t forwards = FakeCalls("mp_forward");
        EXPECT_NEAR(gpu.Value(c, fits), vc, 1e-10 * vc);
        if (r.State == 2) // stays on the CPU
        {
            // The value above was computed without another forward call into the library: state 2
            // lasts for the life of the objective.
            EXPECT_EQ(FakeCalls("mp_forward"), forwards) << r.Name;
        }
    }
    // The conditions that keep the GPU path unused.
    struct Off
    {
        const char* Name;
        std::function<void(TMultiPlaneObjective&)> Set;
    };
    // Setting focus offsets is enough to leave the modal path, even with an empty list. The coma
    // and log-amplitude rows pass values that are not 0.
    const Off offs[] = {
        {"focus offsets set", [](TMultiPlaneObjective& o) { o.SetFocusOffsets({}); }},
        {"coma on",
         [](TMultiPlaneObjective& o) {
             o.SetComaTerms({1, 1});
         }},
        {"log-amplitude on", [](TMultiPlaneObjective& o) { o.SetAmplitudeModes({2}, {0}, {0.01}); }},
    };
    for (const Off& off : offs)
    {
        auto gpuProp = s.Propagator(true);
        TMultiPlaneObjective gpu(*gpuProp, s.Pupil, s.Planes, s.N, s.M,
                                 s.Settings(TDiffractionCriterion::dcLeastSquares));
        off.Set(gpu);
        gpu.ValueAndGradient(c, gg, cg, fits);
        // The library works here and no failure is switched on, so 0 says that the path was not
        // chosen, in contrast to the 2 after a failure.
        EXPECT_EQ(gpu.GpuState(), 0) << off.Name;
    }
    // Drops the fake at the end; the variable is restored right afterwards, and a later test loads
    // by its own settings.
    ResetGpuBackend();
}

TEST(MultiPlaneObjective, MisuseMessages)
{
    const TObjectiveSetup s(TDiffractionCriterion::dcLeastSquares);
    auto prop = s.Propagator(false);
    auto one = std::make_shared<TPreparedPlaneArray>();
    // One plane against the two of the propagator. The mode lists below fail by length, seven
    // against one, and the coefficients by two against seven.
    one->push_back(TPreparedPlane((*s.Planes)[0]));
    EXPECT_EQ(Message([&] { TMultiPlaneObjective o(*prop, s.Pupil, one, s.N, s.M, TObjectiveSettings()); }),
              "Objective: plane count differs from the propagator");
    EXPECT_EQ(Message([&] { TMultiPlaneObjective o(*prop, s.Pupil, s.Planes, s.N, {2}, TObjectiveSettings()); }),
              "Objective: mode lists differ in length");
    TMultiPlaneObjective o(*prop, s.Pupil, s.Planes, s.N, s.M, TObjectiveSettings());
    TPlaneFitArray fits;
    EXPECT_EQ(Message([&] { o.Value({1, 2}, fits); }), "Objective: coefficient count differs from the mode count");
    // The planes are shared, not copied.
    EXPECT_EQ(&o.Planes(), s.Planes.get());
}

TEST(NoiseFit, VerdictsAndWeightedFit)
{
    struct Row
    {
        const char* Name;
        int32_t Count;
        // Writes the signal level and the noise value of sample k. The fit looks for the variance
        // of the values as a function of the level: B0 + slope x level, with a further square term
        // in the quadratic case.
        std::function<void(int32_t, double&, double&, std::mt19937&)> Sample;
        bool Quadratic;
        std::string Reason;
    };
    // A new distribution for each draw keeps no second value from the previous sigma, so each
    // sample has just the sigma asked for.
    auto gauss = [](std::mt19937& rng, double sigma) { return std::normal_distribution<double>(0, sigma)(rng); };
    const Row rows[] = {
        {"too few", 799, [&](int32_t k, double& l, double& v, std::mt19937& r) { l = k, v = gauss(r, 1); }, false,
         "too few samples (799)"},
        // 30 levels with equal counts: every bin holds one level.
        {"falling", 6000,
         [&](int32_t k, double& l, double& v, std::mt19937& r)
         {
             l = (k % 30) * 20.0;
             // The variance falls from 400 to 400 - 0.5 x 580 = 110 at the highest level, so the
             // root stays real while the slope is clearly negative.
             v = gauss(r, std::sqrt(400 - 0.5 * l));
         },
         false, "no increase of the noise with the signal"},
        {"photon noise", 30000,
         [&](int32_t k, double& l, double& v, std::mt19937& r)
         {
             l = (k % 30) * 20.0;
             // The one row that must be accepted: variance 9 at level 0 and a slope of 0.5, which
             // the checks at the end of the loop recover.
             v = gauss(r, std::sqrt(9 + 0.5 * l));
         },
         false, ""},
        {"excess noise", 30000,
         [&](int32_t k, double& l, double& v, std::mt19937& r)
         {
             l = (k % 30) * 20.0;
             // At the top level the square term gives 0.01 x 580 x 580 = 3364 against 290 from the
             // photon noise, so a straight line would report a wrong gain.
             v = gauss(r, std::sqrt(9 + 0.5 * l + 0.01 * l * l));
         },
         true, "excess noise dominates the photon noise (C L / B = "},
        {"NaN only", 2000, [&](int32_t, double& l, double& v, std::mt19937&) { l = NAN, v = 1; }, false,
         "too few samples (0)"},
        {"all equal", 2000, [&](int32_t, double& l, double& v, std::mt19937&) { l = 5, v = 1; }, false,
         "no increase of the noise with the signal"},
    };
    for (const Row& r : rows)
    {
        // Seeded anew for each row, so a row added to or removed from the table does not change
        // the samples of the others.
        std::mt19937 rng(9);
        TDoubleVector levels(size_t(r.Count)), values(size_t(r.Count));
        for (int32_t k = 0; k < r.Count; ++k)
            r.Sample(k, levels[size_t(k)], values[size_t(k)], rng);
        TNoiseFit fit;
        FitNoise(fit, levels, values, r.Count, r.Quadratic, 1);
        // The excess verdict is checked by its text around the ratio (about 0.01 x 580 / 2 / 0.5).
        EXPECT_EQ(fit.Reason.substr(0, r.Reason.size()), r.Reason) << r.Name;
        if (r.Quadratic)
            EXPECT_EQ(fit.Reason.substr(fit.Reason.size() - 26), " at half the signal range)");
        else
            EXPECT_EQ(fit.Reason, r.Reason) << r.Name;
        // Valid and an empty reason always go together; the numbers are examined only for the
        // accepted row.
        EXPECT_EQ(fit.Valid, r.Reason.empty()) << r.Name;
        if (r.Reason.empty())
        {
            EXPECT_NEAR(fit.SlopeADUPerElectron, 0.5, 0.05);
            EXPECT_NEAR(fit.VarianceAtZeroADU2, 9, 1.5);
        }
    }
}

TEST(NoiseFit, ResidualSamplesRecoverGainAndReadNoise)
{
    // Four planes of a known wavefront, photon noise at gain 2 e/ADU and read noise 5 e, no sky.
    TMpCase c;
    c.Planes = {Plane(-2.0, 80, 80, 39.6, 40.2), Plane(-1.4, 80, 80, 40.3, 39.1), Plane(1.2, 80, 80, 39.2, 39.8),
                Plane(2.2, 80, 80, 40.1, 40.4)};
    const TPupilModel pupil = c.Pupil();
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    TMultiPlanePropagator prop(pupil, c.Planes, c.Plan());
    TMpIntArray n, m;
    BuildModeList(3, n, m);
    const TDoubleVector truth = {10, -20, 30, 15, -10, 5, 8};
    TDoubleImage opd;
    ZernikeOpdMap(opd, pupil, n, m, truth);
    auto planes = std::make_shared<TPreparedPlaneArray>();
    std::mt19937 rng(21);
    for (int32_t i = 0; i < 4; ++i)
    {
        TDoubleImage sim;
        prop.Forward(i, sim, opd, false);
        TMeasurementPlane plane;
        plane.Image = TDoubleImage(sim.Height(), sim.Width(), 0.0);
        for (size_t e = 0; e < sim.Size(); ++e)
        {
            std::poisson_distribution<int64_t> pd(1.2e7 * sim.Data()[e]);
            std::normal_distribution<double> nd(0, 5);
            // The 100 ADU are an offset without noise of its own, so the read noise of 5 e, or 2.5
            // ADU, is all that is left at signal 0.
            plane.Image.Data()[e] = (double(pd(rng)) + nd(rng)) / 2.0 + 100;
        }
        plane.PitchXUm = plane.PitchYUm = 3.76;
        plane.GainElectronsPerADU = 2;
        plane.ReadNoiseElectrons = 5;
        plane.Weight = 1;
        const TPlaneGeometry& g = c.Planes[size_t(i)];
        TPreparedPlane p;
        TObjectiveSettings settings;
        settings.Variance = TDiffractionVarianceModel::dvmGainReadNoise;
        PreparePlane(p, plane, g, settings, TDoubleImage(), BackgroundRadiusPx(c.D, c.F, c.Lambda, g.ZMm, 3.76));
        planes->push_back(std::move(p));
    }
    TObjectiveSettings settings;
    settings.Variance = TDiffractionVarianceModel::dvmGainReadNoise;
    TMultiPlaneObjective objective(prop, pupil, planes, n, m, settings);
    TDoubleVector levels, values;
    // Evaluated at the true coefficients, so the residuals hold noise and no error of the
    // wavefront, which would look like noise growing with the signal.
    objective.ResidualNoiseSamples(truth, levels, values);
    TNoiseFit residual;
    residual.Source = "fit residuals";
    FitNoise(residual, levels, values, int32_t(levels.size()), true, 2);
    ASSERT_TRUE(residual.Valid) << residual.Reason;
    // The slope is in ADU per electron, so its inverse is the gain. The variance at 0 should be
    // 2.5 x 2.5 = 6.25 ADU squared; its root times the gain of 2 gives back 5 e.
    EXPECT_NEAR(1 / residual.SlopeADUPerElectron, 2.0, 0.06);
    EXPECT_NEAR(std::sqrt(residual.VarianceAtZeroADU2) * 2, 5.0, 0.5);
    // The source is set by the caller before the fit, and the fit must leave it alone.
    EXPECT_EQ(residual.Source, "fit residuals");
}

TEST(NoiseFit, ImageSamplesOfFlatDiscsRecoverGainAndReadNoise)
{
    // Image differences assume flat discs: four top-hat discs of radius 25 px with an obstruction
    // of 0.3 at different levels, photon noise at gain 2 e/ADU and read noise 5 e, no sky.
    std::mt19937 rng(4);
    TPreparedPlaneArray planes;
    TPlaneGeometryArray geometries;
    const double levels[] = {2000, 5000, 9000, 14000}; // electrons per pixel
    for (double level : levels)
    {
        TMeasurementPlane plane;
        plane.Image = TDoubleImage(80, 80, 0.0);
        for (int32_t y = 0; y < 80; ++y)
            for (int32_t x = 0; x < 80; ++x)
            {
                const double r = std::hypot(x - 40, y - 40);
                // The hole has a radius of 0.3 x 25 = 7.5 px. A Poisson distribution needs a mean
                // above 0, so the dark pixels take 1e-9, which in practice always draws 0.
                std::poisson_distribution<int64_t> pd(r < 25 && r > 7.5 ? level : 1e-9);
                std::normal_distribution<double> nd(0, 5);
                plane.Image[y][x] = (double(pd(rng)) + nd(rng)) / 2.0 + 100;
            }
        plane.PitchXUm = plane.PitchYUm = 3.76;
        plane.CentreX = plane.CentreY = 40;
        plane.Weight = 1;
        TPreparedPlane p;
        // A background radius of 30 px leaves a margin around the disc of 25 px. Planes and
        // geometries are filled together and must keep the same order, since they are matched by
        // index, as are the disc radii passed below.
        PreparePlane(p, plane, PlaneGeometryOf(plane), TObjectiveSettings(), TDoubleImage(), 30);
        planes.push_back(std::move(p));
        geometries.push_back(PlaneGeometryOf(plane));
    }
    TNoiseFit fit;
    ImageNoiseSamples(fit, planes, geometries, {25, 25, 25, 25}, 0.3);
    EXPECT_EQ(fit.Source, "image differences");
    ASSERT_TRUE(fit.Valid) << fit.Reason;
    // The level of a sample shares its centre pixel with the value, and the bins are narrower
    // than the noise of the level at a plateau: sorting by level then lowers the variance in each
    // bin by about 9 %, so the gain comes out that much high.
    EXPECT_NEAR(1 / fit.SlopeADUPerElectron, 2.0, 0.2);
    EXPECT_NEAR(std::sqrt(fit.VarianceAtZeroADU2) * 2, 5.0, 0.5);
    // Discs below 10 px are left out: no samples at all.
    TNoiseFit none;
    // The same planes with radii of 9 px: the size given by the caller decides, not the image, and
    // the reason is that of a fit without samples.
    ImageNoiseSamples(none, planes, geometries, {9, 9, 9, 9}, 0.3);
    EXPECT_EQ(none.Reason, "too few samples (0)");
}

} // namespace
} // namespace roddier
