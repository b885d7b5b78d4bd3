// Frame quality: star measures against the analytic truth of rendered Gaussian stars, the
// background and noise estimate on hand-made images, the finder's edge cases, scoring and the
// text forms of the job file.

#include "services/OrvoFrameQuality.h"

#include "services/tests/StarFieldFixtures.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace suite
{
namespace
{

using framework::TDoubleMatrix;
using testing::RenderField;
using testing::TFieldParams;
using testing::TStarParams;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives null if no star is closer than within. The pointer leads into the vector, so it holds only
// as long as the vector is not changed.
const TOrvoStarMeasure* NearestStar(const TOrvoStarMeasures& stars, double x, double y, double within)
{
    const TOrvoStarMeasure* best = nullptr;
    for (const auto& s : stars)
    {
        if (std::hypot(s.X - x, s.Y - y) < within &&
            (!best || std::hypot(s.X - x, s.Y - y) < std::hypot(best->X - x, best->Y - y)))
            best = &s;
    }
    return best;
}

// A 600 x 600 field of isolated stars of one sigma and axis ratio, plus a saturated star and a
// crowded pair that must not be measured.
struct TTruthField
{
    TFieldParams Field;
    // The order is used by the test: 0 to 24 are the grid, row by row, with the saturated star at
    // 12; 25 and 26 are the crowded pair.
    std::vector<TStarParams> Stars;
    TDoubleMatrix Image;
};

TTruthField MakeTruthField(double sigma, double ratio, uint64_t seed)
{
    TTruthField t;
    t.Field.Width = t.Field.Height = 600;
    t.Field.Background = 1000;
    t.Field.Noise = 4;
    t.Field.Saturation = 60000;
    t.Field.Seed = seed;
    framework::TOrvoRandom rnd;
    // The star positions draw from a generator of their own, seeded from the same number, so every
    // run renders the same field.
    framework::RandomSeed(rnd, seed * 7 + 1);
    for (int32_t gy = 0; gy < 5; ++gy)
        for (int32_t gx = 0; gx < 5; ++gx)
        {
            TStarParams s;
            // The random part varies the position within a pixel, and the step of 110 pixels keeps
            // the stars isolated.
            s.X = 60 + gx * 110 + framework::RandomNext(rnd) * 10;
            s.Y = 60 + gy * 110 + framework::RandomNext(rnd) * 10;
            s.Sigma = sigma;
            s.AxisRatio = ratio;
            s.Angle = framework::RandomNext(rnd) * M_PI;
            // The flux of a Gaussian is 2 pi times both sigmas times its height, and the minor
            // sigma is sigma * ratio. So the bracket is the height above the background: for sigma
            // 2, ratio 1 and height 3000 the flux is about 75398.
            s.Flux = 2 * M_PI * sigma * sigma * ratio * (3000 + 20000 * framework::RandomNext(rnd));
            // Index 2 * 5 + 2 = 12. Its height is at least 3000 * 200 = 600000, ten times the
            // saturation level.
            if (gx == 2 && gy == 2)
                s.Flux *= 200; // clipped at the saturation level
            t.Stars.push_back(s);
        }
    // An equal pair, closer than the measuring radius.
    t.Stars.push_back({115, 60 + 55, sigma, 1, 0, 2 * M_PI * sigma * sigma * 8000});
    t.Stars.push_back({115 + 2.5 * sigma, 60 + 55, sigma, 1, 0, 2 * M_PI * sigma * sigma * 8000});
    t.Image = RenderField(t.Field, t.Stars);
    return t;
}

class FrameQualityTruth : public ::testing::TestWithParam<std::tuple<double, double>>
{
};

TEST_P(FrameQualityTruth, MeasuresMatchTheRenderedGaussians)
{
    const auto [sigma, ratio] = GetParam();
    // Gives every parameter set its own field, for example seed 120 for sigma 2 and ratio 1.
    const TTruthField t = MakeTruthField(sigma, ratio, uint64_t(sigma * 10 + ratio * 100));
    TOrvoStarMeasures stars;
    double bg = 0, noise = 0;
    // The limit of 200 is well above the number of stars, so it cannot hide one that should not
    // have been measured.
    FindStars(stars, t.Image, 200, bg, noise, t.Field.Saturation);
    EXPECT_EQ(stars.size(), 24u) << "24 isolated stars; the saturated one and the pair are not measured";

    // The eccentricity of an ellipse from its axis ratio: 0.7 gives 0.714 and 0.5 gives 0.866.
    const double ecc = std::sqrt(1 - ratio * ratio);
    for (size_t i = 0; i < 25; ++i)
    {
        const TStarParams& s = t.Stars[i];
        const TOrvoStarMeasure* m = NearestStar(stars, s.X, s.Y, 2);
        if (i == 12)
        {
            EXPECT_EQ(m, nullptr) << "saturated star measured";
            continue;
        }
        // Fatal, as the pointer is read in the next lines.
        ASSERT_NE(m, nullptr) << "star " << i << " not found";
        EXPECT_NEAR(m->X, s.X, 0.1);
        EXPECT_NEAR(m->Y, s.Y, 0.1);
        if (ratio == 1)
        {
            // Round stars: the eccentricity of noise alone rises steeply from 0.
            EXPECT_LT(m->Ecc, 0.1) << "star " << i;
            // 2.3548 is 2 * sqrt(2 ln 2), the full width at half maximum of a Gaussian of sigma 1.
            // The tolerance is 2 percent of the expected value.
            EXPECT_NEAR(m->Fwhm, 2.3548 * sigma, 0.02 * 2.3548 * sigma) << "star " << i;
            // 1.2533 is sqrt(pi / 2), the mean distance from the centre weighted by flux. The
            // circle that holds half the flux of a Gaussian has a radius of 1.1774 sigma, so the
            // two definitions must not be mixed up here.
            EXPECT_NEAR(m->Hfr, 1.2533 * sigma, 0.02 * 1.2533 * sigma) << "star " << i;
        }
        else
            EXPECT_NEAR(m->Ecc, ecc, 0.02) << "star " << i;
    }
    for (size_t i = 25; i < t.Stars.size(); ++i)
        EXPECT_EQ(NearestStar(stars, t.Stars[i].X, t.Stars[i].Y, 3 * sigma), nullptr) << "crowded star measured";

    const TOrvoFrameQuality q = MeasureFrameQuality(t.Image, t.Field.Saturation);
    EXPECT_TRUE(q.Valid);
    EXPECT_EQ(q.Stars, 24);
    // Round stars are left out, because noise pushes their measured eccentricity above the true 0.
    if (ratio < 1)
    {
        EXPECT_NEAR(q.Ecc, ecc, 0.02);
    }
    EXPECT_GT(q.Sat, 0);
    // The clipped star reaches exactly the saturation level, so the comparison needs no wider
    // tolerance.
    EXPECT_DOUBLE_EQ(q.Peak, t.Field.Saturation);
    // A score compares the frames of a group, so measuring one image leaves it unknown until
    // ScoreFrames runs.
    EXPECT_TRUE(std::isnan(q.Score));
}

INSTANTIATE_TEST_SUITE_P(SigmaAndRatio, FrameQualityTruth,
                         ::testing::Values(std::tuple{2.0, 1.0}, std::tuple{3.0, 1.0}, std::tuple{4.0, 1.0},
                                           std::tuple{2.5, 0.7}, std::tuple{3.5, 0.5}));

TEST(FrameQuality, BackgroundAndNoiseOfASparseFieldAreTheInjectedOnes)
{
    TFieldParams f;
    f.Width = 1200;
    f.Height = 900;
    f.Background = 812.5;
    f.Noise = 6.5;
    f.Seed = 99;
    // 30 small stars on 1200 x 900 pixels cover very little, so medians should hardly notice them.
    // The limits below are 16.25 for the background and 0.13 for the noise.
    const TDoubleMatrix img = RenderField(f, testing::RandomStars(f, 30, 2.5, 40, 30, 5));
    double bg = 0, noise = 0;
    BackgroundAndNoise(img, bg, noise);
    EXPECT_NEAR(bg, f.Background, 0.02 * f.Background);
    EXPECT_NEAR(noise, f.Noise, 0.02 * f.Noise);
}

TEST(FrameQuality, BackgroundAndNoiseOnHandMadeImages)
{
    // A 20 x 20 checkerboard of 0 and 4: the border band (2 pixels, every pixel sampled) holds
    // as many of each, and every residual is 4.
    TDoubleMatrix board(20, 20, 0.0);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 20; ++x)
            board[y][x] = (x + y) % 2 == 0 ? 4.0 : 0.0;
    double bg = 0, noise = 0;
    BackgroundAndNoise(board, bg, noise);
    // Half of the samples are 0 and half are 4, so the median is the mean of the two middle
    // values.
    EXPECT_EQ(bg, 2.0);
    // A residual is a pixel less the mean of its four direct neighbours, here 4 or -4. For noise
    // of 1 its spread is sqrt(1 + 4/16), the divisor, and 1.4826 turns a median absolute deviation
    // into a standard deviation. Together about 5.304.
    EXPECT_EQ(noise, 1.4826 * 4 / 1.118033988749895);

    // 2000 x 1000: the band is 50 pixels sampled every 2nd row and column, which all hold 7; the
    // noise grid starts at (1, 1) with a step of 3, where a spike of 8 sits on zeros.
    TDoubleMatrix grid(1000, 2000, 1000.0);
    for (int32_t y = 0; y < 1000; y += 2)
        for (int32_t x = 0; x < 2000; x += 2)
            grid[y][x] = 7;
    BackgroundAndNoise(grid, bg, noise);
    EXPECT_EQ(bg, 7.0);
    TDoubleMatrix spikes(1000, 2000, 0.0);
    // The neighbours of each spike stay 0, so every sampled residual is the full 8. A grid shifted
    // by one pixel would give another median.
    for (int32_t y = 1; y < 999; y += 3)
        for (int32_t x = 1; x < 1999; x += 3)
            spikes[y][x] = 8;
    BackgroundAndNoise(spikes, bg, noise);
    // Some spikes do meet the samples of the border band, such as the one at (4, 4), but they are
    // too few to move the median.
    EXPECT_EQ(bg, 0.0);
    EXPECT_EQ(noise, 1.4826 * 8 / 1.118033988749895);
}

TEST(FrameQuality, SharpNoiseGainComesFromTheKernel)
{
    // The gain is a fixed fraction, about 0.0837, so the tolerance only allows for rounding.
    EXPECT_NEAR(SharpNoiseGain(), 343.0 / 4096, 1e-15);
}

// Takes the height above the background and works out the flux: sigma 2 and height 500 give about
// 12566.
TStarParams Round(double x, double y, double sigma, double height)
{
    return {x, y, sigma, 1, 0, 2 * M_PI * sigma * sigma * height};
}

struct TEdgeCase
{
    // Becomes part of the gtest name, so it must be unique and made of letters, digits and
    // underscores only.
    const char* Name;
    int32_t Width, Height;
    // The star expected to survive comes first, because the test compares what is found with
    // Stars[0].
    std::vector<TStarParams> Stars;
    double Noise;
    // 0 means that there is no saturation level: the image is not clipped and no star is refused
    // for it.
    double Saturation;
    bool Valid;
    int32_t FoundStars;
};

class FrameQualityEdges : public ::testing::TestWithParam<TEdgeCase>
{
};

TEST_P(FrameQualityEdges, GiveTheDocumentedResult)
{
    const TEdgeCase& c = GetParam();
    TFieldParams f;
    f.Width = c.Width;
    f.Height = c.Height;
    f.Background = 100;
    f.Noise = c.Noise;
    f.Saturation = c.Saturation;
    const TDoubleMatrix img = RenderField(f, c.Stars);
    const TOrvoFrameQuality q = MeasureFrameQuality(img, c.Saturation);
    EXPECT_EQ(q.Valid, c.Valid);
    EXPECT_EQ(q.Stars, c.FoundStars);
    TOrvoStarMeasures stars;
    // Left unset, as FindStars fills them in; the test does not read them.
    double bg, noise;
    FindStars(stars, img, 200, bg, noise, c.Saturation);
    // FindStars must agree with the count from MeasureFrameQuality, also for the image that is too
    // small to be measured.
    ASSERT_EQ(int32_t(stars.size()), c.FoundStars);
    for (const auto& s : stars)
    {
        // In 16 pixels a centre must keep 6 pixels from each side, which leaves 6 to 9. That is
        // why the star at 4.5 in Image16StarNearTheEdge is not measured.
        if (c.Width == 16)
        {
            EXPECT_GE(s.X, 6);
            EXPECT_LE(s.X, 9);
            EXPECT_GE(s.Y, 6);
            EXPECT_LE(s.Y, 9);
        }
        // The one star left is the bright one.
        EXPECT_NEAR(s.X, c.Stars[0].X, 1.5); // a neighbour inside the aperture pulls it a little
        EXPECT_NEAR(s.Y, c.Stars[0].Y, 1.5);
    }
    if (c.Saturation > 0)
    {
        EXPECT_GT(q.Sat, 0);
    }
}

// 15 and 16 pixels lie on both sides of the smallest image that is measured. Two equal stars 6
// pixels apart drop each other, while a neighbour of height 80 at 9 pixels does not drop the star
// of height 500 and is not measured itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameQualityEdges,
    ::testing::Values(
        TEdgeCase{"Image15", 15, 15, {Round(7, 7, 1.5, 500)}, 1, 0, false, 0},
        TEdgeCase{"Image16", 16, 16, {Round(7.6, 7.3, 1.2, 500)}, 1, 0, true, 1},
        TEdgeCase{"Image16StarNearTheEdge", 16, 16, {Round(4.5, 7.3, 1.2, 500)}, 1, 0, true, 0},
        TEdgeCase{"EqualPairCloserThanR3", 128, 128, {Round(60, 64, 2, 500), Round(66, 64, 2, 500)}, 1, 0, true, 0},
        TEdgeCase{
            "FaintNeighbourKeepsTheBrightStar", 128, 128, {Round(60, 64, 2, 500), Round(69, 64, 2, 80)}, 1, 0, true, 1},
        TEdgeCase{"SaturatedStarNeverMeasured",
                  128,
                  128,
                  {Round(64, 64, 2, 500), Round(64, 30, 2, 50000)},
                  1,
                  2000,
                  true,
                  1}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(FrameQuality, FlatImageHasTinyNoiseNoStarsAndNoSharpness)
{
    const TDoubleMatrix flat(64, 80, 321.0);
    const TOrvoFrameQuality q = MeasureFrameQuality(flat, 0);
    EXPECT_TRUE(q.Valid);
    // A constant image has no residual at all, and the estimate then gives the floor of 1e-9 and
    // not 0.
    EXPECT_EQ(q.Noise, 1e-9);
    EXPECT_EQ(q.Bg, 321.0);
    EXPECT_EQ(q.Stars, 0);
    // Without stars the medians are unknown. A 0 would look like perfectly sharp, round stars.
    EXPECT_TRUE(std::isnan(q.Hfr) && std::isnan(q.Fwhm) && std::isnan(q.Ecc));
    EXPECT_EQ(q.Sharp, 0.0);
    EXPECT_EQ(q.Peak, 321.0);
    EXPECT_EQ(q.Sat, 0.0);
}

TEST(FrameQuality, PlateauGivesOneCandidate)
{
    // A clipped star without a saturation level: its flat top of equal maxima must give one
    // candidate (two would drop each other as crowded).
    TFieldParams f;
    f.Width = f.Height = 96;
    f.Background = 100;
    f.Noise = 0;
    f.Saturation = 900;
    // The star would reach 3100 with its background and is cut at 900, which leaves several equal
    // pixels at the top.
    const TDoubleMatrix img = RenderField(f, {Round(48.3, 47.6, 2.2, 3000)});
    TOrvoStarMeasures stars;
    double bg, noise;
    // Saturation 0 hides the clipping from the finder; with 900 it would refuse the star as
    // saturated and the plateau would not be tested.
    FindStars(stars, img, 10, bg, noise, 0);
    ASSERT_EQ(stars.size(), 1u);
    // The peak is the raw pixel value, with the background still in it.
    EXPECT_EQ(stars[0].Peak, 900.0);
}

TEST(FrameQuality, SharpnessGrowsWithDetail)
{
    TFieldParams f;
    f.Width = f.Height = 256;
    const auto stars = testing::RandomStars(f, 12, 2, 20, 20, 3);
    auto blurred = stars;
    // Position and flux stay the same, so both images hold the same light and differ only in how
    // far it is spread.
    for (auto& s : blurred)
        s.Sigma = 4;
    const TDoubleMatrix sharp = RenderField(f, stars), soft = RenderField(f, blurred);
    const TOrvoFrameQuality a = MeasureFrameQuality(sharp, 0), b = MeasureFrameQuality(soft, 0);
    EXPECT_GT(a.Sharp, 4 * b.Sharp);
    EXPECT_GT(b.Sharp, 0);
}

// The saturated fraction is NaN unless given, and an unknown fraction takes nothing off the score.
TOrvoFrameQuality Quality(int32_t stars, double hfr, double ecc, double sharp, double sat = kNaN)
{
    TOrvoFrameQuality q;
    q.Valid = true;
    q.Stars = stars;
    q.Hfr = hfr;
    q.Ecc = ecc;
    q.Sharp = sharp;
    q.Sat = sat;
    return q;
}

TEST(FrameQuality, ScoresInStarAndSharpnessMode)
{
    // Median star count 10: star mode. Hfr median 3; Ecc 0.7 costs 0.2; 4 stars of 8 halves;
    // 0.2 % saturated costs 10 %.
    TOrvoFrameQualities g = {Quality(10, 2, 0.3, 5), Quality(10, 3, 0.7, 5), Quality(4, 4, kNaN, 5),
                             Quality(12, 3, 0.2, 5, 0.002), TOrvoFrameQuality{}};
    ScoreFrames(g);
    // In star mode the base is the median Hfr divided by the frame's own: 3 / 2 = 1.5. The others
    // are 3 / 3 less 0.2, then 3 / 4 halved, then 3 / 3 less 10 percent. An unknown eccentricity
    // costs nothing.
    EXPECT_DOUBLE_EQ(g[0].Score, 1.5);
    EXPECT_DOUBLE_EQ(g[1].Score, 0.8);
    EXPECT_DOUBLE_EQ(g[2].Score, 0.75 * 0.5);
    EXPECT_DOUBLE_EQ(g[3].Score, 0.9);
    // A frame that is not Valid gets no score, and it does not count in the medians either.
    EXPECT_TRUE(std::isnan(g[4].Score));

    // Median star count 2: sharpness mode for every frame, the one with many stars too.
    TOrvoFrameQualities s = {Quality(2, 2, 0.1, 1), Quality(2, 9, 0.1, 2), Quality(50, 2, 0.1, 4),
                             Quality(1, kNaN, kNaN, kNaN)};
    ScoreFrames(s);
    // In sharpness mode the score is the sharpness divided by the median of the known values, 2
    // here: 1 / 2, 2 / 2 and 4 / 2.
    EXPECT_DOUBLE_EQ(s[0].Score, 0.5);
    EXPECT_DOUBLE_EQ(s[1].Score, 1.0);
    EXPECT_DOUBLE_EQ(s[2].Score, 2.0);
    // A valid frame without a sharpness gets 0 and not NaN, so it ranks last instead of counting
    // as unscored.
    EXPECT_EQ(s[3].Score, 0.0);

    TOrvoFrameQualities none = {TOrvoFrameQuality{}};
    // A mark that no scoring of this group would give, so any write to the field shows.
    none[0].Score = 7;
    ScoreFrames(none);
    EXPECT_EQ(none[0].Score, 7.0) << "no valid quality: nothing changes";
}

TEST(FrameQuality, SelectBestFramesAndBestIndex)
{
    TOrvoFrameQualities g(5);
    const double scores[] = {1, 2, 2, kNaN, 0.5};
    for (size_t i = 0; i < 5; ++i)
        g[i].Score = scores[i];
    struct
    {
        double Percent;
        // Four frames have a score. 50 percent keeps two of them; 60 percent is 2.4 and is rounded
        // up to three. At least one is kept, even for 0 or a negative value, and more than 100
        // counts as 100. The fourth frame has no score and is kept in every case, as nothing
        // speaks against it.
        std::vector<bool> Keep;
    } cases[] = {{0, {false, true, false, true, false}}, {-5, {false, true, false, true, false}},
                 {50, {false, true, true, true, false}}, {60, {true, true, true, true, false}},
                 {100, {true, true, true, true, true}},  {250, {true, true, true, true, true}}};
    for (const auto& c : cases)
    {
        TOrvoKeepFlags keep;
        SelectBestFrames(keep, g, c.Percent);
        EXPECT_EQ(keep, c.Keep) << c.Percent;
    }
    // Of two equal scores the earlier frame wins, the same one that is kept at 0 percent.
    EXPECT_EQ(BestFrameIndex(g), 1);
    // Frames without a score cannot be the best, so such a group gives -1, as does an empty one.
    EXPECT_EQ(BestFrameIndex(TOrvoFrameQualities(3)), -1);
    EXPECT_EQ(BestFrameIndex({}), -1);
}

TEST(FrameQualityText, WritesSevenDigitsInTheGeneralFormat)
{
    // Expected texts printed by Free Pascal's FloatToStrF(v, ffGeneral, 7, 0) with '.' as separator.
    const struct
    {
        // The exponent form starts where the whole part needs more than seven digits, as in 1E7,
        // and for very small values: 1e-5 is still written out, 1e-6 is not.
        double Value;
        const char* Text;
    } table[] = {{2.5, "2.5"},
                 {0, "0"},
                 {1e-6, "1E-6"},
                 {1.5e20, "1.5E20"},
                 {0.0001234567, "0.0001234567"},
                 {123456789, "1.234568E8"},
                 {1234567.4, "1234567"},
                 {12345678, "1.234568E7"},
                 {1e-5, "0.00001"},
                 {0.00012345678, "0.0001234568"},
                 {-3.25, "-3.25"},
                 {9.9999999, "10"},
                 {1e7, "1E7"},
                 {0.5, "0.5"}};
    for (const auto& row : table)
    {
        TOrvoFrameQuality q = Quality(3, row.Value, kNaN, kNaN);
        // Unknown values keep their key with nothing after the "=", so the text has the same keys
        // in the same order every time.
        EXPECT_EQ(FrameQualityToText(q),
                  std::string("Stars=3;Hfr=") + row.Text + ";Fwhm=;Ecc=;Sharp=;Bg=;Noise=;Peak=;Sat=;Score=")
            << row.Value;
    }
    // Infinity has no text form either and is written like an unknown value, so it comes back as
    // NaN.
    TOrvoFrameQuality inf = Quality(1, std::numeric_limits<double>::infinity(), kNaN, kNaN);
    EXPECT_EQ(FrameQualityToText(inf), "Stars=1;Hfr=;Fwhm=;Ecc=;Sharp=;Bg=;Noise=;Peak=;Sat=;Score=");
    EXPECT_EQ(FrameQualityToText(TOrvoFrameQuality{}), "");
}

TEST(FrameQualityText, ReadsWhatTheJobFileHolds)
{
    // Keys are read in any letter case, and one key is enough for a valid quality.
    const TOrvoFrameQuality only = FrameQualityFromText("stars=12");
    EXPECT_TRUE(only.Valid);
    EXPECT_EQ(only.Stars, 12);
    for (double v : {only.Hfr, only.Fwhm, only.Ecc, only.Sharp, only.Bg, only.Noise, only.Peak, only.Sat, only.Score})
        EXPECT_TRUE(std::isnan(v));

    EXPECT_FALSE(FrameQualityFromText(" \t\r\n").Valid);
    // Halves go to the even number: 2.5 gives 2 and 3.5 gives 4.
    EXPECT_EQ(FrameQualityFromText("Stars=2.5").Stars, 2);
    EXPECT_EQ(FrameQualityFromText("Stars=3.5").Stars, 4);
    EXPECT_EQ(FrameQualityFromText("Stars=abc").Stars, 0);
    // A count beyond the range of int32_t is held at its largest value, as converting such a
    // double directly is undefined in C++.
    EXPECT_EQ(FrameQualityFromText("Stars=1e300").Stars, INT32_MAX);
    // A blank makes another key; a part without "=" or with "=" first is ignored.
    const TOrvoFrameQuality blanks = FrameQualityFromText("  HFR=2; Fwhm=3;Ecc;=0.5;Sharp =4;Bg=5");
    EXPECT_TRUE(blanks.Valid);
    // Blanks are dropped only around the whole text, so this first key is found, while the one
    // after "; " keeps its blank and is unknown.
    EXPECT_EQ(blanks.Hfr, 2.0);
    EXPECT_TRUE(std::isnan(blanks.Fwhm));
    EXPECT_TRUE(std::isnan(blanks.Ecc));
    EXPECT_TRUE(std::isnan(blanks.Sharp));
    EXPECT_EQ(blanks.Bg, 5.0);

    // Any text that is not blank counts as a quality, even without one usable value. A number too
    // large for a double is read as NaN, not as infinity.
    const TOrvoFrameQuality garbage = FrameQualityFromText(";;=;Stars=abc;Hfr=1e999");
    EXPECT_TRUE(garbage.Valid);
    EXPECT_EQ(garbage.Stars, 0);
    EXPECT_TRUE(std::isnan(garbage.Hfr));
}

TEST(FrameQualityText, RoundTripKeepsSevenDigits)
{
    TOrvoFrameQuality q = Quality(57, 2.123456789, 0.3141592653, 12345.678901);
    // These values lie on both sides of the change to the exponent form, so the reader has to
    // understand both forms.
    q.Fwhm = 1e-7 / 3;
    q.Bg = 65535.123456;
    q.Noise = 3.3e15;
    q.Peak = -0.000123456789;
    q.Score = 1.0 / 3;
    const TOrvoFrameQuality back = FrameQualityFromText(FrameQualityToText(q));
    EXPECT_TRUE(back.Valid);
    EXPECT_EQ(back.Stars, 57);
    const double in[] = {q.Hfr, q.Fwhm, q.Ecc, q.Sharp, q.Bg, q.Noise, q.Peak, q.Score};
    const double out[] = {back.Hfr, back.Fwhm, back.Ecc, back.Sharp, back.Bg, back.Noise, back.Peak, back.Score};
    for (size_t i = 0; i < std::size(in); ++i)
        EXPECT_NEAR(out[i], in[i], 5e-7 * std::abs(in[i])) << i;
    EXPECT_TRUE(std::isnan(back.Sat));
    // Writing what was read gives the same text again, so loading and saving a job repeatedly does
    // not wear the values down.
    EXPECT_EQ(FrameQualityToText(back), FrameQualityToText(q));
}

TEST(FrameQualityText, ImageUses)
{
    const std::pair<TOrvoImageUse, const char*> uses[] = {{TOrvoImageUse::oiuUsed, "used"},
                                                          {TOrvoImageUse::oiuReference, "reference"},
                                                          {TOrvoImageUse::oiuRejectedQuality, "rejected-quality"},
                                                          {TOrvoImageUse::oiuRejectedManual, "rejected-manual"},
                                                          {TOrvoImageUse::oiuStacked, "stacked"}};
    for (const auto& [use, text] : uses)
    {
        EXPECT_EQ(ImageUseText(use), text);
        EXPECT_EQ(ImageUseFromText(text), use);
    }
    EXPECT_EQ(ImageUseFromText("Rejected-Manual"), TOrvoImageUse::oiuRejectedManual);
    // Blanks are not trimmed, so the leading one makes the word unknown, and an unknown word falls
    // back to used.
    EXPECT_EQ(ImageUseFromText(" stacked"), TOrvoImageUse::oiuUsed);
    EXPECT_EQ(ImageUseFromText(""), TOrvoImageUse::oiuUsed);
}

TEST(FrameQuality, BadImagesNeverCrash)
{
    const double inf = std::numeric_limits<double>::infinity();
    TFieldParams f;
    f.Width = f.Height = 128;
    TDoubleMatrix withBad = RenderField(f, {Round(64, 64, 2, 800), Round(30, 90, 2, 800)});
    // The first index is the row. This and [90][30] hit the centres of the two stars, and the
    // infinities lie in the background.
    withBad[64][64] = kNaN;
    withBad[10][10] = inf;
    withBad[20][100] = -inf;
    withBad[90][30] = kNaN;
    const TDoubleMatrix images[] = {TDoubleMatrix(), TDoubleMatrix(1, 1, 5.0), TDoubleMatrix(64, 64, kNaN),
                                    TDoubleMatrix(64, 64, inf), withBad.Clone()};
    for (const TDoubleMatrix& img : images)
    {
        const TOrvoFrameQuality q = MeasureFrameQuality(img, 1000);
        // Valid follows from the size alone. A 64 x 64 image of NaN is valid although nothing in
        // it can be measured; the empty one and the single pixel are not.
        EXPECT_EQ(q.Valid, img.Width() >= 16);
        TOrvoStarMeasures stars;
        double bg, noise;
        FindStars(stars, img, 50, bg, noise, 0);
        // Bad pixels may cost a star, but they must not end up in the position of one that is
        // reported.
        for (const auto& s : stars)
            EXPECT_TRUE(std::isfinite(s.X) && std::isfinite(s.Y));
        (void)FrameSharpness(img, bg, noise);
    }
    // No pixel is finite, so the peak stays unknown.
    EXPECT_TRUE(std::isnan(MeasureFrameQuality(TDoubleMatrix(64, 64, kNaN), 0).Peak));
    // 15 rows are too few, however wide the image is; the sharpness is unknown here, not 0.
    EXPECT_TRUE(std::isnan(FrameSharpness(TDoubleMatrix(15, 40, 1.0), 0, 1)));
}

TEST(FrameQuality, PureNoiseStaysWithinTheMeasurementBudget)
{
    // Noise with a tiny estimate: nearly every local maximum is a candidate, and the budget of
    // started measurements bounds the work.
    TFieldParams f;
    f.Width = f.Height = 1024;
    f.Noise = 10;
    TDoubleMatrix img = RenderField(f, {});
    for (int32_t y = 0; y < f.Height; y += 2)
        for (int32_t x = 0; x < f.Width; ++x)
            img[y][x] = f.Background; // half the rows flat: the residual median is 0
    const TOrvoFrameQuality q = MeasureFrameQuality(img, 0);
    EXPECT_TRUE(q.Valid);
    // Peaks of the noise may pass as stars, so the exact number is open and only the upper limit
    // is tested.
    EXPECT_LE(q.Stars, 200);
}

} // namespace
} // namespace suite
