// Trail detection on seeded residual images: noise, straight trails of chosen length, width,
// angle and contrast, gaps, dotted lines and bright stars.

#include "services/OrvoTrails.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace suite
{
namespace
{

using framework::TDoubleMatrix;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kW = 500, kH = 400;
constexpr double kSigma = 10;

TDoubleMatrix Noise(uint64_t seed, int32_t w = kW, int32_t h = kH)
{
    framework::TOrvoRandom rnd;
    framework::RandomSeed(rnd, seed);
    TDoubleMatrix img(h, w, 0.0);
    for (double& v : img.Values())
        v = kSigma * framework::RandomGauss(rnd);
    return img;
}

// A segment from (X, Y) at Angle (radians): pixels within Width / 2 of its axis between the
// positions of every piece [from, to) get Contrast added.
struct TTrail
{
    double X, Y, Angle, Width, Contrast;
    std::vector<std::pair<double, double>> Pieces;

    double Along(double x, double y) const { return (x - X) * std::cos(Angle) + (y - Y) * std::sin(Angle); }
    double Across(double x, double y) const { return -(x - X) * std::sin(Angle) + (y - Y) * std::cos(Angle); }
    bool Holds(double x, double y) const
    {
        if (std::abs(Across(x, y)) > Width / 2)
            return false;
        const double t = Along(x, y);
        for (const auto& [a, b] : Pieces)
            if (t >= a && t < b)
                return true;
        return false;
    }
    void Draw(TDoubleMatrix& img) const
    {
        for (int32_t y = 0; y < img.Height(); ++y)
            for (int32_t x = 0; x < img.Width(); ++x)
                if (Holds(x, y))
                    img[y][x] += Contrast;
    }
};

double LineLength(const TOrvoTrailLine& l, double margin)
{
    return std::hypot(l.X2 - l.X1, l.Y2 - l.Y1) - 2 * (l.HalfWidth + margin);
}

int64_t Marked(const TOrvoTrailMask& m)
{
    int64_t n = 0;
    for (const uint8_t v : m)
        n += v;
    return n;
}

TEST(OrvoTrails, RobustNoiseTable)
{
    struct
    {
        std::vector<double> Values;
        double Median, Noise;
    } table[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 0},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 6, 1.4826 * 3},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 6, 1.4826 * 3},
        {{kNaN, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 0},
        {{kNaN, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 6, 1.4826 * 3},
        {std::vector<double>(20, 4.0), 4, 0},
    };
    for (const auto& row : table)
    {
        TDoubleMatrix img(1, int32_t(row.Values.size()), 0.0);
        std::copy(row.Values.begin(), row.Values.end(), img.Data());
        double median = -1;
        EXPECT_EQ(RobustNoise(img, median), row.Noise) << row.Values.size();
        EXPECT_EQ(median, row.Median);
    }
}

TEST(OrvoTrails, PureNoiseGivesNoLineAndAKeptMask)
{
    TOrvoTrailLines lines;
    TOrvoTrailMask mask(size_t(kW) * kH, 0);
    mask[1234] = 1; // a mark of an earlier search stays
    DetectTrails(lines, Noise(1), DefaultTrailOptions(), mask, TDoubleMatrix());
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(Marked(mask), 1);
    TOrvoTrailMask wrong(10, 1);
    DetectTrails(lines, Noise(2), DefaultTrailOptions(), wrong, TDoubleMatrix());
    EXPECT_EQ(wrong.size(), size_t(kW) * kH);
    EXPECT_EQ(Marked(wrong), 0);
}

TEST(OrvoTrails, StraightTrailIsMaskedWithItsMargins)
{
    // 300 px across the frame, so that the line ends where the frame does (noise pixels beside
    // the line would otherwise lengthen it by up to MaxGap): along a 300 x 200 frame, and along
    // the diagonal of a 240 x 180 one.
    struct
    {
        int32_t W, H;
        double X, Y, Angle;
    } cases[] = {{300, 200, 0, 90.3, 0}, {240, 180, 0, 0, std::atan2(179.0, 239.0)}, {200, 300, 120.6, 0, M_PI / 2}};
    for (const auto& c : cases)
    {
        TTrail trail{c.X, c.Y, c.Angle, 3, 3 * kSigma, {{-1, 400}}};
        TDoubleMatrix img = Noise(uint64_t(10 + c.W), c.W, c.H);
        trail.Draw(img);
        TOrvoTrailLines lines;
        TOrvoTrailMask mask;
        DetectTrails(lines, img, DefaultTrailOptions(), mask, TDoubleMatrix());
        ASSERT_EQ(lines.size(), 1u) << c.W;
        const TOrvoTrailLine& l = lines[0];
        EXPECT_NEAR(LineLength(l, 2), 300, 3) << c.W;
        EXPECT_GT(l.Fill, 0.95);
        EXPECT_NEAR(l.HalfWidth, 3.5, 0.5);
        EXPECT_GT(l.Contrast, 2);
        EXPECT_EQ(l.Masked, Marked(mask));
        for (int32_t y = 0; y < c.H; ++y)
            for (int32_t x = 0; x < c.W; ++x)
            {
                const double d = std::abs(trail.Across(x, y));
                const bool m = mask[size_t(y) * size_t(c.W) + size_t(x)] != 0;
                if (d <= 1.5 + 2 - 0.2) // the fitted line may sit a tenth of a pixel off
                {
                    ASSERT_TRUE(m) << c.W << ": " << x << "," << y << " not masked";
                }
                if (m)
                {
                    ASSERT_LE(d, l.HalfWidth + 1) << c.W << ": " << x << "," << y << " masked too far out";
                }
            }
    }
}

TEST(OrvoTrails, GapsDotsStarsAndTheBudget)
{
    const TOrvoTrailOptions o = DefaultTrailOptions();
    // A 50 px gap: the longer piece is the trail; the shorter lies beyond MaxGap of it and may
    // come as a line of its own. A higher threshold keeps noise pixels out of the gap, which
    // could otherwise bridge it.
    {
        TTrail t{40, 100, 0.3, 3, 6 * kSigma, {{0, 220}, {270, 340}}};
        TDoubleMatrix img = Noise(21);
        t.Draw(img);
        TOrvoTrailLines lines;
        TOrvoTrailMask mask;
        TOrvoTrailOptions high = o;
        high.Kappa = 4.5;
        DetectTrails(lines, img, high, mask, TDoubleMatrix());
        ASSERT_GE(lines.size(), 1u);
        EXPECT_NEAR(LineLength(lines[0], 2), 220, 3);
        if (lines.size() > 1)
        {
            EXPECT_NEAR(LineLength(lines[1], 2), 70, 3);
        }
        EXPECT_LE(lines.size(), 2u);
    }
    // A dotted line covering a fifth of its length: not a trail.
    {
        TTrail t{60, 80, 0.5, 3, 8 * kSigma, {}};
        for (double s = 0; s < 360; s += 15)
            t.Pieces.emplace_back(s, s + 1);
        TDoubleMatrix img = Noise(22);
        t.Draw(img);
        TOrvoTrailLines lines;
        TOrvoTrailMask mask;
        DetectTrails(lines, img, o, mask, TDoubleMatrix());
        EXPECT_TRUE(lines.empty());
        EXPECT_EQ(Marked(mask), 0);
    }
    // A bright star on the trail: left out of detection and profile, masked inside the band.
    {
        TTrail t{100, 300, -0.4, 3, 3 * kSigma, {{0, 300}}};
        TDoubleMatrix img = Noise(23);
        t.Draw(img);
        TDoubleMatrix stars = Noise(24);
        const double sx = 100 + 150 * std::cos(-0.4), sy = 300 + 150 * std::sin(-0.4);
        for (int32_t y = int32_t(sy) - 6; y <= int32_t(sy) + 6; ++y)
            for (int32_t x = int32_t(sx) - 6; x <= int32_t(sx) + 6; ++x)
            {
                const double r2 = (x - sx) * (x - sx) + (y - sy) * (y - sy);
                stars[y][x] += 5000 * std::exp(-r2 / 8);
                img[y][x] += 400 * std::exp(-r2 / 8); // what the star leaves in the residual
            }
        TOrvoTrailLines lines;
        TOrvoTrailMask mask;
        DetectTrails(lines, img, o, mask, stars);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NEAR(lines[0].HalfWidth, 3.5, 0.5);
        EXPECT_TRUE(mask[size_t(std::lround(sy)) * kW + size_t(std::lround(sx))]);
        // A star image of another size excludes nothing: the blob then widens the profile.
        TOrvoTrailLines other;
        TOrvoTrailMask mask2;
        DetectTrails(other, img, o, mask2, Noise(25, kW, kH - 1));
        ASSERT_GE(other.size(), 1u);
    }
    // Seven separated trails, each accepted: the default budget finds six.
    {
        TDoubleMatrix img = Noise(26, 600, 500);
        for (int32_t i = 0; i < 7; ++i)
            TTrail{20, 30 + 65.0 * i, 0.05, 3, 4 * kSigma, {{0, 500}}}.Draw(img);
        TOrvoTrailLines lines;
        TOrvoTrailMask mask;
        DetectTrails(lines, img, o, mask, TDoubleMatrix());
        EXPECT_EQ(lines.size(), 6u);
        TOrvoTrailOptions few = o;
        few.MaxLines = 0;
        DetectTrails(lines, img, few, mask, TDoubleMatrix());
        EXPECT_EQ(lines.size(), 2u);
        few.MaxLines = -10;
        DetectTrails(lines, img, few, mask, TDoubleMatrix());
        EXPECT_TRUE(lines.empty());
    }
}

TEST(OrvoTrails, BadInputNeverCrashes)
{
    TOrvoTrailLines lines;
    TOrvoTrailMask mask;
    DetectTrails(lines, TDoubleMatrix(7, 500, 1.0), DefaultTrailOptions(), mask, TDoubleMatrix());
    EXPECT_TRUE(mask.empty()) << "below 8 rows nothing happens";
    DetectTrails(lines, TDoubleMatrix(), DefaultTrailOptions(), mask, TDoubleMatrix());
    DetectTrails(lines, TDoubleMatrix(100, 100, kNaN), DefaultTrailOptions(), mask, TDoubleMatrix());
    EXPECT_TRUE(lines.empty());
    TDoubleMatrix img = Noise(30);
    img[10][10] = std::numeric_limits<double>::infinity();
    img[20][20] = -std::numeric_limits<double>::infinity();
    img[30][30] = kNaN;
    TOrvoTrailOptions o = DefaultTrailOptions();
    o.MinPoints = 0;
    o.Kappa = -1e9; // every pixel above the first threshold: it is raised until 5 % remain
    o.StarRadius = -2;
    DetectTrails(lines, img, o, mask, Noise(31));
    EXPECT_LE(lines.size(), 6u);
}

} // namespace
} // namespace suite
