// Star registration: the similarity fit against numpy's least squares, matching of star lists
// built from known transforms, the failure messages, registration of rendered frames, and the
// bicubic warp against a numpy reference written from the same formulas.

#include "services/OrvoRegister.h"

#include "services/OrvoParallel.h"
#include "services/tests/StarFieldFixtures.h"
#include "services/tests/SuiteTestTools.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <sstream>

namespace suite
{
namespace
{

using framework::TDoubleMatrix;
using testing::RenderField;
using testing::TFieldParams;
using testing::TStarParams;

// NaN compares unequal to everything, itself included, so the tests here look for it with
// std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The length is tested first: the sizes are unsigned, so for a shorter s the difference would wrap
// to a huge position and compare would throw.
bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Packs scale and rotation into one pair, A = scale * cos and B = scale * sin, after turning
// degrees into radians. Scale 2 at 90 degrees gives A = 0 (to rounding) and B = 2.
TOrvoSimilarity Similarity(double scale, double degrees, double dx, double dy, bool mirrored = false)
{
    const double r = degrees / 57.29577951308232;
    return {scale * std::cos(r), scale * std::sin(r), dx, dy, mirrored};
}

// Keeps the order of the points. Apart from the position every star gets the same values, so only
// its place and its rank in the list tell it from the others.
TOrvoStarMeasures StarsAt(const TOrvoPoints& points)
{
    TOrvoStarMeasures stars;
    for (const auto& p : points)
        stars.push_back({p.X, p.Y, 1000, 2, 4.7, 0.1, 500});
    return stars;
}

// Reference stars at random; frame stars are their images under the inverse of `truth`, so
// that `truth` maps the frame onto the reference. Same (brightness) order in both lists.
void MakeStarLists(const TOrvoSimilarity& truth, int32_t count, double jitter, uint64_t seed, TOrvoStarMeasures& ref,
                   TOrvoStarMeasures& frame)
{
    framework::TOrvoRandom rnd;
    framework::RandomSeed(rnd, seed);
    TOrvoPoints r, f;
    for (int32_t i = 0; i < count; ++i)
    {
        // The braces fix the order of evaluation: X takes the first draw and Y the second, so a
        // seed gives the same list each time. Two draws of 0.5 give the point (1000, 750).
        const TOrvoPoint p{50 + 1900 * framework::RandomNext(rnd), 50 + 1400 * framework::RandomNext(rnd)};
        r.push_back(p);
        TOrvoPoint q = SimilarityInverse(truth, p);
        // 2 u - 1 turns a draw from 0..1 into -1..1; with jitter 0.2 a draw of 0.75 moves the star
        // by 0.1. The draws are made for jitter 0 as well, so the reference stars of a seed do not
        // depend on the jitter.
        q.X += jitter * (2 * framework::RandomNext(rnd) - 1);
        q.Y += jitter * (2 * framework::RandomNext(rnd) - 1);
        f.push_back(q);
    }
    ref = StarsAt(r);
    frame = StarsAt(f);
}

// Both sides fit the same 40 point pairs, once exact and once with Gaussian noise on the targets.
// The noisy round shows that the fit is the least squares solution and not just some transform
// near it.
TEST(OrvoRegister, FitSimilarityIsNumpysLeastSquares)
{
    orvo::testing::TTempDir dir;
    framework::TOrvoRandom rnd;
    framework::RandomSeed(rnd, 11);
    const TOrvoSimilarity truth = Similarity(1.137, -33.3, 250.5, -87.25);
    for (const double noise : {0.0, 0.7})
    {
        TOrvoPoints from, to;
        std::ostringstream text;
        // 17 significant digits bring a double back exactly. With the default of six the oracle
        // would fit other points and the tolerances below could not hold.
        text.precision(17);
        for (int32_t i = 0; i < 40; ++i)
        {
            const TOrvoPoint p{3000 * framework::RandomNext(rnd), 2000 * framework::RandomNext(rnd)};
            TOrvoPoint q = SimilarityApply(truth, p);
            q.X += noise * framework::RandomGauss(rnd);
            q.Y += noise * framework::RandomGauss(rnd);
            from.push_back(p);
            to.push_back(q);
            text << p.X << ' ' << p.Y << ' ' << q.X << ' ' << q.Y << '\n';
        }
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the oracle opens it.
        std::ofstream(dir / "points.txt") << text.str();
        std::istringstream out(testing::RunOracle("register_oracle.py", "fit '" + (dir / "points.txt") + "'"));
        std::string a, b, dx, dy;
        ASSERT_TRUE(out >> a >> b >> dx >> dy) << "oracle failed";
        TOrvoSimilarity t;
        ASSERT_TRUE(FitSimilarity(from, to, t));
        // A and B multiply coordinates of up to 3000, so an error of 1e-13 in them moves a point
        // by about 3e-10, which fits the wider 1e-9 allowed for the shifts.
        EXPECT_NEAR(t.A, std::strtod(a.c_str(), nullptr), 1e-13);
        EXPECT_NEAR(t.B, std::strtod(b.c_str(), nullptr), 1e-13);
        EXPECT_NEAR(t.Dx, std::strtod(dx.c_str(), nullptr), 1e-9);
        EXPECT_NEAR(t.Dy, std::strtod(dy.c_str(), nullptr), 1e-9);
        // Only exact pairs lead back to the true transform; with noise the best fit lies a little
        // beside it.
        if (noise == 0)
        {
            EXPECT_NEAR(t.A, truth.A, 1e-13);
            EXPECT_NEAR(t.B, truth.B, 1e-13);
            EXPECT_NEAR(t.Dx, truth.Dx, 1e-9);
            EXPECT_NEAR(t.Dy, truth.Dy, 1e-9);
        }
    }
}

TEST(OrvoRegister, FitSimilarityFailsWithoutSpread)
{
    TOrvoSimilarity t;
    // A starting value that differs from the expected 1.0, so the check after the failed fit
    // proves that the fit resets its output.
    t.A = 5;
    EXPECT_FALSE(FitSimilarity({{1, 2}}, {{3, 4}}, t));
    EXPECT_EQ(t.A, 1.0);
    // Three sources at one place have no spread, so neither scale nor rotation is determined,
    // although the targets differ.
    EXPECT_FALSE(FitSimilarity({{1, 2}, {1, 2}, {1, 2}}, {{3, 4}, {5, 6}, {7, 8}}, t));
    EXPECT_FALSE(FitSimilarity({}, {}, t));
}

TEST(OrvoRegister, SimilarityHelpers)
{
    const TOrvoSimilarity t = Similarity(2, 90, 10, -5, true);
    // The flip comes before the rotation. The other way round, (3, 4) would turn into (-8, 6),
    // flip to (-8, -6) and end at (2, -11).
    const TOrvoPoint p = SimilarityApply(t, {3, 4});
    // Mirrored: (3, -4), rotated by 90 degrees and doubled: (8, 6), shifted.
    EXPECT_NEAR(p.X, 18, 1e-12);
    EXPECT_NEAR(p.Y, 1, 1e-12);
    const TOrvoPoint back = SimilarityInverse(t, p);
    EXPECT_NEAR(back.X, 3, 1e-12);
    EXPECT_NEAR(back.Y, 4, 1e-12);
    EXPECT_DOUBLE_EQ(SimilarityScale(t), 2);
    // The cosine part goes first; with the arguments swapped the angle would be 0 instead of 90.
    EXPECT_NEAR(VectorAngleDeg(t.A, t.B), 90, 1e-12);
    // With A = B = 0 every point lands on (1, 1), so there is no way back and both coordinates are
    // NaN.
    const TOrvoPoint none = SimilarityInverse({0, 0, 1, 1, false}, {3, 4});
    EXPECT_TRUE(std::isnan(none.X) && std::isnan(none.Y));
}

// Twelve random transforms, each with its own star lists. Each result is held to the least squares
// of the known pairs and then to the true transform over the frame's area.
TEST(OrvoRegister, MatchStarsRecoversKnownSimilarities)
{
    framework::TOrvoRandom rnd;
    framework::RandomSeed(rnd, 2024);
    for (int32_t k = 0; k < 12; ++k)
    {
        // The scale is drawn evenly in its logarithm, from 0.8 to 1.25, so shrinking and enlarging
        // are equally likely: a draw of 0.5 gives 0.8 * sqrt(1.5625) = 1.
        const double scale = 0.8 * std::pow(1.25 / 0.8, framework::RandomNext(rnd));
        const TOrvoSimilarity truth =
            Similarity(scale, 360 * framework::RandomNext(rnd) - 180, 400 * framework::RandomNext(rnd) - 200,
                       400 * framework::RandomNext(rnd) - 200, k % 4 == 3);
        TOrvoStarMeasures ref, frame;
        MakeStarLists(truth, 100, 0.2, uint64_t(100 + k), ref, frame);
        TOrvoRegResult r;
        MatchStarsTryBoth(r, ref, frame, 0);
        ASSERT_TRUE(r.Ok) << "case " << k << ": " << r.Message;
        EXPECT_EQ(r.Transform.Mirrored, truth.Mirrored);
        // All 100 pairs are needed here, because the comparison below fits all of them; one pair
        // left out would shift the result beyond 1e-12.
        ASSERT_EQ(r.Matched, 100) << r.Message;

        // Every pair found: the result is the least squares of the true pairs.
        TOrvoPoints from, to;
        // Both lists were filled in step, so index i is the same star in each.
        for (size_t i = 0; i < ref.size(); ++i)
        {
            // FitSimilarity is given no mirror flag, so a mirrored case has its Y negated
            // beforehand; the four numbers it returns then mean the same as those of the mirrored
            // transform.
            from.push_back({frame[i].X, truth.Mirrored ? -frame[i].Y : frame[i].Y});
            to.push_back({ref[i].X, ref[i].Y});
        }
        TOrvoSimilarity best;
        ASSERT_TRUE(FitSimilarity(from, to, best));
        EXPECT_NEAR(r.Transform.A, best.A, 1e-12);
        EXPECT_NEAR(r.Transform.B, best.B, 1e-12);
        EXPECT_NEAR(r.Transform.Dx, best.Dx, 1e-8);
        EXPECT_NEAR(r.Transform.Dy, best.Dy, 1e-8);

        // Against the truth over the frame's area (the box of its stars): 0.2 px of jitter on
        // 100 stars leaves a few hundredths of a pixel, a little more at the corners.
        double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
        for (const auto& s : frame)
        {
            x0 = std::min(x0, s.X);
            x1 = std::max(x1, s.X);
            y0 = std::min(y0, s.Y);
            y1 = std::max(y1, s.Y);
        }
        double sum = 0, worst = 0;
        int32_t n = 0;
        for (int32_t j = 0; j <= 10; ++j)
            for (int32_t i = 0; i <= 10; ++i)
            {
                // An 11 x 11 grid over the box, edges and corners included, 121 points in all.
                const TOrvoPoint p{x0 + (x1 - x0) * i / 10, y0 + (y1 - y0) * j / 10};
                const TOrvoPoint a = SimilarityApply(r.Transform, p), b = SimilarityApply(truth, p);
                const double d = std::hypot(a.X - b.X, a.Y - b.Y);
                sum += d * d;
                worst = std::max(worst, d);
                ++n;
            }
        EXPECT_LT(std::sqrt(sum / n), 0.06) << "case " << k << ": " << r.Message;
        EXPECT_LT(worst, 0.12) << "case " << k << ": " << r.Message;
    }
}

// Walks through the outcomes of a match and pins the message of most of them. r is reused
// throughout, so each call has to overwrite the result of the one before.
TEST(OrvoRegister, MatchMessages)
{
    // Content moved by 12 columns and -3 rows: the transform maps it back.
    TOrvoStarMeasures ref, frame;
    MakeStarLists(Similarity(1, 0, -12, 3), 30, 0, 7, ref, frame);
    TOrvoRegResult r;
    MatchStarsTryBoth(r, ref, frame, 2);
    ASSERT_TRUE(r.Ok) << r.Message;
    EXPECT_NEAR(r.Transform.Dx, -12, 1e-9);
    EXPECT_NEAR(r.Transform.Dy, 3, 1e-9);
    EXPECT_EQ(r.Message, "30 stars, rms 0.00 px, scale 1.0000, rotation 0.00 deg, shift -12.0, 3.0 px");

    // Flipped top to bottom: only the mirrored match succeeds.
    TOrvoStarMeasures flipped = ref;
    // Y = 50 becomes 1449. The flip turns left-handed triangles into right-handed ones, which no
    // rotation, scale and shift can undo.
    for (auto& s : flipped)
        s.Y = 1499 - s.Y;
    MatchStars(r, ref, flipped, false, 2);
    EXPECT_FALSE(r.Ok) << r.Message;
    MatchStarsTryBoth(r, ref, flipped, 2);
    ASSERT_TRUE(r.Ok) << r.Message;
    EXPECT_TRUE(EndsWith(r.Message, ", mirrored")) << r.Message;
    EXPECT_TRUE(r.Transform.Mirrored);

    // Two stars make no triangle. The message gives the frame's count before the reference's.
    MatchStarsTryBoth(r, ref, TOrvoStarMeasures(frame.begin(), frame.begin() + 2), 2);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Message, "too few stars (frame 2, reference 30)");

    TOrvoStarMeasures far;
    // This also replaces ref, so the earlier frame and flipped lists no longer belong to it. The
    // scale of 2.5 lies far outside the 0.8 to 1.25 recovered above.
    MakeStarLists(Similarity(2.5, 10, 5, 5), 30, 0, 8, ref, far);
    MatchStarsTryBoth(r, ref, far, 2);
    EXPECT_FALSE(r.Ok);
    // rfind with position 0 can only match at the start of the text, so this is a test of the
    // beginning; the number of candidate pairs is left open.
    EXPECT_EQ(r.Message.rfind("no consistent model (", 0), 0u) << r.Message;
    EXPECT_TRUE(EndsWith(r.Message, " candidate pairs)")) << r.Message;

    // Duplicate points give no usable triangles; collinear ones at most the true transform.
    TOrvoPoints line, same;
    for (int32_t i = 0; i < 10; ++i)
    {
        line.push_back({10.0 * i, 20.0 * i});
        same.push_back({5, 5});
    }
    MatchStarsTryBoth(r, StarsAt(line), StarsAt(line), 2);
    // Either outcome is accepted for points on one line, but a match that is reported must be the
    // identity, as both lists are the same.
    if (r.Ok)
    {
        EXPECT_NEAR(r.Transform.A, 1, 1e-12);
        EXPECT_NEAR(r.Transform.Dx, 0, 1e-9);
    }
    MatchStarsTryBoth(r, StarsAt(same), StarsAt(same), 2);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Message, "no usable triangles");
    // Only two of the four stars have two finite coordinates. The match has to fail, with whatever
    // message.
    MatchStarsTryBoth(r, StarsAt({{kNaN, 1}, {2, kNaN}, {3, 3}, {40, 4}}), StarsAt(line), 2);
    EXPECT_FALSE(r.Ok);
}

TEST(OrvoRegister, ModelTrialsFollowTheFixedGenerator)
{
    std::istringstream out(testing::RunOracle("register_oracle.py", "trials 3 20 21 25"));
    // Pairs are gathered per count in the order of the oracle's lines, so the comparison below
    // checks their sequence as well as their values.
    std::map<int32_t, std::vector<std::pair<int32_t, int32_t>>> expected;
    int32_t n, i, j;
    while (out >> n >> i >> j)
        expected[n].emplace_back(i, j);
    ASSERT_EQ(expected.size(), 4u) << "oracle failed";
    for (const auto& [count, pairs] : expected)
        EXPECT_EQ(ModelTrialPairs(count), pairs) << count;
    // One candidate cannot be paired with another, so there is nothing to try.
    EXPECT_TRUE(ModelTrialPairs(1).empty());
}

TEST(OrvoRegister, RegisterImagesAlignsRenderedFrames)
{
    TFieldParams f;
    f.Width = 700;
    f.Height = 500;
    f.Seed = 3;
    const auto stars = testing::RandomStars(f, 40, 2.2, 30, 25, 17);
    const TOrvoSimilarity truth = Similarity(1.01, 1.5, -7.25, 4.5); // frame -> reference
    std::vector<TStarParams> moved;
    for (auto s : stars)
    {
        // truth leads from the frame to the reference, so a reference star shows up in the frame
        // at the inverse position. The star's other parameters stay as they were.
        const TOrvoPoint p = SimilarityInverse(truth, {s.X, s.Y});
        s.X = p.X;
        s.Y = p.Y;
        if (s.X > 10 && s.Y > 10 && s.X < f.Width - 10 && s.Y < f.Height - 10)
            moved.push_back(s);
    }
    f.Seed = 4;
    const TDoubleMatrix ref = RenderField(f, stars), frame = RenderField(f, moved);
    TOrvoRegResult r;
    RegisterImages(r, ref, frame, 0);
    ASSERT_TRUE(r.Ok) << r.Message;
    // Up to ten of the 40 stars may go missing, since those that come within 10 pixels of the
    // frame's border were not rendered.
    EXPECT_GE(r.Matched, 30);
    EXPECT_LT(r.Rms, 0.1);
    // The difference of the two transforms is linear in the position, so its length is greatest at
    // a corner: if all four corners agree within 0.1 pixel, the whole frame does.
    for (const TOrvoPoint p : {TOrvoPoint{0, 0}, TOrvoPoint{699, 0}, TOrvoPoint{0, 499}, TOrvoPoint{699, 499}})
    {
        const TOrvoPoint a = SimilarityApply(r.Transform, p), b = SimilarityApply(truth, p);
        EXPECT_LT(std::hypot(a.X - b.X, a.Y - b.Y), 0.1) << r.Message;
    }

    RegisterImages(r, ref, TDoubleMatrix(500, 700, 1000.0), 0);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Message, "too few stars (frame 0, reference 40)");
}

// Takes the width first, while the matrix takes the height first. The values depend on x and y in
// different ways, so swapped axes would show.
TDoubleMatrix Ramp(int32_t w, int32_t h)
{
    TDoubleMatrix m(h, w, 0.0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            m[y][x] = std::sin(0.3 * x) * 100 + std::cos(0.17 * y + 0.05 * x) * 50 + 0.01 * x * y;
    return m;
}

TEST(OrvoRegister, WarpIdentityAndBorders)
{
    const TDoubleMatrix src = Ramp(37, 29);
    TDoubleMatrix out;
    // At whole pixel positions the bicubic weights are 0, 1, 0, 0, so an exact comparison is
    // possible.
    WarpImage(out, src, TOrvoSimilarity{}, 37, 29);
    EXPECT_TRUE(out == src) << "the identity reproduces the source";

    TDoubleMatrix holed = src.Clone();
    holed[10][20] = kNaN;
    WarpImage(out, holed, TOrvoSimilarity{}, 37, 29);
    for (int32_t y = 0; y < 29; ++y)
        for (int32_t x = 0; x < 37; ++x)
        {
            // A sample at column x reads columns x - 1 to x + 2, and a NaN spoils the sum even
            // with weight 0. The hole at column 20 thus reaches x = 18 to 21, and the one at row
            // 10 reaches y = 8 to 11.
            const bool block = x >= 18 && x <= 21 && y >= 8 && y <= 11;
            EXPECT_EQ(std::isnan(out[y][x]), block) << x << "," << y;
        }

    // 0.6 pixel before the first column or row, or past the last column 36, gives NaN; 0.4 pixel
    // before the first column, tested below, still gives a value.
    EXPECT_TRUE(std::isnan(SampleBicubic(src, -0.6, 5)));
    EXPECT_TRUE(std::isnan(SampleBicubic(src, 5, -0.6)));
    EXPECT_TRUE(std::isnan(SampleBicubic(src, 36.6, 5)));
    EXPECT_TRUE(std::isnan(SampleBicubic(src, kNaN, 5)));
    // At x = -0.4 the first column stands in for the columns beyond the edge.
    // Weights at distances 1.6, 0.6, 0.4 and 1.4 from the columns -2..1.
    const double weights[4] = {-0.048, 0.424, 0.696, -0.072};
    // With columns -2, -1 and 0 all read from column 0, the sum is 1.072 times column 0 minus
    // 0.072 times column 1. y = 5 is whole, so only row 5 counts.
    double expected = 0;
    for (int32_t j = 0; j < 4; ++j)
        expected += weights[j] * src[5][std::max(0, -2 + j)];
    EXPECT_NEAR(SampleBicubic(src, -0.4, 5), expected, 1e-12);

    WarpImage(out, src, TOrvoSimilarity{}, 0, 10);
    EXPECT_TRUE(out.Empty());
    WarpImage(out, src, TOrvoSimilarity{}, -3, -3);
    EXPECT_TRUE(out.Empty());
    WarpImage(out, src, {0, 0, 0, 0, false}, 5, 4);
    EXPECT_TRUE(std::isnan(out[2][2])) << "a transform without inverse gives NaN";
    // An empty source still gives an image of the requested size, filled with NaN.
    WarpImage(out, TDoubleMatrix(), TOrvoSimilarity{}, 5, 4);
    EXPECT_TRUE(std::isnan(out[0][0]));
}

TEST(OrvoRegister, WarpAgreesWithTheNumpyReferenceOnAnyThreadCount)
{
    orvo::testing::TTempDir dir;
    const TDoubleMatrix src = Ramp(211, 163);
    {
        std::ofstream f(dir / "src.bin", std::ios::binary);
        // Height and width stand in a line of text, the raw doubles follow row by row. The
        // enclosing block closes the file before the oracle reads it.
        f << src.Height() << ' ' << src.Width() << '\n';
        f.write(reinterpret_cast<const char*>(src.Data()), std::streamsize(src.Size() * sizeof(double)));
    }
    const TOrvoSimilarity cases[] = {Similarity(1, 0, 0.37, -0.81), Similarity(1.03, 17.5, -12.25, 30.5),
                                     Similarity(0.9, -120, 250, 180, true)};
    for (const auto& t : cases)
    {
        std::ostringstream args;
        args.precision(17);
        args << "warp '" << (dir / "src.bin") << "' '" << (dir / "out.bin") << "' " << t.A << ' ' << t.B << ' ' << t.Dx
             << ' ' << t.Dy << ' ' << (t.Mirrored ? 1 : 0) << " 190 170";
        // The oracle prints nothing when it succeeds, so any output counts as a failure.
        ASSERT_EQ(testing::RunOracle("register_oracle.py", args.str()), "") << "oracle failed";
        std::ifstream in(dir / "out.bin", std::ios::binary);
        std::vector<double> ref(190 * 170);
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(ref.data()), std::streamsize(ref.size() * sizeof(double))));

        SetParallelProcessorCount(1);
        TDoubleMatrix one;
        WarpImage(one, src, t, 190, 170);
        SetParallelProcessorCount(8);
        TDoubleMatrix eight;
        WarpImage(eight, src, t, 190, 170);
        // Set back ahead of the assertions: a failed ASSERT leaves the test at once, and the count
        // of 8 would stay in force for later tests.
        SetParallelProcessorCount(0);
        // Compares bytes, so NaN pixels count as equal when their bits are, which == would deny.
        ASSERT_EQ(std::memcmp(one.Data(), eight.Data(), one.Size() * sizeof(double)), 0) << "1 and 8 threads differ";
        int32_t nans = 0;
        for (size_t i = 0; i < ref.size(); ++i)
        {
            const double v = one.Data()[i];
            ASSERT_EQ(std::isnan(v), std::isnan(ref[i])) << i;
            // The tolerance is relative above 1 and absolute below: a value of 100 may differ by
            // 1e-10, one of 0.01 by 1e-12.
            if (std::isnan(v))
                ++nans;
            else
                ASSERT_NEAR(v, ref[i], 1e-12 * std::max(1.0, std::abs(ref[i]))) << i;
        }
        // At least one pixel must hold a number, otherwise the comparison would have passed on NaN
        // alone.
        EXPECT_LT(nans, int32_t(ref.size()));
    }
}

} // namespace
} // namespace suite
