// Background gradient model: pure polynomial surfaces removed to float rounding, a gradient under
// stars, noise and a nebula removed to a small fraction of its height, the tile sizing rules, the
// robust tile fit against numpy's lstsq, and weights that keep uncovered pixels out.

#include "capture/stacking/uGradientModel.h"

#include "StarFieldFixture.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sstream>

namespace
{

using namespace capture;
using namespace capture::testing;

// Maps a pixel centre to -1..1: with w = 512, column 0 gives about -0.998 and column 511 about
// 0.998. Rows use it too, with the height. The mapping has to agree with the model's own, or
// fitted and true coefficients could not be compared.
double Nx(int32_t col, int32_t w)
{
    return (col + 0.5) / w * 2 - 1;
}

// The terms come from the model's own GradientTerms, so coefficients given here and coefficients
// fitted there share one order. The array has room for the 10 terms of degree 3; lower degrees
// read just its first entries.
double Poly(const std::array<double, 10>& c, int32_t degree, double x, double y)
{
    double t[10];
    GradientTerms(degree, x, y, t);
    double s = 0;
    for (int32_t i = 0; i < GradientTermCount(degree); ++i)
        s += c[size_t(i)] * t[i];
    return s;
}

// Planes are interleaved, and plane p is the same surface times 1 + 0.25 p: a constant of 1000
// becomes 1250 in plane 1 and 1500 in plane 2. A fit that mixed up the planes would miss these
// levels.
std::vector<float> Surface(int32_t w, int32_t h, int32_t planes, const std::array<double, 10>& c, int32_t degree)
{
    std::vector<float> img(size_t(w) * size_t(h) * size_t(planes));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t p = 0; p < planes; ++p)
                img[(size_t(y) * size_t(w) + size_t(x)) * size_t(planes) + size_t(p)] =
                    float(Poly(c, degree, Nx(x, w), Nx(y, h)) * (1 + 0.25 * p));
    return img;
}

TEST(GradientModel, PurePolynomialsAreRemovedToTheirMeanLevel)
{
    const std::array<double, 10> c = {1000, 120, -80, 60, -45, 30, 25, -20, 15, -10};
    for (int32_t degree = 1; degree <= 3; ++degree)
        for (int32_t planes : {1, 3})
        {
            SCOPED_TRACE("degree " + std::to_string(degree) + ", planes " + std::to_string(planes));
            const int32_t w = 512, h = 384; // 8 x 6 tiles: enough for 10 terms after rounding-level drops
            std::vector<float> img = Surface(w, h, planes, c, degree);
            const TGradientModel m = FitGradientModel(img.data(), {}, w, h, planes, degree);
            ASSERT_EQ(m.Planes, planes);
            for (int32_t p = 0; p < planes; ++p)
                ASSERT_TRUE(m.Valid[size_t(p)]);
            EXPECT_EQ(m.TileCount, 8 * 6);
            // The subtraction keeps the mean level of each plane, so the remaining flat picture
            // must sit at Mean and not at zero.
            SubtractGradientModel(img.data(), w, h, planes, m);
            for (int32_t p = 0; p < planes; ++p)
            {
                double lo = 1e30, hi = -1e30;
                // Starts at the plane's own sample and steps by the plane count, which visits one
                // plane of the interleaved picture.
                for (size_t i = size_t(p); i < img.size(); i += size_t(planes))
                {
                    lo = std::min(lo, double(img[i]));
                    hi = std::max(hi, double(img[i]));
                }
                // The surface spans hundreds of units; what is left is float rounding of ~1000.
                EXPECT_LT(hi - lo, 2e-3 * m.Mean[size_t(p)]) << "plane " << p;
                EXPECT_NEAR((lo + hi) / 2, m.Mean[size_t(p)], 1e-3 * m.Mean[size_t(p)]);
            }
        }
}

TEST(GradientModel, GradientUnderStarsNoiseAndNebula)
{
    TFieldParams spec;
    spec.Width = 640;
    spec.Height = 480;
    spec.Noise = 10;
    spec.Seed = 3;
    spec.Stars = RandomStars(300, 640, 480, 9, 2e3, 3e5, 1.8, 10, 10);
    const TQVFrame f = MakeStarField(spec);
    // The constant is 0 because the star field brings its own sky level.
    const std::array<double, 10> c = {0, 150, -90, 80, -40, 60};
    // Each term stays within its coefficient on -1..1, so the sum of 420 doubled gives 840, and
    // the 3 % allowed below is about 25 units.
    const double height = 2 * (150 + 90 + 80 + 40 + 60); // a safe upper bound of the peak to peak
    std::vector<float> img(size_t(640) * 480);
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x)
        {
            const double neb = 400 * std::exp(-(std::pow(x - 470, 2) + std::pow(y - 150, 2)) / (2 * 45.0 * 45.0));
            img[size_t(y) * 640 + size_t(x)] =
                float(f.Pixels[size_t(y) * 640 + size_t(x)] + Poly(c, 2, Nx(x, 640), Nx(y, 480)) + neb);
        }
    const TGradientModel m = FitGradientModel(img.data(), {}, 640, 480, 1, 2);
    ASSERT_TRUE(m.Valid[0]);
    EXPECT_EQ(m.TileCount, 70);
    // The nebula covers some 3 x 3 tiles of 64 x 68 pixels.
    EXPECT_LE(m.TilesUsed, m.TileCount - 4);
    // The fitted surface follows the true one (less its constant) within 3 % of its height.
    double worst = 0;
    for (int32_t y = 0; y < 480; y += 8)
        for (int32_t x = 0; x < 640; x += 8)
        {
            const double fitted = Poly(m.Coef[0], 2, Nx(x, 640), Nx(y, 480)) - m.Mean[0];
            const double truth = Poly(c, 2, Nx(x, 640), Nx(y, 480));
            // The bracket takes out the offset at the picture centre, where the true surface
            // equals c[0]. Both surfaces are thus compared by their rise over the centre, and the
            // sky level, which belongs to no gradient, does not count as an error.
            worst = std::max(worst, std::fabs(fitted - truth - (Poly(m.Coef[0], 2, 0, 0) - m.Mean[0] - c[0])));
        }
    EXPECT_LT(worst, 0.03 * height) << "worst deviation " << worst;
    double lo = 1e30, hi = -1e30;
    const TGradientTiles g = GradientTiles(640, 480);
    for (int32_t ty = 0; ty < g.Ny; ++ty)
        for (int32_t tx = 0; tx < g.Nx; ++tx)
        {
            // Range is checked against the true surface at the tile centres, not at the picture
            // edges. For the first tile of width 64 the centre is (63 / 2 + 0.5) / 640 * 2 - 1 =
            // -0.9.
            const double v = Poly(c, 2, ((2 * tx * g.Tw + g.Tw - 1) / 2.0 + 0.5) / 640 * 2 - 1,
                                  ((2 * ty * g.Th + g.Th - 1) / 2.0 + 0.5) / 480 * 2 - 1);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    EXPECT_NEAR(m.Range, hi - lo, 0.03 * height);
}

TEST(GradientModel, TileSizingAndDegrees)
{
    struct Case
    {
        int32_t w, h, nx, ny, tw, th;
    };
    // A side is divided by 64, rounded down and held to 4..32 tiles: 480 gives 7 tiles of 68, 100
    // gives the minimum of 4 tiles of 25, and 3000 would give 46 but stops at 32 tiles of 93.
    // Pixels left over by the rounding do not widen the tiles.
    const Case cases[] = {{640, 480, 10, 7, 64, 68}, {100, 100, 4, 4, 25, 25}, {4000, 3000, 32, 32, 125, 93}};
    for (const Case& c : cases)
    {
        const TGradientTiles t = GradientTiles(c.w, c.h);
        EXPECT_EQ(t.Nx, c.nx) << c.w;
        EXPECT_EQ(t.Ny, c.ny) << c.w;
        EXPECT_EQ(t.Tw, c.tw) << c.w;
        EXPECT_EQ(t.Th, c.th) << c.w;
    }
    // A width of 31 is too narrow for any tile, so the call reports 0 tiles. The single 900 makes
    // the picture uneven, so a change to it would show in the comparison.
    std::vector<float> narrow(size_t(31) * 64, 500.0f);
    narrow[100] = 900;
    const std::vector<float> before = narrow;
    const TGradientSummary s = RemoveGradient(narrow.data(), {}, 31, 64, 1, 2);
    EXPECT_EQ(s.TileCount, 0);
    EXPECT_EQ(narrow, before);

    const std::array<double, 10> c = {100, 10, 5};
    std::vector<float> img = Surface(128, 128, 1, c, 1);
    // Degrees outside 1..3 are brought to the nearest limit, and a picture with four planes gets a
    // model for three of them.
    EXPECT_EQ(FitGradientModel(img.data(), {}, 128, 128, 1, 5).Degree, 3);
    EXPECT_EQ(FitGradientModel(img.data(), {}, 128, 128, 1, 0).Degree, 1);
    const std::vector<float> four = Surface(128, 128, 4, c, 1);
    EXPECT_EQ(FitGradientModel(four.data(), {}, 128, 128, 4, 1).Planes, 3);
}

// The tile values come from the model's own tile routine; numpy fits them with the same rejection
// rule, and the coefficients must agree.
TEST(GradientModel, TileFitMatchesNumpyLstsq)
{
    TFieldParams spec;
    spec.Width = 700;
    spec.Height = 520;
    spec.Noise = 12;
    spec.GradX = 0.3;
    spec.GradY = -0.2;
    spec.Seed = 8;
    spec.Stars = RandomStars(150, 700, 520, 4, 5e3, 4e5, 2, 10, 10);
    const TQVFrame f = MakeStarField(spec);
    std::vector<float> img(f.Pixels.begin(), f.Pixels.begin() + ptrdiff_t(f.SampleCount()));
    // A bright patch that the rejection must drop.
    for (int32_t y = 300; y < 420; ++y)
        for (int32_t x = 100; x < 230; ++x)
            img[size_t(y) * 700 + size_t(x)] += 300;
    for (int32_t degree = 1; degree <= 3; ++degree)
    {
        SCOPED_TRACE(degree);
        const TGradientModel m = FitGradientModel(img.data(), {}, 700, 520, 1, degree);
        const TGradientTiles g = GradientTiles(700, 520);
        std::ostringstream tiles;
        // Seventeen digits carry a double through text without loss; the default precision would
        // spoil the 1e-9 comparison below.
        tiles.precision(17);
        for (int32_t ty = 0; ty < g.Ny; ++ty)
            for (int32_t tx = 0; tx < g.Nx; ++tx)
            {
                double v = 0;
                // An unusable tile is still written, with flag 0, so the reference sees the
                // complete grid.
                const bool used = GradientTileValue(img.data(), {}, 700, 520, 1, 0, tx, ty, v);
                // The centre is the mean of the tile's first and last column plus half a pixel.
                // With tiles 70 wide, tile 0 gives 34.5 + 0.5 = 35, which maps to -0.9.
                const double cx = ((tx * g.Tw + (tx * g.Tw + g.Tw - 1)) / 2.0 + 0.5) / 700 * 2 - 1;
                const double cy = ((ty * g.Th + (ty * g.Th + g.Th - 1)) / 2.0 + 0.5) / 520 * 2 - 1;
                tiles << cx << " " << cy << " " << v << " " << (used ? 1 : 0) << "\n";
            }
        orvo::testing::TTempDir dir;
        orvo::testing::WriteTextFile(dir / "tiles.txt", tiles.str());
        const auto r = orvo::testing::RunTool({orvo::testing::Python(),
                                               orvo::testing::SourcePath("capture/stacking/tests/gradient_oracle.py"),
                                               dir / "tiles.txt", std::to_string(degree)});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        std::istringstream in(r.Output);
        // The output is read in sequence: one coefficient per term, then the number of tiles kept.
        for (int32_t i = 0; i < GradientTermCount(degree); ++i)
        {
            double want = 0;
            in >> want;
            // The added 1 keeps the tolerance usable for coefficients near zero, where a purely
            // relative limit would shrink to nothing.
            EXPECT_NEAR(m.Coef[0][size_t(i)], want, 1e-9 * (1 + std::fabs(want))) << "term " << i;
        }
        int32_t used = 0;
        in >> used;
        EXPECT_EQ(m.TilesUsed, used);
        // Proves that tiles were really dropped; otherwise the agreement could come from two fits
        // without rejection.
        EXPECT_LT(m.TilesUsed, m.TileCount);
    }
}

TEST(GradientModel, WeightsKeepUncoveredPixelsOut)
{
    const std::array<double, 10> c = {800, 60, -40};
    const int32_t w = 256, h = 256; // 4 x 4 tiles of 64 x 64
    std::vector<float> clean = Surface(w, h, 1, c, 1);
    TFieldParams noise;
    noise.Width = w;
    noise.Height = h;
    noise.Sky = 0;
    noise.Noise = 5;
    const TQVFrame n = MakeStarField(noise); // clipped at 0: a skewed but shared noise
    for (size_t i = 0; i < clean.size(); ++i)
        clean[i] += float(n.Pixels[i]);
    std::vector<float> weights(size_t(w) * size_t(h), 1.0f);
    // The top-left tile is three-quarters uncovered and holds garbage there; the tile right of it
    // has a quarter uncovered and stays in the fit with its covered samples.
    std::vector<float> dirty = clean;
    // In the top-left tile just the 16 x 16 corner with x and y from 48 up stays covered, 256 of
    // 4096 samples. The next tile loses columns 64 to 95 in its upper 32 rows, 1024 samples, and
    // keeps 3072.
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 112; ++x)
            if (x >= 64 ? y < 32 && x < 96 : (y < 48 || x < 48))
            {
                weights[size_t(y) * size_t(w) + size_t(x)] = 0;
                dirty[size_t(y) * size_t(w) + size_t(x)] = 60000;
            }
    // Both fits get the same weights and differ just in the samples under weight 0. If one of the
    // 60000 values entered the fit, the coefficients could not be exactly equal.
    const TGradientModel a = FitGradientModel(dirty.data(), weights, w, h, 1, 1);
    const TGradientModel b = FitGradientModel(clean.data(), weights, w, h, 1, 1);
    // At least the top-left of the 16 tiles must drop out; the lower limit makes sure that
    // rejection leaves enough tiles to support the plane.
    EXPECT_LE(a.TilesUsed, 15);
    EXPECT_GE(a.TilesUsed, 10);
    EXPECT_EQ(a.Coef, b.Coef);
    // Five percent allows 40 units on the constant but just 3 and 2 on the slopes.
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_NEAR(a.Coef[0][size_t(i)], c[size_t(i)], 0.05 * std::fabs(c[size_t(i)]));
    double vd = 0, vc = 0;
    EXPECT_FALSE(GradientTileValue(dirty.data(), weights, w, h, 1, 0, 0, 0, vd));
    ASSERT_TRUE(GradientTileValue(dirty.data(), weights, w, h, 1, 0, 1, 0, vd));
    ASSERT_TRUE(GradientTileValue(clean.data(), weights, w, h, 1, 0, 1, 0, vc));
    EXPECT_EQ(vd, vc);
    // Without the weights the top-left tile is sampled and its garbage is its value.
    ASSERT_TRUE(GradientTileValue(dirty.data(), {}, w, h, 1, 0, 0, 0, vd));
    // The 60000 fills 3840 of the 4096 samples, so the tile value lands on it exactly; an average
    // would be pulled down by the 256 covered samples.
    EXPECT_EQ(vd, 60000);
}

} // namespace
