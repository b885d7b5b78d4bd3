// The spot field against the numpy version of spotfield_oracle.py on generated frames, and its
// edge cases on small constructed images.

#include "shartman/engine/SHSpotField.h"

#include "shartman/tests/SHTestData.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace
{

using namespace shartman;
using framework::TDoubleImage;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Largest difference relative to max(1, |expected|); NaN where either side is NaN.
double MaxRelDiff(const TDoubleImage& a, const TDoubleImage& b)
{
    if (a.Height() != b.Height() || a.Width() != b.Width())
        return kNaN;
    double worst = 0;
    for (size_t i = 0; i < a.Size(); ++i)
    {
        const double d = std::abs(a.Data()[i] - b.Data()[i]) / std::max(1.0, std::abs(b.Data()[i]));
        if (std::isnan(d))
            return kNaN;
        worst = std::max(worst, d);
    }
    return worst;
}

TDoubleImage Ramp(int32_t h, int32_t w, double x0 = 0)
{
    TDoubleImage img(h, w, 0.0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            img[y][x] = x0 + y * w + x;
    return img;
}

class SHSpotFieldOracle : public ::testing::TestWithParam<const char*>
{
};

TEST_P(SHSpotFieldOracle, EqualsNumpy)
{
    const std::string dir = sh_test::OracleDir();
    const std::string scene = GetParam();
    const TDoubleImage frame = sh_test::ReadF64(dir + scene + ".in.f64");
    const double pitch = sh_test::SceneTruth(scene)["params"]["pitch"].get<double>();

    double level = 0, noise = 0;
    RobustLevelAndNoise(frame, level, noise);
    const TDoubleImage expLevel = sh_test::ReadF64(dir + scene + ".level.f64");
    EXPECT_NEAR(level, expLevel[0][0], 1e-12 * std::max(1.0, std::abs(level)));
    EXPECT_NEAR(noise, expLevel[0][1], 1e-12 * std::max(1.0, noise));

    TDoubleImage tiles;
    TileBackground(tiles, frame, pitch);
    EXPECT_LE(MaxRelDiff(tiles, sh_test::ReadF64(dir + scene + ".tiles.f64")), 1e-12);

    TDoubleImage box;
    BoxSmooth3(frame, box);
    EXPECT_LE(MaxRelDiff(box, sh_test::ReadF64(dir + scene + ".box.f64")), 1e-12);

    TSpotField field;
    BuildSpotField(field, frame, pitch, 65535);
    EXPECT_EQ(field.Raw, frame);
    EXPECT_EQ(field.Pitch, pitch);
    EXPECT_EQ(field.SaturationLevel, 65535);
    EXPECT_LE(MaxRelDiff(field.Corrected, sh_test::ReadF64(dir + scene + ".corrected.f64")), 1e-12);
    EXPECT_LE(MaxRelDiff(field.Smoothed, sh_test::ReadF64(dir + scene + ".smoothed.f64")), 1e-12);
    const TDoubleImage stats = sh_test::ReadF64(dir + scene + ".stats.f64");
    EXPECT_NEAR(field.Background, stats[0][0], 1e-12 * std::abs(stats[0][0]));
    EXPECT_NEAR(field.Noise, stats[0][1], 1e-12 * stats[0][1]);
    EXPECT_NEAR(field.SmoothNoise, stats[0][2], 1e-12 * stats[0][2]);
    // The row pattern of the generator is gone: the read noise is what is left.
    EXPECT_LT(field.Noise, 6.0);
}

INSTANTIATE_TEST_SUITE_P(Scenes, SHSpotFieldOracle, ::testing::Values("field", "lattice40"));

TEST(SHSpotField, RobustLevelAndNoiseEdgeCases)
{
    struct Case
    {
        const char* what;
        TDoubleImage image;
        double level, noise;
    };
    TDoubleImage flat(100, 100, 7.0);
    TDoubleImage withNaN = Ramp(4, 4);
    withNaN[0][0] = kNaN;
    withNaN[3][3] = std::numeric_limits<double>::infinity();
    TDoubleImage nanPlus = Ramp(5, 4); // 20 samples; NaN, +inf and -inf set aside leave 17
    nanPlus[0][1] = kNaN;
    nanPlus[1][1] = std::numeric_limits<double>::infinity();
    nanPlus[2][1] = -std::numeric_limits<double>::infinity();
    Case cases[] = {
        {"no rows", TDoubleImage(), 0, 1e-6},
        {"15 samples", Ramp(3, 5), 0, 1e-6},
        // 16 samples 0..15: the level is the upper middle element 8; the deviations
        // 8,7,..,0,1,..,7 sorted give element 8 = 4.
        {"16 samples", Ramp(4, 4), 8, 1.4826 * 4},
        {"flat image", std::move(flat), 7, 1e-6},
        {"NaN and infinity set aside below 16", std::move(withNaN), 0, 1e-6},
        // 0,2,3,4,6,7,8,10,...,19 without 1, 5, 9: element 8 of 17 is 11; deviations of
        // 11 sorted give element 8 = 5.
        {"NaN and infinities set aside", std::move(nanPlus), 11, 1.4826 * 5},
    };
    for (const Case& c : cases)
    {
        double level = -1, noise = -1;
        RobustLevelAndNoise(c.image, level, noise);
        EXPECT_DOUBLE_EQ(level, c.level) << c.what;
        EXPECT_DOUBLE_EQ(noise, c.noise) << c.what;
    }

    // The staggered lattice: a 1000 x 1000 image has step 2 (sqrt(5) rounds to 2); rows
    // 0, 2, 4, ... start at column (y div 2) mod 2, so rows 2, 6, 10, ... are sampled on their
    // odd columns only. Ones on the even columns of those rows are never sampled (level 0);
    // ones on their odd columns are half of the samples, and the upper middle element is 1.
    for (int32_t first : {0, 1})
    {
        TDoubleImage lattice(1000, 1000, 0.0);
        for (int32_t y = 2; y < 1000; y += 4)
            for (int32_t x = first; x < 1000; x += 2)
                lattice[y][x] = 1;
        double level = -1, noise = -1;
        RobustLevelAndNoise(lattice, level, noise);
        EXPECT_EQ(level, first) << first;
        EXPECT_DOUBLE_EQ(noise, first == 0 ? 1e-6 : 1.4826) << first;
    }
}

TEST(SHSpotField, TileBackgroundEdgeCases)
{
    // Tile sizes below 16, 0 and NaN all give 16-pixel tiles.
    const TDoubleImage img = Ramp(64, 48);
    TDoubleImage t16, t;
    TileBackground(t16, img, 16);
    for (double size : {0.0, 10.0, -5.0, kNaN})
    {
        TileBackground(t, img, size);
        EXPECT_EQ(t, t16) << size;
    }
    // A frame smaller than one tile, or a tile larger than the frame: a constant background,
    // the tile's median (element n div 2 of the 120 values 0..119).
    for (double size : {16.0, 1e300, std::numeric_limits<double>::infinity()})
    {
        TileBackground(t, Ramp(10, 12), size);
        ASSERT_EQ(t.Height(), 10);
        for (double v : t.Values())
            EXPECT_EQ(v, 60.0) << size;
    }
    // Four tiles of 16 x 16 with values 1, 2, 3, 10: each tile's 3 x 3 median has four values,
    // an even count, so it is the mean of the two middle ones, (2 + 3) / 2 everywhere.
    TDoubleImage four(32, 32, 0.0);
    const double v[2][2] = {{1, 2}, {3, 10}};
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x)
            four[y][x] = v[y / 16][x / 16];
    TileBackground(t, four, 16);
    for (double e : t.Values())
        EXPECT_DOUBLE_EQ(e, 2.5);
    // A tile of NaN takes the median of its neighbours; a frame of NaN gives a background of 0.
    TDoubleImage nine(48, 48, 5.0);
    for (int32_t y = 16; y < 32; ++y)
        for (int32_t x = 16; x < 32; ++x)
            nine[y][x] = kNaN;
    TileBackground(t, nine, 16);
    for (double e : t.Values())
        EXPECT_EQ(e, 5.0);
    TileBackground(t, TDoubleImage(40, 40, kNaN), 16);
    for (double e : t.Values())
        EXPECT_EQ(e, 0.0);
    TileBackground(t, TDoubleImage(), 16);
    EXPECT_TRUE(t.Empty());
}

TEST(SHSpotField, BoxSmooth3)
{
    // Edges clamp the index and every mean divides by 3.
    TDoubleImage img(1, 3, 0.0);
    img[0][0] = 3;
    img[0][1] = 6;
    img[0][2] = 9;
    TDoubleImage out(5, 5, 1.0); // another size: reallocated
    BoxSmooth3(img, out);
    ASSERT_EQ(out.Height(), 1);
    ASSERT_EQ(out.Width(), 3);
    EXPECT_DOUBLE_EQ(out[0][0], 4);
    EXPECT_DOUBLE_EQ(out[0][1], 6);
    EXPECT_DOUBLE_EQ(out[0][2], 8);
    // The same image as source and target.
    TDoubleImage self = Ramp(7, 1);
    BoxSmooth3(self, self);
    EXPECT_DOUBLE_EQ(self[0][0], (0.0 + 0 + 1) / 3);
    EXPECT_DOUBLE_EQ(self[3][0], 3);
    EXPECT_DOUBLE_EQ(self[6][0], (5.0 + 6 + 6) / 3);
}

TEST(SHSpotField, RemoveLinePatternEdgeCases)
{
    // A column offset needs 16 background pixels: 15 rows keep their values.
    for (int32_t rows : {15, 16})
    {
        TSpotField f;
        f.Corrected.Assign(rows, 40, 0.0);
        f.Smoothed.Assign(rows, 40, 0.0);
        f.SmoothNoise = 1;
        for (int32_t y = 0; y < rows; ++y)
            f.Corrected[y][5] = 4;
        RemoveLinePattern(f);
        EXPECT_EQ(f.Corrected[0][5], rows == 16 ? 0.0 : 4.0) << rows;
    }
    // A bright spot pixel (smoothed value above 3 noise units) is left out of the offsets of
    // its row and column; the row offset comes from the column-corrected values.
    TSpotField f;
    f.Corrected.Assign(20, 20, 2.0);
    f.Smoothed.Assign(20, 20, 0.0);
    f.SmoothNoise = 1;
    for (int32_t x = 0; x < 20; ++x)
        f.Corrected[7][x] = 5; // a row 3 above the rest
    for (int32_t y = 0; y < 20; ++y)
        f.Corrected[y][3] += 1; // a column 1 above the rest
    f.Corrected[7][3] = 1000;
    f.Smoothed[7][3] = 3; // not below 3 x SmoothNoise: a spot
    RemoveLinePattern(f);
    EXPECT_EQ(f.Corrected[0][0], 0);
    EXPECT_EQ(f.Corrected[0][3], 0);
    EXPECT_EQ(f.Corrected[7][0], 0);
    EXPECT_EQ(f.Corrected[7][3], 1000 - 3 - 3);
}

TEST(SHSpotField, BuildEdgeCases)
{
    TSpotField f;
    f.Noise = 5;
    BuildSpotField(f, TDoubleImage(), 30, 4000);
    EXPECT_TRUE(f.Raw.Empty());
    EXPECT_TRUE(f.Corrected.Empty());
    EXPECT_TRUE(f.Smoothed.Empty());
    EXPECT_EQ(f.Pitch, 30);
    EXPECT_EQ(f.SaturationLevel, 4000);
    EXPECT_EQ(f.Noise, 0);

    // Flat frames, and the same with NaN pixels: the NaN stays NaN in Corrected, the rest is
    // zero and the noise floor is 1e-6.
    for (bool withNaN : {false, true})
    {
        TDoubleImage flat(50, 60, 1000.0);
        if (withNaN)
            flat[10][10] = kNaN;
        BuildSpotField(f, flat, 12, 65535);
        EXPECT_EQ(f.Background, 1000);
        EXPECT_EQ(f.Noise, 1e-6);
        EXPECT_EQ(f.SmoothNoise, 1e-6);
        EXPECT_EQ(std::isnan(f.Corrected[10][10]), withNaN);
        EXPECT_EQ(f.Corrected[30][30], 0);
        EXPECT_EQ(std::isnan(f.Smoothed[11][11]), withNaN);
        EXPECT_EQ(f.Smoothed[30][30], 0);
    }
    // The image may be the field's own Raw.
    f.Raw = Ramp(20, 20);
    BuildSpotField(f, std::move(f.Raw), 16, 0);
    EXPECT_EQ(f.Raw, Ramp(20, 20));
}

} // namespace
