// The Qt-free geometry of the supersampled views: the pupil normalisation, the masked sample,
// the square resampling and the block reduction.

#include "roddier/field/SupersampledViews.h"

#include "platform/classlib/Exception.h"
#include "platform/os/Parallel.h"
#include "roddier/field/tests/FieldTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>

namespace roddier
{
namespace
{

// A w x h result with a disc mask of radius r about the middle and maps a x + b y (+ 1000 in the
// filtered map).
TWavefrontResult Tilted(int32_t w, int32_t h, double r, double a, double b)
{
    TWavefrontResult res;
    res.Wavefront.Assign(h, w, 0.0);
    res.FilteredMap.Assign(h, w, 0.0);
    res.Signal.Assign(h, w, 1.0);
    res.Mask.Assign(h, w, uint8_t(0));
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (std::hypot(x - cx, y - cy) <= r)
            {
                res.Mask[y][x] = 1;
                res.Wavefront[y][x] = a * x + b * y;
                res.FilteredMap[y][x] = a * x + b * y + 1000;
            }
    res.FilteredRms = 12.5;
    return res;
}

// The normalised pupil is the same, value for value, whether its rows are sampled on one thread or
// on several (a mask with holes, so that the ring search for the nearest masked sample runs too).
TEST(SupersampledViews, PupilOnSeveralThreadsEqualsThePupilOnOne)
{
    TWavefrontResult src = Tilted(83, 71, 30, 1.5, -2);
    for (int32_t y = 0; y < 71; y += 3)
        for (int32_t x = (y * 7) % 5; x < 83; x += 4)
            src.Mask[y][x] = 0;
    const auto normalise = [&](int32_t threads)
    {
        platform::SetProcessorCount(threads);
        return NormalizeWavefrontPupil(src, 301, 30, 0.25);
    };
    const TWavefrontResult one = normalise(1);
    for (const int32_t threads : {2, 7})
    {
        const TWavefrontResult many = normalise(threads);
        EXPECT_TRUE(many.Wavefront == one.Wavefront) << threads;
        EXPECT_TRUE(many.FilteredMap == one.FilteredMap) << threads;
        EXPECT_TRUE(many.Mask == one.Mask) << threads;
    }
    platform::SetProcessorCount(0);
}

TEST(SupersampledViews, GridSidesAndThePupilOnTheGrid)
{
    EXPECT_EQ(SupersampledGridSide(100, 80), 512);
    EXPECT_EQ(SupersampledGridSide(300, 200), 1200);
    EXPECT_EQ(SupersampledGridSide(1, 1), 512);
    const TWavefrontResult src = Tilted(61, 41, 18, 2, -3);
    EXPECT_NEAR(WavefrontPupilRadius(src), 18, 0.5);
    const TWavefrontResult n = NormalizeWavefrontPupil(src, 200, 18, 0.3);
    ASSERT_EQ(n.Wavefront.Width(), 200);
    ASSERT_EQ(n.Mask.Height(), 200);
    EXPECT_EQ(n.FilteredRms, 12.5);     // other fields copied
    EXPECT_EQ(n.Signal[100][100], 0.0); // the curvature signal becomes zeros
    const double c = 99.5, r = 0.42 * 199;
    int32_t wrong = 0;
    for (int32_t i = 0; i < 200; ++i)
        for (int32_t j = 0; j < 200; ++j)
        {
            const double rho = std::hypot(j - c, i - c) / r;
            const bool in = rho >= 0.3 && rho <= 1;
            wrong += (n.Mask[i][j] != 0) != in;
            if (!in)
            {
                EXPECT_EQ(n.Wavefront[i][j], 0.0);
                continue;
            }
            // The plane a x + b y at the source point: bilinear reproduces it exactly inside.
            const double sx = 30 + (j - c) / r * 18, sy = 20 + (i - c) / r * 18;
            if (std::hypot(sx - 30, sy - 20) < 16)
            {
                EXPECT_NEAR(n.Wavefront[i][j], 2 * sx - 3 * sy, 1e-9);
                EXPECT_NEAR(n.FilteredMap[i][j], 2 * sx - 3 * sy + 1000, 1e-9);
            }
        }
    EXPECT_EQ(wrong, 0);
    // A radius of 2 or less means 0.28 of the smaller side (41 x 0.28 = 11.48).
    EXPECT_TRUE(NormalizeWavefrontPupil(src, 64, 1.5, 0).Wavefront ==
                NormalizeWavefrontPupil(src, 64, 11.48, 0).Wavefront);
    EXPECT_FALSE(NormalizeWavefrontPupil(src, 64, 2.5, 0).Wavefront ==
                 NormalizeWavefrontPupil(src, 64, 11.48, 0).Wavefront);
    // Without mask rows the square resampling is used instead.
    TWavefrontResult noMask = Tilted(9, 5, 3, 1, 0);
    noMask.Mask = TByteMask();
    const TWavefrontResult sq = NormalizeWavefrontPupil(noMask, 17, 3, 0);
    EXPECT_EQ(sq.Wavefront.Width(), 17);
    EXPECT_EQ(sq.Mask.Height(), 0);
}

TEST(SupersampledViews, MaskedSampleEqualsAPythonTranscription)
{
    orvo::testing::TTempDir tmp;
    testing::RunFieldOracle({"sample", tmp / "s.json", "3"});
    const nlohmann::json s = nlohmann::json::parse(orvo::testing::ReadTextFile(tmp / "s.json"));
    const int32_t w = s["width"], h = s["height"];
    TDoubleImage map(h, w, 0.0);
    TByteMask mask(h, w, uint8_t(0));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            map[y][x] = s["map"][size_t(y * w + x)];
            mask[y][x] = s["mask"][size_t(y * w + x)].get<uint8_t>();
        }
    for (size_t k = 0; k < s["points"].size(); ++k)
    {
        const double x = s["points"][k][0], y = s["points"][k][1];
        EXPECT_NEAR(SampleInsideMask(map, mask, x, y), double(s["values"][k]), 1e-9) << x << "," << y;
    }
    // A hole under the point: the nearest masked value (the first of the four at distance 1, rows
    // from the top), not a blend with the zeros outside.
    EXPECT_EQ(SampleInsideMask(map, mask, 20, 11), map[10][20]);
    EXPECT_EQ(SampleInsideMask(TDoubleImage(), TByteMask(), 1, 1), 0.0);
    EXPECT_EQ(SampleInsideMask(map, TByteMask(h, w, uint8_t(0)), 3, 3), 0.0);
}

TEST(SupersampledViews, SquareResampling)
{
    TWavefrontResult src = Tilted(5, 3, 1.2, 10, 100);
    src.Mask[0][4] = 1;
    const TWavefrontResult out = ResampleWavefrontSquare(src, 9);
    ASSERT_EQ(out.Wavefront.Width(), 9);
    ASSERT_EQ(out.Signal.Width(), 9);
    // Output (i, j) reads the source at (4 j / 8, 2 i / 8).
    for (int32_t i = 0; i < 9; ++i)
        for (int32_t j = 0; j < 9; ++j)
        {
            const double x = 4.0 * j / 8, y = 2.0 * i / 8;
            const int32_t x0 = int32_t(x), y0 = int32_t(y);
            const int32_t x1 = std::min(x0 + 1, 4), y1 = std::min(y0 + 1, 2);
            const double fx = x - x0, fy = y - y0;
            const TDoubleImage& m = src.Wavefront;
            const double v =
                (m[y0][x0] * (1 - fx) + m[y0][x1] * fx) * (1 - fy) + (m[y1][x0] * (1 - fx) + m[y1][x1] * fx) * fy;
            EXPECT_NEAR(out.Wavefront[i][j], v, 1e-12);
        }
    EXPECT_EQ(out.Mask[0][8], 1); // nearest sample (0, 4)
    EXPECT_EQ(out.Mask[0][0], 0);
    // Side 1 or less: the raw map's width; an empty signal stays empty; n below 2 becomes 2.
    TWavefrontResult noSignal = Tilted(7, 3, 1, 1, 1);
    noSignal.Signal = TDoubleImage();
    EXPECT_EQ(ResampleWavefrontSquare(noSignal, 0).Wavefront.Width(), 7);
    EXPECT_EQ(ResampleWavefrontSquare(noSignal, 0).Signal.Width(), 0);
    EXPECT_EQ(ResampleWavefrontSquare(TWavefrontResult(), 0).Wavefront.Width(), 256);
    TWavefrontResult one;
    one.Wavefront.Assign(1, 1, 4.0);
    EXPECT_EQ(ResampleWavefrontSquare(one, 0).Wavefront.Width(), 256);
}

TEST(SupersampledViews, ReductionEqualsNumpyAndRefusesNonIntegralRatios)
{
    orvo::testing::TTempDir tmp;
    testing::RunFieldOracle({"downsample", tmp / "d.json", "5"});
    const nlohmann::json cases = nlohmann::json::parse(orvo::testing::ReadTextFile(tmp / "d.json"));
    for (const auto& c : cases)
    {
        const int32_t w = c["width"], h = c["height"], fx = c["fx"], fy = c["fy"];
        TRgbImage src = NewRgbImage(w * fx, h * fy);
        ASSERT_EQ(src.Bytes.size(), c["source"].size());
        for (size_t k = 0; k < src.Bytes.size(); ++k)
            src.Bytes[k] = c["source"][k].get<uint8_t>();
        const TRgbImage out = DownsampleToImage(src, w, h);
        ASSERT_EQ(out.Width, w);
        ASSERT_EQ(out.Height, h);
        std::vector<int32_t> got(out.Bytes.begin(), out.Bytes.end());
        EXPECT_EQ(got, c["expected"].get<std::vector<int32_t>>()) << w << "x" << h;
    }
    const TRgbImage src = NewRgbImage(10, 8);
    EXPECT_EQ(DownsampleToImage(src, 0, -3).Width, 1); // a zero-size target is drawn as 1 x 1
    for (auto [w, h] : {std::pair{3, 4}, {10, 3}, {20, 8}})
    {
        try
        {
            DownsampleToImage(src, w, h);
            ADD_FAILURE() << w << " x " << h;
        }
        catch (const platform::Exception& e)
        {
            EXPECT_STREQ(e.what(), "Star display: non-integral supersampling ratio.");
        }
    }
}

} // namespace
} // namespace roddier
