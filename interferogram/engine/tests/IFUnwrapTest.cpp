// Quality-guided unwrapping: exact on smooth phases, regions and residues counted, and the edge
// cases of empty and one-pixel masks.

#include "interferogram/engine/IFUnwrap.h"

#include "IFFringeFixture.h"
#include "interferogram/engine/IFFFT.h"
#include "interferogram/engine/IFFringeFFT.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using namespace interferogram;

namespace
{

constexpr double kPi = std::numbers::pi;

TDoubleImage Wrap(const TDoubleImage& phase)
{
    TDoubleImage w(phase.Height(), phase.Width());
    for (size_t i = 0; i < phase.Size(); ++i)
        w.Data()[i] = std::atan2(std::sin(phase.Data()[i]), std::cos(phase.Data()[i]));
    return w;
}

TByteMask Disc(int32_t h, int32_t w, double cx, double cy, double r)
{
    TByteMask m(h, w, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            m[y][x] = std::hypot(x - cx, y - cy) <= r;
    return m;
}

} // namespace

TEST(IFUnwrap, SmoothPhaseIsExactUpToTwoPi)
{
    const int32_t h = 150, w = 170;
    TDoubleImage phase(h, w);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const double u = (x - 85.0) / 70, v = (y - 75.0) / 70;
            phase[y][x] = 25 * (u * u + v * v) + 9 * u * v - 6 * u * u * u + 3 * v;
        }
    const TByteMask mask = Disc(h, w, 85, 75, 70);
    TDoubleImage quality(h, w, 1.0);
    TDoubleImage unwrapped;
    TByteMask errors;
    int32_t errorCount = -1, residues = -1, regions = -1;
    ASSERT_TRUE(UnwrapPhase(Wrap(phase), quality, mask, unwrapped, errors, errorCount, residues, regions));
    EXPECT_EQ(regions, 1);
    EXPECT_EQ(residues, 0);
    EXPECT_EQ(errorCount, 0);
    double offset = NAN;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            if (!mask[y][x])
            {
                ASSERT_EQ(unwrapped[y][x], 0);
                continue;
            }
            const double d = unwrapped[y][x] - phase[y][x];
            if (std::isnan(offset))
                offset = d;
            ASSERT_NEAR(d, offset, 1e-9) << x << "," << y;
        }
    EXPECT_NEAR(std::remainder(offset, 2 * kPi), 0, 1e-9);

    // The same inputs give the same result.
    TDoubleImage again;
    ASSERT_TRUE(UnwrapPhase(Wrap(phase), quality, mask, again, errors, errorCount, residues, regions));
    EXPECT_TRUE(again == unwrapped);
}

TEST(IFUnwrap, IslandsVorticesAndEdgeCases)
{
    const int32_t h = 40, w = 60;
    TDoubleImage phase(h, w);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            phase[y][x] = 0.9 * x + 0.4 * y;
    const TDoubleImage wrapped = Wrap(phase);
    TByteMask islands(h, w, 0);
    for (int32_t y = 5; y < 30; ++y)
    {
        for (int32_t x = 3; x < 20; ++x)
            islands[y][x] = 1;
        for (int32_t x = 30; x < 55; ++x)
            islands[y][x] = 1;
    }
    // Each island's seed is its best pixel, which keeps its wrapped value.
    TDoubleImage quality(h, w, 1.0);
    quality[10][8] = 5;
    quality[20][40] = 3;
    quality[12][9] = 0; // no contrast: still unwrapped, with quality 1e-6
    TDoubleImage unwrapped;
    TByteMask errors;
    int32_t errorCount, residues, regions;
    ASSERT_TRUE(UnwrapPhase(wrapped, quality, islands, unwrapped, errors, errorCount, residues, regions));
    EXPECT_EQ(regions, 2);
    EXPECT_EQ(unwrapped[10][8], wrapped[10][8]);
    EXPECT_EQ(unwrapped[20][40], wrapped[20][40]);
    EXPECT_NEAR(unwrapped[12][9] - unwrapped[10][8], phase[12][9] - phase[10][8], 1e-9);
    EXPECT_EQ(errorCount, 0);

    // A single vortex between pixels: one residue, and a cut the unwrapping cannot avoid.
    TDoubleImage vortex(h, w);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            vortex[y][x] = std::atan2(y - 20.5, x - 30.5);
    const TByteMask all(h, w, 1);
    ASSERT_TRUE(UnwrapPhase(vortex, TDoubleImage(h, w, 1.0), all, unwrapped, errors, errorCount, residues, regions));
    EXPECT_EQ(residues, 1);
    EXPECT_GT(errorCount, 0);
    EXPECT_EQ(CountResidues(vortex, all), 1);

    // One pixel: itself, no errors, no residues.
    TByteMask one(h, w, 0);
    one[7][7] = 1;
    ASSERT_TRUE(UnwrapPhase(wrapped, quality, one, unwrapped, errors, errorCount, residues, regions));
    EXPECT_EQ(regions, 1);
    EXPECT_EQ(unwrapped[7][7], wrapped[7][7]);
    EXPECT_EQ(errorCount + residues, 0);

    // No pixels: False with zero-filled maps; an empty phase: False with empty maps.
    EXPECT_FALSE(UnwrapPhase(wrapped, quality, TByteMask(h, w, 0), unwrapped, errors, errorCount, residues, regions));
    EXPECT_EQ(unwrapped.Width(), w);
    EXPECT_EQ(errors.Height(), h);
    EXPECT_EQ(regions + errorCount + residues, 0);
    EXPECT_FALSE(UnwrapPhase(TDoubleImage(), quality, one, unwrapped, errors, errorCount, residues, regions));
    EXPECT_TRUE(unwrapped.Empty());

    // A mask and a quality map of other sizes, and NaN phases, are read where they make sense.
    TDoubleImage holes = wrapped.Clone();
    holes[6][6] = NAN;
    ASSERT_TRUE(UnwrapPhase(holes, TDoubleImage(3, 3, 1.0), TByteMask(h + 9, w + 9, 1), unwrapped, errors, errorCount,
                            residues, regions));
    EXPECT_EQ(unwrapped[6][6], 0);
    EXPECT_EQ(regions, 1);
    EXPECT_EQ(errorCount, 0);
}

TEST(IFUnwrap, DemodulatedInterferogram)
{
    if_fixture::TFringeParams p;
    p.Width = 400;
    p.Height = 400;
    p.CX = 200;
    p.CY = 200;
    p.R = 160;
    p.Fringes = 30;
    p.FringeAngle = -0.6;
    p.ZernikeWaves = {0, 0, 0, 0, 0.15, 0, 0.08, 0, 0, 0, 0, 0, 0.05};
    p.Noise = 0.01;
    const auto f = if_fixture::MakeFringes(p);
    TIFPupil pupil;
    pupil.Valid = true;
    pupil.CX = p.CX;
    pupil.CY = p.CY;
    pupil.R = p.R;
    TIFPhaseResult r;
    DemodulateFringes(r, f.Image, pupil, TIFOptics(), TIFOptions(), 0);
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_TRUE(
        UnwrapPhase(r.Phase, r.Contrast, r.Mask, r.Unwrapped, r.ErrorMask, r.UnwrapErrors, r.Residues, r.Regions));
    EXPECT_EQ(r.Regions, 1);
    EXPECT_EQ(r.UnwrapErrors, 0);
    // The unwrapped phase follows the wavefront (after the residual tilt) within a few hundredths.
    double maxDev = 0, first = NAN;
    for (int32_t y = 0; y < r.Mask.Height(); ++y)
        for (int32_t x = 0; x < r.Mask.Width(); ++x)
        {
            if (!r.Mask[y][x])
                continue;
            const double truth = f.Phase[y + r.CropY][x + r.CropX] -
                                 2 * kPi * (double(r.CarrierIX) * x + double(r.CarrierIY) * y) / r.FFTSize;
            const double d = r.Unwrapped[y][x] - truth -
                             2 * kPi * ((r.CarrierX - r.CarrierIX) * x + (r.CarrierY - r.CarrierIY) * y) / r.FFTSize;
            if (std::isnan(first))
                first = d;
            maxDev = std::max(maxDev, std::fabs(d - first));
        }
    EXPECT_LT(maxDev, 1.0); // no 2 pi slips anywhere
}

// On images large enough for the passes to run in bands of rows on threads, the error map must be
// exactly the pairs that jump by more than pi, also across the band boundaries, and many
// islands (a ragged mask) still get one region each.
TEST(IFUnwrap, ErrorMapOfLargeImageMatchesThePairRule)
{
    const int32_t h = 420, w = 400;
    TDoubleImage phase(h, w), quality(h, w);
    TByteMask mask(h, w, 1);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            // Vortices of both signs spread over the rows, so cuts cross every band.
            phase[y][x] = std::atan2(y - 60.5, x - 100.5) - std::atan2(y - 250.5, x - 300.5) +
                          std::atan2(y - 380.5, x - 50.5) + 0.02 * x;
            quality[y][x] = 1 + 0.5 * std::sin(0.05 * x + 0.031 * y);
            // A lattice of cut-off islands in the lower rows.
            if (y > 300 && (x % 7 == 0 || y % 7 == 0))
                mask[y][x] = 0;
        }
    const TDoubleImage wrapped = Wrap(phase);
    for (const int32_t threads : {1, 8})
    {
        FFTThreadLimit = threads;
        TDoubleImage unwrapped;
        TByteMask errors;
        int32_t errorCount = 0, residues = 0, regions = 0;
        ASSERT_TRUE(UnwrapPhase(wrapped, quality, mask, unwrapped, errors, errorCount, residues, regions));
        TByteMask expected(h, w, 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                if (!mask[y][x])
                    continue;
                if (x + 1 < w && mask[y][x + 1] && std::fabs(unwrapped[y][x + 1] - unwrapped[y][x]) > kPi)
                    expected[y][x] = expected[y][x + 1] = 1;
                if (y + 1 < h && mask[y + 1][x] && std::fabs(unwrapped[y + 1][x] - unwrapped[y][x]) > kPi)
                    expected[y][x] = expected[y + 1][x] = 1;
            }
        int32_t count = 0;
        for (const uint8_t v : expected.Values())
            count += v;
        EXPECT_GT(count, 0);
        EXPECT_EQ(errorCount, count);
        EXPECT_TRUE(errors == expected);
        EXPECT_EQ(residues, 3);
        // 17 rows of 57 islands of 6 x 6 below row 301, and the connected rest above.
        EXPECT_EQ(regions, 1 + 17 * 57);
    }
    FFTThreadLimit = 0;
}
