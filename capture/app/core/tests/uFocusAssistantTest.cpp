// The focus assistant: detection of a seeded star field with known sigma, the history cap of 200,
// frames without stars, the statistics line and the chart's points and range.

#include "capture/app/core/uFocusAssistant.h"

#include "testing/OrvoStarField.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace capture
{
namespace
{

// Star places and noise draw from one generator with a fixed seed, so the order of the draws is
// part of the picture: noise taken before the stars would move them.
TQVFrame StarFrame(int32_t count)
{
    std::mt19937 rng(129);
    std::uniform_real_distribution<double> u(0, 1);
    orvo::testing::TSkyField f;
    f.Width = 256;
    f.Height = 192;
    f.Sky = 1000;
    f.Stars = orvo::testing::PlaceSkyStars(count, f.Width, f.Height, 24, 20, 20000, 60000, 1.5, [&] { return u(rng); });
    std::vector<double> img = orvo::testing::RenderSkyField(f);
    std::normal_distribution<double> noise(0, 10);
    TQVFrame frame;
    frame.SetSize(f.Width, f.Height, 1);
    // The clamp has to come before the cast, because converting a double outside the 16-bit range
    // is undefined.
    for (size_t i = 0; i < img.size(); ++i)
        frame.Pixels[i] = static_cast<uint16_t>(std::clamp(img[i] + noise(rng), 0.0, 65535.0));
    return frame;
}

TEST(FocusAssistant, MeasuresAStarFieldAndCapsTheHistory)
{
    TFocusAssistant fa;
    fa.Reset();
    EXPECT_EQ(fa.StatsText(), "Stars: 0   HFR: \u2013");
    const TQVFrame frame = StarFrame(12);
    fa.Measure(frame);
    EXPECT_EQ(fa.Count(), 12);
    ASSERT_TRUE(std::isfinite(fa.HFR()));
    // A Gaussian of sigma 1.5 has an FWHM of 2.355 x 1.5.
    EXPECT_NEAR(fa.FWHM(), 2.355 * 1.5, 0.6);
    // Of 250 values the cap keeps the last 200, so the entries for i = 0 to 49 drop out and the
    // oldest left is 1 + 50 x 0.01 = 1.5.
    for (int i = 0; i < 250; ++i)
    {
        fa.SetFigures(12, 1 + i * 0.01, 3);
        fa.AppendHistory();
    }
    ASSERT_EQ(fa.History().size(), kFocusHistoryCap);
    EXPECT_DOUBLE_EQ(fa.History().front(), 1 + 50 * 0.01);
    EXPECT_DOUBLE_EQ(fa.History().back(), 1 + 249 * 0.01);
    EXPECT_EQ(fa.StatsText(), "Stars: 12   HFR 3.49 px   FWHM 3.00 px");

    TQVFrame empty;
    empty.SetSize(64, 64, 1);
    std::fill(empty.Pixels.begin(), empty.Pixels.end(), uint16_t(500));
    fa.Measure(empty);
    fa.AppendHistory();
    EXPECT_EQ(fa.Count(), 0);
    EXPECT_EQ(fa.History().size(), kFocusHistoryCap);
    fa.Reset();
    EXPECT_TRUE(fa.History().empty());
    EXPECT_TRUE(fa.Stars().empty());
}

TEST(FocusAssistant, ChartPointsAndRange)
{
    TFocusAssistant fa;
    fa.Reset();
    fa.SetFigures(3, 2.0, 4.0);
    fa.AppendHistory();
    EXPECT_TRUE(fa.ChartPoints(8, 30).empty()); // one value: no chart
    fa.AppendHistory();
    fa.AppendHistory();
    double low = 0, high = 0;
    // Three equal values of 2.0 would give a range of zero height, so it is opened by 0.05 on
    // either side.
    fa.ChartRange(low, high); // constant: widened
    EXPECT_DOUBLE_EQ(low, 1.95);
    EXPECT_DOUBLE_EQ(high, 2.05);
    std::vector<TChartPoint> flat = fa.ChartPoints(8, 30);
    ASSERT_EQ(flat.size(), 3u);
    // The value 2.0 lies halfway between 1.95 and 2.05, thus 29 of the 58 plot rows above the base
    // line at 30 + 70 - 6 = 94.
    for (const TChartPoint& p : flat)
        EXPECT_EQ(p.Y, 30 + 70 - 6 - 29);
    // The first point sits 6 pixels right of the origin 8, and three points share 248 pixels in
    // steps of 124.
    EXPECT_EQ(flat[0].X, 14);
    EXPECT_EQ(flat[1].X, 14 + 124);
    EXPECT_EQ(flat[2].X, 14 + 248);

    fa.Reset();
    for (double v : {1.0, 3.0})
    {
        fa.SetFigures(3, v, 4.0);
        fa.AppendHistory();
    }
    std::vector<TChartPoint> p = fa.ChartPoints(0, 0);
    // The smallest value lies on the base line and the largest 58 rows above it.
    EXPECT_EQ(p[0].Y, 70 - 6);
    EXPECT_EQ(p[1].Y, 70 - 6 - 58);

    // A NaN figure is not appended, so the history keeps its two entries and the chart has no gap
    // to handle.
    fa.SetFigures(0, std::numeric_limits<double>::quiet_NaN(), 0);
    fa.AppendHistory();
    EXPECT_EQ(fa.History().size(), 2u);
    EXPECT_EQ(FocusStarRadius(0.5, 1, 6), 10);
    EXPECT_EQ(FocusStarRadius(3, 2, 6), 24);
    // An infinite figure falls back to 10, the same radius as the tiny star above.
    EXPECT_EQ(FocusStarRadius(std::numeric_limits<double>::infinity(), 1, 6), 10);
}

} // namespace
} // namespace capture
