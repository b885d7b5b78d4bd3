// The histogram painter's numbers: column values against numpy's computation of the same binning
// (with shifts), the zoom axis by its 99.95 % rule with the floor of 16, heights, the transfer curve
// and the statistics lines.

#include "capture/app/core/uHistogramColumns.h"

#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace capture
{
namespace
{

using orvo::testing::RunTool;

// The script reads the same counts from a file and bins them independently, so an error would have
// to be made twice to go unnoticed.
TEST(HistogramColumns, ValuesMatchNumpy)
{
    std::mt19937 rng(148);
    std::vector<uint32_t> counts(4096);
    // About one level in fifty is a spike of up to 99999 over a floor below 20, so a spike landing
    // in the wrong column shows clearly.
    for (auto& c : counts)
        c = rng() % 50 == 0 ? rng() % 100000 : rng() % 20;
    orvo::testing::TTempDir dir;
    const std::string file = dir.File("counts.txt");
    std::string text;
    for (uint32_t c : counts)
        text += std::to_string(c) + "\n";
    orvo::testing::WriteTextFile(file, text);
    // The cases cover both directions: a range of 50 over 800 columns spreads each level over many
    // columns, while 4095 over 10 columns packs about 410 levels into one.
    struct TCase
    {
        double shift;
        int32_t range, width;
    } cases[] = {{0, 4095, 800}, {0.01, 4095, 800}, {-0.02, 1000, 333}, {0, 50, 800}, {0.5, 4095, 10}};
    for (const TCase& c : cases)
    {
        const std::vector<double> ours = HistogramColumnValues(counts, c.shift, 4095, c.range, c.width);
        const auto r =
            RunTool({"/usr/bin/python3", orvo::testing::SourcePath("capture/app/core/tests/hist_columns.py"), file,
                     std::to_string(c.shift), "4095", std::to_string(c.range), std::to_string(c.width)});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        std::istringstream in(r.Output);
        for (size_t x = 0; x < ours.size(); ++x)
        {
            // If the script prints too few numbers, v stays -1 and the comparison fails instead of
            // passing as an empty column.
            double v = -1;
            in >> v;
            ASSERT_NEAR(ours[x], v, 1e-9) << "column " << x << " shift " << c.shift;
        }
    }
}

TEST(HistogramColumns, ZoomAxisAndDegenerateInput)
{
    // All 1000 samples sit on one level, so that level alone decides the zoomed axis: 40 gets
    // headroom up to 50, 10 is lifted to the floor, and 65000 is held at the maximum.
    auto range = [](int32_t level)
    {
        std::vector<uint32_t> counts(65536, 0);
        counts[size_t(level)] = 1000;
        return HistogramDisplayRange(counts, 1000, 65535, true);
    };
    EXPECT_EQ(range(40), 50);
    EXPECT_EQ(range(10), 16);
    EXPECT_EQ(range(65000), 65535);
    std::vector<uint32_t> zero(256, 0);
    EXPECT_EQ(HistogramDisplayRange(zero, 0, 255, true), 255);
    // A maximum of 0 still gives an axis of 1, which keeps later scaling from dividing by zero.
    EXPECT_EQ(HistogramDisplayRange(zero, 0, 0, false), 1);
    for (double v : HistogramColumnValues(zero, 0, 255, 255, 100))
        EXPECT_EQ(v, 0);
    EXPECT_TRUE(HistogramColumnValues(zero, 0, 255, 255, 0).empty());
    // Only the width decides the size of the result, even with no counts, a NaN shift and empty
    // ranges.
    EXPECT_EQ(HistogramColumnValues({}, std::nan(""), 0, 0, 3).size(), 3u);
    EXPECT_EQ(HistogramColumnY(0, 0, 100), 99);
    // Half of the peak rises 50 rows above the bottom row 117, which is row 67.
    EXPECT_EQ(HistogramColumnY(5, 10, 118), 118 - 50 - 1);
    // A value twice the peak stays on row 0 and does not go negative.
    EXPECT_EQ(HistogramColumnY(20, 10, 1), 0);
}

TEST(HistogramColumns, TransferCurveAndStatistics)
{
    TByteLUT table(256);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<uint8_t>(i);
    // With an identity table the row is simply 272 minus the level shown in that column.
    const std::vector<int32_t> ys = TransferCurveY(table, 0, 255, 255, 256, 273);
    EXPECT_EQ(ys[0], 272);
    EXPECT_EQ(ys[255], 272 - 254); // column 255 of 256 shows level 254
    // The shift takes 127.5 levels off, more than the roughly 99.6 that column 100 stands for.
    const std::vector<int32_t> shifted = TransferCurveY(table, 0.5, 255, 255, 256, 273);
    EXPECT_EQ(shifted[100], 272); // level clamped to 0
    EXPECT_EQ(TransferCurveY({}, 0, 255, 255, 4, 10).size(), 4u);

    TQVFrame f;
    f.SetSize(4, 2, 3);
    f.SensorType = TSensorType::stColor;
    f.MaxValue = 4095;
    for (size_t i = 0; i < f.SampleCount(); ++i)
        f.Pixels[i] = static_cast<uint16_t>(100 * (i % 3) + i);
    THistogram h;
    ComputeHistogram(f, h);
    // A reverse search from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(HistogramStatsText(h, 0, 4095).rfind("min ", 0), 0u);
    EXPECT_NE(HistogramStatsText(h, 0, 4095).find("(axis 0\u20134095)"), std::string::npos);
    EXPECT_EQ(HistogramStatsText(h, 2, 50).rfind("G: min ", 0), 0u);
    THistogram none;
    none.Channels = 3;
    // Without samples the mean is printed as 0.0, not as the result of a division by zero.
    EXPECT_NE(HistogramStatsText(none, 3, 16).find("mean 0.0"), std::string::npos);
}

} // namespace
} // namespace capture
