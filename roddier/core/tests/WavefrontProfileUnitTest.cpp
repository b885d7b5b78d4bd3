// The horizontal section: its row choice and clamps, its columns, the widening of a flat section,
// the checks' messages and the plot coordinates.

#include "roddier/core/WavefrontProfileUnit.h"

#include "platform/classlib/Exception.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace roddier
{
namespace
{

// Columns 10 .. 20 of rows first .. last inside; value = column - 15 + 0.1 row.
struct TBlock
{
    TDoubleImage Map;
    TByteMask Mask;
};
// Only columns 10 to 20 of rows first to last are masked, so the mean masked position is column 15
// and row (first + last) / 2. The tests below derive their expected centre and radius from that.
TBlock Block(int32_t height, int32_t first, int32_t last)
{
    TBlock b{TDoubleImage(height, 40, 0.0), TByteMask(height, 40, uint8_t(0))};
    for (int32_t y = first; y <= last; ++y)
        for (int32_t x = 10; x <= 20; ++x)
        {
            b.Mask[y][x] = 1;
            b.Map[y][x] = x - 15 + 0.1 * y;
        }
    return b;
}

TEST(WavefrontProfile, RowChoiceClampsAndColumns)
{
    struct TCase
    {
        int32_t Height, First, Last, Row, Expected;
    };
    // Rounding halves upwards would turn the first case into row 41, while the second would pass
    // either way. In the last case the clamped row 299 is still inside the pupil, so a section
    // exists there.
    const TCase cases[] = {
        {300, 30, 51, -1, 40},     // mean row 40.5: halves to even
        {300, 31, 52, -1, 42},     // mean row 41.5
        {300, 30, 51, 35, 35},     // as asked
        {300, 200, 299, 500, 299}, // beyond the map: the last row
    };
    for (const TCase& c : cases)
    {
        const TBlock b = Block(c.Height, c.First, c.Last);
        TWavefrontProfile p;
        WavefrontSectionProfile(b.Map, b.Mask, p, c.Row);
        EXPECT_EQ(p.Row, c.Expected) << c.First << " " << c.Row;
        EXPECT_NEAR(p.CenterX, 15, 1e-12);
        EXPECT_NEAR(p.CenterY, 0.5 * (c.First + c.Last), 1e-9);
        // The expected radius is the distance from the centre to a corner of the block: for rows
        // 30 to 51 it is hypot(5, 10.5), about 11.63 pixels.
        EXPECT_NEAR(p.RadiusPx, std::hypot(5, 0.5 * (c.Last - c.First)), 1e-9);
        // The size checks are fatal because the loop below indexes all 40 columns and would read
        // past the end of a shorter vector.
        ASSERT_EQ(p.X.size(), 40u);
        ASSERT_EQ(p.Opd.size(), 40u);
        ASSERT_EQ(p.InPupil.size(), 40u);
        for (int32_t j = 0; j < 40; ++j)
        {
            EXPECT_NEAR(p.X[j], (j - 15) / p.RadiusPx, 1e-12);
            EXPECT_EQ(bool(p.InPupil[j]), j >= 10 && j <= 20);
            // Exact equality holds because the expression repeats the arithmetic of Block in the
            // same order.
            EXPECT_EQ(p.Opd[j], p.InPupil[j] ? j - 15 + 0.1 * p.Row : 0);
        }
        // For row 299 the extremes are 24.9 and 34.9, so the zeros stored outside the pupil must
        // not take part in them.
        EXPECT_NEAR(p.MinNm, -5 + 0.1 * p.Row, 1e-12);
        EXPECT_NEAR(p.MaxNm, 5 + 0.1 * p.Row, 1e-12);
    }
}

TEST(WavefrontProfile, FlatSectionAndPlotCoordinates)
{
    TBlock b = Block(60, 20, 40);
    // Row 30 becomes constant, which leaves no span between minimum and maximum. The section is
    // expected to open by 0.5 on either side of 12, giving the value axis a height of 1.
    for (int32_t x = 10; x <= 20; ++x)
        b.Map[30][x] = 12.0;
    TWavefrontProfile p;
    WavefrontSectionProfile(b.Map, b.Mask, p, 30);
    EXPECT_EQ(p.MinNm, 11.5);
    EXPECT_EQ(p.MaxNm, 12.5);

    EXPECT_EQ(ProfileXToPixel(40, 200, -1), 40);
    EXPECT_EQ(ProfileXToPixel(40, 200, 1), 240);
    EXPECT_EQ(ProfileXToPixel(40, 200, 0), 140);
    EXPECT_EQ(ProfileXToPixel(0, 5, 0), 2); // 2.5 halves to even
    // The value axis points upwards: the maximum 12.5 lies on the top pixel 20, the minimum 11.5
    // lies 100 pixels lower, and these calls use the limits found above.
    EXPECT_EQ(ProfileValueToPixel(p, 20, 100, 12.5), 20);
    EXPECT_EQ(ProfileValueToPixel(p, 20, 100, 11.5), 120);
    EXPECT_EQ(ProfileValueToPixel(p, 20, 100, 12.0), 70);
}

TEST(WavefrontProfile, Messages)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct TCase
    {
        const char* Name;
        TDoubleImage Map;
        TByteMask Mask;
        int32_t Row;
        const char* Error;
    };
    const TBlock good = Block(30, 5, 25);
    TBlock withNaN = Block(30, 5, 25);
    withNaN.Map[29][39] = nan; // outside the mask still counts
    TBlock withInf = Block(30, 5, 25);
    withInf.Map[3][3] = std::numeric_limits<double>::infinity();
    // A single masked pixel passes the check for an empty mask, but its distance from the centre
    // is zero, so no radius follows from it.
    TByteMask one(30, 40, uint8_t(0));
    one[7][7] = 1;
    TCase cases[] = {
        {"one row", TDoubleImage(1, 40, 0.0), TByteMask(1, 40, uint8_t(1)), -1,
         "The wavefront map must be at least 2 × 2 pixels."},
        {"empty", TDoubleImage(), TByteMask(), -1, "The wavefront map must be at least 2 × 2 pixels."},
        {"mask rows", good.Map.Clone(), TByteMask(29, 40, uint8_t(1)), -1,
         "The mask height does not match the wavefront map."},
        {"mask width", good.Map.Clone(), TByteMask(30, 39, uint8_t(1)), -1,
         "The mask width does not match the wavefront map."},
        {"NaN", withNaN.Map.Clone(), withNaN.Mask.Clone(), -1, "The wavefront map contains NaN or Inf."},
        {"Inf", withInf.Map.Clone(), withInf.Mask.Clone(), -1, "The wavefront map contains NaN or Inf."},
        {"empty mask", good.Map.Clone(), TByteMask(30, 40, uint8_t(0)), -1, "The pupil mask is empty."},
        {"one sample", good.Map.Clone(), one.Clone(), -1, "A valid radius cannot be determined from the pupil mask."},
        {"row outside the pupil", good.Map.Clone(), good.Mask.Clone(), 2,
         "The selected horizontal section does not contain enough pupil-mask points."},
    };
    for (TCase& c : cases)
    {
        TWavefrontProfile p;
        try
        {
            WavefrontSectionProfile(c.Map, c.Mask, p, c.Row);
            // Reached only when the call returns normally. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << c.Name << ": no exception";
        }
        catch (const platform::Exception& e)
        {
            EXPECT_EQ(e.Message(), c.Error) << c.Name;
        }
    }
    // A section that touches the pupil in one column only.
    TBlock thin = Block(30, 5, 25);
    // Row 26 is just below the block. The pupil as a whole still has a usable radius, so only the
    // section's single point can cause the exception.
    thin.Mask[26][12] = 1;
    TWavefrontProfile p;
    EXPECT_THROW(WavefrontSectionProfile(thin.Map, thin.Mask, p, 26), platform::Exception);
}

} // namespace
} // namespace roddier
