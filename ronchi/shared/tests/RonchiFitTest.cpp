/*
 * Checks the grating fit at each stage against stored reference arrays, direct series sums and
 * central differences. The fixture's observations go through BuildFitContext, whose result carries
 * the pixels, the free flags and the prior weights; a test sets flags and weights on its own
 * context and passes it with a parameter vector to the residual, optimiser or diagnostic
 * functions. In that vector the modes come first, and the per-image parameters are reached through
 * ImageParamBase plus an ip offset. The loaded fixture is shared and constant, so tests copy what
 * they alter.
 */
#include "ronchi/shared/RonchiFit.h"

#include "platform/os/Threads.h"
#include "ronchi/tests/RonchiGenFixture.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <thread>

namespace ronchi
{
namespace
{

using testing::GratingFromJson;
using testing::OpticsFromJson;

// Stands for "no figure available": the optimiser returns it when stopped before its first
// evaluation, and a mode gets it as inflation when the normal matrix cannot be inverted.
const double kLargest = std::numeric_limits<double>::max();
// Injected as a pixel intensity, a contrast and a matrix entry. NaN compares unequal even to
// itself, so results that should be NaN are tested with std::isnan.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The generator's two-image set of the pixel model (fit.json): both gratings 2.5 mm before
// focus, line normals 0 and 90 degrees, the default five modes.
struct TFitFixture
{
    // File names are appended to this directly, so it has to end with a separator.
    std::string Dir;
    nlohmann::json Json;
    // Clean and Noisy hold the same images in the same order, with equal masks, pupils and
    // gratings; just the intensity plane and the name differ. An image index therefore means the
    // same in both.
    TRonchiObservations Clean;
    TRonchiObservations Noisy;
    TRonchiFitOptions Options;

    TFitFixture()
    {
        Dir = testing::RonchiGenDir("fit");
        Json = nlohmann::json::parse(orvo::testing::ReadTextFile(Dir + "fit.json"));
        Options = DefaultFitOptions();
        // The optics are the one option taken from the file. The rest stay at their defaults,
        // which is why the DefaultOptions test matters to the others.
        Options.Optics = OpticsFromJson(Json.at("optics"));
        for (const auto& im : Json.at("images"))
        {
            // Both variants are built from one entry, so the masks and geometry cannot drift apart
            // between the two sets.
            for (int noisy = 0; noisy < 2; ++noisy)
            {
                TRonchiObservation o;
                o.Name = noisy ? "noisy" : "clean";
                o.Image = testing::ReadPlane(Dir + im.at(noisy ? "noisy" : "image").get<std::string>());
                o.Mask = testing::ReadMask(Dir + im.at("mask").get<std::string>());
                o.Pupil.CenterX = im.at("pupil").at("CenterX");
                o.Pupil.CenterY = im.at("pupil").at("CenterY");
                o.Pupil.Radius = im.at("pupil").at("Radius");
                o.Grating = GratingFromJson(im.at("grating"));
                o.VeilGradient = true;
                (noisy ? Noisy : Clean).push_back(std::move(o));
            }
        }
    }

    // Returns a fresh copy that the caller may alter. A missing key throws instead of yielding an
    // empty vector.
    TParams Vector(const char* key) const { return Json.at(key).get<TParams>(); }
};

const TFitFixture& Fixture()
{
    // Built on the first call and kept for the rest of the program, so the files are read once. If
    // the constructor throws, the static stays uninitialised and the next call tries again.
    static const TFitFixture f;
    return f;
}

void FreeAll(TFitContext& c)
{
    // Makes the free index as long as the parameter vector, which the derivative tests rely on.
    // Such a context has directions that cancel each other, so fits that must find one solution
    // start from NearTruthContext instead.
    c.Free.assign(size_t(ParamCount(c)), true);
}

// Symmetric relative difference: 1 and 1.1 give 0.1 / 1.1 = 0.091 in either order. The floor of
// 1e-300 turns two zeros into 0 instead of 0 / 0, and a NaN argument gives NaN, which fails the
// EXPECT_LT around it.
double Relative(double a, double b)
{
    return std::abs(a - b) / std::max({std::abs(a), std::abs(b), 1e-300});
}

TEST(RonchiFit, DefaultOptions)
{
    const TRonchiFitOptions o = DefaultFitOptions();
    // ModeN and ModeM are read in parallel: (2,-2), (2,2), (3,-1), (3,1), (4,0). Reordering one
    // list alone would pair the wrong numbers.
    EXPECT_EQ(o.ModeN, (TIntArray{2, 2, 3, 3, 4}));
    EXPECT_EQ(o.ModeM, (TIntArray{-2, 2, -1, 1, 0}));
    EXPECT_TRUE(o.FitCommonOffset && o.FitCommonRotation && o.FitLineBlur && o.FitDuty && o.FitContrastGradient &&
                o.FitVeil && o.DropUnmeasurableAstigmatism);
    EXPECT_FALSE(o.PositionFree || o.AngleFree || o.KeepMaps || o.ExcludeComa || o.PupilRadiusMismatch);
    EXPECT_EQ(o.PositionTol, 0.02);
    EXPECT_EQ(o.SamePositionTol, 0.002);
    EXPECT_EQ(o.AngleTol, 0.5);
    EXPECT_EQ(o.SigmaLimit, 15);
    EXPECT_EQ(o.MaxIterations, 80);
    EXPECT_EQ(o.ExtraStarts, 6);
    EXPECT_EQ(o.MapSize, 241);
    EXPECT_EQ(o.SphericalScan, 600);
    EXPECT_EQ(o.StartSpread, 120);
    EXPECT_EQ(o.RandomSeed, 1000);
    EXPECT_EQ(o.Progress, nullptr);
    EXPECT_TRUE(o.InitialModes.empty());
}

TEST(RonchiFit, BuildFitContextEqualsTheGeneratorsPixels)
{
    const TFitFixture& f = Fixture();
    const TFitContext c = BuildFitContext(f.Clean, f.Options);
    ASSERT_EQ(c.ImageCount, 2);
    ASSERT_EQ(c.ModeCount, 5);
    EXPECT_EQ(c.FocalLength, 1000);
    EXPECT_EQ(c.PassFactor, 1);
    // The pixel residuals come first and six further ones follow them, so an index below
    // PixelCount is a pixel in all the tests here.
    EXPECT_EQ(c.ResidualCount, c.PixelCount + 6);
    // Both images were entered at -2.5 mm. The second points back to image 0, and the first has no
    // earlier partner and gets -1.
    EXPECT_EQ(c.SameDistanceOf, (TIntArray{-1, 0}));
    EXPECT_DOUBLE_EQ(c.Images[1].NormalAngle, std::numbers::pi / 2);
    EXPECT_EQ(c.Images[0].Distance, -2.5);
    EXPECT_EQ(c.Images[0].LinesPerMm, 10);
    EXPECT_EQ(int32_t(c.Free.size()), ParamCount(c));
    EXPECT_EQ(c.PositionWeight, 0);
    const TDoubleImage pixels = testing::ReadPlane(f.Dir + "fit_pixels.f64");
    const TDoubleImage slopes = testing::ReadPlane(f.Dir + "fit_slopes.f64");
    ASSERT_EQ(pixels.Height(), c.PixelCount);
    // The two reference planes are laid out differently: one row per pixel in the first, one
    // column per pixel in the second, with the X slopes in rows 0 to 4 and the Y slopes in rows 5
    // to 9.
    ASSERT_EQ(slopes.Width(), c.PixelCount);
    // Runs on across the images, because the reference planes hold the pixels of both images one
    // after the other.
    int32_t g = 0;
    for (const TImageData& im : c.Images)
        for (size_t j = 0; j < im.Pixels.size(); ++j, ++g)
        {
            const TPix& p = im.Pixels[j];
            const double* e = pixels[g];
            ASSERT_NEAR(p.X, e[0], 1e-12) << g;
            ASSERT_NEAR(p.Y, e[1], 1e-12) << g;
            ASSERT_NEAR(p.U, e[2], 1e-12) << g;
            ASSERT_NEAR(p.V, e[3], 1e-12) << g;
            // Compared exactly, unlike the coordinates: the intensity has to arrive in the context
            // unchanged.
            ASSERT_EQ(p.Intensity, e[4]) << g;
            for (int32_t m = 0; m < c.ModeCount; ++m)
            {
                // The tolerance is absolute, 1e-18 in all: 1e-12 at a slope scale of 1e-6. The
                // 1e-12 used for the coordinates would be far too coarse at that scale.
                ASSERT_NEAR(im.SlopeX[size_t(m)][j], slopes[m][g], 1e-12 * 1e-6) << g;
                ASSERT_NEAR(im.SlopeY[size_t(m)][j], slopes[c.ModeCount + m][g], 1e-12 * 1e-6) << g;
            }
        }
}

TEST(RonchiFit, LineProfileAgainstTheSquareAndDirectSums)
{
    TLineProfileTable line;
    // Open share one half: the blurred square of the forward model.
    for (double sigma : {0.02, 0.05, 0.08, 0.2, 0.45})
    {
        // One table is prepared again for each blur, so this also shows that nothing of the
        // previous preparation remains.
        line.Prepare(sigma, 0.5);
        // The range spans more than two periods on both sides of 0, and the step of 0.037 does not
        // divide the period, so the samples fall on different phase fractions in each period.
        for (double p = -1.3; p < 1.3; p += 0.037)
            EXPECT_NEAR(line.Value(p), GratingTransmission(TRonchiProfile::rpSquare, p, sigma), 1e-9)
                << sigma << " " << p;
    }
    // A tiny blur keeps all 200 harmonics: the recurrence against direct cosines and sines.
    line.Prepare(0.0004, 0.37);
    // The direct sums below run to k = 200, so a table cut off earlier would differ from them. At
    // this blur the 200th harmonic is still damped only to exp(-2 * (0.2513)^2) = 0.88, so it does
    // count.
    ASSERT_EQ(line.Harmonics(), 200);
    for (double p : {0.0, 0.123, -0.77, 3.4567, 0.5})
    {
        double t, dp, ds, dd;
        line.Evaluate(p, t, dp, ds, dd);
        // The starting values are the k = 0 terms: the mean transmission is the duty itself, so
        // its derivative by the duty is 1 and the other two are 0.
        double et = 0.37, ep = 0, es = 0, ed = 1;
        for (int k = 1; k <= 200; ++k)
        {
            const double e = std::exp(-2 * std::pow(std::numbers::pi * k * 0.0004, 2));
            const double s = std::sin(k * std::numbers::pi * 0.37), c = std::cos(k * std::numbers::pi * 0.37);
            // cos(2 pi k p) of the phase's fraction, which is the same number without the rounding
            // of a large angle.
            const double fp = p - std::floor(p);
            const double ck = std::cos(2 * std::numbers::pi * k * fp), sk = std::sin(2 * std::numbers::pi * k * fp);
            // The series is duty + sum of 2 / (pi k) * e * sin(pi k duty) * cos(2 pi k p). The
            // three lines after this one are its term-by-term derivatives by phase, blur and duty;
            // for the blur, e contributes the factor -4 pi^2 k^2 sigma.
            et += 2 / std::numbers::pi * e * s / k * ck;
            ep += -4 * e * s * sk;
            es += -8 * std::numbers::pi * 0.0004 * e * k * s * ck;
            ed += 2 * e * c * ck;
        }
        EXPECT_NEAR(t, et, 1e-12) << p;
        // The derivative sums lose the 1 / k that keeps the value small, so with 200 weakly damped
        // harmonics they can be large. The tolerance grows with them and stays absolute below 1.
        EXPECT_NEAR(dp, ep, 1e-12 * std::max(1.0, std::abs(ep))) << p;
        EXPECT_NEAR(ds, es, 1e-12 * std::max(1.0, std::abs(es))) << p;
        EXPECT_NEAR(dd, ed, 1e-12 * std::max(1.0, std::abs(ed))) << p;
        // Exact equality is wanted: a value taken without derivatives must be the same double as
        // the one Evaluate delivers with them.
        EXPECT_EQ(t, line.Value(p));
    }
    // Derivatives against central differences.
    const double h = 1e-6;
    // With h = 1e-6 the rounding error of a central difference is about 1e-16 / 1e-6 = 1e-10, and
    // the truncation error falls with h squared, so both stay well below the tolerance of 1e-6.
    for (double sigma : {0.03, 0.11, 0.3})
        for (double duty : {0.2, 0.5, 0.71})
            for (double p : {0.05, 0.31, -0.6})
            {
                double t, dp, ds, dd;
                line.Prepare(sigma, duty);
                line.Evaluate(p, t, dp, ds, dd);
                EXPECT_NEAR(dp, (line.Value(p + h) - line.Value(p - h)) / (2 * h), 1e-6 * std::max(1.0, std::abs(dp)));
                // Blur and duty are fixed by Prepare, so shifting either needs two further tables.
                // The phase is an argument of Value and can be shifted on the first one.
                TLineProfileTable a, b;
                a.Prepare(sigma + h, duty);
                b.Prepare(sigma - h, duty);
                EXPECT_NEAR(ds, (a.Value(p) - b.Value(p)) / (2 * h), 1e-6 * std::max(1.0, std::abs(ds)));
                a.Prepare(sigma, duty + h);
                b.Prepare(sigma, duty - h);
                EXPECT_NEAR(dd, (a.Value(p) - b.Value(p)) / (2 * h), 1e-6 * std::max(1.0, std::abs(dd)));
            }
}

// Rebuilds the whole normal matrix and its right-hand side from residuals alone, so a wrong
// analytic derivative of any parameter shows up in its row and column.
TEST(RonchiFit, JacobianAgreesWithCentralDifferences)
{
    const TFitFixture& f = Fixture();
    TFitContext c = BuildFitContext(f.Noisy, f.Options);
    FreeAll(c);
    int32_t freeCount = 0;
    const TIntArray index = BuildFreeIndex(c, freeCount);
    // With all parameters free, position q in the normal equations is also position q in the
    // parameter vector. The loops below use q for both.
    ASSERT_EQ(freeCount, ParamCount(c));
    const TParams point = f.Vector("point");
    // J^T J and J^T r against the Jacobian columns formed by central differences.
    TDoubleVector r0, jtr;
    TDoubleMatrix jtj;
    EvaluateResiduals(c, point, true, index, r0, jtj, jtr, -1);
    // The columns cover the pixel rows alone. No prior weight is set on this context, so the prior
    // rows must add nothing to the matrix being checked.
    std::vector<TDoubleVector> columns(size_t(freeCount), TDoubleVector(size_t(c.PixelCount), 0.0));
    for (int32_t q = 0; q < freeCount; ++q)
    {
        // The step is relative for large parameters and absolute for small ones: 1e-4 for a value
        // of 100, 1e-6 for a value of 0.01.
        const double h = 1e-6 * std::max(1.0, std::abs(point[size_t(q)]));
        TParams a = point, b = point;
        a[size_t(q)] += h;
        b[size_t(q)] -= h;
        TDoubleVector ra, rb, unusedR;
        TDoubleMatrix unusedM;
        // Without the derivative flag an empty free index is enough, and just the residuals are
        // used.
        EvaluateResiduals(c, a, false, {}, ra, unusedM, unusedR, -1);
        EvaluateResiduals(c, b, false, {}, rb, unusedM, unusedR, -1);
        for (int32_t j = 0; j < c.PixelCount; ++j)
            columns[size_t(q)][size_t(j)] = (ra[size_t(j)] - rb[size_t(j)]) / (2 * h);
    }
    for (int32_t q = 0; q < freeCount; ++q)
    {
        double dot = 0;
        for (int32_t j = 0; j < c.PixelCount; ++j)
            dot += columns[size_t(q)][size_t(j)] * r0[size_t(j)];
        // jtr holds the negative of J^T r, the right-hand side that makes the solution of the
        // normal equations the step itself. Changing that sign in one place would send the
        // optimiser uphill.
        EXPECT_LT(std::abs(-jtr[size_t(q)] - dot), 1e-6 * std::max(1.0, std::abs(dot))) << "parameter " << q;
        for (int32_t o = 0; o < freeCount; ++o)
        {
            double n = 0;
            for (int32_t j = 0; j < c.PixelCount; ++j)
                n += columns[size_t(q)][size_t(j)] * columns[size_t(o)][size_t(j)];
            // The square root is the largest size the entry (q, o) can have by the Cauchy-Schwarz
            // inequality, so the error is measured against that. The comparison is strict, so a
            // parameter without effect at this point, with a 0 on the diagonal, would fail it.
            EXPECT_LT(std::abs(jtj[q][o] - n), 1e-6 * std::sqrt(jtj[q][q] * jtj[o][o])) << q << "," << o;
        }
    }
}

TEST(RonchiFit, NormalEquationsWithPriorsEqualTheDenseJacobian)
{
    const TFitFixture& f = Fixture();
    TFitContext c = BuildFitContext(f.Clean, f.Options);
    FreeAll(c);
    // The weights are set by hand to the values stored with the reference, in the order position,
    // angle, same position, so that the prior rows take part in the comparison.
    c.PositionWeight = f.Json.at("weights")[0];
    c.AngleWeight = f.Json.at("weights")[1];
    c.SamePositionWeight = f.Json.at("weights")[2];
    int32_t freeCount = 0;
    const TIntArray index = BuildFreeIndex(c, freeCount);
    TDoubleVector r, jtr;
    TDoubleMatrix jtj;
    // The cost is the plain sum of squares over the pixel and prior rows, without a factor of one
    // half.
    const double cost = EvaluateResiduals(c, f.Vector("point"), true, index, r, jtj, jtr, -1);
    const TDoubleImage er = testing::ReadPlane(f.Dir + "fit_residuals.f64");
    const TDoubleImage ejtj = testing::ReadPlane(f.Dir + "fit_jtj.f64");
    const TDoubleImage ejtr = testing::ReadPlane(f.Dir + "fit_jtr.f64");
    ASSERT_EQ(er.Width(), c.ResidualCount);
    double ecost = 0;
    for (int32_t j = 0; j < c.ResidualCount; ++j)
    {
        EXPECT_NEAR(r[size_t(j)], er[0][j], 1e-12) << j;
        ecost += er[0][j] * er[0][j];
    }
    EXPECT_LT(Relative(cost, ecost), 1e-12);
    ASSERT_EQ(jtj.Width(), ejtj.Width());
    double scale = 0;
    for (double v : ejtj.Values())
        scale = std::max(scale, std::abs(v));
    for (int32_t a = 0; a < freeCount; ++a)
    {
        // Each entry is compared relative to its own size, but not below 1e-6 of the largest
        // entry. With a largest entry of 1e6, a reference of 0 allows an error of 1e-9 * 1 = 1e-9.
        for (int32_t b = 0; b < freeCount; ++b)
            EXPECT_LE(std::abs(jtj[a][b] - ejtj[a][b]), 1e-9 * std::max(std::abs(ejtj[a][b]), 1e-6 * scale))
                << a << "," << b;
        EXPECT_LE(std::abs(-jtr[size_t(a)] - ejtr[0][a]), 1e-9 * std::max(std::abs(ejtr[0][a]), 1e-9)) << a;
    }
}

// Evaluates once and then fits for up to five iterations with 1 and with 8 threads. The fit
// amplifies tiny differences, because each step starts from the result of the one before.
TEST(RonchiFit, ThreadCountDoesNotChangeAnyFigure)
{
    const TFitFixture& f = Fixture();
    struct TRun
    {
        double Cost = 0;
        TDoubleVector Residuals, Jtr;
        TDoubleMatrix Jtj;
        TParams Params;
        double Final = 0;
        int32_t Iterations = 0;
    };
    auto run = [&](const char* threads)
    {
        orvo::testing::TScopedEnv env("RONCHI_THREADS", threads);
        // The reset has to follow the change of the variable. Otherwise a count already in use
        // could stay in force and both runs would compare the same number of threads.
        ResetRonchiThreadCount();
        TRun out;
        TFitContext c = BuildFitContext(f.Noisy, f.Options);
        FreeAll(c);
        int32_t freeCount = 0;
        out.Cost = EvaluateResiduals(c, f.Vector("point"), true, BuildFreeIndex(c, freeCount), out.Residuals, out.Jtj,
                                     out.Jtr, -1);
        out.Params = f.Json.at("scipy").at("start").get<TParams>();
        out.Final = LevenbergMarquardt(c, out.Params, 5, {-1, -1}, out.Iterations);
        // Keeps the count used by this run from carrying over into the next run or a later test.
        ResetRonchiThreadCount();
        return out;
    };
    const TRun one = run("1");
    const TRun eight = run("8");
    // Exact equality throughout. Floating-point addition depends on its order, so partial sums
    // have to be split and joined in a way that does not follow the number of threads.
    EXPECT_EQ(one.Cost, eight.Cost);
    EXPECT_EQ(one.Residuals, eight.Residuals);
    EXPECT_TRUE(one.Jtj == eight.Jtj);
    EXPECT_EQ(one.Jtr, eight.Jtr);
    EXPECT_EQ(one.Params, eight.Params);
    EXPECT_EQ(one.Final, eight.Final);
    EXPECT_EQ(one.Iterations, eight.Iterations);
}

// One image, or two, each at its own entered distance.
TFitContext BoundsContext(std::initializer_list<double> distances)
{
    // The flat 5 x 5 images are placeholders: the clamping tests use the parameter layout and the
    // entered distances, not the intensities.
    TRonchiObservations obs;
    for (double z : distances)
    {
        TRonchiObservation o;
        o.Image = TDoubleImage(5, 5, 0.5);
        o.Mask = TByteMask(5, 5, 1);
        o.Pupil = DefaultPupilGeometry(5);
        o.Grating.Distance = z;
        obs.push_back(std::move(o));
    }
    return BuildFitContext(obs, DefaultFitOptions());
}

TEST(RonchiFit, ClampParametersBounds)
{
    // One image on each side of focus and at different distances, so limits derived from the
    // distance differ between the two and both signs occur.
    const TFitContext c = BoundsContext({-2.0, 3.0});
    const int32_t b0 = ImageParamBase(c, 0), b1 = ImageParamBase(c, 1);
    const int32_t dz = CommonDistanceParam(c), dphi = CommonAngleParam(c);
    struct Case
    {
        const char* what;
        int32_t param;
        double value;
        double expected;
    };
    // Distance corrections are limited to 30 % of the entered distance: 0.3 * 2 = 0.6 for image 0
    // and 0.3 * 3 = 0.9 for image 1. The common shift acts on both and gets the smaller limit,
    // 0.6. The rotation limit is 15 degrees, 0.2618 in radians.
    const Case cases[] = {
        {"blur low", b0 + ipBlur, 0.0, 0.02},
        {"blur high", b0 + ipBlur, 0.9, 0.45},
        {"duty low", b1 + ipDuty, 0.1, 0.15},
        {"duty high", b1 + ipDuty, 0.95, 0.85},
        {"veil low", b0 + ipVeil, -2, -0.9},
        {"veil high", b0 + ipVeil, 40, 30},
        {"contrast", b0 + ipContrast, 0.01, 0.05},
        {"contrast negative", b0 + ipContrast, -3, 0.05},
        {"contrast kept", b0 + ipContrast, 0.06, 0.06},
        {"dz image 0", b0 + ipDistance, 1.0, 0.6},
        {"dz image 0 low", b0 + ipDistance, -1.0, -0.6},
        {"dz image 1", b1 + ipDistance, 1.0, 0.9},
        {"common dz", dz, 1.0, 0.6},
        {"common dz low", dz, -1.0, -0.6},
        {"rotation", dphi, 0.3, 0.2617993877991494},
        {"rotation low", dphi, -15.1 * std::numbers::pi / 180, -0.2617993877991494},
        {"rotation kept", dphi, 14.9 * std::numbers::pi / 180, 14.9 * std::numbers::pi / 180},
        {"offset free of bounds", b0 + ipOffset, -7, -7},
    };
    for (const Case& k : cases)
    {
        TParams p(size_t(ParamCount(c)), 0.0);
        // The other bounded parameters get values inside their ranges, so each case has one value
        // at most that needs clamping.
        p[size_t(b0 + ipBlur)] = p[size_t(b1 + ipBlur)] = 0.1;
        p[size_t(b0 + ipDuty)] = p[size_t(b1 + ipDuty)] = 0.5;
        p[size_t(b0 + ipContrast)] = p[size_t(b1 + ipContrast)] = 1;
        p[size_t(k.param)] = k.value;
        // These signs agree with the entered sides, so the rule about crossing focus does not
        // interfere with the plain limits.
        ClampParameters(c, p, {-1, 1});
        EXPECT_NEAR(p[size_t(k.param)], k.expected, 1e-15) << k.what;
    }
    // No image crosses focus: with the signs the other way round, each image is held at 5 %
    // of its entered distance on the sign's side.
    TParams p(size_t(ParamCount(c)), 0.0);
    // Reaching +0.1 mm from -2 mm takes a total shift of 2.1. The common part gives 0.6 at most,
    // so the image's own correction must be at least 1.5: the required side takes precedence over
    // the 0.6 limit.
    p[size_t(dz)] = 0.5;
    ClampParameters(c, p, {1, -1});
    EXPECT_NEAR(-2.0 + p[size_t(dz)] + p[size_t(b0 + ipDistance)], 0.1, 1e-12);
    EXPECT_NEAR(3.0 + p[size_t(dz)] + p[size_t(b1 + ipDistance)], -0.15, 1e-12);
    // A Signs array shorter than the images: the entered side holds for the rest.
    TParams q(size_t(ParamCount(c)), 0.0);
    ClampParameters(c, q, {});
    // With the entered side used as the default nothing has to move. Were a missing sign read as
    // positive, image 0 would be pushed across focus.
    EXPECT_EQ(q[size_t(b0 + ipDistance)], 0);
    // An image 2 mm before focus never gets above -0.1 mm, whatever the shifts.
    const TFitContext one = BoundsContext({-2.0});
    // Even the largest pair, 5.0 and 3.0, is first cut to 0.6 each, which leaves -2 + 0.6 + 0.6 =
    // -0.8 mm.
    for (double shift : {0.0, 0.6, 5.0})
        for (double own : {0.0, 0.6, 3.0})
        {
            TParams s(size_t(ParamCount(one)), 0.0);
            s[size_t(CommonDistanceParam(one))] = shift;
            s[size_t(ImageParamBase(one, 0) + ipDistance)] = own;
            ClampParameters(one, s, {-1});
            const double eff = -2.0 + s[size_t(CommonDistanceParam(one))] + s[size_t(ImageParamBase(one, 0) + 1)];
            EXPECT_LE(eff, -0.1 + 1e-12);
            EXPECT_LE(std::abs(s[size_t(ImageParamBase(one, 0) + ipDistance)]), 0.6 + 1e-12);
        }
}

TEST(RonchiFit, FreeParametersAndPriorWeights)
{
    const TFitFixture& f = Fixture();
    // One row holds the options, the free flags expected from them, and whether the equal-distance
    // prior gets a weight.
    struct Case
    {
        const char* what;
        int images;
        bool positionFree, angleFree;
        double positionTol, sameTol;
        bool fitLineBlur;
        bool expectDz, expectDphi, expectOwnDz, expectOwnDphi, expectBlur;
        bool samePrior;
    };
    // An own distance correction is free when a position tolerance or PositionFree permits it and
    // there is more than one image; a single image's correction would duplicate the common one.
    // PositionFree and AngleFree hold the common parameter and free the own ones. The
    // equal-distance prior needs a tolerance below PositionTol, so 0.02 against 0.02 switches it
    // off.
    const Case cases[] = {
        {"defaults", 2, false, false, 0.02, 0.002, true, true, true, true, true, true, true},
        // The weight is set; with one image no pair exists to carry it.
        {"one image", 1, false, false, 0.02, 0.002, true, true, true, false, false, true, true},
        {"tolerance 0", 2, false, false, 0.0, 0.002, true, true, true, false, true, true, false},
        {"position free", 2, true, false, 0.0, 0.002, true, false, true, true, true, true, false},
        {"angle free", 2, false, true, 0.02, 0.002, false, true, false, true, true, false, true},
        {"same tolerance too big", 2, false, false, 0.02, 0.02, true, true, true, true, true, true, false},
    };
    for (const Case& k : cases)
    {
        TRonchiFitOptions o = f.Options;
        o.PositionFree = k.positionFree;
        o.AngleFree = k.angleFree;
        o.PositionTol = k.positionTol;
        o.SamePositionTol = k.sameTol;
        o.FitLineBlur = k.fitLineBlur;
        TRonchiObservations obs;
        for (int i = 0; i < k.images; ++i)
        {
            TRonchiObservation copy(f.Noisy[size_t(i)]);
            obs.push_back(std::move(copy));
        }
        TFitContext c = BuildFitContext(obs, o);
        // The list has one entry per mode. Its third is false so that a held mode can be told
        // apart from the free ones around it.
        SetFreeParameters(c, obs, o, {true, true, false, true, true}, true, true, true);
        const int32_t b = ImageParamBase(c, 0);
        EXPECT_TRUE(c.Free[0] && c.Free[1] && !c.Free[2] && c.Free[3]) << k.what;
        EXPECT_EQ(c.Free[size_t(CommonDistanceParam(c))], k.expectDz) << k.what;
        EXPECT_EQ(c.Free[size_t(CommonAngleParam(c))], k.expectDphi) << k.what;
        EXPECT_EQ(c.Free[size_t(b + ipDistance)], k.expectOwnDz) << k.what;
        EXPECT_EQ(c.Free[size_t(b + ipAngle)], k.expectOwnDphi) << k.what;
        EXPECT_EQ(c.Free[size_t(b + ipBlur)], k.expectBlur) << k.what;
        EXPECT_TRUE(c.Free[size_t(b + ipOffset)] && c.Free[size_t(b + ipDark)] && c.Free[size_t(b + ipContrast)]);
        EXPECT_TRUE(c.Free[size_t(b + ipVeil)]) << k.what; // the fixture's images show a veil
        // The weights: one tolerance costs one pixel residual of the first-stage rms.
        const TParams truth = f.Vector("truth");
        // Cutting off the tail fits the vector to one image, because the blocks of the later
        // images stand at the end.
        TParams p(truth.begin(), truth.begin() + ParamCount(c));
        SetPriorWeights(c, p, o);
        TDoubleVector r, jtr;
        TDoubleMatrix jtj;
        // The weights were set just before, but they change the prior rows alone. The pixel rows
        // used for the rms below are the same as they were without weights.
        EvaluateResiduals(c, p, false, {}, r, jtj, jtr, -1);
        // For an rms of 0.01 and a tolerance of 0.02 the position weight is 0.5, so a correction
        // of exactly 0.02 adds a residual of 0.01, as much as a typical pixel.
        const double w = std::max(std::sqrt(PixelCost(c, r) / c.PixelCount), 0.005);
        EXPECT_DOUBLE_EQ(c.PositionWeight, k.positionFree || k.positionTol <= 0 ? 0 : w / k.positionTol) << k.what;
        EXPECT_EQ(c.SamePositionWeight > 0, k.samePrior) << k.what;
        if (k.samePrior)
        {
            EXPECT_DOUBLE_EQ(c.SamePositionWeight, w / k.sameTol);
        }
        // The tolerance is given in degrees and the angle parameters are in radians, so it is
        // converted before the division.
        EXPECT_DOUBLE_EQ(c.AngleWeight, k.angleFree ? 0 : w / (0.5 * std::numbers::pi / 180)) << k.what;
        // Only the second image, at the first one's entered distance, carries the equal prior.
        if (k.images == 2)
        {
            EXPECT_EQ(c.SameDistanceOf, (TIntArray{-1, 0}));
        }
    }
    // Geometry and photometry held: no distance, angle or line-shape parameter is free.
    TFitContext c = BuildFitContext(f.Noisy, f.Options);
    SetFreeParameters(c, f.Noisy, f.Options, {}, false, false, false);
    int32_t freeCount = 0;
    BuildFreeIndex(c, freeCount);
    // The empty list frees no mode, and with the three switches off, three parameters per image
    // are left.
    EXPECT_EQ(freeCount, 3 * 2);
    // The weight's floor of 0.005 on a perfect fit.
    c = BuildFitContext(f.Clean, f.Options);
    SetPriorWeights(c, f.Vector("truth"), f.Options);
    // At the truth the noise-free residuals are practically 0. Without the floor the weight would
    // vanish with them and the prior would hold nothing; with it the weight is 0.25.
    EXPECT_NEAR(c.PositionWeight, 0.005 / 0.02, 1e-9);
}

// Levenberg-Marquardt on the clean images from a start near the truth: per-image distance and
// angle corrections fixed (with two images they trade against the common ones).
TFitContext NearTruthContext(const TRonchiObservations& obs, const TRonchiFitOptions& o)
{
    TFitContext c = BuildFitContext(obs, o);
    FreeAll(c);
    // Adding d to the common distance and subtracting d from both own corrections leaves the
    // effective distances as they were, and the angles behave alike. No prior weight is set here,
    // so with all of them free the solution would not be unique.
    for (int32_t i = 0; i < c.ImageCount; ++i)
    {
        c.Free[size_t(ImageParamBase(c, i) + ipDistance)] = false;
        c.Free[size_t(ImageParamBase(c, i) + ipAngle)] = false;
    }
    return c;
}

TEST(RonchiFit, LevenbergMarquardtRecoversNoiseFreeTruth)
{
    const TFitFixture& f = Fixture();
    TRonchiProgress progress;
    TRonchiFitOptions o = f.Options;
    // The options keep a pointer to the local progress object, so it has to outlive the calls that
    // use this context.
    o.Progress = &progress;
    const TFitContext c = NearTruthContext(f.Clean, o);
    const TParams truth = f.Vector("truth");
    TParams p = f.Json.at("scipy").at("start").get<TParams>();
    int32_t iterations = 0;
    const double cost = LevenbergMarquardt(c, p, 80, {-1, -1}, iterations);
    // Noise-free images can be matched exactly, so the remaining cost has to be close to 0 and not
    // just small compared with the start.
    EXPECT_LT(cost, 1e-12);
    EXPECT_GT(iterations, 1);
    for (int32_t m = 0; m < c.ModeCount; ++m)
        EXPECT_NEAR(p[size_t(m)], truth[size_t(m)], 0.05) << "mode " << m;
    EXPECT_NEAR(p[size_t(CommonDistanceParam(c))], truth[size_t(CommonDistanceParam(c))], 1e-5);
    EXPECT_NEAR(p[size_t(CommonAngleParam(c))], truth[size_t(CommonAngleParam(c))], 1e-5);
    for (int32_t i = 0; i < c.ImageCount; ++i)
        EXPECT_NEAR(p[size_t(ImageParamBase(c, i))], truth[size_t(ImageParamBase(c, i))], 1e-5) << i;
    std::string text;
    int32_t done, total, jobsDone, jobsTotal;
    progress.GetState(text, done, total, jobsDone, jobsTotal);
    // The units reported are the iteration limit times the image count, 80 * 2 = 160, however
    // early the run converges. A total announced beforehand is therefore reached.
    EXPECT_EQ(done, 80 * 2);
}

// Starts from the same vector as the stored scipy solution. Costs are compared and not parameters,
// since with noise the optimum is not the truth.
TEST(RonchiFit, LevenbergMarquardtAgainstScipyWithNoise)
{
    const TFitFixture& f = Fixture();
    const TFitContext c = NearTruthContext(f.Noisy, f.Options);
    TParams p = f.Json.at("scipy").at("start").get<TParams>();
    int32_t iterations = 0;
    const double cost = LevenbergMarquardt(c, p, 80, {-1, -1}, iterations);
    const double scipy = f.Json.at("scipy").at("cost");
    RecordProperty("cost", std::to_string(cost));
    RecordProperty("scipy_cost", std::to_string(scipy));
    std::cout << "Levenberg-Marquardt cost " << cost << " (" << iterations << " iterations), scipy " << scipy << "\n";
    // One-sided: a lower cost passes, and a higher one may exceed scipy's by one part in a
    // million.
    EXPECT_LE(cost, scipy * (1 + 1e-6));
}

TEST(RonchiFit, LevenbergMarquardtExitPaths)
{
    const TFitFixture& f = Fixture();
    const TParams start = f.Json.at("scipy").at("start").get<TParams>();
    // Picks the finished units out of the progress state, the figure that must come out right on
    // each way out of the optimiser.
    auto done = [](const TRonchiProgress& p)
    {
        std::string text;
        int32_t d, total, jd, jt;
        p.GetState(text, d, total, jd, jt);
        return d;
    };
    // A stop before the start: the largest Double, every unit reported, nothing changed.
    {
        TRonchiProgress progress;
        progress.RequestStop();
        TRonchiFitOptions o = f.Options;
        o.Progress = &progress;
        const TFitContext c = NearTruthContext(f.Noisy, o);
        TParams p = start;
        // The start value of -1 shows that the count is written even when no iteration runs.
        int32_t iterations = -1;
        EXPECT_EQ(LevenbergMarquardt(c, p, 7, {-1, -1}, iterations), kLargest);
        EXPECT_EQ(iterations, 0);
        // 7 iterations times 2 images: the units of work that was skipped count as finished.
        EXPECT_EQ(done(progress), 14);
    }
    // A limit of 0 or below: the start's cost, no unit for a negative limit.
    for (int32_t limit : {0, -4})
    {
        TRonchiProgress progress;
        TRonchiFitOptions o = f.Options;
        o.Progress = &progress;
        const TFitContext c = NearTruthContext(f.Noisy, o);
        TParams p = start;
        int32_t iterations = -1;
        const double cost = LevenbergMarquardt(c, p, limit, {-1, -1}, iterations);
        EXPECT_EQ(iterations, 0);
        // Equal to the last bit, so the parameters were neither stepped nor clamped to other
        // values. A limit of -4 must not turn into -8 units.
        EXPECT_EQ(cost, TrialCost(c, p));
        EXPECT_EQ(done(progress), 0);
    }
    // The acceptance rules, on a free veil of image 0 whose contrast gradients are 0: its
    // column is 0, so the step is 0 and the trial's cost equals the cost. An equal cost is
    // rejected: one iteration, nothing changed, every unit reported.
    {
        TRonchiProgress progress;
        TRonchiFitOptions o = f.Options;
        o.Progress = &progress;
        TFitContext c = BuildFitContext(f.Noisy, o);
        const int32_t b = ImageParamBase(c, 0);
        // BuildFitContext leaves all parameters held, so this is the one free parameter of the
        // run.
        c.Free[size_t(b + ipVeil)] = true;
        TParams p = f.Vector("truth");
        p[size_t(b + ipGradientX)] = p[size_t(b + ipGradientY)] = p[size_t(b + ipGradientR)] = 0;
        const TParams before = p;
        int32_t iterations = 0;
        EXPECT_EQ(LevenbergMarquardt(c, p, 9, {-1, -1}, iterations), TrialCost(c, before));
        EXPECT_EQ(iterations, 1);
        EXPECT_EQ(p, before);
        EXPECT_EQ(done(progress), 18);
    }
    // A first accepted step that gains less than 1e-10 of the cost ends the run after that
    // iteration: the dark level of image 0 a hair away from its optimum.
    {
        TFitContext c = BuildFitContext(f.Noisy, f.Options);
        const int32_t b = ImageParamBase(c, 0);
        c.Free[size_t(b + ipDark)] = true;
        // Begins at scipy's solution and first runs with the dark level alone free, so that p ends
        // at the optimum along this one parameter.
        TParams p = f.Json.at("scipy").at("params").get<TParams>();
        int32_t iterations = 0;
        LevenbergMarquardt(c, p, 9, {-1, -1}, iterations);
        const TParams optimum = p;
        const double best = TrialCost(c, optimum);
        // Near a minimum the cost grows with the square of the shift, so a shift of 1e-9 raises it
        // by an amount of the order of 1e-18 times the curvature.
        p[size_t(b + ipDark)] += 1e-9;
        const double nudged = TrialCost(c, p);
        // Guards the premise of the case: the nudge must be visible in double precision and still
        // lie below the 1e-10 threshold.
        ASSERT_GT(nudged, best);
        ASSERT_LT(nudged - best, 1e-10 * nudged);
        const double cost = LevenbergMarquardt(c, p, 9, {-1, -1}, iterations);
        EXPECT_EQ(iterations, 1);
        EXPECT_LT(cost, nudged);
        // One iteration alone would also fit a rejected step. The changed parameter together with
        // the lower cost shows that the step was taken.
        EXPECT_NE(p[size_t(b + ipDark)], optimum[size_t(b + ipDark)] + 1e-9);
    }
    // No free parameter at all, and a NaN intensity (its cost is NaN, never improved on).
    {
        TFitContext c = BuildFitContext(f.Noisy, f.Options);
        TParams p = start;
        int32_t iterations = 0;
        EXPECT_EQ(LevenbergMarquardt(c, p, 5, {-1, -1}, iterations), TrialCost(c, start));
        // With nothing to solve for the run still counts one iteration, unlike a stop or a limit
        // of 0.
        EXPECT_EQ(iterations, 1);
        EXPECT_EQ(p, start);
        // The shared fixture must stay intact for the other tests, so the NaN goes into a copy.
        TRonchiObservations obs;
        for (const auto& o : f.Noisy)
            obs.push_back(TRonchiObservation(o));
        // The images are 49 x 49, so this is the central pixel.
        obs[0].Image[24][24] = kNaN;
        c = NearTruthContext(obs, f.Options);
        p = start;
        EXPECT_TRUE(std::isnan(LevenbergMarquardt(c, p, 5, {-1, -1}, iterations)));
        EXPECT_EQ(p, start);
    }
    // A stop from another thread at any moment of the run: whenever it lands, the run reports
    // exactly its units.
    for (int delayUs : {0, 300, 3000})
    {
        TRonchiProgress progress;
        TRonchiFitOptions o = f.Options;
        o.Progress = &progress;
        const TFitContext c = NearTruthContext(f.Noisy, o);
        TParams p = start;
        int32_t iterations = 0;
        platform::TThread stopper = platform::StartThread(
            [&]
            {
                std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
                progress.RequestStop();
            });
        LevenbergMarquardt(c, p, 40, {-1, -1}, iterations);
        // The thread refers to the progress object of this loop pass, so it must have ended before
        // that object goes out of scope.
        stopper.Join();
        // 40 iterations times 2 images. Cost and parameters are left unchecked, since they depend
        // on the moment at which the stop arrives.
        EXPECT_EQ(done(progress), 80) << delayUs;
    }
}

TEST(RonchiFit, ModeDiagnosticsAgainstNumpy)
{
    const TFitFixture& f = Fixture();
    TFitContext c = BuildFitContext(f.Noisy, f.Options);
    // The errors of a mode depend on which other parameters are free beside it, so the flags must
    // be the very set the reference was computed with.
    c.Free.assign(size_t(ParamCount(c)), false);
    for (int32_t q : f.Json.at("scipy").at("free").get<TIntArray>())
        c.Free[size_t(q)] = true;
    TDoubleVector inflation, sigma;
    double corr = 0;
    bool ok = false;
    ModeDiagnostics(c, f.Json.at("scipy").at("params").get<TParams>(), inflation, sigma, corr, ok);
    ASSERT_TRUE(ok);
    const auto& d = f.Json.at("diagnostics");
    for (int32_t m = 0; m < c.ModeCount; ++m)
    {
        EXPECT_LT(Relative(sigma[size_t(m)], d.at("sigma")[size_t(m)].get<double>()), 1e-6) << m;
        EXPECT_LT(Relative(inflation[size_t(m)], d.at("inflation")[size_t(m)].get<double>()), 1e-6) << m;
    }
    EXPECT_LT(Relative(corr, d.at("max_correlation").get<double>()), 1e-6);
    // A fixed mode has no figures.
    c.Free[1] = false;
    ModeDiagnostics(c, f.Json.at("scipy").at("params").get<TParams>(), inflation, sigma, corr, ok);
    // The output vectors are reused from the call before and held non-zero figures, so the zeros
    // also show that old results are overwritten.
    EXPECT_EQ(inflation[1], 0);
    EXPECT_EQ(sigma[1], 0);

    // A mode listed twice: the diagonal regularisation (1 + 1e-10) keeps the matrix invertible,
    // and the two copies come out with an inflation of the order of 1e9.
    TRonchiFitOptions twice = f.Options;
    // Modes 0 and 1 are both (2,2), so their Jacobian columns are identical. For such a pair,
    // scaled to a unit diagonal, the inverse has a diagonal of about 1 / (2 * 1e-10) = 5e9.
    twice.ModeN = {2, 2, 3};
    twice.ModeM = {2, 2, 1};
    TFitContext s = NearTruthContext(f.Noisy, twice);
    TParams p(size_t(ParamCount(s)), 0.0);
    for (int32_t i = 0; i < s.ImageCount; ++i)
    {
        const int32_t b = ImageParamBase(s, i);
        p[size_t(b + ipContrast)] = 0.8;
        p[size_t(b + ipBlur)] = 0.1;
        p[size_t(b + ipDuty)] = 0.5;
        // With all gradients at 0 the veil would have no effect and its column would vanish, as in
        // the acceptance case of the exit path test.
        p[size_t(b + ipGradientX)] = 0.05;
    }
    p[0] = 10;
    ModeDiagnostics(s, p, inflation, sigma, corr, ok);
    EXPECT_TRUE(ok);
    EXPECT_GT(inflation[0], 1e8);
    EXPECT_GT(inflation[1], 1e8);
    // The third mode is not part of the duplicate pair, and its figure has to stay moderate beside
    // the two huge ones.
    EXPECT_LT(inflation[2], 1e3);
    // A normal matrix that cannot be inverted (a NaN parameter spoils every pivot): every free
    // mode gets the largest Double as inflation and no sigma. (The regularised diagonal keeps
    // a merely rank-deficient matrix invertible, as above.)
    s = NearTruthContext(f.Noisy, f.Options);
    // A held mode keeps its inflation of 0 even when the inversion fails, so the largest Double
    // marks free modes alone.
    s.Free[2] = false;
    TParams spoilt = f.Vector("truth");
    spoilt[size_t(ImageParamBase(s, 0) + ipContrast)] = kNaN;
    ModeDiagnostics(s, spoilt, inflation, sigma, corr, ok);
    EXPECT_FALSE(ok);
    for (int32_t m = 0; m < s.ModeCount; ++m)
    {
        EXPECT_EQ(inflation[size_t(m)], m == 2 ? 0 : kLargest) << m;
        EXPECT_EQ(sigma[size_t(m)], 0) << m;
    }
}

TEST(RonchiFit, BadInputGivesDefinedResults)
{
    const TFitFixture& f = Fixture();
    // An image with an empty mask has no pixel; mask and image of different sizes read only
    // their overlap.
    TRonchiObservations obs;
    obs.push_back(TRonchiObservation(f.Noisy[0]));
    obs.push_back(TRonchiObservation(f.Noisy[1]));
    obs[1].Mask = TByteMask(3, 3, 0);
    obs[0].Mask = TByteMask(60, 70, 1);
    const TFitContext c = BuildFitContext(obs, f.Options);
    EXPECT_EQ(c.Images[1].Pixels.size(), 0u);
    // The mask of 60 x 70 is larger than the 49 x 49 image, and the image bounds the overlap: 2401
    // pixels, with none from the second image.
    EXPECT_EQ(c.PixelCount, 49 * 49);
    EXPECT_TRUE(std::isfinite(TrialCost(c, f.Vector("truth"))));
    // Image 1 exists but has no pixels, and image 7 does not exist. Both cost 0, so a caller
    // cannot tell the two cases apart by this figure.
    EXPECT_EQ(ImageCost(c, f.Vector("truth"), 1), 0.0);
    EXPECT_EQ(ImageCost(c, f.Vector("truth"), 7), 0.0);
    // A short parameter vector reads as zeros instead of beyond its end; a short free index
    // frees nothing.
    TDoubleVector r, jtr;
    TDoubleMatrix jtj;
    EvaluateResiduals(c, {1.0}, true, {0}, r, jtj, jtr, -1);
    // The residuals keep their full length although a single parameter was given.
    EXPECT_EQ(int32_t(r.size()), c.ResidualCount);
    EXPECT_EQ(jtj.Width(), 0);
    // Solving: singular and NaN pivots fail.
    TDoubleVector x;
    // The zero matrix has no usable pivot, the NaN matrix has one that fails ordinary comparisons,
    // and the 2 x 3 matrix is not square. All three must be reported through the return value.
    EXPECT_FALSE(SolveRonchiSystem(TDoubleMatrix(2, 2, 0.0), {1, 1}, x));
    TDoubleMatrix a(2, 2, 1.0);
    a[0][0] = kNaN;
    EXPECT_FALSE(SolveRonchiSystem(a, {1, 1}, x));
    EXPECT_FALSE(SolveRonchiSystem(TDoubleMatrix(2, 3, 1.0), {1, 1}, x));
    // The matrix is now [[2, 1], [1, 3]]. With x = (1, 1) it gives 2 + 1 = 3 and 1 + 3 = 4, the
    // right-hand side below.
    a[0][0] = 2;
    a[1][1] = 3;
    ASSERT_TRUE(SolveRonchiSystem(a, {3, 4}, x));
    EXPECT_NEAR(x[0], 1, 1e-15);
    EXPECT_NEAR(x[1], 1, 1e-15);
}

// ---- Per-image diagnostics ----------------------------------------------------------------------

TEST(RonchiFitDiagnostics, LineProfileResidualEqualsNumpy)
{
    const TFitFixture& f = Fixture();
    const TFitContext c = BuildFitContext(f.Noisy, f.Options);
    const TParams best = f.Json.at("scipy").at("params").get<TParams>();
    TDoubleVector r, jtr;
    TDoubleMatrix jtj;
    // LineProfileResidual is handed these residuals, so they must come from the same context and
    // parameters as the call that uses them.
    EvaluateResiduals(c, best, false, {}, r, jtj, jtr, -1);
    TDoubleVector phases, cleaned;
    const double result = LineProfileResidual(c, best, 0, 0, r, &phases, &cleaned);
    EXPECT_NEAR(result, f.Json.at("profile_residual").get<double>(), 1e-12);
    // Row 0 holds the phases and row 1 the cleaned residuals, one column per pixel of image 0.
    const TDoubleImage expected = testing::ReadPlane(f.Dir + "fit_profile.f64");
    ASSERT_EQ(expected.Width(), int32_t(phases.size()));
    for (size_t j = 0; j < phases.size(); ++j)
    {
        ASSERT_NEAR(phases[j], expected[0][j], 1e-12) << j;
        ASSERT_NEAR(cleaned[j], expected[1][j], 1e-12) << j;
    }
    // Without the optional lists, and for an image whose residuals start later.
    EXPECT_EQ(LineProfileResidual(c, best, 0, 0, r, nullptr, nullptr), result);
    // The residuals of image 1 start after the pixels of image 0. An offset of 0 would pair image
    // 1 with the residuals of image 0.
    const int32_t second = int32_t(c.Images[0].Pixels.size());
    const double other = LineProfileResidual(c, best, 1, second, r, nullptr, nullptr);
    EXPECT_GT(other, 0.005);
    EXPECT_LT(other, 0.012);
    // No pixel, no image, residuals too short: 0.
    EXPECT_EQ(LineProfileResidual(c, best, 5, 0, r, nullptr, nullptr), 0.0);
    // Starting at PixelCount leaves just the six residuals behind the pixels, far fewer than image
    // 1 needs.
    EXPECT_EQ(LineProfileResidual(c, best, 1, c.PixelCount, r, nullptr, nullptr), 0.0);
}

// Feeds in a residual that is purely a change of line shape, scaled by each pixel's contrast.
// Removing the mean profile must leave nothing but rounding.
TEST(RonchiFitDiagnostics, AResidualOfTheLineShapeIsRemoved)
{
    const TFitFixture& f = Fixture();
    const TFitContext c = BuildFitContext(f.Clean, f.Options);
    const TParams truth = f.Vector("truth");
    // r_j = C_j * g(bin of the phase fraction): a different line shape explains all of it.
    TDoubleVector r(size_t(c.ResidualCount), 0.0);
    for (size_t j = 0; j < c.Images[0].Pixels.size(); ++j)
    {
        double p, contrast;
        PixelPhaseAndContrast(c, truth, 0, int32_t(j), p, contrast);
        // The phase fraction falls into one of 64 bins: p = 1.27 gives 0.27 * 64 = 17.28, so bin
        // 17. Subtracting the floor makes negative phases work too: -0.25 becomes 0.75 and lands
        // in bin 48.
        const double bin = std::floor((p - std::floor(p)) * 64);
        // The sine is taken at the bin's centre, so it is constant within a bin. Taken at p itself
        // it would vary inside the bin, and a profile with one value per bin could not remove all
        // of it.
        r[j] = contrast * 0.03 * std::sin(2 * std::numbers::pi * (bin + 0.5) / 64);
    }
    EXPECT_LT(LineProfileResidual(c, truth, 0, 0, r, nullptr, nullptr), 1e-15);
}

// A square pupil of `size` pixels with a smooth phase field and the noise of a seeded generator.
struct TNoiseCase
{
    TByteMask Mask;
    // These lists, and Rows below, have one entry per set mask pixel in row-by-row order. The mask
    // is what ties an entry to its place in the image.
    TDoubleVector Phases, Cleaned, Model;
    TDoubleVector Rows;
};

TNoiseCase NoiseCase(int32_t size, double sigma, uint64_t seed)
{
    TNoiseCase n;
    n.Mask = TByteMask(size, size, 0);
    framework::TOrvoRandom random;
    // A fixed seed gives the same noise in each run, so the statistical tolerances below cannot
    // fail at random.
    framework::RandomSeed(random, seed);
    const double c = (size - 1) / 2.0;
    for (int32_t r = 0; r < size; ++r)
        for (int32_t col = 0; col < size; ++col)
        {
            const double u = (col - c) / (0.48 * size), v = (r - c) / (0.48 * size);
            if (u * u + v * v > 1)
                continue;
            n.Mask[r][col] = 1;
            // The phase changes mainly with the column, so the lines run nearly along the rows'
            // direction of counting, from top to bottom with a slight bend. From u = -1 to 1 the
            // phase covers about 8 periods.
            n.Phases.push_back(4 * u + 0.6 * v * v);
            n.Rows.push_back(r);
            n.Cleaned.push_back(sigma * framework::RandomGauss(random));
            n.Model.push_back(0.5 + 0.4 * std::cos(2 * std::numbers::pi * n.Phases.back()));
        }
    return n;
}

TEST(RonchiFitDiagnostics, WhiteNoiseAlongTheLines)
{
    const double sigma = 0.01;
    TNoiseCase n = NoiseCase(121, sigma, 77);
    TRonchiImageFit fit;
    ImageNoiseStats(n.Mask, n.Phases, n.Cleaned, n.Model, fit, 0.02);
    EXPECT_NEAR(fit.NoiseAlongLines, sigma, 0.05 * sigma);
    // For white noise the estimate does not depend on the distance between the pixels compared, so
    // a plateau is found and its step reported.
    EXPECT_EQ(fit.NoiseStep, 2);
    EXPECT_GT(fit.PhaseRange, 7);
    EXPECT_GT(fit.Modulation, 0.2);
    // Noise and structure add in squares, so the noise is subtracted in squares: sqrt(0.02^2 -
    // 0.01^2) = 0.0173, then divided by the modulation.
    EXPECT_NEAR(fit.Structure, std::sqrt(0.02 * 0.02 - fit.NoiseAlongLines * fit.NoiseAlongLines) / fit.Modulation,
                1e-15);
    // A profile residual below the noise: no structure.
    ImageNoiseStats(n.Mask, n.Phases, n.Cleaned, n.Model, fit, 0.005);
    // Here 0.005^2 - 0.01^2 is negative, and the result must be 0 and not the NaN of its square
    // root.
    EXPECT_EQ(fit.Structure, 0);
    // Residual structure along the lines grows with the step: no plateau, the noise of step 1.
    for (size_t j = 0; j < n.Cleaned.size(); ++j)
        n.Cleaned[j] = 1e-4 * n.Rows[j] * n.Rows[j];
    ImageNoiseStats(n.Mask, n.Phases, n.Cleaned, n.Model, fit, 0.02);
    EXPECT_EQ(fit.NoiseStep, 0);
}

TEST(RonchiFitDiagnostics, SmallAndMismatchedInput)
{
    // Fewer than 100 pairs: noise, step and structure stay 0, range and modulation are set.
    TNoiseCase n = NoiseCase(9, 0.01, 5);
    TRonchiImageFit fit;
    // A value left over from earlier use, to show that the function writes the step even when it
    // cannot estimate the noise. With size 9 the pupil has a radius of 4.32 pixels and holds 61 of
    // them.
    fit.NoiseStep = 7;
    ImageNoiseStats(n.Mask, n.Phases, n.Cleaned, n.Model, fit, 0.5);
    EXPECT_EQ(fit.NoiseAlongLines, 0);
    EXPECT_EQ(fit.NoiseStep, 0);
    EXPECT_EQ(fit.Structure, 0);
    EXPECT_GT(fit.PhaseRange, 0);
    EXPECT_GT(fit.Modulation, 0);
    // Lists that do not match the mask, an empty list, no mask: all five 0.
    n.Phases.pop_back();
    fit.PhaseRange = 3;
    ImageNoiseStats(n.Mask, n.Phases, n.Cleaned, n.Model, fit, 0.5);
    EXPECT_EQ(fit.PhaseRange, 0);
    EXPECT_EQ(fit.Modulation, 0);
    ImageNoiseStats(n.Mask, {}, {}, {}, fit, 0.5);
    EXPECT_EQ(fit.PhaseRange, 0);
    ImageNoiseStats(TByteMask(), n.Phases, n.Cleaned, n.Model, fit, 0.5);
    EXPECT_EQ(fit.Modulation, 0);
}

TEST(RonchiFitDiagnostics, SelectMedian)
{
    TDoubleVector a = {3, 1, 2};
    EXPECT_EQ(SelectMedian(a, 3), 2);
    a = {4, 1, 3, 2};
    // For an even count the upper of the two middle values is taken, not their mean: sorted 1, 2,
    // 3, 4 gives the entry at index 4 / 2 = 2, which is 3.
    EXPECT_EQ(SelectMedian(a, 4), 3);
    EXPECT_EQ(SelectMedian(a, 0), 0);
    EXPECT_EQ(SelectMedian(a, -2), 0);
    a.clear();
    // The count exceeds the length of the empty list, and the result is 0 instead of a read beyond
    // its end.
    EXPECT_EQ(SelectMedian(a, 5), 0);
    for (const auto& row : Fixture().Json.at("medians"))
    {
        TDoubleVector v = row.at("values").get<TDoubleVector>();
        // Compared exactly, since the median is one of the list's own values and no arithmetic is
        // done on it.
        EXPECT_EQ(SelectMedian(v, int32_t(v.size())), row.at("median").get<double>()) << v.size();
    }
}

} // namespace
} // namespace ronchi
