/*
 * Checks the functions that fit, render, smooth, rotate and measure wavefront maps on a square
 * pupil grid. Most tests build a mask with PupilMask, render or fill a map with known content, run
 * one operation and compare the result with a direct calculation; the least-squares fit is
 * compared with stored reference cases instead. Maps and masks are indexed by row and then column,
 * while PupilCoordinates takes the column first and its y axis points up, against the row
 * direction. The tests share no state, so they can run in any order.
 */
#include "framework/image/OrvoWavefrontGrid.h"

#include "WavefrontTestTools.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

using namespace framework;

namespace
{

// Disc of pupil radius `outer` with a hole of radius `inner` centred at (hx, hy), pupil coordinates.
TByteMask PupilMask(int32_t n, double outer, double inner = 0.0, double hx = 0.0, double hy = 0.0)
{
    // Mask cells start outside and are set from the position of their centre. Both limits are
    // inclusive, and with an inner radius of 0 the second condition holds everywhere, so the
    // default has no hole.
    TByteMask mask(n, n, 0);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
        {
            double x = 0, y = 0;
            PupilCoordinates(n, c, r, x, y);
            mask[r][c] = (std::hypot(x, y) <= outer && std::hypot(x - hx, y - hy) >= inner) ? 1 : 0;
        }
    return mask;
}

int32_t CountCells(const TByteMask& mask)
{
    int32_t n = 0;
    // Counts each value other than zero as inside, not just 1.
    for (uint8_t v : mask.Values())
        n += v != 0;
    return n;
}

TEST(OrvoWavefrontGridCoordinates, SinglePrecisionCellCentres)
{
    double x = 0, y = 0;
    // For four cells across, the first centre lies at 0.5 / 4 * 2 - 1 = -0.75; row 0 is the top,
    // so its y is +0.75.
    PupilCoordinates(4, 0, 0, x, y);
    EXPECT_EQ(x, -0.75);
    EXPECT_EQ(y, 0.75);

    for (int32_t n : {3, 7, 64, 101, 512, 1000})
        for (int32_t i : {0, 1, n / 3, n - 1})
        {
            PupilCoordinates(n, i, i, x, y);
            // The expected value repeats the calculation in single precision step by step, because
            // the comparison below is exact and another order of operations could round
            // differently.
            const float fx = (float(i) + 0.5f) / float(n) * 2.0f - 1.0f;
            const float fy = 1.0f - (float(i) + 0.5f) / float(n) * 2.0f;
            ASSERT_EQ(x, double(fx)) << n << " " << i;
            ASSERT_EQ(y, double(fy)) << n << " " << i;
            ASSERT_NEAR(x, (i + 0.5) / n * 2 - 1, 1e-6);
        }
    // The single-precision value, not the double one.
    PupilCoordinates(3, 0, 0, x, y);
    // With three cells the result is -2/3, which no binary format holds exactly, so single and
    // double precision must differ here.
    EXPECT_NE(x, (0.5 / 3.0) * 2.0 - 1.0);
}

TEST(OrvoWavefrontGridCoordinates, BilinearSamplingClampsToTheGrid)
{
    TDoubleMatrix map(10, 10);
    for (int32_t r = 0; r < 10; ++r)
        for (int32_t c = 0; c < 10; ++c)
            map[r][c] = 10.0 * r + c;
    // The map is 10 * row + column, so interpolated values can be worked out by hand. Here x = -3
    // is clamped to 0 and y = 100 to 8.999999, just below the last row, so that a next row remains
    // to interpolate with: 10 * 8.999999 + 0.
    EXPECT_NEAR(SampleMapBilinear(map, -3, 100), 10 * 8.999999, 1e-9);
    // Row 3.5 and column 2.25 give 35 + 2.25 = 37.25.
    EXPECT_NEAR(SampleMapBilinear(map, 2.25, 3.5), 37.25, 1e-12);
    EXPECT_NEAR(SampleMapBilinear(map, 9, 9), 11 * 8.999999, 1e-9);
    EXPECT_EQ(SampleMapBilinear(map, 0, 0), 0.0);
    EXPECT_EQ(SampleMapBilinear(map, std::nan(""), std::nan("")), 0.0);
    // Interpolation needs two rows and two columns; a map with a single row gives 0 and not its
    // value 3.
    EXPECT_EQ(SampleMapBilinear(TDoubleMatrix(1, 5, 3.0), 0.5, 0.5), 0.0);
    EXPECT_EQ(SampleMapBilinear(TDoubleMatrix(), 0.5, 0.5), 0.0);
}

TEST(OrvoWavefrontGridCoordinates, ObstructionEstimate)
{
    TByteMask one(4, 4, 0);
    // The estimate is the radius of the innermost mask cell. The only cell here, row 1 and column
    // 3, has its centre at (0.75, 0.25), so the radius is about 0.79.
    one[1][3] = 1;
    double x = 0, y = 0;
    PupilCoordinates(4, 3, 1, x, y);
    EXPECT_DOUBLE_EQ(EstimateObstruction(one), std::hypot(x, y));

    EXPECT_EQ(EstimateObstruction(PupilMask(100, 1.0)), 0.0); // innermost cells at 0.0141
    EXPECT_EQ(EstimateObstruction(TByteMask(50, 50, 0)), 0.0);
    EXPECT_EQ(EstimateObstruction(TByteMask()), 0.0);
    // Cells are 0.01 apart on this grid, so the innermost cell centre lies at the hole's radius or
    // less than one cell beyond it.
    const double r = EstimateObstruction(PupilMask(200, 1.0, 0.3));
    EXPECT_GE(r, 0.3);
    EXPECT_LT(r, 0.31);
    TByteMask corner(4, 4, 0);
    corner[0][0] = 1; // radius 1.06: no obstruction
    EXPECT_EQ(EstimateObstruction(corner), 0.0);
}

TEST(OrvoWavefrontGridFit, EqualsNumpyLstsqOnTheSameSamples)
{
    for (const auto& c : wavefront_test::LoadFitCases())
    {
        TDoubleVector coefs;
        // Each stored case brings its map, mask, number of terms and expected coefficients; the
        // name is printed with a failure so the case can be found.
        ASSERT_TRUE(FitZernikeOnMask(c.Map, c.Mask, c.Terms, coefs)) << c.Name;
        ASSERT_EQ(coefs.size(), size_t(c.Terms)) << c.Name;
        // The narrow annulus with 120 terms is conditioned 1.6e6: 1e-8 there (the normal
        // equations were 3e-3 off), 1e-9 elsewhere.
        const double tolerance = c.Name == "annulus80_120" ? 1e-8 : 1e-9;
        EXPECT_LT(wavefront_test::RelativeError(coefs, c.Coefs), tolerance) << c.Name;
    }
}

TEST(OrvoWavefrontGridFit, BadInputGivesFalse)
{
    // Starts with a value in it, so that the check for an empty vector shows that a failed fit
    // clears its output.
    TDoubleVector coefs{1.0};
    const TByteMask disc = PupilMask(32, 1.0);
    TDoubleMatrix map(32, 32, 1.0);
    EXPECT_FALSE(FitZernikeOnMask(map, TByteMask(32, 32, 0), 3, coefs));
    EXPECT_TRUE(coefs.empty());
    EXPECT_FALSE(FitZernikeOnMask(TDoubleMatrix(), TByteMask(), 3, coefs));
    EXPECT_FALSE(FitZernikeOnMask(TDoubleMatrix(), disc, 3, coefs));

    // One NaN in a cell that the mask includes is enough to make the whole fit fail.
    map[16][16] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(FitZernikeOnMask(map, disc, 3, coefs));
    EXPECT_TRUE(coefs.empty());
    const int32_t tilts[] = {1, 2};
    TDoubleMatrix before = map.Clone();
    EXPECT_FALSE(RemoveZernikeTerms(map, disc, tilts, coefs));
    // A failed removal must leave the map as it was. The NaN cell is excepted because it would
    // compare unequal to its own copy.
    for (int32_t r = 0; r < 32; ++r)
        for (int32_t c = 0; c < 32; ++c)
            ASSERT_TRUE(map[r][c] == before[r][c] || (r == 16 && c == 16));
    map[16][16] = 1.0;

    // Term counts out of range are clamped: 0 fits piston only, 500 fits all 120 terms.
    ASSERT_TRUE(FitZernikeOnMask(map, disc, 0, coefs));
    ASSERT_EQ(coefs.size(), 1u);
    EXPECT_NEAR(coefs[0], 1.0, 1e-12);
    const TByteMask big = PupilMask(64, 1.0);
    TDoubleMatrix flat(64, 64, 2.0);
    ASSERT_TRUE(FitZernikeOnMask(flat, big, 500, coefs));
    EXPECT_EQ(coefs.size(), 120u);

    // A mask smaller than the map only offers the cells both have.
    ASSERT_TRUE(FitZernikeOnMask(flat, TByteMask(10, 64, 1), 3, coefs));
    EXPECT_NEAR(coefs[0], 2.0, 1e-12);
}

TEST(OrvoWavefrontGridFit, RemoveAndRenderTerms)
{
    const int32_t n = 96;
    const TByteMask mask = PupilMask(n, 1.0, 0.25);
    // Thirteen coefficients with indices 0 to 12, where 1 and 2 are the tilts, 4 is defocus, 7 is
    // a coma and 12 is spherical aberration. The other entries stay zero.
    TDoubleVector truth(13, 0.0);
    truth[1] = 30.0;
    truth[2] = -20.0;
    truth[4] = 55.0;
    truth[7] = 8.0;
    truth[12] = -4.0;
    TDoubleMatrix map;
    RenderZernikeMap(map, truth, n, mask, 0);
    ASSERT_EQ(map.Height(), n);
    EXPECT_EQ(map[n / 2][n / 2], 0.0); // inside the hole
    EXPECT_EQ(map[0][0], 0.0);

    const int32_t terms[] = {1, 2, 4};
    TDoubleVector coefs;
    ASSERT_TRUE(RemoveZernikeTerms(map, mask, terms, coefs));
    // The result reaches up to the highest term asked for, 4, and so has five entries. Terms that
    // were not in the list, 0 and 3, are zero and not left out, so an index always means the same
    // term.
    ASSERT_EQ(coefs.size(), 5u);
    EXPECT_EQ(coefs[0], 0.0);
    EXPECT_EQ(coefs[3], 0.0);
    // The annulus does not keep coma and spherical orthogonal to tilt and defocus, so the fitted
    // values differ from the truth; what is removed is exactly their fitted sum.
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
        {
            // Only mask cells are compared, as the fit and the removal are defined on them.
            if (!mask[r][c])
                continue;
            double x = 0, y = 0;
            PupilCoordinates(n, c, r, x, y);
            ASSERT_NEAR(map[r][c], ZernikeSum(truth, 0, x, y) - ZernikeSum(coefs, 0, x, y), 1e-9);
        }
    // Removing the remaining terms too leaves a flat zero map.
    const int32_t others[] = {1, 2, 4, 7, 12};
    // What the first removal left is still a sum of these five terms, so fitting all of them
    // together accounts for the whole map.
    ASSERT_TRUE(RemoveZernikeTerms(map, mask, others, coefs));
    double pv = 0, rms = 0;
    MapPvRms(map, mask, pv, rms);
    EXPECT_LT(pv, 1e-9);

    // Nothing to remove; a failed fit changes nothing.
    const TDoubleMatrix before = map.Clone();
    // Filled beforehand to show that an empty list of terms succeeds and still clears the
    // coefficients.
    coefs = {1.0};
    EXPECT_TRUE(RemoveZernikeTerms(map, mask, {}, coefs));
    EXPECT_TRUE(coefs.empty());
    EXPECT_TRUE(map == before);
    EXPECT_FALSE(RemoveZernikeTerms(map, TByteMask(n, n, 0), terms, coefs));
    EXPECT_TRUE(map == before);

    // Render from a first term on; an empty mask renders zeros.
    TDoubleVector rest = truth;
    // Rendering from term 5 on must equal rendering with the lower terms set to zero; 0 and 3 are
    // zero already.
    rest[1] = rest[2] = rest[4] = 0.0;
    TDoubleMatrix expected;
    RenderZernikeMap(map, truth, n, mask, 5);
    RenderZernikeMap(expected, rest, n, mask, 0);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
            ASSERT_NEAR(map[r][c], expected[r][c], 1e-12);
    // The size of the map comes from the argument 8 and not from the mask, and the earlier 96 x 96
    // content is replaced.
    RenderZernikeMap(map, truth, 8, TByteMask(), 0);
    EXPECT_TRUE(map == TDoubleMatrix(8, 8, 0.0));

    // Rendered in bands of rows on several threads: the same map, also when the bands do not
    // divide the rows or there are more threads than bands, and with a mask smaller than the grid.
    RenderZernikeMap(expected, truth, n, mask, 0, 1);
    for (const int32_t threads : {2, 5, 64})
    {
        RenderZernikeMap(map, truth, n, mask, 0, threads);
        // Compared exactly: the number of threads may change the speed but not a single bit of the
        // map.
        EXPECT_TRUE(map == expected) << threads;
    }
    // The mask has 70 rows and the grid 96, so some bands reach rows for which there is no mask
    // row to read.
    const TByteMask smaller = PupilMask(70, 1.0, 0.0);
    RenderZernikeMap(expected, truth, n, smaller, 0, 1);
    RenderZernikeMap(map, truth, n, smaller, 0, 3);
    EXPECT_TRUE(map == expected);
}

TEST(OrvoWavefrontGridStatistics, PvAndPopulationRms)
{
    // Cells outside the mask hold 100, which would spoil both results if they were counted.
    TDoubleMatrix map(3, 3, 100.0);
    TByteMask mask(3, 3, 0);
    map[0][0] = 1;
    map[1][1] = 2;
    map[2][1] = 3;
    map[2][2] = 4;
    mask[0][0] = mask[1][1] = mask[2][1] = mask[2][2] = 1;
    double pv = -1, rms = -1;
    MapPvRms(map, mask, pv, rms);
    EXPECT_DOUBLE_EQ(pv, 3.0);
    // The mean of 1, 2, 3, 4 is 2.5 and the squared deviations add up to 5. Dividing by all 4
    // cells gives 1.25; a sample formula with 3 would give 1.67.
    EXPECT_DOUBLE_EQ(rms, std::sqrt(1.25));
    MapPvRms(map, TByteMask(3, 3, 0), pv, rms);
    // Without a mask cell both results are set to 0, not left at the values of the call before.
    EXPECT_EQ(pv, 0.0);
    EXPECT_EQ(rms, 0.0);
}

// The separable smoothing equals a masked, normalised 2-D Gaussian written out directly.
TEST(OrvoWavefrontGridSmoothing, EqualsMaskedNormalisedGaussian)
{
    const int32_t n = 24;
    // The fixed seed gives the same map and mask in each run, so a failure can be repeated.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    TDoubleMatrix map(n, n);
    TByteMask mask(n, n, 0);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
        {
            map[r][c] = u(rng);
            // Values are even between -1 and 1, so about 70 percent of the cells are inside, with
            // holes scattered everywhere and not only at the edge.
            mask[r][c] = u(rng) > -0.4 ? 1 : 0;
        }
    const double sigma = 1.3;
    // The kernel ends at three sigma rounded up, here ceil(3.9) = 4 cells. The direct sum must
    // stop at the same square window, because the weight beyond it is far larger than the
    // tolerance of 1e-12.
    const int32_t radius = int32_t(std::ceil(3 * sigma));
    TDoubleMatrix smoothed = map.Clone();
    SmoothMaskedMap(smoothed, mask, sigma);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
        {
            if (!mask[r][c])
            {
                // Cells outside the mask keep their value, and the sum below does not use them
                // either.
                ASSERT_EQ(smoothed[r][c], map[r][c]);
                continue;
            }
            // t collects the weighted values and s the weights of the mask cells alone. Dividing
            // by s keeps holes and edges from pulling the result towards zero, and s is at least 1
            // because the cell itself counts with weight 1.
            double t = 0, s = 0;
            for (int32_t l = std::max(0, r - radius); l <= std::min(n - 1, r + radius); ++l)
                for (int32_t k = std::max(0, c - radius); k <= std::min(n - 1, c + radius); ++k)
                    if (mask[l][k])
                    {
                        const double g = std::exp(-0.5 * ((l - r) * (l - r) + (k - c) * (k - c)) / (sigma * sigma));
                        t += g * map[l][k];
                        s += g;
                    }
            ASSERT_NEAR(smoothed[r][c], t / s, 1e-12) << r << " " << c;
        }
}

TEST(OrvoWavefrontGridSmoothing, SmallSigmaAndConstantMaps)
{
    const TByteMask mask = PupilMask(40, 1.0, 0.3);
    TDoubleMatrix map(40, 40, 0.0);
    for (int32_t r = 0; r < 40; ++r)
        for (int32_t c = 0; c < 40; ++c)
            map[r][c] = mask[r][c] ? 7.5 : -1.0;
    // The map is 7.5 inside and -1 outside, so a value leaking in across the mask's edge would
    // lower the result visibly.
    TDoubleMatrix same = map.Clone();
    // A sigma far below one cell, and the NaN after it, must leave the map exactly as it is.
    SmoothMaskedMap(same, mask, 0.05);
    EXPECT_TRUE(same == map);
    SmoothMaskedMap(same, mask, std::nan(""));
    EXPECT_TRUE(same == map);
    SmoothMaskedMap(same, mask, 1.0);
    for (int32_t r = 0; r < 40; ++r)
        for (int32_t c = 0; c < 40; ++c)
            ASSERT_NEAR(same[r][c], map[r][c], 1e-12);
    // A huge sigma averages every pupil cell of the grid alike without running away.
    SmoothMaskedMap(same, mask, 1e12);
    // Three times this sigma is more cells than an int32_t can count, so the radius has to be
    // limited to the grid. Row 20, column 2 lies in the pupil, at x = -0.875.
    EXPECT_NEAR(same[20][2], 7.5, 1e-12);
}

TEST(OrvoWavefrontGridAnnular, CoefficientsRebuildTheSurfaceOnTheAnnulus)
{
    const int32_t n = 90;
    // The hole is shifted by 0.05, so the conversion cannot rely on an aperture that is symmetric
    // about the centre.
    const TByteMask mask = PupilMask(n, 0.95, 0.4, 0.05, 0.0);
    TDoubleVector coefs(15, 0.0);
    coefs[3] = 12.0;
    coefs[4] = -30.0;
    coefs[8] = 5.0;
    coefs[12] = 9.0;
    TDoubleVector annular;
    ASSERT_TRUE(ZernikeToAnnularCoefficients(coefs, mask, annular));
    ASSERT_EQ(annular.size(), 15u);

    TZAnnularBasis basis;
    // Annular coefficients have meaning only with the basis of their mask. The grid has 90 * 90 =
    // 8100 cells, so this basis is built from the same cells as the one used in the conversion.
    ASSERT_TRUE(BuildAnnularBasis(mask, 15, basis)); // below 40 000 cells: no subsampling
    TDoubleMatrix rebuilt(n, n, 0.0);
    AnnularSurface(basis, annular, {}, rebuilt);
    for (int32_t i = 0; i < basis.PixelCount; ++i)
    {
        const int32_t c = basis.PixelX[i], r = basis.PixelY[i];
        // The cell centre is calculated in double precision here and not with PupilCoordinates,
        // whose single-precision rounding would show at a tolerance of 1e-9.
        ASSERT_NEAR(rebuilt[r][c], ZernikeSum(coefs, 0, (c + 0.5) / n * 2 - 1, 1 - (r + 0.5) / n * 2), 1e-9);
    }

    // A large pupil is subsampled and still answers.
    ASSERT_TRUE(ZernikeToAnnularCoefficients(coefs, PupilMask(300, 1.0), annular));
    EXPECT_EQ(annular.size(), 15u);

    EXPECT_FALSE(ZernikeToAnnularCoefficients({}, mask, annular));
    EXPECT_FALSE(ZernikeToAnnularCoefficients(coefs, TByteMask(), annular));
    EXPECT_FALSE(ZernikeToAnnularCoefficients(coefs, TByteMask(n, n, 0), annular));
    // 121 coefficients are one more than the 120 terms supported. Here that is a failure, while
    // the fit clamps its number of terms.
    EXPECT_FALSE(ZernikeToAnnularCoefficients(TDoubleVector(121, 1.0), mask, annular));
    EXPECT_TRUE(annular.empty());
}

TEST(OrvoWavefrontGridRotation, CoefficientRotationExamples)
{
    TDoubleVector dest;
    TDoubleVector astig(6, 0.0);
    astig[5] = 2.0;
    // Terms 3 and 5 are the sine and cosine of twice the angle. Turning by 90 degrees shifts that
    // by 180, so the cosine term changes sign and nothing moves to its partner.
    RotateZernikeCoefficients(dest, astig, 90.0);
    EXPECT_NEAR(dest[5], -2.0, 1e-15);
    EXPECT_NEAR(dest[3], 0.0, 1e-15);

    TDoubleVector tilt(3, 0.0);
    tilt[2] = 3.0;
    // A tilt along x, term 2, becomes a tilt along y, term 1, with the same sign: positive angles
    // turn counter-clockwise with y pointing up.
    RotateZernikeCoefficients(dest, tilt, 90.0);
    EXPECT_NEAR(dest[2], 0.0, 1e-15);
    EXPECT_NEAR(dest[1], 3.0, 1e-15);

    // Terms with m = 0 stay, and a rotation and its inverse cancel.
    TDoubleVector many(45);
    for (size_t j = 0; j < many.size(); ++j)
        many[j] = std::sin(double(j) + 1.0);
    TDoubleVector there, back;
    RotateZernikeCoefficients(there, many, 37.0);
    // Compared exactly, since terms 12 and 24 do not depend on the angle and must not pick up
    // rounding.
    EXPECT_EQ(there[12], many[12]);
    EXPECT_EQ(there[24], many[24]);
    RotateZernikeCoefficients(back, there, -37.0);
    for (size_t j = 0; j < many.size(); ++j)
        EXPECT_NEAR(back[j], many[j], 1e-14);
    RotateZernikeCoefficients(dest, {}, 10.0);
    EXPECT_TRUE(dest.empty());
}

TEST(OrvoWavefrontGridRotation, MapTurnsInTheSenseOfTheCoefficients)
{
    const int32_t n = 128;
    const TByteMask mask = PupilMask(n, 1.0);
    // Terms with one, two and three waves around the circle are mixed, so a rotation in the wrong
    // sense or by a wrong multiple of the angle cannot match them all.
    TDoubleVector coefs(15, 0.0);
    coefs[1] = 10.0;
    coefs[5] = 25.0;
    coefs[8] = -12.0;
    coefs[9] = 6.0;
    TDoubleMatrix map;
    RenderZernikeMap(map, coefs, n, mask, 0);

    TDoubleMatrix turned;
    TByteMask turnedMask;
    RotateWavefrontMap(turned, map, mask, turnedMask, 30.0);
    TDoubleVector fitted, expected;
    // The fit uses the mask that the rotation returned, as the cells with valid values are those
    // of the turned map.
    ASSERT_TRUE(FitZernikeOnMask(turned, turnedMask, 15, fitted));
    RotateZernikeCoefficients(expected, coefs, 30.0);
    // After 30 degrees the cells no longer fall on cell centres and their values are interpolated,
    // hence the wide tolerance of 0.05 against coefficients of up to 25.
    for (size_t j = 0; j < 15; ++j)
        EXPECT_NEAR(fitted[j], expected[j], 0.05) << j;

    // At no turn and at a full turn each cell falls on itself, so the mask must come back
    // unchanged, without losing cells at its rim to rounding.
    for (double angle : {0.0, 360.0})
    {
        RotateWavefrontMap(turned, map, mask, turnedMask, angle);
        EXPECT_TRUE(turnedMask == mask) << angle;
        for (int32_t r = 0; r < n; ++r)
            for (int32_t c = 0; c < n; ++c)
                if (mask[r][c])
                {
                    ASSERT_NEAR(turned[r][c], map[r][c], 1e-9) << angle;
                }
    }

    // No mask, no cells; a NaN angle leaves every cell outside.
    RotateWavefrontMap(turned, map, TByteMask(), turnedMask, 10.0);
    EXPECT_EQ(CountCells(turnedMask), 0);
    RotateWavefrontMap(turned, map, mask, turnedMask, std::nan(""));
    EXPECT_EQ(CountCells(turnedMask), 0);
}

TEST(OrvoWavefrontGridCopy, CopyIsIndependent)
{
    TDoubleMatrix map(3, 4, 1.5);
    TDoubleMatrix copy = CopyWavefrontMap(map);
    // Writing to the copy must not reach the source, which keeps its 1.5; the copy therefore needs
    // cells of its own.
    copy[1][2] = 9.0;
    EXPECT_EQ(map[1][2], 1.5);
    EXPECT_EQ(copy.Width(), 4);
}

} // namespace
