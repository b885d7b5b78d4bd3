#include "ronchi/shared/RonchiBackground.h"

#include "ronchi/shared/RonchiForward.h"
#include "ronchi/tests/RonchiGenFixture.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace ronchi
{
namespace
{

// A 160 x 160 frame: a Ronchigram disc of radius 40 (bands 0.1 .. 0.9) on a background of
// `level` plus `plane` (per unit of normalised x), seeded noise `sigma`, and column offsets
// `stripe` on every 7th column.
TDoubleImage Frame(double plane, double sigma, double stripe, uint64_t seed = 11)
{
    const int32_t s = 160;
    const double c = 79.5, r = 40;
    TDoubleImage map(s, s, 0.0);
    framework::TByteMask mask(s, s, 0);
    for (int32_t y = 0; y < s; ++y)
        for (int32_t x = 0; x < s; ++x)
            if ((x - c) * (x - c) + (y - c) * (y - c) <= r * r)
                mask[y][x] = 1;
    TDoubleImage disc;
    std::string error;
    TRonchiGrating g;
    g.Profile = TRonchiProfile::rpSine;
    SynthesizeFromMap(TRonchiOptics{}, g, map, mask, c, c, r, 0.1, 0.8, disc, error);
    framework::TOrvoRandom random;
    framework::RandomSeed(random, seed);
    TDoubleImage frame(s, s, 0.0);
    for (int32_t y = 0; y < s; ++y)
        for (int32_t x = 0; x < s; ++x)
            frame[y][x] = 0.05 + (mask[y][x] ? disc[y][x] - 0.1 : 0.0) + plane * (x - c) / r +
                          sigma * framework::RandomGauss(random) + (x % 7 == 0 ? stripe : 0.0);
    return frame;
}

double OutsideSpread(const TDoubleImage& image)
{
    // RMS about the mean of the outside region (beyond 1.3 r).
    double s = 0, s2 = 0;
    int n = 0;
    for (int32_t y = 0; y < image.Height(); ++y)
        for (int32_t x = 0; x < image.Width(); ++x)
            if (std::hypot(x - 79.5, y - 79.5) > 52)
            {
                s += image[y][x];
                s2 += image[y][x] * image[y][x];
                ++n;
            }
    return std::sqrt(std::max(0.0, s2 / n - (s / n) * (s / n)));
}

TEST(RonchiBackground, GradientIsRemovedAndBandsKept)
{
    const TDoubleImage frame = Frame(0.05, 0.005, 0);
    TDoubleImage out;
    TRonchiBackgroundInfo info;
    ASSERT_TRUE(RemoveRonchiBackground(frame, 79.5, 79.5, 40, 0, out, info));
    EXPECT_TRUE(info.GradientFitted);
    EXPECT_TRUE(info.GradientRemoved);
    EXPECT_FALSE(info.StripesRemoved);
    // Tiles of 12 pixels: 13 x 13, those outside 1.15 r used, every octant marked: degree 3.
    EXPECT_GE(info.TileCount, 30);
    EXPECT_EQ(info.Degree, 3);
    EXPECT_NEAR(info.GradientPV, 0.1, 0.01);
    EXPECT_NEAR(info.BandAmplitude, 0.8, 0.05);
    EXPECT_LT(OutsideSpread(out), 0.0055);
    EXPECT_GT(OutsideSpread(frame), 0.02);
    EXPECT_EQ(info.Text, "background gradient " +
                             std::to_string(int(std::nearbyint(100 * info.GradientPV / info.BandAmplitude))) +
                             " % of the bands removed (degree 3)");
    // The bands keep their contrast.
    double lo = 1e9, hi = -1e9;
    for (int x = 50; x < 110; ++x)
    {
        lo = std::min(lo, out[80][x]);
        hi = std::max(hi, out[80][x]);
    }
    EXPECT_GT(hi - lo, 0.7);
}

TEST(RonchiBackground, PixelNoiseOfWhiteNoise)
{
    framework::TOrvoRandom random;
    framework::RandomSeed(random, 5);
    TDoubleImage noise(300, 300, 0.0);
    for (double& v : noise.Values())
        v = 100 + 2.5 * framework::RandomGauss(random);
    EXPECT_NEAR(PixelNoise(noise), 2.5, 0.03 * 2.5);
    EXPECT_EQ(PixelNoise(TDoubleImage(2, 100, 1.0)), 0);
    EXPECT_EQ(PixelNoise(TDoubleImage(3, 6, 1.0)), 0); // 15 differences
}

TEST(RonchiBackground, TwoPercentThreshold)
{
    // The model spans 2 x plane over the pupil; the bands 0.8: the limit of 2 % is plane 0.008.
    for (const auto& [plane, removed] : {std::pair{0.0075, false}, {0.0085, true}})
    {
        TDoubleImage out;
        TRonchiBackgroundInfo info;
        const bool any = RemoveRonchiBackground(Frame(plane, 0.0002, 0), 79.5, 79.5, 40, 0, out, info);
        EXPECT_TRUE(info.GradientFitted) << plane;
        EXPECT_EQ(info.GradientRemoved, removed)
            << plane << " pv " << info.GradientPV << " band " << info.BandAmplitude;
        EXPECT_EQ(any, removed) << plane;
    }
}

TEST(RonchiBackground, StripesAndBothPhrases)
{
    TDoubleImage out;
    TRonchiBackgroundInfo info;
    ASSERT_TRUE(RemoveRonchiBackground(Frame(0, 0.001, 0.01), 79.5, 79.5, 40, 0, out, info));
    EXPECT_TRUE(info.StripesRemoved);
    EXPECT_FALSE(info.GradientRemoved);
    EXPECT_GT(info.StripeRms, 2 * info.StripeNoiseRms);
    EXPECT_EQ(info.Text.rfind("column / row stripes ", 0), 0u) << info.Text;
    EXPECT_NE(info.Text.find(" % of the bands removed"), std::string::npos);
    EXPECT_LT(std::abs(out[5][7] - out[5][8]), 0.006);
    ASSERT_TRUE(RemoveRonchiBackground(Frame(0.05, 0.001, 0.01), 79.5, 79.5, 40, 0, out, info));
    EXPECT_NE(info.Text.find("(degree 3), column / row stripes "), std::string::npos) << info.Text;
    // Noise alone: no stripes.
    RemoveRonchiBackground(Frame(0, 0.005, 0), 79.5, 79.5, 40, 0, out, info);
    EXPECT_FALSE(info.StripesRemoved);
}

// A camera frame of 160 x 160 with the disc of radius 40 at (cx, cy) on a background of degree
// up to 3, with row offsets, hot pixels, a saturated patch inside the pupil and a vignetted rim.
struct TScene
{
    const char* Name;
    double Cx, Cy;
    int32_t BackgroundDegree; // 1 .. 3: the terms of that degree and below
    double RowStripe;         // on every 5th row
    bool HotPixels;
    bool Saturated;
    bool Vignetted;
    int32_t Degree; // the degree chosen by the tiles and octants
    bool Stripes;
};

// The pixels of the frame, and the hot pixels planted in it.
TDoubleImage SceneFrame(const TScene& sc, std::vector<std::pair<int, int>>& hot)
{
    const int32_t s = 160;
    const double r = 40;
    TDoubleImage map(s, s, 0.0);
    framework::TByteMask mask(s, s, 0);
    for (int32_t y = 0; y < s; ++y)
        for (int32_t x = 0; x < s; ++x)
            if ((x - sc.Cx) * (x - sc.Cx) + (y - sc.Cy) * (y - sc.Cy) <= r * r)
                mask[y][x] = 1;
    TDoubleImage disc;
    std::string error;
    TRonchiGrating g;
    g.Profile = TRonchiProfile::rpSine;
    SynthesizeFromMap(TRonchiOptics{}, g, map, mask, sc.Cx, sc.Cy, r, 0.1, 0.8, disc, error);
    framework::TOrvoRandom random;
    framework::RandomSeed(random, 23);
    TDoubleImage frame(s, s, 0.0);
    hot.clear();
    for (int32_t y = 0; y < s; ++y)
        for (int32_t x = 0; x < s; ++x)
        {
            const double u = (x - sc.Cx) / r, v = (y - sc.Cy) / r;
            double b = 0.03 * u - 0.02 * v;
            if (sc.BackgroundDegree >= 2)
                b += 0.004 * u * u + 0.003 * u * v - 0.005 * v * v;
            if (sc.BackgroundDegree >= 3)
                b += 0.0006 * u * u * u - 0.0004 * u * v * v + 0.0005 * v * v * v;
            // Vignetting: the field darkens towards the frame's corners.
            if (sc.Vignetted)
                b -= 0.08 * (std::pow(x - 79.5, 2) + std::pow(y - 79.5, 2)) / (2 * 79.5 * 79.5);
            double value = 0.05 + b + (mask[y][x] ? disc[y][x] - 0.1 : 0.0) + 0.002 * framework::RandomGauss(random) +
                           (y % 5 == 0 ? sc.RowStripe : 0.0);
            if (sc.Saturated && mask[y][x] && std::hypot(x - sc.Cx - 15, y - sc.Cy + 10) < 6)
                value = 1.0;
            frame[y][x] = value;
        }
    if (sc.HotPixels)
        for (int k = 0; k < 40; ++k)
        {
            const int x = (k * 37 + 11) % 160, y = (k * 53 + 7) % 160;
            frame[y][x] = 1.0;
            hot.emplace_back(y, x);
        }
    return frame;
}

TEST(RonchiBackground, GeneratedCameraFrames)
{
    const TScene scenes[] = {
        // Centred: tiles all round, every octant: degree 3.
        {"cubic", 79.5, 79.5, 3, 0, false, false, false, 3, false},
        // Cut by the left edge: nothing to the left of the centre, six octants: degree 2.
        {"quadratic at the left edge", 10, 79.5, 2, 0, false, false, false, 2, false},
        // Cut by the top-left corner: four octants: degree 1.
        {"plane in the corner", 20, 20, 1, 0, false, false, false, 1, false},
        {"row offsets", 79.5, 79.5, 1, 0.01, false, false, false, 3, true},
        {"hot pixels", 79.5, 79.5, 2, 0, true, false, false, 3, false},
        {"saturated patch", 79.5, 79.5, 1, 0, false, true, false, 3, false},
        {"vignetted rim", 79.5, 79.5, 1, 0, false, false, true, 3, false},
    };
    for (const TScene& sc : scenes)
    {
        SCOPED_TRACE(sc.Name);
        std::vector<std::pair<int, int>> hot;
        const TDoubleImage frame = SceneFrame(sc, hot);
        TDoubleImage out;
        TRonchiBackgroundInfo info;
        ASSERT_TRUE(RemoveRonchiBackground(frame, sc.Cx, sc.Cy, 40, 0, out, info));
        EXPECT_TRUE(info.GradientRemoved);
        EXPECT_EQ(info.Degree, sc.Degree);
        EXPECT_EQ(info.StripesRemoved, sc.Stripes);
        EXPECT_EQ(info.Text.find("(degree " + std::to_string(sc.Degree) + ")") != std::string::npos, true) << info.Text;
        // Outside 1.3 r, leaving out the hot pixels: flat to the noise (0.002) once corrected.
        auto spread = [&](const TDoubleImage& image)
        {
            double sum = 0, sum2 = 0;
            int n = 0;
            for (int32_t y = 0; y < 160; ++y)
                for (int32_t x = 0; x < 160; ++x)
                {
                    const bool isHot = std::find(hot.begin(), hot.end(), std::pair<int, int>(y, x)) != hot.end();
                    if (std::hypot(x - sc.Cx, y - sc.Cy) > 52 && !isHot)
                    {
                        sum += image[y][x];
                        sum2 += image[y][x] * image[y][x];
                        ++n;
                    }
                }
            return std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n)));
        };
        EXPECT_LT(spread(out), 1.1 * 0.002) << "before " << spread(frame);
        EXPECT_GT(spread(frame), 0.008);
        // The bands keep their contrast (a row through the pupil, clear of the saturated patch).
        double lo = 1e9, hi = -1e9;
        for (int x = std::max(0, int(sc.Cx) - 30); x < int(sc.Cx) + 30; ++x)
        {
            lo = std::min(lo, out[int(sc.Cy) + 12][x]);
            hi = std::max(hi, out[int(sc.Cy) + 12][x]);
        }
        EXPECT_GT(hi - lo, 0.7);
    }
}

TEST(RonchiBackground, StripeThreshold)
{
    // Every 7th column offset by a: StripeRms = a / sqrt(14) (columns, and rows that see none),
    // against 0.3 % of the bands.
    for (const auto& [factor, removed] : {std::pair{0.9, false}, {1.1, true}})
    {
        const double a = factor * 0.003 * 0.8 * std::sqrt(14.0);
        TDoubleImage out;
        TRonchiBackgroundInfo info;
        RemoveRonchiBackground(Frame(0, 0.0002, a), 79.5, 79.5, 40, 0, out, info);
        EXPECT_EQ(info.StripesRemoved, removed)
            << factor << " rms " << info.StripeRms << " band " << info.BandAmplitude;
        EXPECT_GT(info.StripeRms, 2 * info.StripeNoiseRms);
    }
}

TEST(RonchiBackground, TooSmallOrTooFew)
{
    TDoubleImage out;
    TRonchiBackgroundInfo info;
    const TDoubleImage frame = Frame(0.05, 0.001, 0);
    EXPECT_FALSE(RemoveRonchiBackground(frame, 79.5, 79.5, 15, 0, out, info));
    EXPECT_EQ(info.Degree, -1);
    EXPECT_TRUE(out == frame);
    EXPECT_FALSE(RemoveRonchiBackground(TDoubleImage(31, 100, 1.0), 50, 15, 16, 0, out, info));
    EXPECT_EQ(info.Degree, -1);
    // A pupil filling the frame: too few tiles outside, nothing fitted.
    EXPECT_FALSE(RemoveRonchiBackground(frame, 79.5, 79.5, 95, 0, out, info));
    EXPECT_FALSE(info.GradientFitted);
    EXPECT_EQ(info.Degree, -1);
}

TEST(RonchiBackground, TileCountByHand)
{
    // Tiles of 12 pixels (r / 5 is below 12) and the outside limit 1.15 r, counted by hand:
    // - 96 x 96, centre (48, 48) on a tile corner, r 16 (limit 18.4): the four tiles round the
    //   centre lie wholly inside (their farthest pixel is 16.97 away); each of the other 60 keeps
    //   at least 87 of its 144 pixels outside.
    // - 72 x 36, centre (36, 18), r 20 (limit 23): the three tiles of the first and of the last
    //   column lie wholly outside; the next columns keep at most 68 pixels outside, fewer than
    //   half a tile. Six tiles in four octants: a plane.
    // - 60 x 36, centre (31, 18), r 20: as before, but the middle tile of the last column keeps
    //   only 71 of its 144 pixels outside (five columns at dx >= 24 and 11 pixels at dx 23), one
    //   short of half: five tiles, nothing fitted.
    struct TCase
    {
        int32_t W, H;
        double Cx, Cy, R;
        int32_t Tiles, Degree;
    };
    for (const TCase& c :
         {TCase{96, 96, 48, 48, 16, 60, 3}, TCase{72, 36, 36, 18, 20, 6, 1}, TCase{60, 36, 31, 18, 20, 5, -1}})
    {
        SCOPED_TRACE(c.Tiles);
        TDoubleImage frame(c.H, c.W, 0.0);
        for (int32_t y = 0; y < c.H; ++y)
            for (int32_t x = 0; x < c.W; ++x)
                frame[y][x] = std::hypot(x - c.Cx, y - c.Cy) <= c.R ? 0.5 + 0.4 * std::sin(0.8 * x)
                                                                    : 0.1 + 0.05 * (x - c.Cx) / c.R;
        TDoubleImage out;
        TRonchiBackgroundInfo info;
        EXPECT_EQ(RemoveRonchiBackground(frame, c.Cx, c.Cy, c.R, 0, out, info), c.Degree > 0);
        EXPECT_EQ(info.TileCount, c.Tiles);
        EXPECT_EQ(info.Degree, c.Degree);
        // The input may be the output too.
        TRonchiBackgroundInfo again;
        EXPECT_EQ(RemoveRonchiBackground(frame, c.Cx, c.Cy, c.R, 0, frame, again), c.Degree > 0);
        EXPECT_TRUE(frame == out);
    }
}

TEST(RonchiBackground, SmallRoutines)
{
    TVec v = {4, 1, 3, 2};
    EXPECT_EQ(VecQuantile(v, 4, 0.5), 3);
    EXPECT_EQ(VecQuantile(v, 0, 0.5), 0);
    EXPECT_EQ(VecQuantile(v, 4, 0), 1);
    EXPECT_EQ(VecQuantile(v, 4, 1), 4);
    EXPECT_EQ(PolyTermCount(1), 3);
    EXPECT_EQ(PolyTermCount(3), 10);
    double t[10];
    PolyTerms(3, 2, 3, t);
    const double expected[10] = {1, 2, 3, 4, 6, 9, 8, 12, 18, 27};
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(t[k], expected[k]) << k;
    // The robust fit of an exact cubic with outliers returns its coefficients.
    const TVec truth = {0.5, -0.2, 0.1, 0.03, -0.04, 0.02, 0.01, -0.005, 0.002, 0.007};
    TVec xs, ys, vs;
    for (int i = -5; i <= 5; ++i)
        for (int j = -5; j <= 5; ++j)
        {
            xs.push_back(i / 5.0);
            ys.push_back(j / 5.0);
            vs.push_back(PolyEval(truth, 3, i / 5.0, j / 5.0) + ((i * 11 + j) % 17 == 0 ? 1.0 : 0.0));
        }
    TVec coefs;
    double sigma = 0;
    ASSERT_TRUE(PolyFitRobust(xs, ys, vs, 3, 3, 3, coefs, sigma));
    for (int k = 0; k < 10; ++k)
        EXPECT_NEAR(coefs[size_t(k)], truth[size_t(k)], 1e-9) << k;
    // Too few samples for the terms.
    EXPECT_FALSE(PolyFitLsq({0, 1}, {0, 1}, {1, 2}, {true, true}, 1, coefs));
}

TEST(RonchiBackground, FlattenBackground)
{
    TDoubleImage image(40, 40, 0.0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            image[y][x] = 1 + 0.01 * x - 0.004 * y;
    TDoubleImage flat;
    double pv = 0;
    FlattenBackground(image, flat, pv);
    EXPECT_NEAR(pv, 0.014 * 32, 1e-9); // the tile centres span 32 pixels each way
    double lo = 1e9, hi = -1e9;
    for (double v : flat.Values())
        lo = std::min(lo, v), hi = std::max(hi, v);
    EXPECT_LT(hi - lo, 1e-9);
    FlattenBackground(TDoubleImage(31, 40, 1.0), flat, pv);
    EXPECT_EQ(pv, 0);
}

TEST(RonchiBackground, RobustFitEqualsNumpyLeastSquares)
{
    const std::string dir = testing::RonchiGenDir("preprocess");
    const nlohmann::json json = nlohmann::json::parse(orvo::testing::ReadTextFile(dir + "preprocess.json"));
    const TVec xs = json.at("xs").get<TVec>(), ys = json.at("ys").get<TVec>(), vs = json.at("vs").get<TVec>();
    for (const auto& fit : json.at("fits"))
    {
        const int32_t degree = fit.at("degree");
        TVec coefs;
        double sigma = 0;
        ASSERT_TRUE(PolyFitRobust(xs, ys, vs, degree, 3, 3, coefs, sigma)) << degree;
        const TVec expected = fit.at("coefs").get<TVec>();
        ASSERT_EQ(coefs.size(), expected.size());
        for (size_t k = 0; k < coefs.size(); ++k)
            EXPECT_NEAR(coefs[k], expected[k], 1e-9 * std::max(1.0, std::abs(expected[k]))) << degree << " " << k;
        EXPECT_NEAR(sigma, fit.at("sigma").get<double>(), 1e-9) << degree;
    }
}

} // namespace
} // namespace ronchi
