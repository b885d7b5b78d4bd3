// The mirror outline: the circle-fitting tools, the bright disc, the edge refinement and the
// whole detection on seeded interferograms with a known outline.

#include "interferogram/engine/IFPupil.h"

#include "IFFringeFixture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <tuple>

using namespace interferogram;
using if_fixture::MakeFringes;
using if_fixture::TFringeParams;

namespace
{

// Appends n points evenly spaced in angle and leaves out the end angle, so a full turn does not
// repeat its first point. The vectors are not cleared here: a caller that reuses them must clear
// them first, or the points of two circles are mixed.
void PointsOnCircle(double cx, double cy, double r, int32_t n, double from, double to, TDoubleVector& xs,
                    TDoubleVector& ys)
{
    for (int32_t i = 0; i < n; ++i)
    {
        const double a = from + (to - from) * i / n;
        xs.push_back(cx + r * std::cos(a));
        ys.push_back(cy + r * std::sin(a));
    }
}

// Straight-line distance between the found and the true centre in pixels, so one limit bounds both
// axes together.
double CentreError(const TIFPupil& p, double cx, double cy)
{
    return std::hypot(p.CX - cx, p.CY - cy);
}

} // namespace

TEST(IFPupilTools, MedianSolveAndMeans)
{
    TDoubleVector none;
    // An empty list has no median and gives NaN instead of reading element 0.
    EXPECT_TRUE(std::isnan(MedianInPlace(none, 0)));
    TDoubleVector two = {5, 1};
    // An even count takes the mean of the two middle values: (1 + 5) / 2 = 3.
    EXPECT_EQ(MedianInPlace(two, 2), 3);
    TDoubleVector odd = {9, 1, 4, 7, 2};
    EXPECT_EQ(MedianInPlace(odd, 5), 4);
    EXPECT_EQ(odd[0], 1); // sorted in place

    // The matrix is stored row by row: the first equation is 2x + y - z = 8, and (2, 3, -1)
    // satisfies it as 4 + 3 + 1.
    double a[9] = {2, 1, -1, -3, -1, 2, -2, 1, 2}, b[3] = {8, -11, -3}, x[3];
    ASSERT_TRUE(Solve3x3(a, b, x));
    EXPECT_NEAR(x[0], 2, 1e-12);
    EXPECT_NEAR(x[1], 3, 1e-12);
    EXPECT_NEAR(x[2], -1, 1e-12);
    // The first two rows are equal, so the matrix is singular and the solver must report failure
    // instead of dividing by a zero pivot.
    double same[9] = {1, 2, 3, 1, 2, 3, 0, 1, 1}, rhs[3] = {1, 1, 1};
    EXPECT_FALSE(Solve3x3(same, rhs, x));

    // Sorted, the list runs -100, 1, 2 ... 8, 100. Dropping 20 % at each end leaves 2 to 7, whose
    // mean is 27 / 6 = 4.5; the plain mean would be 3.6.
    TDoubleVector trimmed = {100, 1, 2, 3, 4, 5, 6, 7, 8, -100};
    EXPECT_DOUBLE_EQ(TrimmedMean20(trimmed, 10), 4.5); // two dropped from each end

    // Box means: replicate edges divide by the full window, the clipped blur by its length.
    TDoubleImage img(1, 4);
    // The row is 4, 0, 0, 0. At the first pixel with radius 1 the replicated edge counts the 4
    // twice and divides by 3, while the clipped window holds only 4 and 0 and divides by 2.
    img[0][0] = 4;
    TDoubleImage res;
    BoxMeanReplicate(img, 1, res);
    EXPECT_DOUBLE_EQ(res[0][0], (4 + 4 + 0) / 3.0);
    BoxBlur(img, 1, res);
    EXPECT_DOUBLE_EQ(res[0][0], 2.0);
    EXPECT_DOUBLE_EQ(res[0][1], 4 / 3.0);
    // A negative radius must still write the result: the 2.0 left there by the blur has to become
    // 0.
    BoxMeanReplicate(img, -1, res);
    EXPECT_EQ(res[0][0], 0);

    TDoubleImage ramp(3, 3);
    for (int y = 0; y < 3; ++y)
        for (int xx = 0; xx < 3; ++xx)
            ramp[y][xx] = 10 * y + xx;
    // The ramp grows by 10 per row and 1 per column, which exposes swapped arguments: x = 0.5, y =
    // 1.5 gives 15 + 0.5, the other order would give 6.5.
    EXPECT_DOUBLE_EQ(BilinearSample(ramp, 0.5, 1.5), 15.5);
    EXPECT_NEAR(BilinearSample(ramp, 9, 9), 22, 1e-4); // clamped inside
    EXPECT_EQ(BilinearSample(ramp, std::nan(""), 0), 0);
}

TEST(IFPupilTools, RobustCircleFit)
{
    double cx, cy, r;
    TDoubleVector xs, ys;
    // Eleven exact points are refused and twelve from the same circle are accepted, which pins the
    // minimum count of the fit.
    PointsOnCircle(40, -7, 25, 11, 0, 2 * std::numbers::pi, xs, ys);
    EXPECT_FALSE(RobustCircleFit(xs, ys, cx, cy, r));
    xs.clear();
    ys.clear();
    PointsOnCircle(40, -7, 25, 12, 0, 2 * std::numbers::pi, xs, ys);
    ASSERT_TRUE(RobustCircleFit(xs, ys, cx, cy, r));
    EXPECT_NEAR(cx, 40, 1e-9);
    EXPECT_NEAR(cy, -7, 1e-9);
    EXPECT_NEAR(r, 25, 1e-9);

    // A half arc with noise and 10 % wild points.
    std::mt19937 gen(5);
    std::normal_distribution<double> noise(0, 0.2);
    std::uniform_real_distribution<double> wild(-60, 60);
    xs.clear();
    ys.clear();
    // Half a circle holds the centre from one side only, so outliers pull it more easily than on a
    // full turn. Of the 200 points, the 20 with an index divisible by 10 are thrown up to 60
    // pixels further along each axis.
    PointsOnCircle(120, 80, 300, 200, 0.2, 0.2 + std::numbers::pi, xs, ys);
    for (size_t i = 0; i < xs.size(); ++i)
    {
        xs[i] += noise(gen);
        ys[i] += noise(gen);
        if (i % 10 == 0)
        {
            xs[i] += wild(gen);
            ys[i] += wild(gen);
        }
    }
    ASSERT_TRUE(RobustCircleFit(xs, ys, cx, cy, r));
    EXPECT_NEAR(cx, 120, 0.5);
    EXPECT_NEAR(cy, 80, 0.5);
    EXPECT_NEAR(r, 300, 0.5);
}

TEST(IFPupilDisc, FindsDiscsAndNothingElse)
{
    // The last case reaches x = 80 - 100 = -20, so the frame cuts off part of its rim and the
    // circle must come from the arc that is left.
    struct TCase
    {
        double cx, cy, r;
    };
    // Centred, off-centre and touching the left border.
    for (const TCase c : {TCase{200, 180, 120}, TCase{120.3, 250.7, 90}, TCase{80, 200, 100}})
    {
        TFringeParams p;
        p.Width = 400;
        p.Height = 400;
        p.CX = c.cx;
        p.CY = c.cy;
        p.R = c.r;
        p.Noise = 0.01;
        const auto f = MakeFringes(p);
        const TIFPupil d = FindBrightDisc(f.Image);
        ASSERT_TRUE(d.Valid) << c.cx;
        EXPECT_LT(CentreError(d, c.cx, c.cy), 1.0) << c.cx;
        EXPECT_NEAR(d.R, c.r, 1.0) << c.cx;
        EXPECT_EQ(d.Obstruction, 0);
        EXPECT_FALSE(d.Manual);
    }
    // Flat images have no step in brightness to take for a rim, so no disc may be reported.
    EXPECT_FALSE(FindBrightDisc(TDoubleImage(100, 100, 7.0)).Valid);
    EXPECT_FALSE(FindBrightDisc(TDoubleImage(15, 100, 7.0)).Valid);
}

TEST(IFPupilEdges, RefinementConvergesToTheRim)
{
    TFringeParams p;
    p.Width = 900;
    p.Height = 800;
    p.CX = 431.2;
    p.CY = 397.6;
    p.R = 330;
    p.Obstruction = 0.25;
    p.Fringes = 12;
    p.FringeAngle = 0.3;
    p.Noise = 0.01;
    const auto f = MakeFringes(p);
    // The start is wrong in every fitted value: the centre by about 7.8 pixels, the radius by 3 %
    // (339.9 instead of 330) and the obstruction by 0.03.
    TIFPupil start;
    start.Valid = true;
    start.CX = p.CX + 6;
    start.CY = p.CY - 5;
    start.R = p.R * 1.03;
    start.Obstruction = 0.22;
    const TIFPupil r = RefineEdges(f.Image, start, 0);
    EXPECT_LT(CentreError(r, p.CX, p.CY), 0.5);
    EXPECT_NEAR(r.R, p.R, 0.5);
    EXPECT_NEAR(r.Obstruction, 0.25, 0.01);
    EXPECT_NEAR(r.ObsDX, 0, 0.01);

    // The coarse search on the half-size image, then finer steps down to half a pixel.
    TDoubleImage s1, s, half;
    BoxBlur(f.Image, 1, s1);
    BoxBlur(s1, 1, s);
    half = framework::BinImage(s, 2);
    // A pixel X of the half-size image covers full pixels 2X and 2X + 1, whose centre is 2X + 0.5.
    // Hence (x - 0.5) / 2 on the way in, here 437.2 to 218.35, and 2X + 0.5 on the way back;
    // without the half pixel the centres would be biased. Radii are lengths and are only halved.
    const TPupilEdgeFit coarse = EdgeSearch(half, +1, 360, (start.CX - 0.5) / 2, (start.CY - 0.5) / 2,
                                            0.85 * start.R / 2, 1.05 * start.R / 2, 0.05 * start.R / 2, 2);
    const TPupilEdgeFit fine =
        EdgeSearchMultiScale(s, half, +1, start.CX, start.CY, 0.85 * start.R, 1.05 * start.R, 0.05 * start.R);
    ASSERT_TRUE(coarse.Found);
    ASSERT_TRUE(fine.Found);
    const double coarseError = std::hypot(2 * coarse.X + 0.5 - p.CX, 2 * coarse.Y + 0.5 - p.CY);
    const double fineError = std::hypot(fine.X - p.CX, fine.Y - p.CY);
    // The finer steps may not lose accuracy against the coarse result; the 1e-9 lets both be
    // equal.
    EXPECT_LT(fineError, coarseError + 1e-9);
    EXPECT_LT(fineError, 0.5);
    EXPECT_GE(fine.Prominence, 2.5);

    // Too small to refine, and an image without an edge: the circle stays.
    TIFPupil tiny = start;
    tiny.R = 19;
    EXPECT_EQ(RefineEdges(f.Image, tiny, 0).R, 19);
    // The comparisons below are exact because a failed refinement must hand back the start values
    // themselves, not a fit close to them.
    const TIFPupil flat = RefineEdges(TDoubleImage(800, 900, 100.0), start, 0);
    EXPECT_EQ(flat.CX, start.CX);
    EXPECT_EQ(flat.R, start.R);
    EXPECT_EQ(flat.Obstruction, start.Obstruction);
}

TEST(IFPupilEdges, ProfileNeedsHalfTheSectors)
{
    TDoubleImage img(100, 100, 1.0);
    TDoubleVector profile;
    // Centred: every sector votes. In a corner fewer than 18 sectors keep half their rays inside.
    EXPECT_TRUE(RadialEdgeProfile(img, 21, 1, 720, profile, 50, 50, 20));
    // The argument 21 gives 17 entries, four fewer. The last call differs from this one only in
    // passing 6, so its refusal comes from that value and not from the centre.
    EXPECT_EQ(profile.size(), 17u);
    EXPECT_FALSE(RadialEdgeProfile(img, 21, 1, 720, profile, 2, 2, 20));
    EXPECT_FALSE(RadialEdgeProfile(img, 6, 1, 720, profile, 50, 50, 20));
}

struct TDetectCase
{
    // Becomes part of the test's name through the generator below, so it must be unique and made
    // of letters and digits, as GoogleTest requires.
    const char* name;
    // Centre and radius are in pixels; the obstruction is a fraction.
    double cx, cy, r, obstruction;
    double surround; // relative level of a bright surround larger than the mirror
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const TDetectCase& c, std::ostream* os)
{
    *os << c.name;
}

// Carries only the parameter. The instantiation prefix makes the suite "Images/IFPupilDetect",
// which keeps it apart from the plain TEST that uses the same suite name with another fixture
// class.
class IFPupilDetect : public testing::TestWithParam<TDetectCase>
{
};

TEST_P(IFPupilDetect, FindsOutlineAndObstruction)
{
    const TDetectCase& c = GetParam();
    TFringeParams p;
    p.Width = 2000;
    p.Height = 1800;
    p.CX = c.cx;
    p.CY = c.cy;
    p.R = c.r;
    p.Obstruction = c.obstruction;
    p.Fringes = 14;
    p.FringeAngle = 0.4;
    p.ZernikeWaves = {0, 0, 0, 0, 0.3, 0.1, 0, 0, 0.05, 0, 0, 0, 0.1};
    p.Noise = 0.02;
    p.Surround = c.surround;
    // For the bright surround this gives 560 * 1.25 = 700, a second complete circle inside the
    // frame. The detection must settle on the inner rim at 560, not on this one.
    p.SurroundR = c.r * 1.25;
    p.Seed = 7;
    const auto f = MakeFringes(p);
    const TIFPupil d = DetectPupil(f.Image, 0);
    ASSERT_TRUE(d.Valid);
    // Images over 1600 px are refined at half size, where the last centre grid is one
    // full-resolution pixel: the centre must still come out within half a pixel.
    EXPECT_LT(CentreError(d, c.cx, c.cy), 0.5);
    EXPECT_NEAR(d.R, c.r, 0.5);
    EXPECT_NEAR(d.Obstruction, c.obstruction, 0.02);
    EXPECT_FALSE(d.Manual);
}

INSTANTIATE_TEST_SUITE_P(Images, IFPupilDetect,
                         testing::Values(TDetectCase{"centred", 1000.3, 899.6, 700, 0, 0},
                                         TDetectCase{"obstructed", 1000, 900, 760, 0.3, 0},
                                         TDetectCase{"offCentre", 720.4, 1010.8, 520, 0.2, 0},
                                         TDetectCase{"touchingBorder", 640, 900, 640, 0, 0},
                                         TDetectCase{"brightSurround", 1000, 900, 560, 0, 0.45}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IFPupilTrack, RefindsAShiftedOutline)
{
    // Frames of a series whose mirror moved against the common outline: small and large frames
    // (the latter refined at half size), with and without an obstruction, shifts on both axes.
    struct TTrackCase
    {
        int32_t W, H;
        // DX and DY are the error of the known outline: it is placed at the true centre plus this
        // shift, so the mirror appears moved by the opposite amount.
        double CX, CY, R, Obstruction, DX, DY;
    };
    const TTrackCase cases[] = {{700, 600, 352.5, 298.0, 240, 0, -2.5, 1.5},
                                {700, 600, 340.2, 310.7, 230, 0.3, 2.0, -3.0},
                                {1800, 1700, 905.3, 840.6, 700, 0, 3.5, 2.5}};
    for (const TTrackCase& c : cases)
    {
        SCOPED_TRACE(c.W);
        TFringeParams p;
        p.Width = c.W;
        p.Height = c.H;
        p.CX = c.CX;
        p.CY = c.CY;
        p.R = c.R;
        p.Obstruction = c.Obstruction;
        p.Fringes = 9;
        p.Noise = 0.01;
        const auto f = MakeFringes(p);
        TIFPupil known;
        known.Valid = true;
        // In the first case the known centre is (350, 299.5) and the mirror is at (352.5, 298),
        // about 2.9 pixels away. The radius is given correctly, so only the position has to be
        // recovered.
        known.CX = p.CX + c.DX;
        known.CY = p.CY + c.DY;
        known.R = p.R;
        known.Obstruction = c.Obstruction;
        const TIFPupil t = TrackPupilInFrame(f.Image, known);
        ASSERT_TRUE(t.Valid);
        EXPECT_LT(CentreError(t, p.CX, p.CY), 0.5);
        EXPECT_NEAR(t.R, p.R, 0.5);
        // Exact equality, unlike the centre and radius: tracking must carry over the known
        // obstruction, not measure it again.
        EXPECT_EQ(t.Obstruction, c.Obstruction);
    }

    TFringeParams p;
    p.Width = 700;
    p.Height = 600;
    p.CX = 352.5;
    p.CY = 298.0;
    p.R = 240;
    p.Fringes = 9;
    p.Noise = 0.01;
    const auto f = MakeFringes(p);
    TIFPupil known;
    known.Valid = true;
    known.CX = p.CX - 2.5;
    known.CY = p.CY + 1.5;
    known.R = p.R;
    // Same size as the good frame, so only the lack of an edge can make this fail.
    EXPECT_FALSE(TrackPupilInFrame(TDoubleImage(600, 700, 10.0), known).Valid);
    EXPECT_FALSE(TrackPupilInFrame(f.Image, TIFPupil()).Valid);
    // An outline outside the frame, or with a zero, negative or huge radius, is not re-found.
    for (const auto& [cx, cy, r] : {std::tuple{-900.0, 300.0, 240.0}, std::tuple{352.5, 298.0, 0.0},
                                    std::tuple{352.5, 298.0, -240.0}, std::tuple{352.5, 298.0, 1e300}})
    {
        // Each case replaces the whole circle but keeps Valid set, so the numbers themselves must
        // be rejected. At -900 with radius 240 the circle ends at x = -660, and 1e300 is finite,
        // so a test for infinity would not catch it.
        TIFPupil odd = known;
        odd.CX = cx;
        odd.CY = cy;
        odd.R = r;
        EXPECT_FALSE(TrackPupilInFrame(f.Image, odd).Valid) << cx << " " << r;
        // The two functions report failure differently: tracking clears Valid, while refinement
        // returns the circle it was given, even with an unusable radius.
        EXPECT_EQ(RefineEdges(f.Image, odd, 0.3).R, r);
    }
}

TEST(IFPupilDetect, BadImagesGiveNoOutline)
{
    EXPECT_FALSE(DetectPupil(TDoubleImage(), 0).Valid);
    EXPECT_FALSE(DetectPupil(TDoubleImage(15, 400, 1.0), 0).Valid);
    EXPECT_FALSE(DetectPupil(TDoubleImage(300, 400, 0.0), 0).Valid);     // all black
    EXPECT_FALSE(DetectPupil(TDoubleImage(300, 400, 65535.0), 0).Valid); // saturated
    // Comparisons with NaN are false, so an image of nothing else can slip past checks written as
    // "too small" or "too large"; it must still end without an outline.
    TDoubleImage nan(300, 400, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(DetectPupil(nan, 0.3).Valid);

    // A few NaN samples in a good image do not hide the mirror.
    TFringeParams p;
    p.Width = 400;
    p.Height = 400;
    p.CX = 200;
    p.CY = 200;
    p.R = 150;
    p.Fringes = 8;
    // Not const, because samples are overwritten below. They fall in 50 different rows, 0 to 343,
    // and the remainder keeps the column inside the 400-pixel width once 13 * i passes 399, from i
    // = 31 on.
    auto f = MakeFringes(p);
    for (int i = 0; i < 50; ++i)
        f.Image[7 * i][(13 * i) % 400] = std::numeric_limits<double>::quiet_NaN();
    // The second argument is NaN as well, and it must not spoil a detection that the image itself
    // supports.
    const TIFPupil d = DetectPupil(f.Image, std::nan(""));
    ASSERT_TRUE(d.Valid);
    EXPECT_LT(CentreError(d, 200, 200), 1.0);
}
