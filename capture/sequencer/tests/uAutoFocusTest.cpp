// The V-curve fit: exact models, error texts, outlier limits, and seeded hyperbolas with a known
// best focus; the weighted least squares against numpy's solution of the same problem.
#include "capture/sequencer/uAutoFocus.h"

#include "testing/OrvoTesting.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

using namespace capture;

namespace
{

// Focus points on a hyperbola HFR = sqrt(best^2 + (slope * (p - pos))^2), with Gaussian seeing
// noise relative to the HFR.
struct TVGen
{
    double BestPos = 5000, BestHfr = 2.5, Slope = 0.01;
    int32_t Step = 100, Left = 7, Right = 7;
    double Noise = 0.02;
};

TFocusPoints MakeVCurve(const TVGen& g, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0, 1);
    const int32_t start = int32_t(std::lround(g.BestPos)) - g.Left * g.Step +
                          std::uniform_int_distribution<int>(-g.Step / 2, g.Step / 2)(rng);
    TFocusPoints pts;
    for (int32_t i = 0; i <= g.Left + g.Right; ++i)
    {
        const int32_t p = start + i * g.Step;
        const double d = g.Slope * (p - g.BestPos);
        const double hfr = std::sqrt(g.BestHfr * g.BestHfr + d * d) * (1 + g.Noise * n(rng));
        pts.push_back({p, hfr, 30});
    }
    return pts;
}

// HFR growing with the position with no turning point: y^2 = -t^2 + 4t + 10.
TFocusPoints Concave()
{
    TFocusPoints pts;
    for (int32_t p = 100; p <= 700; p += 100)
    {
        const double t = (p - 400) / 300.0;
        pts.push_back({p, std::sqrt(-t * t + 4 * t + 10), 1});
    }
    return pts;
}

} // namespace

TEST(VCurve, ExactModel)
{
    TFocusPoints pts;
    for (int32_t p = 600; p <= 1400; p += 100)
    {
        const double t = (p - 1000) / 400.0;
        pts.push_back({p, std::sqrt(4 * t * t + 9), 10});
    }
    TVCurveFit fit;
    TVCurveFit::Fit(fit, pts);
    ASSERT_TRUE(fit.Valid) << fit.Error;
    EXPECT_NEAR(fit.MinPosition, 1000, 1e-9);
    EXPECT_NEAR(fit.MinHFR, 3, 1e-12);
    EXPECT_NEAR(fit.R2, 1, 1e-12);
    EXPECT_EQ(fit.Rejected, -1);
    EXPECT_EQ(fit.PointsUsed, 9);
    EXPECT_NEAR(fit.ValueAt(1400), std::sqrt(13.0), 1e-12);
    EXPECT_TRUE(std::isnan(TVCurveFit().ValueAt(0)));
}

TEST(VCurve, HelpersAndErrors)
{
    const double nan = std::nan("");
    const TFocusPoints pts = {{100, nan, 0}, {200, 3, 1}, {300, 2, 1}, {250, 2, 1}, {400, -1, 0}, {50, 5, 1}};
    EXPECT_EQ(CountValidFocusPoints(pts), 4);
    EXPECT_EQ(VCurveBestIndex(pts), 2); // ties: the earlier point
    int32_t l = 0, r = 0;
    VCurveSideCounts(pts, l, r);
    EXPECT_EQ(l, 3);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(VCurveMedian({}), 0);
    EXPECT_EQ(VCurveMedian({3, 1, 2}), 2);
    EXPECT_EQ(VCurveMedian({4, 1, 3, 2}), 2.5);

    struct Case
    {
        TFocusPoints points;
        const char* error;
    };
    const Case cases[] = {
        {{}, "no measured point"},
        {{{1, nan, 0}, {2, 0, 0}}, "no measured point"},
        {{{100, 3, 1}, {200, 2, 1}, {300, 3, 1}}, "too few measured points (3)"},
        {{{500, 2, 1}, {500, 3, 1}, {500, 2.5, 1}, {500, 4, 1}, {500, 3.5, 1}}, "cannot fit (singular system)"},
        {Concave(), "the curve has no minimum (not a V-curve \u2013 small range or noise)"},
    };
    for (const Case& c : cases)
    {
        TVCurveFit fit;
        TVCurveFit::Fit(fit, c.points);
        EXPECT_FALSE(fit.Valid);
        EXPECT_EQ(fit.Error, c.error) << c.points.size();
    }
    TVCurveFit fit;
    TVCurveFit::Fit(fit, cases[3].points);
    EXPECT_EQ(fit.Scale, 1);
}

// One, two and three single outliers among good points: two are removed, the third stays.
TEST(VCurve, OutlierLimit)
{
    TFocusPoints good;
    for (int32_t p = 600; p <= 1400; p += 100)
    {
        const double t = (p - 1000) / 400.0;
        good.push_back({p, std::sqrt(4 * t * t + 9), 10});
    }
    // Outliers at 700, 1100 and 1300: at most two are removed, the third stays in the fit.
    struct Case
    {
        std::vector<size_t> outliers;
        int32_t used;
    };
    const Case cases[] = {{{5}, 8}, {{5, 1}, 7}, {{5, 1, 7}, 7}};
    for (const Case& c : cases)
    {
        TFocusPoints pts = good;
        for (size_t i : c.outliers)
            pts[i].HFR *= 1.6;
        TVCurveFit fit;
        TVCurveFit::Fit(fit, pts);
        ASSERT_TRUE(fit.Valid) << fit.Error;
        if (c.outliers.size() < 3)
        {
            EXPECT_EQ(fit.PointsUsed, c.used) << c.outliers.size();
            EXPECT_NE(std::find(c.outliers.begin(), c.outliers.end(), size_t(fit.Rejected)), c.outliers.end())
                << fit.Rejected;
        }
        else
            EXPECT_GE(fit.PointsUsed, c.used);
        if (c.outliers.size() == 1)
        {
            EXPECT_NEAR(fit.MinPosition, 1000, 1e-6);
        }
    }
}

TEST(VCurve, FarPointsLeftOutUnlessTooFew)
{
    TFocusPoints pts;
    for (int32_t p = 600; p <= 1400; p += 100)
    {
        const double t = (p - 1000) / 400.0;
        pts.push_back({p, std::sqrt(4 * t * t + 9), 10});
    }
    pts.push_back({2600, 3 * 2.3, 10}); // above 2.2 x best, beyond the curve
    TVCurveFit fit;
    TVCurveFit::Fit(fit, pts);
    ASSERT_TRUE(fit.Valid);
    EXPECT_EQ(fit.PointsUsed, 9);
    EXPECT_NEAR(fit.MinPosition, 1000, 1e-6);
    // Only four points within 2.2 x best: every valid point is used.
    const TFocusPoints few = {{0, 10, 1}, {400, 2, 1}, {500, 1.8, 1}, {600, 2, 1}, {700, 3, 1}, {1000, 10, 1}};
    TVCurveFit::Fit(fit, few);
    EXPECT_EQ(fit.PointsUsed, 6);
}

// Seeded hyperbolas with seeing noise, one-sided rows and single outliers: best position within a
// tenth of the step, best HFR within 3 %.
TEST(VCurve, RecoversKnownTruth)
{
    int trials = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed)
    {
        std::mt19937 rng(seed * 7919);
        TVGen g;
        g.BestPos = std::uniform_real_distribution<double>(3000, 20000)(rng);
        g.BestHfr = std::uniform_real_distribution<double>(1.5, 4)(rng);
        g.Step = std::uniform_int_distribution<int>(20, 200)(rng);
        g.Slope = std::uniform_real_distribution<double>(2, 5)(rng) * g.BestHfr / (4.0 * g.Step);
        g.Left = std::uniform_int_distribution<int>(4, 9)(rng);
        g.Right = seed % 4 == 0 ? 12 : std::uniform_int_distribution<int>(4, 9)(rng); // one-sided rows
        g.Noise = 0.003;
        TFocusPoints pts = MakeVCurve(g, seed);
        if (seed % 3 == 0)
            pts[size_t(g.Left + 3)].HFR *= 1.4; // a single outlier on the slope
        TVCurveFit fit;
        TVCurveFit::Fit(fit, pts);
        ASSERT_TRUE(fit.Valid) << "seed " << seed << ": " << fit.Error;
        EXPECT_NEAR(fit.MinPosition, g.BestPos, g.Step / 10.0) << "seed " << seed;
        EXPECT_NEAR(fit.MinHFR, g.BestHfr, 0.03 * g.BestHfr) << "seed " << seed;
        ++trials;
    }
    EXPECT_EQ(trials, 200);
}

// With one mask, numpy's weighted least squares of y^2 = a t^2 + b t + c (weights 1 / y^2).
TEST(VCurve, WeightedFitAgreesWithNumpy)
{
    orvo::testing::TTempDir dir;
    for (uint32_t seed = 1; seed <= 5; ++seed)
    {
        TVGen g;
        g.Noise = 0.05;
        const TFocusPoints pts = MakeVCurve(g, seed);
        TUseMask mask(pts.size(), true);
        mask[1] = false;
        TVCurveFit fit;
        ASSERT_TRUE(FitVCurveMasked(pts, mask, fit)) << fit.Error;
        std::ostringstream data;
        data.precision(17);
        for (size_t i = 0; i < pts.size(); ++i)
            if (mask[i])
                data << pts[i].Position << " " << pts[i].HFR << "\n";
        orvo::testing::WriteTextFile(dir / "p.txt", data.str());
        orvo::testing::WriteTextFile(dir / "f.py", "import numpy as np,sys\n"
                                                   "p,y=np.loadtxt(sys.argv[1]).T\n"
                                                   "o=(p.min()+p.max())/2;s=max((p.max()-p.min())/2,1);t=(p-o)/s\n"
                                                   "sw=1/y\n"
                                                   "A=np.stack([t*t,t,np.ones_like(t)],1)*sw[:,None]\n"
                                                   "x=np.linalg.lstsq(A,y*y*sw,rcond=None)[0]\n"
                                                   "print(repr(float(x[0])),repr(float(x[1])),repr(float(x[2])))\n");
        const auto r = orvo::testing::RunTool({orvo::testing::Python(), dir / "f.py", dir / "p.txt"});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        std::istringstream in(r.Output);
        double a = 0, b = 0, c = 0;
        in >> a >> b >> c;
        EXPECT_NEAR(fit.A, a, 1e-9 * std::fabs(a)) << seed;
        EXPECT_NEAR(fit.B, b, 1e-9 * std::max(std::fabs(b), std::fabs(a))) << seed;
        EXPECT_NEAR(fit.C, c, 1e-9 * std::fabs(c)) << seed;
    }
}
