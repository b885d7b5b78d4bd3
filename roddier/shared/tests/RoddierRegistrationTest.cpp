// The simple disc measurement of the registration and the image helpers it uses.

#include "roddier/shared/RoddierRegistration.h"

#include "roddier/shared/RoddierCore.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace roddier
{
namespace
{

// A lit disc with a soft edge (1 px) on a background of 3.
TDoubleImage Disc(int32_t w, int32_t h, double cx, double cy, double r)
{
    TDoubleImage img(h, w, 3.0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            img[y][x] += 100 * std::clamp(r + 0.5 - std::hypot(x - cx, y - cy), 0.0, 1.0);
    return img;
}

TEST(RoddierRegistration, MeasuresADefocusedDisk)
{
    const TDoubleImage img = Disc(120, 100, 57.3, 48.6, 30);
    TDefocusedDiskMeasurement d;
    ASSERT_TRUE(MeasureDefocusedDisk(img, d));
    EXPECT_NEAR(d.CenterX, 57.3, 0.05);
    EXPECT_NEAR(d.CenterY, 48.6, 0.05);
    EXPECT_NEAR(d.Radius, 30.3, 0.3); // the 18 % crossing of the soft edge
    EXPECT_EQ(d.Diameter, 2 * d.Radius);
    EXPECT_EQ(d.EdgePoints, 96);
    EXPECT_GT(d.DiameterSigma, 0);
    double cx = 0, cy = 0, r = 0;
    EXPECT_TRUE(DefocusedDiskCenter(img, cx, cy, r));
    EXPECT_EQ(cx, d.CenterX);
    EXPECT_EQ(r, d.Radius);
}

TEST(RoddierRegistration, Failures)
{
    TDefocusedDiskMeasurement d;
    EXPECT_FALSE(MeasureDefocusedDisk(TDoubleImage(15, 40, 1.0), d));
    EXPECT_FALSE(MeasureDefocusedDisk(TDoubleImage(40, 40, 5.0), d)); // no peak above the background
    TDoubleImage nan = Disc(60, 60, 30, 30, 15);
    nan[3][4] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(MeasureDefocusedDisk(nan, d));
    EXPECT_FALSE(IsValidImage(nan));
    EXPECT_FALSE(IsValidImage(TDoubleImage()));
    // A disc touching the border fails the final check, but hands out what it found.
    const TDoubleImage touching = Disc(80, 80, 25, 40, 24);
    double cx = 0, cy = 0, r = 0;
    EXPECT_FALSE(DefocusedDiskCenter(touching, cx, cy, r));
    EXPECT_GT(r, 0);
    EXPECT_FALSE(MeasureDefocusedDisk(touching, d));
    EXPECT_EQ(d.Diameter, 0); // set only on success
}

TEST(RoddierRegistration, BilinearSample)
{
    TDoubleImage img(3, 3, 0.0);
    img[1][1] = 4;
    EXPECT_EQ(BilinearSample(img, 0.5, 0.5, -1), 1);
    EXPECT_EQ(BilinearSample(img, 1, 1, -1), 4);
    EXPECT_EQ(BilinearSample(img, 2, 1, -1), -1); // ix + 1 = width
    EXPECT_EQ(BilinearSample(img, -0.5, 1, 7), 7);
}

} // namespace
} // namespace roddier
