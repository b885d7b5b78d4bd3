// The display stretch on the statistics it is built from and on its edge cases.

#include "framework/image/shared/OrvoStf.h"

#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace framework;

namespace
{

void ExpectNeutral(const TOrvoStf& s)
{
    EXPECT_EQ(s.Shadows, 0.0);
    EXPECT_EQ(s.Highlights, 1.0);
    EXPECT_EQ(s.Midtones, 0.5);
}

std::vector<uint32_t> EmptyHistogram()
{
    return std::vector<uint32_t>(StfHistogramBins, 0u);
}

} // namespace

TEST(OrvoStfTest, MidtonesTransferTable)
{
    struct Case
    {
        double m, x, expected;
    };
    const Case cases[] = {
        {0.25, 0.25, 0.5}, {0.5, 0.3, 0.3}, {0.5, 0.77, 0.77},
        {0.1, -0.2, 0.0},  {0.9, 0.0, 0.0}, {0.1, 1.0, 1.0},
        {0.7, 3.0, 1.0},   {0.2, 0.2, 0.5}, {0.0001, 0.5, (0.0001 - 1) * 0.5 / ((2 * 0.0001 - 1) * 0.5 - 0.0001)},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(MidtonesTransfer(c.m, c.x), c.expected, 1e-15) << c.m << " " << c.x;
    // MTF(1 - m, .) inverts MTF(m, .).
    for (double m : {0.05, 0.3, 0.8})
        for (double x : {0.1, 0.4, 0.9})
            EXPECT_NEAR(MidtonesTransfer(1 - m, MidtonesTransfer(m, x)), x, 1e-12);
}

TEST(OrvoStfTest, StfApplyMapsShadowsToBlackAndHighlightsToWhite)
{
    const TOrvoStf s{0.1, 0.6, 0.25};
    EXPECT_EQ(StfApply(s, 0.05), 0.0);
    EXPECT_EQ(StfApply(s, 0.1), 0.0);
    EXPECT_EQ(StfApply(s, 0.6), 1.0);
    EXPECT_NEAR(StfApply(s, 0.1 + 0.25 * 0.5), 0.5, 1e-12);
    // Highlights at the shadows: the span floor keeps the division finite.
    const TOrvoStf flat{0.5, 0.5, 0.5};
    EXPECT_EQ(StfApply(flat, 0.5), 0.0);
    EXPECT_EQ(StfApply(flat, 0.500002), 1.0);
}

TEST(OrvoStfTest, NothingToMeasureGivesTheNeutralFunction)
{
    ExpectNeutral(AutoStretchSamples({}, 0, 1, 0.25, -2.8));
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::vector<double> junk = {nan, inf, -inf, nan};
    ExpectNeutral(AutoStretchSamples(junk, 0, 1, 0.25, -2.8));
    const std::vector<uint32_t> hist = EmptyHistogram();
    ExpectNeutral(AutoStretchParams(hist, -1, 10, 65535, 0, 0.25, -2.8));
    ExpectNeutral(AutoStretchParams(hist, 65535, 0, 65535, 0, 0.25, -2.8));
    ExpectNeutral(AutoStretchParams(hist, 65535, 10, 0, 0, 0.25, -2.8));
}

TEST(OrvoStfTest, ConstantImageAndLoEqualHi)
{
    const std::vector<double> constant(1000, 42.0);
    // Hi = Lo + 1: every sample in bin 0, MAD one bin, shadows 0, midtones at the floor.
    for (double hi : {42.0, 43.0, 10.0})
    {
        const TOrvoStf s = AutoStretchSamples(constant, 42.0, hi, 0.25, -2.8);
        EXPECT_EQ(s.Shadows, 0.0);
        EXPECT_EQ(s.Highlights, 1.0);
        EXPECT_EQ(s.Midtones, 0.0001);
    }
}

TEST(OrvoStfTest, MedianAndDeviationSetShadowsAndMidtones)
{
    // Median at level 0.1 (bin 6554 rounds to 0.1 within a bin), MAD 655 bins.
    std::vector<uint32_t> hist = EmptyHistogram();
    const int32_t med = 6554;
    hist[med] = 10;
    hist[med - 655] = 10;
    hist[med + 655] = 10;
    const int64_t total = 30;
    const TOrvoStf s = AutoStretchParams(hist, 65535, total, 65535, med, 0.25, -2.8);
    const double level = med / 65535.0;
    const double shadows = level - 2.8 * 1.4826 * 655 / 65535;
    EXPECT_NEAR(shadows, 0.0585, 1e-3);
    EXPECT_DOUBLE_EQ(s.Shadows, shadows);
    EXPECT_EQ(s.Highlights, 1.0);
    EXPECT_NEAR(StfApply(s, level), 0.25, 1e-12); // the median shows at the target background
}

TEST(OrvoStfTest, SamplesGoThroughTheirHistogramAndMedian)
{
    // Two values: the median is the upper one (running count exceeds Total div 2 there).
    std::vector<double> two(100, 0.0);
    std::fill(two.begin() + 50, two.end(), 1.0);
    std::vector<uint32_t> hist = EmptyHistogram();
    hist[0] = 50;
    hist[65535] = 50;
    const TOrvoStf fromSamples = AutoStretchSamples(two, 0.0, 1.0, 0.25, -2.8);
    const TOrvoStf fromHist = AutoStretchParams(hist, 65535, 100, 65535, 65535, 0.25, -2.8);
    EXPECT_EQ(fromSamples.Shadows, fromHist.Shadows);
    EXPECT_EQ(fromSamples.Highlights, fromHist.Highlights);
    EXPECT_EQ(fromSamples.Midtones, fromHist.Midtones);
    // NaN samples are left out; samples beyond lo .. hi land in the end bins.
    std::vector<double> withJunk = two;
    withJunk.push_back(std::numeric_limits<double>::quiet_NaN());
    const TOrvoStf same = AutoStretchSamples(withJunk, 0.0, 1.0, 0.25, -2.8);
    EXPECT_EQ(same.Midtones, fromSamples.Midtones);
    std::vector<double> beyond = {-5.0, 0.0, 0.0, 7.0};
    const TOrvoStf clamped = AutoStretchSamples(beyond, 0.0, 1.0, 0.25, -2.8);
    EXPECT_EQ(clamped.Shadows, 0.0);
}

TEST(OrvoStfTest, QuantileBinTable)
{
    std::vector<uint32_t> hist = EmptyHistogram();
    hist[10] = 5;
    hist[20] = 5;
    EXPECT_EQ(HistogramQuantileBin(hist, 65535, 10, 0.0), 10);
    EXPECT_EQ(HistogramQuantileBin(hist, 65535, 10, 0.5), 20);  // running count must exceed 5
    EXPECT_EQ(HistogramQuantileBin(hist, 65535, 10, 0.45), 10); // Nearest(4.5) = 4
    EXPECT_EQ(HistogramQuantileBin(hist, 65535, 10, 1.0), 65535);
    EXPECT_EQ(HistogramQuantileBin(hist, 15, 10, 0.9), 15);
}

TEST(OrvoStfTest, LargeSaturatedRegionGetsTheLinearStretch)
{
    // Sky around level 0.05 with a small spread, 45 % of the pixels saturated at the top.
    std::vector<uint32_t> hist = EmptyHistogram();
    const int32_t med = 3277;
    for (int32_t d = -30; d <= 30; ++d)
        hist[size_t(med + d)] = 100;
    const int64_t sky = 61 * 100;
    const uint32_t saturated = uint32_t(sky * 45 / 55);
    hist[65000] = saturated;
    const int64_t total = sky + saturated;
    // The median stays inside the sky.
    int64_t running = 0;
    int32_t median = 0;
    for (int32_t b = 0; b < StfHistogramBins; ++b)
        if ((running += hist[size_t(b)]) > total / 2)
        {
            median = b;
            break;
        }
    ASSERT_LT(median, 65000);
    const TOrvoStf s = AutoStretchParams(hist, 65535, total, 65535, median, 0.25, -2.8);
    EXPECT_EQ(s.Midtones, 0.5);
    const int32_t r = HistogramQuantileBin(hist, 65535, total, 0.9995);
    EXPECT_EQ(r, 65000);
    EXPECT_DOUBLE_EQ(s.Highlights, std::min(1.0, s.Shadows + 1.05 * (r / 65535.0 - s.Shadows)));
    TOrvoStf before{s.Shadows, 1.0, 0.01};
    EXPECT_TRUE(HighlightClipTest(hist, 65535, 65535, median, before, 30));

    // Fewer than 100 bright pixels: no correction.
    hist[65000] = 99;
    const TOrvoStf few = AutoStretchParams(hist, 65535, sky + 99, 65535, median, 0.25, -2.8);
    EXPECT_NE(few.Midtones, 0.5);
    EXPECT_GE(few.Midtones, 0.0001);
    EXPECT_LE(few.Midtones, 0.9999);
}

// The automatic levels of seeded sky images against numpy's median and median absolute deviation
// (stf_reference.py beside this file, run at test time).
TEST(OrvoStfTest, AutomaticLevelsMatchNumpy)
{
    const auto run = orvo::testing::RunTool(
        {orvo::testing::Python(), orvo::testing::SourcePath("framework/image/shared/tests/stf_reference.py")}, {},
        60000);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    std::istringstream in(run.Output);
    const auto next = [&in]
    {
        std::string token;
        in >> token;
        return std::strtod(token.c_str(), nullptr);
    };
    size_t n = 0;
    int images = 0;
    while (in >> n)
    {
        std::vector<double> samples(n);
        for (double& v : samples)
            v = next();
        const double medianBin = next(), mad = next(), shadows = next(), midtones = next();
        const TOrvoStf s = AutoStretchSamples(samples, 0.0, 1.0, 0.25, -2.8);
        EXPECT_NEAR(s.Shadows, shadows, 1e-12) << "image " << images << ", median bin " << medianBin << ", MAD " << mad;
        EXPECT_NEAR(s.Midtones, midtones, 1e-12) << "image " << images;
        EXPECT_EQ(s.Highlights, 1.0) << "image " << images;
        ++images;
    }
    EXPECT_EQ(images, 3);
}
