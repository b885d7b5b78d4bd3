// The first routines of the per-pair reconstruction: the disc diameter of a pair's frame with its
// sources and errors, the threshold estimate, the harmonic defocus and the centred pupil mask.

#include "roddier/multiframe/MultiFrameReconstruction.h"

#include "platform/classlib/Exception.h"

#include <cmath>
#include <gtest/gtest.h>

namespace roddier
{
namespace
{

// A lit ring (rIn 0: a disc) with a soft edge on a background of 3.
TDoubleImage Ring(int32_t size, double cx, double cy, double rIn, double rOut)
{
    TDoubleImage img(size, size, 3.0);
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
        {
            const double d = std::hypot(x - cx, y - cy);
            // The outer edge falls linearly over one pixel and reaches half height at d = rOut:
            // for rOut 30 the added light is 100 at 29.5, 50 at 30 and 0 at 30.5. The nominal
            // diameter is therefore 2 * rOut. With rIn 0 the second factor is 1 from d = 0.5 on,
            // and a sample exactly at the centre gets half.
            img[y][x] += 100 * std::clamp(rOut + 0.5 - d, 0.0, 1.0) * std::clamp(d - rIn + 0.5, 0.0, 1.0);
        }
    return img;
}

TEST(MultiFrameReconstruction, PairDiscDiameter)
{
    const TDoubleImage disc = Ring(100, 48.3, 51.6, 0, 30), ring = Ring(100, 50.2, 49.7, 24, 30);
    TDoubleImage block(40, 40, 0.0); // 36 lit samples: too small for both disc fits
    for (int32_t y = 17; y < 23; ++y)
        for (int32_t x = 17; x < 23; ++x)
            block[y][x] = 100;
    const TDoubleImage flat(60, 60, 5.0);
    auto frame = [](double entered)
    {
        TRoddierFrame f;
        f.DiscDiameterPx = entered;
        return f;
    };
    // The rows follow the order of the decisions. An entered value is checked first and must
    // exceed 4 px; the flat image in the scaled row shows that the image is not needed then, and
    // 4.5 * 2 gives 9. Without an entered value come the robust fit, the simpler fit and the
    // threshold estimate, and Scale is not applied to the fitted 60 px. The block is centred on
    // 19.5, so its corners lie hypot(2.5, 2.5) = 3.54 px away and the estimate is twice that, 7.07
    // px.
    const struct
    {
        const char* Name;
        double Entered;
        const TDoubleImage* Image;
        double Scale, Diameter, Tolerance;
        TDiameterSource Source;
        bool HasSigma;
        std::string Error;
    } cases[] = {
        {"negative", -1, &disc, 1, 0, 0, TDiameterSource::dmsUnknown, false, "Disc diameter must not be negative."},
        {"entered 4 px", 4, &disc, 1, 0, 0, TDiameterSource::dmsUnknown, false,
         "Entered disc diameter must be greater than 4 px."},
        {"entered and scaled", 4.5, &flat, 2, 9, 0, TDiameterSource::dmsFrame, false, ""},
        {"robust fit, not scaled", 0, &disc, 2, 60, 1, TDiameterSource::dmsDiscFit, true, ""},
        {"the simpler fit", 0, &ring, 1, 60, 1.5, TDiameterSource::dmsLegacyDiscFit, true, ""},
        {"threshold estimate", 0, &block, 1, 2 * std::hypot(2.5, 2.5), 1e-9, TDiameterSource::dmsThresholdEstimate,
         false, ""},
        {"nothing found", 0, &flat, 1, 0, 0, TDiameterSource::dmsUnknown, false,
         "Automatic disc-diameter detection failed (disc fit and threshold estimate). Enter a diameter greater than 4 "
         "px."},
    };
    for (const auto& c : cases)
    {
        TDiameterSource source = TDiameterSource::dmsFrame;
        double sigma = -1, d = 0;
        std::string error;
        try
        {
            d = PairDiscDiameter(frame(c.Entered), *c.Image, 0, c.Scale, source, sigma);
        }
        catch (const platform::Exception& e)
        {
            error = e.what();
        }
        EXPECT_EQ(error, c.Error) << c.Name;
        // A row that expects an error ends here, since a throwing call returns no diameter to
        // compare.
        if (!c.Error.empty())
            continue;
        EXPECT_NEAR(d, c.Diameter, c.Tolerance) << c.Name;
        EXPECT_EQ(source, c.Source) << c.Name;
        // Sigma starts at -1, so the check passes for a source without sigma whether the routine
        // writes 0 or leaves the value alone.
        EXPECT_EQ(sigma > 0, c.HasSigma) << c.Name;
    }
}

TEST(MultiFrameReconstruction, ThresholdDiameterHarmonicDefocusAndMask)
{
    // A result of 0 means that there is no estimate; unlike PairDiscDiameter, this routine does
    // not throw.
    EXPECT_EQ(ThresholdDiscDiameter(TDoubleImage(40, 15, 1.0)), 0);
    EXPECT_EQ(ThresholdDiscDiameter(TDoubleImage(40, 40, 1.0)), 0);
    TDoubleImage few(40, 40, 0.0);
    for (int32_t x = 10; x < 39; ++x)
        few[20][x] = 50; // 29 lit samples
    EXPECT_EQ(ThresholdDiscDiameter(few), 0);
    // This is the 30th lit sample, the smallest number that gives an estimate. The lit row runs
    // from x = 10 to 38, hence a diameter well above 20.
    few[21][10] = 50;
    EXPECT_GT(ThresholdDiscDiameter(few), 20);
    EXPECT_NEAR(ThresholdDiscDiameter(Ring(100, 50, 50, 0, 20)), 41, 1.5);

    const struct
    {
        double A, B, H;
    } h[] = {{1, 3, 1.5}, {2, 2, 2}, {0, 2, 2}, {2, -1, 2}, {-1, 0, 0}};
    // Two positive values give 2ab / (a + b), for example 2 * 1 * 3 / 4 = 1.5. If just one is
    // positive it is returned unchanged, and if neither is, the result is 0.
    for (const auto& c : h)
        EXPECT_DOUBLE_EQ(HarmonicDefocus(c.A, c.B), c.H) << c.A << " " << c.B;

    TByteMask mask;
    double radius = 0, count = 0;
    const TDoubleImage image(41, 41, 0.0);
    BuildCentredPupilMask(image, 30, 0.3, mask, radius, count);
    EXPECT_EQ(radius, 15);
    double expected = 0;
    for (int32_t y = 0; y < 41; ++y)
        for (int32_t x = 0; x < 41; ++x)
        {
            // The centre is (41 - 1) / 2 = 20, the outer radius 30 / 2 = 15 and the inner one 0.3
            // * 15 = 4.5. Samples exactly on the outer radius belong to the mask, such as the one
            // at offset (9, 12) with 81 + 144 = 225.
            const double d2 = (x - 20.0) * (x - 20.0) + (y - 20.0) * (y - 20.0);
            expected += d2 <= 225 && d2 >= 4.5 * 4.5 ? 1 : 0;
            EXPECT_EQ(mask[y][x], d2 <= 225 && d2 >= 4.5 * 4.5 ? 1 : 0);
        }
    EXPECT_EQ(count, expected);
    // The shorter side sets the limit: 40 samples reach 19.5 px from the centre and one pixel of
    // margin leaves 18.5, while a diameter of 38.2 needs 19.1.
    const struct
    {
        int32_t W, H;
        double Diameter;
        std::string Error;
    } errors[] = {{4, 40, 3, "Empty or too-small image."},
                  {41, 40, 38.2, "The pupil mask does not fit inside the image."}};
    for (const auto& e : errors)
    {
        std::string error;
        try
        {
            BuildCentredPupilMask(TDoubleImage(e.H, e.W, 0.0), e.Diameter, 0, mask, radius, count);
        }
        catch (const platform::Exception& x)
        {
            error = x.what();
        }
        EXPECT_EQ(error, e.Error);
    }
    BuildCentredPupilMask(TDoubleImage(40, 41, 0.0), 37, 0, mask, radius, count); // R = 18.5 = 19.5 - 1: fits
    EXPECT_EQ(radius, 18.5);
}

} // namespace
} // namespace roddier
