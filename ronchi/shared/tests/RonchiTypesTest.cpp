/*
 * Pins the default optics, grating and pupil geometry and the mode constructor to exact values, so
 * that a changed default fails here rather than as a shifted result elsewhere.
 */
#include "ronchi/shared/RonchiTypes.h"

#include <gtest/gtest.h>

namespace ronchi
{
namespace
{

TEST(RonchiTypes, DefaultsOfTheRecords)
{
    const TRonchiOptics o = DefaultRonchiOptics();
    EXPECT_EQ(o.Aperture, 200);
    EXPECT_EQ(o.FocalLength, 1000);
    EXPECT_EQ(o.Obstruction, 0);
    EXPECT_EQ(o.Wavelength, 555);
    EXPECT_EQ(o.PassMode, TRonchiPassMode::rpmSinglePass);
    const TRonchiGrating g = DefaultRonchiGrating();
    EXPECT_EQ(g.LinesPerMm, 10);
    EXPECT_EQ(g.NormalAngle, 0);
    // Before focus, so the default picture is upright (the forward test shows it).
    EXPECT_EQ(g.Distance, -2.5);
    EXPECT_EQ(g.Offset, 0);
    EXPECT_EQ(g.Profile, TRonchiProfile::rpSquare);
    EXPECT_EQ(g.LineBlur, 0.08);
    // The numeric values of the enumerators are pinned as well as their names, so inserting a new
    // one in front of these fails the test.
    EXPECT_EQ(int(TRonchiPassMode::rpmDoublePass), 1);
    EXPECT_EQ(int(TRonchiProfile::rpSine), 1);
}

TEST(RonchiTypes, DefaultPupilGeometryNeverEmpty)
{
    // The centre is (side - 1) / 2 and the radius 0.48 * side: side 4 gives 1.5 and 1.92, side 241
    // gives 120 and 115.68. A size of 0 or below is accepted and handled like 3.
    struct Case
    {
        int32_t size;
        int32_t side;
        double centre;
        double radius;
    };
    // Sizes below 3 are raised to 3.
    const Case cases[] = {{-5, 3, 1, 1.44}, {0, 3, 1, 1.44},   {1, 3, 1, 1.44},        {2, 3, 1, 1.44},
                          {3, 3, 1, 1.44},  {4, 4, 1.5, 1.92}, {241, 241, 120, 115.68}};
    for (const Case& c : cases)
    {
        const TRonchiPupilGeometry g = DefaultPupilGeometry(c.size);
        EXPECT_EQ(g.Width, c.side) << c.size;
        EXPECT_EQ(g.Height, c.side) << c.size;
        EXPECT_DOUBLE_EQ(g.CenterX, c.centre) << c.size;
        EXPECT_DOUBLE_EQ(g.CenterY, c.centre) << c.size;
        EXPECT_DOUBLE_EQ(g.Radius, c.radius) << c.size;
        EXPECT_EQ(g.Supersampling, 1) << c.size;
    }
}

TEST(RonchiTypes, MakeRonchiModeKeepsItsFields)
{
    const TRonchiMode m = MakeRonchiMode(3, -1, 12.5);
    EXPECT_EQ(m.N, 3);
    EXPECT_EQ(m.M, -1);
    EXPECT_EQ(m.Value, 12.5);
}

} // namespace
} // namespace ronchi
