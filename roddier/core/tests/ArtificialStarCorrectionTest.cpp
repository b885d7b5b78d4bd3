// The disc diameter of one image and of a pair: the robust edge fit, its fallback on the simpler
// measurement, and neither.

#include "roddier/core/ArtificialStarCorrection.h"

#include "roddier/shared/RoddierPupilGeometry.h"
#include "roddier/shared/RoddierRegistration.h"

#include <cmath>
#include <gtest/gtest.h>

namespace roddier
{
namespace
{

// Lit between radii rIn and rOut (soft 1 px edges) on a background of 3.
TDoubleImage Ring(int32_t size, double cx, double cy, double rIn, double rOut)
{
    TDoubleImage img(size, size, 3.0);
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
        {
            const double d = std::hypot(x - cx, y - cy);
            img[y][x] += 100 * std::clamp(rOut + 0.5 - d, 0.0, 1.0) * std::clamp(d - rIn + 0.5, 0.0, 1.0);
        }
    return img;
}

TEST(ArtificialStarCorrection, MeasurePairDiscTakesTheEdgeFit)
{
    const TDoubleImage disc = Ring(100, 48.3, 51.6, 0, 30);
    TDiscMeasurement m;
    ASSERT_TRUE(MeasureDisc(disc, m, 0));
    double sigma = -1;
    bool fromEdgeFit = false;
    EXPECT_EQ(MeasurePairDisc(disc, sigma, fromEdgeFit, 0), m.Diameter);
    EXPECT_EQ(sigma, m.DiameterSigma);
    EXPECT_TRUE(fromEdgeFit);
    EXPECT_NEAR(m.Diameter, 60, 1);
}

// A thin bright ring leaves no plateau for the robust measurement; the simpler one still finds
// the outer edge.
TEST(ArtificialStarCorrection, MeasurePairDiscFallsBackAndGivesUp)
{
    const TDoubleImage ring = Ring(100, 50.2, 49.7, 24, 30);
    TDiscMeasurement m;
    ASSERT_FALSE(MeasureDisc(ring, m, 0));
    TDefocusedDiskMeasurement d;
    ASSERT_TRUE(MeasureDefocusedDisk(ring, d));
    double sigma = -1;
    bool fromEdgeFit = true;
    EXPECT_EQ(MeasurePairDisc(ring, sigma, fromEdgeFit, 0), d.Diameter);
    EXPECT_EQ(sigma, d.DiameterSigma);
    EXPECT_FALSE(fromEdgeFit);
    EXPECT_NEAR(d.Diameter, 60, 2);

    const TDoubleImage flat(100, 100, 7.0);
    fromEdgeFit = true;
    EXPECT_EQ(MeasurePairDisc(flat, sigma, fromEdgeFit, 0), 0);
    EXPECT_EQ(sigma, 0);
    EXPECT_FALSE(fromEdgeFit);
}

TEST(ArtificialStarCorrection, EstimatePairDiscDiameter)
{
    const TDoubleImage a = Ring(100, 50, 50, 0, 30), b = Ring(100, 49, 51, 0, 25), flat(100, 100, 7.0);
    double s = 0;
    bool e = false;
    const double da = MeasurePairDisc(a, s, e, 0), db = MeasurePairDisc(b, s, e, 0);
    struct TCase
    {
        const TDoubleImage *Intra, *Extra;
        double IntraDiameter, ExtraDiameter, Result;
    };
    const TCase cases[] = {
        {&a, &b, da, db, 0.5 * (da + db)},
        {&flat, &b, 0, db, db},
        {&a, &flat, da, 0, da},
        {&flat, &flat, 0, 0, 0},
    };
    for (const TCase& c : cases)
    {
        double di = -1, de = -1;
        EXPECT_EQ(EstimatePairDiscDiameter(*c.Intra, *c.Extra, di, de, 0), c.Result);
        EXPECT_EQ(di, c.IntraDiameter);
        EXPECT_EQ(de, c.ExtraDiameter);
    }
}

} // namespace
} // namespace roddier
